// Reports from a standby: an account whose key names a ReadServer sends its report queries
// there while the standby answers and keeps up, and to the primary otherwise; updates always go
// to the primary. Runs against the standby that scripts/pg-test-server starts beside the test
// server (SF_TEST_PG_STANDBY_PORT). These tests hold the standby back or cut it off from its
// primary, so they take turns (a lock file per standby) when ctest runs them side by side.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "frame/share_svc.h"
#include "platform/ado/postgres_support.h"
#include "platform/com/error.h"
#include "support/account.h"

namespace sf::test {
namespace {

class StandbyTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pgStandbyDataSource())
            << "no standby: scripts/pg-test-server starts one beside the test server";
        standbyServer = *pgStandbyDataSource();
        const char* tmp = std::getenv("TMPDIR");
        const std::string lockPath = std::string(tmp && *tmp ? tmp : "/tmp") +
                                     "/sf_docket_standby_" +
                                     std::getenv("SF_TEST_PG_STANDBY_PORT") + ".lock";
        lock_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock_, 0) << lockPath;
        ASSERT_EQ(::flock(lock_, LOCK_EX), 0) << lockPath;
        user = pgUser();
        password = pgPassword();
        account = Account::create(Backend::Postgres);
        admin = ado::openPostgresSession({standbyServer, "postgres", user, password});
        Environment::get().takeEventLog();
    }
    void TearDown() override {
        if (admin) {
            standby("SELECT pg_wal_replay_resume()");
            if (cutOff) reconnect();
        }
        if (lock_ >= 0) ::close(lock_);
    }

    void standby(const std::string& sql) {
        ado::Statement st(sql + " IS NULL AS \"Done\"");
        admin->execute(st, nullptr, nullptr);
    }
    // Waits until the standby has replayed the routings the primary holds.
    void caughtUp() {
        const int64_t want = account->scalar("SELECT COUNT(*) FROM SF_Routing").toInt64();
        for (int i = 0; i < 200; ++i) {
            try {
                auto s = ado::openPostgresSession({standbyServer, account->name(), user, password});
                ado::Statement q("SELECT COUNT(*) AS \"N\" FROM SF_Routing");
                ado::Result r;
                s->execute(q, &r, nullptr);
                if (r.rows.at(0).at(0).toInt64() == want) return;
            } catch (const com::ComError&) {
                // the account's database is not on the standby yet
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "the standby did not catch up";
    }
    // The routings a report shows.
    std::string routings() {
        auto r = call("SF_Docket_Svc.SF_Docket", "RoutingArticleRst", "reader",
                      {str(""), str(""), str(account->name()), str("")});
        if (!r.recordset()) return "failed: " + r.err();
        std::string out;
        for (const auto& id : rowsOf(r.recordset(), {"ID"})) out += (out.empty() ? "" : ",") + id;
        return out;
    }
    static void pastTheLook() {  // the standby is looked at once a second
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    // Whether the standby's WAL receiver streams from the primary.
    bool streaming() {
        ado::Statement q(
            "SELECT COUNT(*) AS \"N\" FROM pg_stat_wal_receiver WHERE status = 'streaming'");
        ado::Result r;
        admin->execute(q, &r, nullptr);
        return r.rows.at(0).at(0).toInt64() != 0;
    }
    void waitStreaming(bool want) {
        for (int i = 0; i < 1200 && streaming() != want; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(streaming(), want);
    }
    // Cuts the standby off from its primary as an administrator does: no primary_conninfo.
    void cutOffTheStandby() {
        ado::Statement show("SELECT current_setting('primary_conninfo') AS \"C\"");
        ado::Result r;
        admin->execute(show, &r, nullptr);
        conninfo = r.rows.at(0).at(0).toString();
        ASSERT_FALSE(conninfo.empty());
        cutOff = true;
        admin->execute(ado::Statement("ALTER SYSTEM SET primary_conninfo = ''"), nullptr, nullptr);
        standby("SELECT pg_reload_conf()");
        waitStreaming(false);
    }
    // (pg_basebackup -R wrote the primary's connection where ALTER SYSTEM writes: set it back)
    void reconnect() {
        std::string quoted;
        for (char c : conninfo) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        admin->execute(ado::Statement("ALTER SYSTEM SET primary_conninfo = '" + quoted + "'"),
                       nullptr, nullptr);
        standby("SELECT pg_reload_conf()");
        waitStreaming(true);
        cutOff = false;
    }

    std::string standbyServer, user, password;
    std::unique_ptr<Account> account;
    std::unique_ptr<ado::Session> admin;
    bool cutOff = false;
    std::string conninfo;
    int lock_ = -1;
};

TEST_F(StandbyTest, ReportsReadFromAStandbyThatKeepsUpAndFromThePrimaryOtherwise) {
    Environment& e = Environment::get();
    account->exec("INSERT INTO SF_Routing (ID) VALUES ('R1')");
    e.setAccountValue(account->name(), "ReadServer", standbyServer);
    e.setAccountValue(account->name(), "ReadMaxLag", "30");
    caughtUp();
    EXPECT_EQ(routings(), "R1");

    // the standby is held behind: reports still read it while it is within ReadMaxLag...
    standby("SELECT pg_wal_replay_pause()");
    account->exec("INSERT INTO SF_Routing (ID) VALUES ('R2')");
    pastTheLook();
    EXPECT_EQ(routings(), "R1");
    const frame::StandbyFallbacks before = frame::standbyFallbacks();
    // ...and an update, which a standby would refuse, runs on the primary
    auto update = call("SF_Docket_Svc.SF_DocketE", "SetPriority", "reader",
                       {str(""), str(account->name()), str("")});
    EXPECT_TRUE(update.ok()) << update.err();
    EXPECT_TRUE(e.takeEventLog().empty());

    // further behind than the account allows: the primary answers, and the log says so once
    e.setAccountValue(account->name(), "ReadMaxLag", "1");
    pastTheLook();
    EXPECT_EQ(routings(), "R1,R2");
    EXPECT_EQ(routings(), "R1,R2");
    // each report sent to the primary is counted (the log says it once a minute)
    EXPECT_EQ(frame::standbyFallbacks().behind - before.behind, 2u);
    EXPECT_EQ(frame::standbyFallbacks().unreachable, before.unreachable);
    auto log = e.takeEventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("read from the primary: its standby " + standbyServer + " is "),
              std::string::npos)
        << log[0];
    EXPECT_NE(log[0].find("behind (ReadMaxLag 1 s)"), std::string::npos) << log[0];

    // caught up again: back on the standby (held once more, so that it shows)
    standby("SELECT pg_wal_replay_resume()");
    caughtUp();
    standby("SELECT pg_wal_replay_pause()");
    account->exec("INSERT INTO SF_Routing (ID) VALUES ('R3')");
    e.setAccountValue(account->name(), "ReadMaxLag", "30");
    pastTheLook();
    EXPECT_EQ(routings(), "R1,R2");
    standby("SELECT pg_wal_replay_resume()");

    // a standby that cannot be reached: the primary answers
    const std::string gone = "postgres://127.0.0.1:" + std::to_string(closedLoopbackPort());
    e.setAccountValue(account->name(), "ReadServer", gone);
    EXPECT_EQ(routings(), "R1,R2,R3");
    EXPECT_EQ(frame::standbyFallbacks().unreachable - before.unreachable, 1u);
    log = e.takeEventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("its standby " + gone + " cannot be reached"), std::string::npos)
        << log[0];
}

// A standby that stops receiving has replayed all it received, and yet falls behind as the
// primary moves on: reports go to the primary at the next look, and back to the standby once it
// streams again.
TEST_F(StandbyTest, AStandbyCutOffFromItsPrimaryIsPassedOverUntilItStreamsAgain) {
    Environment& e = Environment::get();
    account->exec("INSERT INTO SF_Routing (ID) VALUES ('R1')");
    e.setAccountValue(account->name(), "ReadServer", standbyServer);
    const int maxLag = 3;
    e.setAccountValue(account->name(), "ReadMaxLag", std::to_string(maxLag));
    caughtUp();
    EXPECT_EQ(routings(), "R1");
    e.takeEventLog();
    const frame::StandbyFallbacks before = frame::standbyFallbacks();

    cutOffTheStandby();
    account->exec("DELETE FROM SF_Routing WHERE ID = 'R1'");
    account->exec("INSERT INTO SF_Routing (ID) VALUES ('R2')");
    const auto changed = std::chrono::steady_clock::now();
    std::string seen = routings();
    while (seen != "R2" && std::chrono::steady_clock::now() - changed < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        seen = routings();
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count();
    EXPECT_EQ(seen, "R2");
    EXPECT_LE(took, maxLag + 1.0) << "ReadMaxLag plus the look interval";
    EXPECT_GT(frame::standbyFallbacks().notStreaming, before.notStreaming);
    auto log = e.takeEventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("its standby " + standbyServer + " is not streaming from its primary"),
              std::string::npos)
        << log[0];

    // streaming again and caught up: reports read the standby (held back, so that it shows)
    reconnect();
    caughtUp();
    standby("SELECT pg_wal_replay_pause()");
    account->exec("INSERT INTO SF_Routing (ID) VALUES ('R3')");
    pastTheLook();
    EXPECT_EQ(routings(), "R2");
}

}  // namespace
}  // namespace sf::test
