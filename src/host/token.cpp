/*
 * Makes, signs and checks bearer tokens, and keeps the signing key in step with its file. A key
 * comes from raw bytes or a checked file; issueToken packs the claims into a binary payload and
 * appends its MAC, and verifyToken checks that MAC before it reads a single field. KeyRing hands
 * the current key to many threads: a mutex guards the shared key, while a generation number tells
 * a thread when its own cached copy is out of date. Keys are built through fromBytes, which
 * initialises libsodium before the key is used.
 */
#include "host/token.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/eventlog/eventlog.h"

namespace sf::host {
namespace {

static_assert(crypto_auth_KEYBYTES == 32 && crypto_auth_BYTES == 32);

// First byte of the payload. verifyToken refuses any other value, so a change here ends the tokens
// already issued.
constexpr unsigned char kVersion = 3;
constexpr size_t kNonceBytes = 16;
// 1 + 8 + 8 + 16 = 33 bytes, so the length byte of the user stands at offset 33.
constexpr size_t kFixedBytes = 1 + 8 + 8 + kNonceBytes;
// No token of ours is longer than this; anything longer is refused before it is decoded.
constexpr size_t kMaxTokenText = 1024;
// A key file is a few dozen bytes; a large file is some other file given by mistake.
constexpr size_t kMaxKeyFileBytes = 4096;

void ready() {
    // sodium_init returns 1 when it has run before, so repeated calls are harmless; only a
    // negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

std::string base64url(std::string_view bytes) {
    std::string out(
        sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The encoded length counts a closing NUL, which must not stay in the string: a 32-byte MAC
    // gets a 44-byte buffer and ends as 43 characters.
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<std::string> unbase64url(std::string_view text) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder stops at the first foreign character and still reports
    // success. Comparing end with the end of the text is what refuses trailing garbage.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// Reads errno, so it has to run before close or another call can overwrite it.
std::string errnoText() {
    return std::strerror(errno);
}

}  // namespace

TokenKey::~TokenKey() {
    // Unlike a plain memset, sodium_memzero is not optimised away. Copies of a key wipe their own
    // bytes when they end.
    sodium_memzero(key_, sizeof key_);
}

TokenKey TokenKey::fromBytes(std::string_view material) {
    ready();
    if (material.size() < kMinFileBytes)
        throw std::runtime_error("a token key needs at least 32 bytes");
    TokenKey k;
    // Exactly 32 bytes are the key as they stand. One byte more, such as a newline added by an
    // editor, takes the hashing branch and gives an entirely different key.
    if (material.size() == sizeof k.key_) {
        std::memcpy(k.key_, material.data(), sizeof k.key_);
    } else {
        // longer material is condensed to the 32 bytes the MAC takes
        crypto_generichash(k.key_, sizeof k.key_,
                           reinterpret_cast<const unsigned char*>(material.data()), material.size(),
                           nullptr, 0);
    }
    return k;
}

TokenKey TokenKey::fromFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("the token key file " + path + " cannot be read: " + errnoText());
    // The checks use the open descriptor, not the path, so the file examined is the one read even
    // if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        std::string why = errnoText();
        ::close(fd);
        throw std::runtime_error("the token key file " + path + " cannot be read: " + why);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("the token key file " + path + " is no regular file");
    }
    // 077 covers all group and other bits: mode 0640 leaves 040 and is refused, 0600 leaves 0 and
    // passes.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        throw std::runtime_error("the token key file " + path +
                                 " may be read or written by group or others; only its owner "
                                 "may read it (chmod 600)");
    }
    // One byte beyond the limit, so that a file that is too large shows as 4097 bytes and is
    // refused instead of being cut to 4096.
    std::string material(kMaxKeyFileBytes + 1, '\0');
    size_t got = 0;
    while (got < material.size()) {
        ssize_t n = ::read(fd, material.data() + got, material.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string why = errnoText();
            ::close(fd);
            sodium_memzero(material.data(), material.size());
            throw std::runtime_error("the token key file " + path + " cannot be read: " + why);
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got < kMinFileBytes || got > kMaxKeyFileBytes) {
        sodium_memzero(material.data(), material.size());
        throw std::runtime_error("the token key file " + path + " holds " + std::to_string(got) +
                                 " bytes; a key file holds 32 to 4096 random bytes "
                                 "(sf_docket serve --make-key FILE writes one)");
    }
    TokenKey k = fromBytes(std::string_view(material.data(), got));
    sodium_memzero(material.data(), material.size());
    return k;
}

// Creates the missing folders, then the file, and reports success only after fsync. A failure
// after creation removes the file, so no partial key is left under that name.
void TokenKey::writeNewFile(const std::string& path) {
    ready();
    // missing folders on the way are made readable by their owner alone, as the key is
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (!dir.empty() && !std::filesystem::exists(dir)) {
        std::vector<std::filesystem::path> missing;
        // Collects from the innermost folder upwards, then creates in reverse, since a parent must
        // exist first. With only a present, a/b/c gives a/b/c, a/b and is made as a/b, a/b/c.
        // EEXIST is accepted because another process may have made the folder in between.
        for (auto d = dir; !d.empty() && !std::filesystem::exists(d); d = d.parent_path())
            missing.push_back(d);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
            if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
                throw std::runtime_error("the folder " + it->string() +
                                         " of the token key file cannot be made: " + errnoText());
    }
    // O_EXCL fails if the name exists at all, which protects an old key and means that the unlink
    // below can only concern a file created by this call.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("the token key file " + path +
                                 " cannot be created: " + errnoText() +
                                 (errno == EEXIST ? " (an old key stays as it is)" : ""));
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // The umask can take bits away from the mode passed to open; this sets exactly 0600.
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < sizeof bytes) {
        ssize_t n = ::write(fd, bytes + done, sizeof bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    sodium_memzero(bytes, sizeof bytes);
    ok = ok && ::fsync(fd) == 0;
    // Kept before close and unlink, which may change errno.
    std::string why = ok ? "" : errnoText();
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        throw std::runtime_error("the token key file " + path + " cannot be written: " + why);
    }
}

