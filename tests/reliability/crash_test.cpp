// Crashes: a process making a stream of wage edits, wage pricings, process price updates and
// priority calculations is killed with SIGKILL at random points. Afterwards the database passes
// its integrity check (SQLite's integrity_check; amcheck on every B-tree index of PostgreSQL),
// every call that reported success is in it in full, every other call left no trace, and the
// wage invariants hold row by row. scripts/soak runs it with a thousand kills per backend.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "reliability/wage_workload.h"

namespace sf::test {
namespace {

// The stream a child process runs: call k is, by k % 4, a wage edit (0), a wage pricing (1), a
// process price update that sets the price pricing reads to the one it has (2), and a priority
// calculation (3). Each call is journalled before it starts ("S k") and after it returns ("OK k"
// or "F k"), with the journal flushed to disk before the next step, so the parent knows what
// was reported.
void journal(int fd, const std::string& line) {
    std::string l = line + "\n";
    if (::write(fd, l.data(), l.size()) != static_cast<ssize_t>(l.size())) std::abort();
    ::fsync(fd);
}

TEST(CrashWorker, DISABLED_Stream) {
    const char* path = std::getenv("SF_CRASH_JOURNAL");
    const char* name = std::getenv("SF_CRASH_ACCOUNT");
    const char* first = std::getenv("SF_CRASH_FIRST");
    ASSERT_TRUE(path && name && first);
    Backend b = std::getenv("SF_CRASH_PG") ? Backend::Postgres : Backend::Sqlite;
    auto a = Account::attach(b, name);
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    for (int k = std::atoi(first);; ++k) {
        journal(fd, "S " + std::to_string(k));
        CallResult r;
        switch (k % 4) {
            case 0:
                r = editCall(*a, k);
                break;
            case 1:
                r = priceCall(*a);
                break;
            case 2:
                r = processPriceCall(*a, ado::Decimal(8, 1));
                break;
            default:
                r = call("SF_Docket_Svc.SF_DocketE", "SetPriority", "clerk",
                         {str(""), str(a->name()), str("")});
        }
        journal(fd, (r.ok() ? "OK " : "F ") + std::to_string(k));
    }
}

struct Journal {
    int lastOk = 0;      // last call that reported success
    int lastWageOk = 0;  // last edit or pricing that reported success
    int inFlight = 0;    // started, not reported (killed during it), or 0
    std::vector<int> failed;
};

bool changesWages(int k) {
    return k % 4 == 0 || k % 4 == 1;
}

Journal readJournal(const std::string& path) {
    Journal j;
    std::ifstream in(path);
    std::string tag;
    int k;
    int started = 0;
    while (in >> tag >> k) {
        if (tag == "S") started = k;
        if (tag == "OK") {
            j.lastOk = k;
            if (changesWages(k)) j.lastWageOk = k;
            started = 0;
        }
        if (tag == "F") j.failed.push_back(k), started = 0;
    }
    j.inFlight = started;
    return j;
}

bool stateOf(const std::vector<WageRow>& rows, int k) {
    if (k == 0) return rows.empty() || rows.front().payMode == -1;
    return k % 4 == 0 ? isEditState(rows, k) : isPricedState(rows, ado::Decimal(8, 1));
}

using CrashTest = DbTest;

TEST_P(CrashTest, KilledCallsLeaveNoTraceAndReportedOnesStay) {
    seedWorkload(*account);
    // both centres plan by arrival time, so that the priority calculation has work to do
    account->exec("UPDATE SF_Center SET Priority = 0");
    const char* soak = std::getenv("SF_SOAK");
    const char* many = std::getenv("SF_SOAK_KILLS");
    const int kills = many && std::atoi(many) > 0 ? std::atoi(many) : soak ? 60 : 8;
    // many kills come sooner after the start, so that they also fall into its first calls
    const int spread = kills > 100 ? 300 : 600, least = kills > 100 ? 30 : 150;
    std::string journalPath = Environment::get().dir() + "/" + db() + ".journal";
    std::mt19937 rng(static_cast<unsigned>(::getpid()));
    int next = 1, lastState = 0, checkedRows = 0, failedCalls = 0, violations = 0;
    for (int round = 0; round < kills; ++round) {
        ::unlink(journalPath.c_str());
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("SF_TEST_CHILD", "1", 1);
            ::setenv("SF_CRASH_JOURNAL", journalPath.c_str(), 1);
            ::setenv("SF_CRASH_ACCOUNT", db().c_str(), 1);
            ::setenv("SF_CRASH_FIRST", std::to_string(next).c_str(), 1);
            if (GetParam() == Backend::Postgres) ::setenv("SF_CRASH_PG", "1", 1);
            ::execl("/proc/self/exe", "crash-worker", "--gtest_also_run_disabled_tests",
                    "--gtest_filter=CrashWorker.DISABLED_Stream", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(least + rng() % spread));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the worker stopped by itself: " << status;

        Journal j = readJournal(journalPath);
        violations += integrityViolations(*account);
        auto rows = readRows(*account);
        expectWageInvariants(rows);
        checkedRows += static_cast<int>(rows.size());
        failedCalls += static_cast<int>(j.failed.size());
        int reported = j.lastWageOk ? j.lastWageOk : lastState;
        bool asReported = stateOf(rows, reported);
        bool asInFlight = j.inFlight && changesWages(j.inFlight) && stateOf(rows, j.inFlight);
        if (!asReported && !asInFlight) ++violations;
        EXPECT_TRUE(asReported || asInFlight) << "round " << round << ": state is neither call "
                                              << reported << " nor call " << j.inFlight;
        for (int f : j.failed) {
            if (f % 4 == 0 && isEditState(rows, f)) {
                ++violations;
                ADD_FAILURE() << "failed call " << f << " is stored";
            }
        }
        // the process price stays the one pricing reads: every update sets that same price
        if (account->scalar("SELECT Price FROM SF_Process WHERE RouteID = 'R1'").toDecimal() !=
            ado::Decimal(8, 1)) {
            ++violations;
            ADD_FAILURE() << "round " << round << ": the process price changed";
        }
        lastState = asInFlight && !asReported ? j.inFlight : reported;
        next = std::max({next, j.lastOk, j.inFlight}) + 1;
        if (!j.failed.empty()) next = std::max(next, j.failed.back() + 1);
    }
    RecordProperty("kills", kills);
    RecordProperty("rows_checked", checkedRows);
    std::cout << "crash " << (GetParam() == Backend::Sqlite ? "sqlite" : "postgres") << ": "
              << kills << " kills, " << next - 1 << " calls, " << checkedRows << " rows checked, "
              << violations << " violations (" << failedCalls << " calls failed)\n";
}

INSTANTIATE_TEST_SUITE_P(Backends, CrashTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
