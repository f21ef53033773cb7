// Reports from a standby: an account whose key names a ReadServer sends its report queries
// there while the standby answers and keeps up, and to the primary otherwise; updates always go
// to the primary. Runs against the standby that scripts/pg-test-server starts beside the test
// server (SF_TEST_PG_STANDBY_PORT).

#include <gtest/gtest.h>

#include <chrono>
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
        user = pgUser();
        password = pgPassword();
        account = Account::create(Backend::Postgres);
        admin = ado::openPostgresSession({standbyServer, "postgres", user, password});
        Environment::get().takeEventLog();
    }
    void TearDown() override {
        if (admin) standby("SELECT pg_wal_replay_resume()");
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

    std::string standbyServer, user, password;
    std::unique_ptr<Account> account;
    std::unique_ptr<ado::Session> admin;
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

}  // namespace
}  // namespace sf::test