std::string TokenKey::sign(std::string_view payload) const {
    unsigned char mac[crypto_auth_BYTES];
    crypto_auth(mac, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), key_);
    return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}

bool TokenKey::verify(std::string_view payload, std::string_view mac) const {
    // crypto_auth_verify reads 32 bytes whatever it is given, so a shorter MAC must be turned away
    // first.
    if (mac.size() != crypto_auth_BYTES) return false;
    return crypto_auth_verify(reinterpret_cast<const unsigned char*>(mac.data()),
                              reinterpret_cast<const unsigned char*>(payload.data()),
                              payload.size(), key_) == 0;
}

// Uses the same key as the MAC, so a new host key changes the stamps as well.
std::string TokenKey::stamp(std::string_view data) const {
    unsigned char out[16];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), key_, sizeof key_);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string issueToken(const TokenKey& key, const TokenClaims& claims) {
    // Names are stored behind a one-byte length, hence the limit of 255.
    for (const std::string* name : {&claims.user, &claims.account})
        if (name->empty() || name->size() > kMaxTokenName)
            throw std::invalid_argument("a token names a user and an account of 1 to 255 bytes");
    if (claims.stamp.size() > kMaxTokenName)
        throw std::invalid_argument("a token's stamp is at most 255 bytes");
    std::string payload;
    payload.reserve(kFixedBytes + 2 + claims.user.size() + claims.account.size());
    payload.push_back(static_cast<char>(kVersion));
    // The cast drops fractions of a second, so a token may end slightly before claims.expires, by
    // less than a second.
    auto expiry = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(claims.expires.time_since_epoch())
            .count());
    auto issued = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(claims.issued.time_since_epoch())
            .count());
    // Highest byte first: 258 becomes six zero bytes, then 1 and 2. verifyToken rebuilds the
    // numbers in the same order.
    for (uint64_t n : {expiry, issued})
        for (int shift = 56; shift >= 0; shift -= 8)
            payload.push_back(static_cast<char>((n >> shift) & 0xff));
    // Makes two tokens with equal claims differ, even when issued in the same millisecond.
    // verifyToken steps over it.
    unsigned char nonce[kNonceBytes];
    randombytes_buf(nonce, sizeof nonce);
    payload.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    payload.push_back(static_cast<char>(claims.user.size()));
    payload += claims.user;
    payload.push_back(static_cast<char>(claims.account.size()));
    payload += claims.account;
    payload.push_back(static_cast<char>(claims.stamp.size()));
    payload += claims.stamp;
    // The MAC covers the raw payload bytes, not their base64 text, so verifyToken has to decode
    // before it can check.
    return base64url(payload) + "." + base64url(key.sign(payload));
}

