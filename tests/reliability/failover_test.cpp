// A primary that is lost: the account's Server names the primary and its standby
// (postgres://PRIMARY,STANDBY), the standby is synchronous, and a stream of wage edits runs while
// the primary's processes are killed (SIGKILL, as a power cut takes them) and the standby is
// promoted. Every edit answered true before the loss is on the new primary, and the edits
// succeed again there within 10 s of the promotion, the pool having let go of the sessions of
// the dead server. The tests run a pair of servers of their own (scripts/pg-test-server
// --synchronous): the suite's pair is shared by the tests that run beside these.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "db/account.h"
#include "platform/ado/connection.h"
#include "platform/ado/postgres_support.h"
#include "reliability/wage_workload.h"
#include "support/process.h"

namespace sf::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs scripts/pg-test-server with arguments; its exit status, or -1 when it could not run.
int pgTestServer(const std::vector<std::string>& argv) {
    std::vector<std::string> all = {"/bin/bash", SF_PG_TEST_SERVER};
    all.insert(all.end(), argv.begin(), argv.end());
    return runProgram(all);
}

// A primary and its synchronous standby in a folder of their own. Whatever happens to the test
// process, a watchdog stops them: a shell in a session of its own that waits for the end of a
// pipe whose other end only this process holds.
class ServerPair {
  public:
    ~ServerPair() { ado::SessionPool::instance().clear(); }

    void start() {
        char tmpl[] = "/tmp/sf_docket_failover_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr) << std::strerror(errno);
        dir_ = tmpl;
        const std::string error = watchdog_.start(
            "trap '' INT HUP; read -r _; /bin/bash \"$0\" stop \"$1\"", {SF_PG_TEST_SERVER, dir_});
        ASSERT_EQ(error, "") << "cannot start the watchdog";
        ASSERT_EQ(pgTestServer({"start", "--synchronous", dir_}), 0)
            << "the test's own pair of PostgreSQL servers did not start";
        std::map<std::string, std::string> env = readEnvFile(dir_ + "/env");
        ASSERT_TRUE(env.count("SF_TEST_PG_STANDBY_PORT")) << "no standby in " << dir_;
        const std::string host = env["SF_TEST_PG_HOST"];
        primary = "postgres://" + host + ":" + env["SF_TEST_PG_PORT"];
        both = primary + "," + host + ":" + env["SF_TEST_PG_STANDBY_PORT"];
        user = env["SF_TEST_PG_USER"];
        password = env["SF_TEST_PG_PASSWORD"];
    }
    int killPrimary() { return pgTestServer({"kill-primary", dir_}); }
    int promote() { return pgTestServer({"promote", dir_}); }
    int stopStandby() { return pgTestServer({"stop-standby", dir_}); }

    std::string primary, both, user, password;

  private:
    std::string dir_;
    Watchdog watchdog_;  // ends last: the sessions on the pair are closed before it stops them
};

// An edit call whose failure to even build its input (no server answers) counts as a failure.
bool editAnswersTrue(Account& a, int k) {
    try {
        return editCall(a, k).ok();
    } catch (const std::exception&) {
        return false;
    }
}

// The wage workload's account on the pair, its key naming both servers.
std::unique_ptr<Account> pairAccount(const ServerPair& pair, const std::string& name) {
    db::createPostgresAccount(pair.primary, pair.user, pair.password, name);
    Environment::get().setAccountKey(name, pair.both, pair.user, pair.password);
    auto account = Account::attach(Backend::Postgres, name, pair.both, pair.user, pair.password);
    account->addUser("clerk", "", {"SF10", "SF0801"});
    seedWorkload(*account);
    return account;
}

