// Another program writing the daily reports beside the component on PostgreSQL: a session of
// its own (a plain libpq connection) updates the same reports one by one in the opposite order
// to the one the component locks them in, inside one transaction. The two deadlock; the server
// gives one of them up. When it gives up the component's call, the call is run again whole and
// succeeds, and what it stored is what the table holds after both have committed; a call that
// runs out of tries says so.

#include <gtest/gtest.h>
#include <postgresql/libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "reliability/wage_workload.h"

namespace sf::test {
namespace {

const char* env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// A libpq session of another program on the account's database.
class OtherProgram {
  public:
    explicit OtherProgram(const std::string& database) {
        const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
        const char* values[] = {
            env("SF_TEST_PG_HOST", "127.0.0.1"), env("SF_TEST_PG_PORT", "5432"), database.c_str(),
            env("SF_TEST_PG_USER", "postgres"),  env("SF_TEST_PG_PASSWORD", ""), nullptr};
        pg_ = PQconnectdbParams(keys, values, 0);
        if (PQstatus(pg_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(pg_));
    }
    ~OtherProgram() { PQfinish(pg_); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    // Runs one statement; its first value, "" when it returns none.
    std::string exec(const std::string& sql) {
        PGresult* r = PQexec(pg_, sql.c_str());
        const auto st = PQresultStatus(r);
        std::string out = st == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        std::string message = PQresultErrorMessage(r);
        PQclear(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(message);
        return out;
    }

  private:
    PGconn* pg_ = nullptr;
};

class OtherWriterTest : public DbTest {
  protected:
    void TearDown() override {
        unsetenv("SF_DOCKET_CONFLICT_RETRIES");
        DbTest::TearDown();
    }

    // The other program locks the last report, `call` starts beside it and waits for that
    // lock, holding the others; then the other program updates the rest from the last to the
    // first, one statement each, and commits. Returns what the call returned.
    CallResult besideOtherProgram(const std::function<CallResult()>& call) {
        OtherProgram other(account->name()), observer(account->name());
        other.exec("BEGIN");
        other.exec("UPDATE SF_WkDaily SET Price = 99, Memo = 'other' WHERE ID = 40");
        CallResult result;
        std::thread caller([&] { result = call(); });
        // the call waits for the other program's row lock (it holds every report before it)
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (
            observer.exec(
                "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = "
                "'SF_Docket_Svc' AND wait_event_type = 'Lock' AND datname = current_database()") ==
            "0") {
            if (std::chrono::steady_clock::now() > until) {
                other.exec("ROLLBACK");
                caller.join();
                ADD_FAILURE() << "the call never waited for the other program's lock";
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // the call's session has waited longest, so the server finds the deadlock there: the
        // other program's first wait begins well after the call's
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        try {
            for (int id = 39; id >= 1; --id)
                other.exec("UPDATE SF_WkDaily SET Price = 99, Memo = 'other' WHERE ID = " +
                           std::to_string(id));
            other.exec("COMMIT");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the other program failed: " << e.what();
            other.exec("ROLLBACK");
        }
        caller.join();
        return result;
    }

    int conflictEntries() {
        int n = 0;
        for (const auto& text : Environment::get().takeEventLog())
            if (text.find("conflicted with another transaction") != std::string::npos) ++n;
        return n;
    }
};

TEST_P(OtherWriterTest, EditWkPriceRunsAgainFromTheRecordsetAsHandedAndItsEditStays) {
    seedWorkload(*account);
    RecordsetPtr handed = editRecordset(*account, 6);
    CallResult r = besideOtherProgram([&] {
        return call("SF_Docket_Svc.SF_DocketE", "EditWkPrice", "clerk",
                    {Variant(handed), str(db()), str("")});
    });
    EXPECT_TRUE(r.ok()) << r.err();
    auto rows = readRows(*account);
    EXPECT_TRUE(isEditState(rows, 6));  // every report, the first ones included
    expectWageInvariants(rows);
    // the other program's commit stands where the call wrote nothing
    EXPECT_EQ(account->scalar("SELECT COUNT(*) FROM SF_WkDaily WHERE Memo = 'other'").toInt64(),
              40);
    EXPECT_GE(conflictEntries(), 1);
}

TEST_P(OtherWriterTest, SetWkPriceRunsAgainAndItsPricesStay) {
    seedWorkload(*account);
    CallResult r = besideOtherProgram([&] { return priceCall(*account); });
    EXPECT_TRUE(r.ok()) << r.err();
    auto rows = readRows(*account);
    EXPECT_TRUE(isPricedState(rows, ado::Decimal(8, 1)));
    expectWageInvariants(rows);
    EXPECT_GE(conflictEntries(), 1);
}

TEST_P(OtherWriterTest, ACallThatRunsOutOfTriesFailsAndSaysSo) {
    seedWorkload(*account);
    setenv("SF_DOCKET_CONFLICT_RETRIES", "0", 1);
    CallResult r = besideOtherProgram([&] { return editCall(*account, 6); });
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.err().find("deadlock detected"), std::string::npos) << r.err();
    EXPECT_NE(r.err().find("tried once"), std::string::npos) << r.err();
    // nothing of the call stands: the other program's prices do
    EXPECT_EQ(account->scalar("SELECT COUNT(*) FROM SF_WkDaily WHERE Price = 99").toInt64(), 40);
    EXPECT_EQ(conflictEntries(), 1);
}

std::vector<Backend> postgresOnly() {
    std::vector<Backend> out;
    for (Backend b : backends())
        if (b == Backend::Postgres) out.push_back(b);
    return out;
}

// Deadlocks with other programs' transactions are PostgreSQL's: an SQLite writer holds the
// whole database's write lock.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OtherWriterTest);
INSTANTIATE_TEST_SUITE_P(Backends, OtherWriterTest, testing::ValuesIn(postgresOnly()), backendName);

}  // namespace
}  // namespace sf::test
