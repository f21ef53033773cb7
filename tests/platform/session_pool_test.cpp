// The cap on sessions per data source: a caller that finds every session in use waits for one
// to come back, and fails after the wait with a text that names the cap.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "frame/share_svc.h"
#include "platform/ado/connection.h"
#include "platform/com/error.h"
#include "support/account.h"

namespace sf::test {
namespace {

class SessionCap : public testing::Test {
  protected:
    void SetUp() override {
        ::setenv("SF_DOCKET_MAX_SESSIONS", "2", 1);
        ::setenv("SF_DOCKET_SESSION_WAIT", "1", 1);
        account = Account::create(Backend::Sqlite);
        other = Account::create(Backend::Sqlite);
    }
    void TearDown() override {
        ::unsetenv("SF_DOCKET_MAX_SESSIONS");
        ::unsetenv("SF_DOCKET_SESSION_WAIT");
    }
    std::unique_ptr<Account> account, other;
};

TEST_F(SessionCap, ACallerWaitsForAFreeSessionThenFailsNamingTheCap) {
    const std::string s = frame::GetCnnString(account->name());
    // an idle session of another account on the same data source makes room
    {
        ado::Connection o;
        o.open(frame::GetCnnString(other->name()));
    }
    ado::Connection a, b;
    a.open(s);
    b.open(s);

    const auto started = std::chrono::steady_clock::now();
    ado::Connection c;
    try {
        c.open(s);
        ADD_FAILURE() << "a third session was opened";
    } catch (const com::ComError& e) {
        EXPECT_NE(e.description().find("All 2 sessions to sqlite:"), std::string::npos)
            << e.description();
        EXPECT_NE(e.description().find("SF_DOCKET_MAX_SESSIONS"), std::string::npos);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_EQ(c.state(), ado::adStateClosed);

    // a session that comes back within the wait is handed to the waiting caller
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        a.close();
    });
    c.open(s);
    giver.join();
    EXPECT_EQ(c.state(), ado::adStateOpen);
}

}  // namespace
}  // namespace sf::test