TEST(Failover, EditsAnsweredBeforeThePrimaryIsLostAreOnThePromotedStandby) {
    ServerPair pair;
    pair.start();
    if (HasFatalFailure()) return;
    auto account = pairAccount(pair, "failover_" + std::to_string(::getpid()));

    // one client edits on and on; each edit k sets every report, so the state tells the last
    // edit stored
    std::atomic<bool> killed{false};
    std::atomic<int> lastTrue{0}, attempted{0};
    std::thread stream([&] {
        for (int k = 1; k < 100000; ++k) {
            const bool afterKill = killed.load();
            attempted = k;
            const bool ok = editAnswersTrue(*account, k);
            if (ok) lastTrue = k;
            // the edit under way when the primary went is the last one
            if (afterKill || (!ok && killed.load())) break;
        }
    });
    while (lastTrue.load() < 30 && attempted.load() < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(lastTrue.load(), 30) << "the edits do not go through";
    ASSERT_EQ(pair.killPrimary(), 0);
    killed = true;
    stream.join();
    const int answered = lastTrue.load(), inFlight = attempted.load();

    const auto promoting = Clock::now();
    ASSERT_EQ(pair.promote(), 0);
    // the edits resume on the new primary
    int k = inFlight + 1;
    bool resumed = false;
    while (!resumed && Clock::now() - promoting < std::chrono::seconds(30)) {
        // first, before any new edit: the state the loss left
        std::vector<WageRow> rows;
        try {
            rows = readRows(*account);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (k == inFlight + 1) {
            // the last edit answered true, or the one after it, under way as the primary went
            // (answered false: it may have been stored before its answer was lost); those that
            // followed found no primary
            const bool kept = isEditState(rows, answered) ||
                              (inFlight > answered && isEditState(rows, answered + 1));
            int holds = 0;
            for (int e = 1; e <= inFlight && !holds; ++e)
                if (isEditState(rows, e)) holds = e;
            EXPECT_TRUE(kept) << "edit " << answered << " was answered true, and the new primary "
                              << "holds edit " << holds << " (0: none of them)";
        }
        resumed = editAnswersTrue(*account, k);
        if (!resumed) {
            ++k;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    const double took = std::chrono::duration<double>(Clock::now() - promoting).count();
    ASSERT_TRUE(resumed) << "no edit succeeded after the promotion";
    EXPECT_LE(took, 10.0) << "seconds from the promotion to an edit that succeeds";
    EXPECT_TRUE(isEditState(readRows(*account), k));
    std::printf(
        "failover: %d edits answered true before the loss, edits resumed %.2f s after "
        "the promotion\n",
        answered, took);
}

// A commit whose connection ends before its answer (here: ended by an administrator while the
// primary waits for its synchronous standby, which is down) may be stored, and is: the call
// fails with a text that says so, not with one that passes for a change not made.
TEST(Failover, ACommitCutOffFromItsAnswerSaysItMayHaveBeenStored) {
    ServerPair pair;
    pair.start();
    if (HasFatalFailure()) return;
    const std::string name = "cutoff_" + std::to_string(::getpid());
    auto account = pairAccount(pair, name);
    ASSERT_TRUE(editCall(*account, 1).ok());
    ASSERT_EQ(pair.stopStandby(), 0);

    CallResult edit;
    std::thread caller([&] { edit = editCall(*account, 2); });
    auto admin = ado::openPostgresSession({pair.primary, name, pair.user, pair.password});
    int64_t waiting = 0;
    for (int i = 0; i < 400 && waiting == 0; ++i) {
        ado::Statement q(
            "SELECT COALESCE(MAX(pid), 0) AS \"Pid\" FROM pg_stat_activity WHERE wait_event = "
            "'SyncRep' AND datname = current_database()");
        ado::Result r;
        admin->execute(q, &r, nullptr);
        waiting = r.rows.at(0).at(0).toInt64();
        if (waiting == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (waiting != 0) {
        ado::Statement end("SELECT pg_terminate_backend(?) AS \"Ended\"");
        end.params = {Variant(waiting)};
        admin->execute(end, nullptr, nullptr);
    }
    caller.join();
    ASSERT_NE(waiting, 0) << "no commit waited for the standby";
    EXPECT_FALSE(edit.ok());
    EXPECT_NE(edit.err().find("may have been stored"), std::string::npos) << edit.err();
    EXPECT_TRUE(isEditState(readRows(*account), 2)) << "the commit was not stored after all";
}

}  // namespace
}  // namespace sf::test