std::optional<TokenClaims> verifyToken(const TokenKey& key, std::string_view token,
                                       WallClock::time_point now) {
    if (token.empty() || token.size() > kMaxTokenText) return std::nullopt;
    size_t dot = token.find('.');
    // Exactly one dot is accepted; the text is split there into payload and MAC.
    if (dot == std::string_view::npos || token.find('.', dot + 1) != std::string_view::npos)
        return std::nullopt;
    std::optional<std::string> payload = unbase64url(token.substr(0, dot));
    std::optional<std::string> mac = unbase64url(token.substr(dot + 1));
    if (!payload || !mac || !key.verify(*payload, *mac)) return std::nullopt;

    // Signed by us: the layout is ours, but it is read as carefully as any input.
    const std::string& p = *payload;
    // Ensures that the fixed part can be indexed below; the field reader checks the bounds of all
    // that follows.
    if (p.size() < kFixedBytes + 2 || static_cast<unsigned char>(p[0]) != kVersion)
        return std::nullopt;
    uint64_t expiry = 0, issued = 0;
    for (size_t i = 1; i <= 8; ++i) expiry = (expiry << 8) | static_cast<unsigned char>(p[i]);
    for (size_t i = 9; i <= 16; ++i) issued = (issued << 8) | static_cast<unsigned char>(p[i]);
    size_t at = kFixedBytes;
    // Reads one length byte and that many bytes, moving at past both. For user "ann" the 3 is at
    // offset 33, the text at 34 to 36, and the account's length at 37. At most p.size() after the
    // increment, at cannot make the subtraction wrap.
    auto field = [&](std::string& out, bool mayBeEmpty) {
        if (at >= p.size()) return false;
        size_t len = static_cast<unsigned char>(p[at++]);
        if ((len == 0 && !mayBeEmpty) || p.size() - at < len) return false;
        out.assign(p, at, len);
        at += len;
        return true;
    };
    TokenClaims c;
    // The fields are read in payload order, left to right, and bytes left over after the stamp
    // make the token invalid.
    if (!field(c.user, false) || !field(c.account, false) || !field(c.stamp, true) ||
        at != p.size())
        return std::nullopt;
    // Bounds the value before conversion to clock ticks, which would overflow a 64-bit nanosecond
    // count: at most 9223372036 seconds. A time before 1970, wrapped to a huge unsigned number, is
    // refused here too.
    if (expiry > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1000000000))
        return std::nullopt;
    if (issued > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1000000))
        return std::nullopt;
    c.expires = WallClock::time_point(
        std::chrono::duration_cast<WallClock::duration>(std::chrono::seconds(expiry)));
    c.issued = WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
        std::chrono::milliseconds(static_cast<int64_t>(issued))));
    // A token whose expiry equals now has already expired.
    if (c.expires <= now) return std::nullopt;
    return c;
}

