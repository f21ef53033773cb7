// The slow-down of failed logins, and the access-log line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

TEST(LoginThrottle, ASuccessFromTheOnlyFailingAddressClearsTheUserButNotTheAddress) {
    LoginThrottle t(policy(0), policy(1));
    const auto now = SteadyClock::now();
    t.failed("u1", "10.0.0.1", now);
    t.failed("u2", "10.0.0.1", now);
    EXPECT_EQ(waitMs(t, "u1", "10.0.0.1", now), 1000);
    // the address failed twice with one free failure
    EXPECT_EQ(waitMs(t, "u3", "10.0.0.1", now), 1000);
    t.succeeded("u1", "10.0.0.1");
    EXPECT_EQ(waitMs(t, "u1", "10.0.0.1", now), 1000);
    // the user's count starts again: one failure, the first wait
    t.failed("u1", "10.0.0.9", now);
    EXPECT_EQ(waitMs(t, "u1", "10.0.0.9", now), 1000);
}

// Guesses from many addresses: each address is heard for the user until it has failed for
// the user; from then on the user's wait holds it, and a success after guesses from elsewhere
// frees the address of the success alone.
TEST(LoginThrottle, TheUsersWaitHoldsTheAddressesThatFailedForTheUser) {
    LoginThrottle t(policy(0), policy(1000));
    const auto now = SteadyClock::now();
    t.failed("u1", "10.0.0.1", now);
    EXPECT_EQ(waitMs(t, "u1", "10.0.0.1", now), 1000);
    EXPECT_EQ(waitMs(t, "u1", "10.0.0.2", now), 0);
    t.failed("u1", "10.0.0.2", now);
    for (const char* held : {"10.0.0.1", "10.0.0.2"}) EXPECT_EQ(waitMs(t, "u1", held, now), 2000);
    EXPECT_EQ(waitMs(t, "u1", "10.0.0.3", now), 0);
    EXPECT_EQ(waitMs(t, "u2", "10.0.0.1", now), 0);

    t.succeeded("u1", "10.0.0.3");
    EXPECT_EQ(waitMs(t, "u1", "10.0.0.1", now), 2000);
    t.failed("u1", "10.0.0.1", now + 2000ms);
    t.succeeded("u1", "10.0.0.1");
    EXPECT_EQ(waitMs(t, "u1", "10.0.0.1", now + 2000ms), 0);
    // the other guesser is still held, by the count of all three failures
    EXPECT_EQ(waitMs(t, "u1", "10.0.0.2", now + 2000ms), 4000);
}

// A guesser with more fresh addresses than the user's share of them holds back every address
// of the user until those failures fade.
TEST(LoginThrottle, PastItsShareOfFreshAddressesTheUserIsHeldEverywhere) {
    LoginThrottle t(policy(3), policy(1000, 1000));
    const auto now = SteadyClock::now();
    for (int i = 0; i < LoginThrottle::kFreshAddresses - 1; ++i)
        t.failed("u", "10.0.1." + std::to_string(i), now);
    EXPECT_EQ(waitMs(t, "u", "10.0.9.9", now), 0);
    t.failed("u", "10.0.2.0", now);
    EXPECT_EQ(waitMs(t, "u", "10.0.9.9", now), 8000);  // the cap
    EXPECT_EQ(waitMs(t, "v", "10.0.9.9", now), 0);
    // the share comes back once the user's failures have faded
    EXPECT_EQ(waitMs(t, "u", "10.0.9.9", now + 60000ms), 0);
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
    EXPECT_EQ(waitMs(t, "user9", "a9", now), 1000);
    EXPECT_EQ(waitMs(t, "user0", "a0", now), 0);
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

// Lines written from many threads at once reach standard output whole, every one of them, each
// thread's in its order.
TEST(AccessLog, StandardOutputTakesEveryLineWholeFromManyThreads) {
    constexpr int kThreads = 16, kLines = 3000;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(pipeFds[1], STDOUT_FILENO), STDOUT_FILENO);
    ::close(pipeFds[1]);
    std::string out;
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
    });
    const host::AccessSink sink = host::standardOutputSink();
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                sink("thread=" + std::to_string(t) + " line=" + std::to_string(i) + " " +
                     std::string(static_cast<size_t>(i % 97), 'x') + "\n");
        });
    for (auto& w : writers) w.join();
    host::flushStandardOutput();   // the lines still gathered for their write go out
    ::dup2(saved, STDOUT_FILENO);  // the pipe's last writer closes: the reader sees its end
    ::close(saved);
    reader.join();
    ::close(pipeFds[0]);

    std::map<int, int> next;  // thread -> the line it is to write next
    std::istringstream lines(out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread=%d line=%d", &t, &i), 2) << line;
        ASSERT_EQ(line, "thread=" + std::to_string(t) + " line=" + std::to_string(i) + " " +
                            std::string(static_cast<size_t>(i % 97), 'x'));
        ASSERT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(out.back(), '\n');
}

}  // namespace
}  // namespace sf::test
