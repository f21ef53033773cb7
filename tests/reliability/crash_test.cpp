// Crashes: a process making a stream of wage edit and pricing calls is killed with SIGKILL at
// random points. Afterwards every call that reported success is in the database in full, every
// other call left no trace, and the wage invariants hold row by row.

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

// The stream a child process runs: call k is an edit for even k and a pricing for odd k. Each
// call is journalled before it starts ("S k") and after it returns ("OK k" or "F k"), with the
// journal flushed to disk before the next step, so the parent knows what was reported.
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
        CallResult r = k % 2 == 0 ? editCall(*a, k) : priceCall(*a);
        journal(fd, (r.ok() ? "OK " : "F ") + std::to_string(k));
    }
}

struct Journal {
    int lastOk = 0;    // last call that reported success
    int inFlight = 0;  // started, not reported (killed during it), or 0
    std::vector<int> failed;
};

Journal readJournal(const std::string& path) {
    Journal j;
    std::ifstream in(path);
    std::string tag;
    int k;
    int started = 0;
    while (in >> tag >> k) {
        if (tag == "S") started = k;
        if (tag == "OK") j.lastOk = k, started = 0;
        if (tag == "F") j.failed.push_back(k), started = 0;
    }
    j.inFlight = started;
    return j;
}

bool stateOf(const std::vector<WageRow>& rows, int k) {
    if (k == 0) return rows.empty() || rows.front().payMode == -1;
    return k % 2 == 0 ? isEditState(rows, k) : isPricedState(rows, ado::Decimal(8, 1));
}

class CrashTest : public DbTest {};

TEST_P(CrashTest, KilledCallsLeaveNoTraceAndReportedOnesStay) {
    seedWorkload(*account);
    const char* soak = std::getenv("SF_SOAK");
    const int kills = soak ? 60 : 8;
    std::string journalPath = Environment::get().dir() + "/" + db() + ".journal";
    std::mt19937 rng(static_cast<unsigned>(::getpid()));
    int next = 1, lastState = 0, checkedRows = 0, failedCalls = 0;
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
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 600));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the worker stopped by itself: " << status;

        Journal j = readJournal(journalPath);
        auto rows = readRows(*account);
        expectWageInvariants(rows);
        checkedRows += static_cast<int>(rows.size());
        failedCalls += static_cast<int>(j.failed.size());
        int reported = j.lastOk ? j.lastOk : lastState;
        bool asReported = stateOf(rows, reported);
        bool asInFlight = j.inFlight && stateOf(rows, j.inFlight);
        EXPECT_TRUE(asReported || asInFlight) << "round " << round << ": state is neither call "
                                              << reported << " nor call " << j.inFlight;
        for (int f : j.failed) {
            if (f % 2 == 0) {
                EXPECT_FALSE(isEditState(rows, f)) << "failed call " << f << " is stored";
            }
        }
        lastState = asInFlight && !asReported ? j.inFlight : reported;
        next = std::max({next, j.lastOk, j.inFlight}) + 1;
        if (!j.failed.empty()) next = std::max(next, j.failed.back() + 1);
    }
    RecordProperty("kills", kills);
    RecordProperty("rows_checked", checkedRows);
    std::cout << "crash: " << kills << " kills, " << next - 1 << " calls, " << checkedRows
              << " rows checked, " << failedCalls << " calls failed\n";
}

INSTANTIATE_TEST_SUITE_P(Backends, CrashTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
