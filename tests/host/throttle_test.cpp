// The slow-down of failed logins, and the access-log line.

#include <gtest/gtest.h>

#include "host/access_log.h"
#include "host/login_throttle.h"

namespace sf::test {
namespace {

using host::LoginThrottle;
using host::SteadyClock;
using host::ThrottlePolicy;
using namespace std::chrono_literals;

ThrottlePolicy policy(int free, size_t maxEntries = 100) {
    return {free, 1000ms, 8000ms, 60000ms, maxEntries};
}

long long waitMs(LoginThrottle& t, const std::string& user, const std::string& address,
                 SteadyClock::time_point now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.waitFor(user, address, now))
        .count();
}

TEST(LoginThrottle, EachFailurePastTheFreeOnesDoublesTheWaitUpToTheCap) {
    LoginThrottle t(policy(2), policy(1000));
    const auto t0 = SteadyClock::now();
    // after failure n the wait is: none, none, 1 s, 2 s, 4 s, 8 s, 8 s (the cap)
    const long long expected[] = {0, 0, 1000, 2000, 4000, 8000, 8000};
    auto now = t0;
    for (long long e : expected) {
        t.failed("shop1\nclerk", "10.0.0.1", now);
        EXPECT_EQ(waitMs(t, "shop1\nclerk", "10.0.0.1", now), e);
        // the wait runs down with time, and only this user is held back
        EXPECT_EQ(waitMs(t, "shop1\nclerk", "10.0.0.1", now + std::chrono::milliseconds(e)), 0);
        EXPECT_EQ(waitMs(t, "shop1\nother", "10.0.0.1", now), 0);
        now += std::chrono::milliseconds(e);
    }
}

TEST(LoginThrottle, ASuccessClearsTheUserButNotTheAddress) {
    LoginThrottle t(policy(0), policy(1));
    const auto now = SteadyClock::now();
    t.failed("u1", "10.0.0.1", now);
    t.failed("u2", "10.0.0.1", now);
    EXPECT_EQ(waitMs(t, "u1", "10.0.0.9", now), 1000);
    // the address failed twice with one free failure
    EXPECT_EQ(waitMs(t, "u3", "10.0.0.1", now), 1000);
    t.succeeded("u1");
    EXPECT_EQ(waitMs(t, "u1", "10.0.0.9", now), 0);
    EXPECT_EQ(waitMs(t, "u1", "10.0.0.1", now), 1000);
}

TEST(LoginThrottle, FailuresFadeAfterAQuietTime) {
    LoginThrottle t(policy(1), policy(1000));
    auto now = SteadyClock::now();
    for (int i = 0; i < 3; ++i) t.failed("u", "a", now);
    EXPECT_EQ(waitMs(t, "u", "a", now), 2000);
    now += 60000ms;  // forgetAfter
    EXPECT_EQ(waitMs(t, "u", "a", now), 0);
    t.failed("u", "a", now);  // counted from the start again: the first failure is free
    EXPECT_EQ(waitMs(t, "u", "a", now), 0);
}

TEST(LoginThrottle, TheTablesStayBounded) {
    LoginThrottle t(policy(0, 3), policy(1000, 3));
    auto now = SteadyClock::now();
    for (int i = 0; i < 10; ++i) t.failed("user" + std::to_string(i), "a" + std::to_string(i), now);
    EXPECT_EQ(t.userEntries(), 3u);
    EXPECT_EQ(t.addressEntries(), 3u);
    // the most recent failures are the ones kept
    EXPECT_EQ(waitMs(t, "user9", "x", now), 1000);
    EXPECT_EQ(waitMs(t, "user0", "x", now), 0);
}

TEST(AccessLog, OneLineOfBoundedEscapedFields) {
    host::AccessRecord r;
    r.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772468104512));
    r.address = "10.0.0.7";
    r.method = "POST";
    r.target = "SF_Docket_Svc.SF_Docket.WkCenterDateRst";
    r.account = "demo";
    r.user = "李文员";
    r.status = 200;
    r.milliseconds = 1.8449;
    EXPECT_EQ(host::formatAccessLine(r),
              "2026-03-02T16:15:04.512Z 10.0.0.7 POST SF_Docket_Svc.SF_Docket.WkCenterDateRst "
              "account=demo user=李文员 status=200 ms=1.84\n");

    host::AccessRecord bad;
    bad.time = r.time;
    bad.target = "/x y\r\nstatus=200 \"\\";
    const std::string longUser(200, 'u');
    bad.user = longUser;
    bad.status = 404;
    EXPECT_EQ(host::formatAccessLine(bad),
              "2026-03-02T16:15:04.512Z - - /x\\x20y\\x0d\\x0astatus=200\\x20\\x22\\x5c account=- "
              "user=" +
                  std::string(160, 'u') + " status=404 ms=0.00\n");

    // a long name is cut between characters, never inside one
    host::AccessRecord wide = r;
    std::string name;
    for (int i = 0; i < 60; ++i) name += "员";  // 3 bytes each
    wide.user = name;
    std::string line = host::formatAccessLine(wide);
    size_t at = line.find("user=") + 5;
    EXPECT_EQ(line.substr(at, line.find(' ', at) - at), name.substr(0, 159));
}

}  // namespace
}  // namespace sf::test
