#pragma once
// Bearer tokens of the host: a login proves a password once and receives a token that names the
// user and the account and when it expires, signed with the host key (HMAC-SHA512-256). Any
// host that holds the same key file accepts it, so several hosts behind one address share
// nothing but the databases and that key.
//
//   token   = base64url(payload) "." base64url(mac)          (no padding)
//   payload = version (3) | expiry, seconds since 1970 (8, big-endian)
//             | issued, milliseconds since 1970 (8, big-endian) | nonce (16)
//             | user length (1) | user | account length (1) | account
//             | stamp length (1) | stamp
//   mac     = HMAC-SHA512-256(key, payload)
//
// The stamp is a keyed hash of the user's stored password hash when the token was issued: once
// the password changes, the host finds a different stamp and the token is over. The time of
// issue lets the host end a token for good once it has seen its stamp go, even should the stamp
// come back (a right given back after the last one was revoked).

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sf::host {

using WallClock = std::chrono::system_clock;

// The key that signs and checks tokens. It comes from a key file of at least 32 random bytes
// that only its owner may read.
class TokenKey {
  public:
    static constexpr size_t kMinFileBytes = 32;

    // Reads the key file. Raises std::runtime_error, naming the file, when it cannot be read, is
    // no regular file, is readable or writable by group or others, or holds fewer than 32 bytes.
    static TokenKey fromFile(const std::string& path);
    // Writes a new key file of 32 random bytes with mode 0600; refuses to replace a file.
    static void writeNewFile(const std::string& path);
    // A key from key material (at least 32 bytes), for callers that hold it already.
    static TokenKey fromBytes(std::string_view material);

    TokenKey(const TokenKey&) = default;
    TokenKey& operator=(const TokenKey&) = default;
    ~TokenKey();

    // The MAC of `payload`.
    std::string sign(std::string_view payload) const;
    // Constant-time check of `mac` against `payload`.
    bool verify(std::string_view payload, std::string_view mac) const;
    // A short keyed hash of `data` (16 bytes), which tells nothing of `data` without the key.
    std::string stamp(std::string_view data) const;

  private:
    TokenKey() = default;
    unsigned char key_[32] = {};
};

struct TokenClaims {
    std::string user;
    std::string account;
    WallClock::time_point expires;
    std::string stamp;               // at most kMaxTokenName bytes; may be empty
    WallClock::time_point issued{};  // kept to the millisecond
};

// The key of a host, read again from its file when the file changes (checked at most once a
// second), so that a new key file ends every token at once, without a restart. A file that
// cannot be read as a key leaves the key in use as it was; the event log says why, once.
class KeyRing {
  public:
    explicit KeyRing(std::shared_ptr<const TokenKey> key, std::string file = {});
    std::shared_ptr<const TokenKey> current();

  private:
    // Every request asks for the key, the file is looked at once a second: each thread keeps
    // the key it was given last with the number of the key, and takes the key again, under the
    // lock, only once that number has changed (an atomic shared_ptr, read by every request on
    // every thread, would be one more lock that they all queue on).
    std::mutex m_;
    std::shared_ptr<const TokenKey> key_;  // under m_
    std::atomic<std::uint64_t> generation_{1};
    const std::uint64_t ring_;  // which ring a thread's cached key is of
    std::atomic<std::chrono::steady_clock::rep> nextLook_{0};
    const std::string file_;
    struct Seen {
        unsigned long long dev = 0, ino = 0;
        long long size = 0, mtimeNs = 0, ctimeNs = 0;
        bool operator==(const Seen&) const = default;
        static Seen of(const struct stat& st);
    } seen_;
    // the file as it was when it last could not be used (reported once), and whether it is gone
    Seen refused_;
    bool gone_ = false;

    void look();  // under m_: takes the file's key if the file changed
    std::shared_ptr<const TokenKey> cached();
};

// Longest user code and account name a token carries (bytes).
constexpr size_t kMaxTokenName = 255;

// A signed token for the claims. Raises std::invalid_argument for an empty name or one longer
// than kMaxTokenName.
std::string issueToken(const TokenKey& key, const TokenClaims& claims);

// The claims of a token that `key` signed and that has not expired at `now`; nullopt for
// anything else (malformed, forged, signed with another key, expired). Says nothing about why,
// so that a caller cannot probe the check.
std::optional<TokenClaims> verifyToken(const TokenKey& key, std::string_view token,
                                       WallClock::time_point now);

// "2026-03-02T16:15:04Z": a time in ISO 8601, UTC, to the second.
std::string isoUtc(WallClock::time_point t);

}  // namespace sf::host
