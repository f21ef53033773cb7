// Login tokens: what verifies, what does not, and the key file the host reads.

#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>
#include <thread>

#include <filesystem>
#include <fstream>
#include <functional>

#include "host/token.h"
#include "platform/eventlog/eventlog.h"
#include "support/account.h"

namespace sf::test {
namespace {

using host::TokenClaims;
using host::TokenKey;
using host::WallClock;
using namespace std::chrono_literals;

TokenKey randomKey() {
    unsigned char b[32];
    randombytes_buf(b, sizeof b);
    return TokenKey::fromBytes(std::string_view(reinterpret_cast<char*>(b), sizeof b));
}

// Both times start from now, cut to whole seconds or milliseconds; a negative lifetime gives
// claims that have already expired. The stamp begins with a zero byte and ends with 0xff, so the
// token has to carry raw bytes; without the length 7 the string would end at that zero byte.
TokenClaims claims(WallClock::duration lifetime = 1h) {
    return {"clerk", "shop1",
            std::chrono::time_point_cast<std::chrono::seconds>(WallClock::now()) + lifetime,
            std::string("\0stamp\xff", 7),
            std::chrono::time_point_cast<std::chrono::milliseconds>(WallClock::now())};
}

// Removes any earlier file first: one left with mode 0400 could not be opened for writing by an
// ordinary user, and the key file cases reuse one name.
std::string keyFile(const std::string& name, const std::string& content, mode_t mode) {
    std::string path = Environment::get().dir() + "/" + name;
    std::filesystem::remove(path);
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before the mode is set and the path handed out.
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(Token, CarriesItsClaimsUntilItExpires) {
    TokenKey key = randomKey();
    TokenClaims c = claims();
    c.user = "李文员";  // user codes are UTF-8 text
    std::string t = host::issueToken(key, c);
    EXPECT_EQ(
        t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
        std::string::npos)
        << t;
    auto got = host::verifyToken(key, t, WallClock::now());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->user, "李文员");
    EXPECT_EQ(got->account, "shop1");
    // claims() cut the expiry to seconds and the issue time to milliseconds, so these equalities
    // ask for nothing finer than that.
    EXPECT_EQ(got->expires, c.expires);
    EXPECT_EQ(got->stamp, c.stamp);
    EXPECT_EQ(got->issued, c.issued);
    // valid up to the second before its expiry, not at it
    EXPECT_TRUE(host::verifyToken(key, t, c.expires - 1s));
    EXPECT_FALSE(host::verifyToken(key, t, c.expires));
    // two logins of the same user in the same second get different tokens
    EXPECT_NE(host::issueToken(key, c), host::issueToken(key, c));
}

TEST(Token, AnythingButAnUntouchedTokenOfThisKeyIsRefused) {
    TokenKey key = randomKey();
    const std::string t = host::issueToken(key, claims());
    const size_t dot = t.find('.');
    // The letter put in is sure to differ from the one there: 'A' becomes 'B' and anything else
    // becomes 'A'. The places changed below lie before the end of their part, since the last
    // base64 character can hold spare bits that decode to nothing.
    auto flip = [](std::string s, size_t at) {
        s[at] = s[at] == 'A' ? 'B' : 'A';
        return s;
    };
    // Two cases are well formed and wrong in one respect alone. The signature of another payload
    // comes from the same key, but was made for claims(2h); the expired token is properly signed
    // and ended a second before now.
    struct Case {
        const char* what;
        std::string token;
    } cases[] = {
        {"empty", ""},
        {"no signature", t.substr(0, dot)},
        {"empty signature", t.substr(0, dot + 1)},
        {"a changed payload", flip(t, 12)},
        {"a changed signature", flip(t, dot + 3)},
        {"a third part", t + ".AAAA"},
        {"padding", t + "="},
        {"standard base64", t.substr(0, dot) + "+" + t.substr(dot)},
        {"a blank inside", t.substr(0, 5) + " " + t.substr(5)},
        {"the signature of another payload",
         t.substr(0, dot) + host::issueToken(key, claims(2h)).substr(dot)},
        {"signed by another key", host::issueToken(randomKey(), claims())},
        {"expired", host::issueToken(key, claims(-1s))},
        {"overlong", t + std::string(2000, 'A')},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(host::verifyToken(key, c.token, WallClock::now())) << c.what;
}

TEST(Token, NamesMustFitTheToken) {
    TokenKey key = randomKey();
    // Each round leaves one of the two names empty and the other valid, so either one alone must
    // be enough for the refusal.
    for (auto [user, account] : {std::pair{"", "shop1"}, std::pair{"clerk", ""}}) {
        TokenClaims c = claims();
        c.user = user;
        c.account = account;
        EXPECT_THROW(host::issueToken(key, c), std::invalid_argument);
    }
    TokenClaims c = claims();
    // The longest user name that fits: 255 bytes still verify after a round trip, and the one byte
    // added below makes issueToken throw.
    c.user = std::string(255, 'u');
    EXPECT_TRUE(host::verifyToken(key, host::issueToken(key, c), WallClock::now()));
    c.user += "u";
    EXPECT_THROW(host::issueToken(key, c), std::invalid_argument);
}

TEST(TokenKeyFile, OnlyAPrivateFileOfEnoughBytesIsAKey) {
    const std::string bytes32(32, '\x5a');
    // refusal is a part of the message expected from fromFile. The file of 5000 bytes is reported
    // as holding 4097, so for a file that large the message does not give the true size.
    struct Case {
        const char* what;
        std::string content;
        mode_t mode;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"32 bytes, 0600", bytes32, 0600, nullptr},
        {"32 bytes, 0400", bytes32, 0400, nullptr},
        {"readable by the group", bytes32, 0640, "group or others"},
        {"readable by anyone", bytes32, 0644, "group or others"},
        {"writable by others", bytes32, 0602, "group or others"},
        {"31 bytes", std::string(31, 'k'), 0600, "holds 31 bytes"},
        {"empty", "", 0600, "holds 0 bytes"},
        {"too large for a key", std::string(5000, 'k'), 0600, "holds 4097 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = keyFile("key.bin", c.content, c.mode);
        if (!c.refusal) {
            EXPECT_NO_THROW(TokenKey::fromFile(path));
            continue;
        }
        // EXPECT_THROW would not look at the message, and here the message has to name both the
        // reason and the path of the file.
        try {
            TokenKey::fromFile(path);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(TokenKey::fromFile(Environment::get().dir() + "/no-such-key"), std::runtime_error);
    EXPECT_THROW(TokenKey::fromFile(Environment::get().dir()), std::runtime_error);
}

TEST(TokenKeyFile, HostsWithTheSameFileAcceptEachOthersTokens) {
    std::string path = Environment::get().dir() + "/made.key";
    // writeNewFile throws when the path exists, so a file left by an earlier run has to go first.
    std::filesystem::remove(path);
    TokenKey::writeNewFile(path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits,
    // so the comparison is with the exact mode.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    // a second run does not replace the key that hosts already share
    std::ifstream in(path, std::ios::binary);
    // The stream iterators take each byte as it is, where >> would skip those that look like
    // blanks.
    std::string before((std::istreambuf_iterator<char>(in)), {});
    EXPECT_THROW(TokenKey::writeNewFile(path), std::runtime_error);
    std::ifstream again(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);

    // folders that are missing are made, readable by their owner alone
    const std::string nested = Environment::get().dir() + "/keys/etc/sf_docket/token.key";
    std::filesystem::remove_all(Environment::get().dir() + "/keys");
    TokenKey::writeNewFile(nested);
    for (const char* d : {"/keys", "/keys/etc", "/keys/etc/sf_docket"}) {
        ASSERT_EQ(::stat((Environment::get().dir() + d).c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
    }
    ASSERT_EQ(::stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    TokenKey first = TokenKey::fromFile(path), second = TokenKey::fromFile(path);
    EXPECT_TRUE(host::verifyToken(second, host::issueToken(first, claims()), WallClock::now()));

    // a longer key file is used whole: a file that shares its first 32 bytes is another key
    std::string longer = keyFile("long.key", before + "more key material", 0600);
    TokenKey third = TokenKey::fromFile(longer);
    EXPECT_TRUE(host::verifyToken(third, host::issueToken(third, claims()), WallClock::now()));
    // third begins with the same 32 bytes as first, so its token is refused here only if the bytes
    // after them count as well.
    EXPECT_FALSE(host::verifyToken(first, host::issueToken(third, claims()), WallClock::now()));
}

// A host follows its key file: a new key there ends the tokens of the key before, without a
// restart; a file that cannot be a key leaves the key in use alone.
TEST(TokenKeyFile, AKeyRingTakesANewKeyFileWithinASecond) {
    const std::string path = Environment::get().dir() + "/ring.key";
    std::filesystem::remove(path);
    TokenKey::writeNewFile(path);
    auto first = std::make_shared<const TokenKey>(TokenKey::fromFile(path));
    host::KeyRing ring(first, path);
    const std::string before = host::issueToken(*ring.current(), claims());
    EXPECT_TRUE(host::verifyToken(*ring.current(), before, WallClock::now()));

    // replaced by a file that is no key: ignored (and the key stays)
    std::filesystem::remove(path);
    keyFile("ring.key", "short", 0600);
    // Longer than the second between looks at the file; after a shorter wait the old key could
    // pass merely because nobody had looked.
    std::this_thread::sleep_for(1100ms);
    EXPECT_TRUE(host::verifyToken(*ring.current(), before, WallClock::now()));

    // a new key: tokens of the old one are over at the next look
    std::filesystem::remove(path);
    TokenKey::writeNewFile(path);
    std::this_thread::sleep_for(1100ms);
    // Held in one variable so that the next two checks use the same key, even if the ring were to
    // look at its file again between them.
    auto now = ring.current();
    EXPECT_FALSE(host::verifyToken(*now, before, WallClock::now()));
    EXPECT_TRUE(host::verifyToken(*now, host::issueToken(*now, claims()), WallClock::now()));
    // a ring without a file keeps its key
    host::KeyRing fixed(first);
    // Compares the pointers: the ring hands out the very key object it was given.
    EXPECT_EQ(fixed.current(), first);
}

TEST(TokenKeyFile, AKeyFileMadeUnfitWhileRunningIsReportedEachTimeAndTheKeyStays) {
    const std::string path = Environment::get().dir() + "/ring-unfit.key";
    std::filesystem::remove(path);
    TokenKey::writeNewFile(path);
    auto first = std::make_shared<const TokenKey>(TokenKey::fromFile(path));
    host::KeyRing ring(first, path);
    const std::string token = host::issueToken(*ring.current(), claims());
    // The steps run in order on one file, and each starts from what the one before left behind.
    // That is why the second puts the mode back to 0600: only the missing bytes are then left to
    // report.
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* said;
    } steps[] = {
        {"readable by others", [&] { ::chmod(path.c_str(), 0644); }, "group or others"},
        {"truncated",
         [&] {
             ::chmod(path.c_str(), 0600);
             std::filesystem::resize_file(path, 0);
         },
         "holds 0 bytes"},
        {"removed", [&] { std::filesystem::remove(path); }, "cannot be read"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Opened anew for each step, before the change, so that its count covers this step's
        // reports alone.
        eventlog::CaptureScope log;
        step.change();
        std::this_thread::sleep_for(1100ms);
        EXPECT_TRUE(host::verifyToken(*ring.current(), token, WallClock::now()));
        // A second wait lets the ring meet the same unfit file again, which must add no further
        // report.
        std::this_thread::sleep_for(1100ms);
        EXPECT_TRUE(host::verifyToken(*ring.current(), token, WallClock::now()));
        const auto texts = log.texts();
        ASSERT_EQ(texts.size(), 1u);  // once, not at every look
        EXPECT_NE(texts[0].find(step.said), std::string::npos) << texts[0];
    }
}

TEST(Token, ExpiryIsWrittenInUtc) {
    // The instant is a fixed count of seconds since the Unix epoch, so the expected text does not
    // depend on the time zone of the machine.
    EXPECT_EQ(host::isoUtc(WallClock::time_point(std::chrono::seconds(1772468104))),
              "2026-03-02T16:15:04Z");
}

}  // namespace
}  // namespace sf::test