KeyRing::Seen KeyRing::Seen::of(const struct stat& st) {
    // Device and inode reveal a file swapped in by rename; ctime reveals a change even where size
    // and mtime were kept, and also a mere chmod.
    return {st.st_dev, st.st_ino, static_cast<long long>(st.st_size),
            st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

namespace {

// Starts at 1, so the 0 in a fresh CachedKey matches no ring. A number, unlike an address, is not
// taken over by a later ring.
std::atomic<std::uint64_t> nextRing{1};

// The key a thread was given last, of which ring, under which number.
struct CachedKey {
    std::uint64_t ring = 0, generation = 0;
    std::shared_ptr<const TokenKey> key;
};
// One slot per thread: a thread that alternates between rings fetches the key under the lock at
// each switch.
thread_local CachedKey cachedKey;

}  // namespace

KeyRing::KeyRing(std::shared_ptr<const TokenKey> key, std::string file)
    : key_(std::move(key)), ring_(nextRing.fetch_add(1)), file_(std::move(file)) {
    struct stat st {};
    // Records the file's state without reading it, so the first look reloads only if it has
    // changed since. If stat fails, seen_ stays zero and the file is loaded once it appears.
    if (!file_.empty() && ::stat(file_.c_str(), &st) == 0) seen_ = Seen::of(st);
}

std::shared_ptr<const TokenKey> KeyRing::cached() {
    CachedKey& c = cachedKey;
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    if (c.ring != ring_ || c.generation != generation) {
        // Number and key are read together under the lock, because look() changes both under it;
        // the number loaded above may already be old.
        std::lock_guard lock(m_);
        c.ring = ring_;
        c.generation = generation_.load(std::memory_order_relaxed);
        c.key = key_;
    }
    return c.key;
}

std::shared_ptr<const TokenKey> KeyRing::current() {
    if (file_.empty()) return cached();
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // Before the next look is due, callers pass without the lock. nextLook_ starts at 0, which
    // makes the first call look.
    if (now < nextLook_.load(std::memory_order_acquire)) return cached();
    {
        std::lock_guard lock(m_);
        // Asked again under the lock: threads that queued behind the one that looked find the time
        // moved on and skip the file. The lock is released before cached(), which may take m_
        // itself.
        if (now >= nextLook_.load(std::memory_order_relaxed)) {
            look();
            nextLook_.store((std::chrono::steady_clock::now() + std::chrono::seconds(1))
                                .time_since_epoch()
                                .count(),
                            std::memory_order_release);
        }
    }
    return cached();
}

void KeyRing::look() {
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) {
        // removed, or out of reach: said once, as a file unfit to be a key is
        if (!gone_)
            eventlog::reportError("SF_Docket_Svc host: the token key file " + file_ +
                                  " cannot be read, the key before stays in use: " + errnoText());
        gone_ = true;
        return;
    }
    gone_ = false;
    // The state is taken before the contents are read, so a write that lands in between shows as a
    // new state at the next look.
    const Seen seen = Seen::of(st);
    if (seen == seen_ || seen == refused_) return;
    try {
        // If fromFile throws, nothing has been assigned yet and key, number and seen_ stay as they
        // were. On success the raised number makes threads drop their cached key.
        key_ = std::make_shared<const TokenKey>(TokenKey::fromFile(file_));
        generation_.fetch_add(1, std::memory_order_release);
        seen_ = seen;
        refused_ = Seen{};
    } catch (const std::exception& e) {
        // being written, or not fit to be a key: the key in use stays until the file is right;
        // each state of the file that cannot be used is said once
        eventlog::reportError(
            "SF_Docket_Svc host: the token key file changed but cannot be "
            "used, the key before stays in use: " +
            std::string(e.what()));
        // Remembers this state so that it is neither read nor reported again; a later write or
        // chmod changes it and brings another try.
        refused_ = seen;
    }
}

std::string isoUtc(WallClock::time_point t) {
    std::time_t secs = WallClock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    // A four-digit year gives 20 characters and a NUL, well within the buffer.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace sf::host
