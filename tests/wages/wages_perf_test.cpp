// Timing of the wage methods against the same statements run directly through the database's own
// client library, on a generated account. Disabled by default, since generating the data takes a while:
//   [SF_WAGE_PERF_REPORTS=1000000] [SF_WAGE_PERF_EDITS=10000] test_wages
//       --gtest_also_run_disabled_tests --gtest_filter='*WagePerformance*'
// SetWkPrice may take at most 1.2 times its two updates run directly in one transaction, and
// EditWkPrice at most 1.5 times as many prepared single-row updates run directly in one.

#include <gtest/gtest.h>
#include <postgresql/libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ado/connection.h"
#include "platform/ado/decimal.h"
#include "platform/ado/recordset.h"
#include "platform/ado/sqlite_support.h"
#include "support/account.h"

namespace sf::test {
namespace {

constexpr const char* kDocketE = "SF_Docket_Svc.SF_DocketE";

// An unset or empty variable gives the fallback. Text that does not start with a number reads as
// 0, as atoll defines it.
int64_t envNumber(const char* name, int64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoll(v) : fallback;
}

std::string envText(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// A connection to the account database that bypasses the component entirely, keeping the last
// statement prepared and executing it with the values bound.
class Direct {
  public:
    // The test holds the connection as unique_ptr<Direct>, so the destructor must be virtual for
    // the SQLite or libpq handles to be released.
    virtual ~Direct() = default;
    // For plain commands without parameters, such as BEGIN and COMMIT. It leaves the prepared
    // statement in place, so a replay does not prepare again after each transaction.
    virtual void exec(const char* sql) = 0;
    // Values are matched to the question marks in the SQL by position. Both implementations throw
    // std::runtime_error on failure, which ends the measurement.
    virtual void run(const ado::Statement& statement) = 0;
};

// Owns the database handle and at most one prepared statement. Consecutive calls with the same SQL
// text only bind and step, so a replay of many equal updates prepares once.
class DirectSqlite : public Direct {
  public:
    explicit DirectSqlite(const std::string& path) : db_(ado::openDatabase(path, false)) {}
    ~DirectSqlite() override {
        // The statement goes before its connection: sqlite3_close_v2 would otherwise keep the
        // connection alive until the statement is finalized. Finalizing a null statement does
        // nothing, so an object that never ran one is fine.
        sqlite3_finalize(st_);
        sqlite3_close_v2(db_);
    }
    void exec(const char* sql) override {
        check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
    }
    void run(const ado::Statement& s) override {
        // prepared_ is set only after a successful prepare. If the prepare throws, st_ is null and
        // the old text stays in prepared_, so the new SQL is not mistaken for a prepared one.
        if (s.sql != prepared_) {
            sqlite3_finalize(st_);
            st_ = nullptr;
            check(sqlite3_prepare_v2(db_, s.sql.c_str(), static_cast<int>(s.sql.size()), &st_,
                                     nullptr));
            prepared_ = s.sql;
        }
        // SQLite numbers parameters from 1, and bindings survive sqlite3_reset. Each parameter is
        // therefore bound again on each run, Null included, or the value of the previous run would
        // remain.
        for (size_t i = 0; i < s.params.size(); ++i) {
            int at = static_cast<int>(i + 1);
            const Variant& v = s.params[i];
            switch (v.kind()) {
                case Variant::Kind::Null:
                case Variant::Kind::Empty:
                    sqlite3_bind_null(st_, at);
                    break;
                case Variant::Kind::I4:
                case Variant::Kind::I8:
                    sqlite3_bind_int64(st_, at, v.toInt64());
                    break;
                case Variant::Kind::R8:
                case Variant::Kind::Cy:
                case Variant::Kind::Dec:
                    // Decimals are bound as doubles here, while the PostgreSQL class sends them as
                    // text.
                    sqlite3_bind_double(st_, at, v.toDouble());
                    break;
                default: {
                    std::string t =
                        v.kind() == Variant::Kind::Date ? v.get<Date>()->toSql() : v.toString();
                    // SQLITE_TRANSIENT makes SQLite copy the text at once. That is needed because
                    // t is destroyed at the end of this block, before the statement is stepped.
                    sqlite3_bind_text(st_, at, t.c_str(), static_cast<int>(t.size()),
                                      SQLITE_TRANSIENT);
                }
            }
        }
        int rc = sqlite3_step(st_);
        // The reset comes before the check so that the statement can be used again even when check
        // throws. The result of the step is kept in rc, and SQLITE_ROW counts as a failure, so
        // only statements without result rows fit here.
        sqlite3_reset(st_);
        if (rc != SQLITE_DONE) check(rc);
    }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
    std::string prepared_;
};

// The libpq counterpart, again with one prepared statement at a time, kept on the server under the
// name s.
class DirectPostgres : public Direct {
  public:
    explicit DirectPostgres(const std::string& database) {
        std::string c = "host=" + envText("SF_TEST_PG_HOST", "127.0.0.1") +
                        " port=" + envText("SF_TEST_PG_PORT", "5432") +
                        " user=" + envText("SF_TEST_PG_USER", "postgres") +
                        " password=" + envText("SF_TEST_PG_PASSWORD", "") + " dbname=" + database;
        // PQconnectdb hands back a connection object even when connecting failed, so the outcome
        // has to be read from PQstatus.
        pg_ = PQconnectdb(c.c_str());
        if (PQstatus(pg_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(pg_));
    }
    ~DirectPostgres() override { PQfinish(pg_); }
    void exec(const char* sql) override { check(PQexec(pg_, sql)); }
    void run(const ado::Statement& s) override {
        if (s.sql != prepared_) {
            std::string text;
            int n = 0;
            // libpq wants numbered placeholders: "Price = ? WHERE ID = ?" becomes "Price = $1
            // WHERE ID = $2". Each question mark is replaced, so the SQL must not contain one
            // inside a literal.
            for (char ch : s.sql)
                text += ch == '?' ? "$" + std::to_string(++n) : std::string(1, ch);
            // The name s can be prepared only once per session, so the previous statement is
            // dropped first. No parameter types are given, which leaves them for the server to
            // infer.
            check(PQexec(pg_, "DEALLOCATE ALL"));
            check(PQprepare(pg_, "s", text.c_str(), n, nullptr));
            prepared_ = s.sql;
        }
        std::vector<std::string> texts;
        std::vector<const char*> values;
        texts.reserve(s.params.size());
        for (const auto& v : s.params)
            texts.push_back(v.kind() == Variant::Kind::Date  ? v.get<Date>()->toSql()
                            : v.kind() == Variant::Kind::Dec ? v.get<ado::Decimal>()->toString()
                                                             : v.toString());
        // The pointers are taken in a second loop, once texts is complete, because they point into
        // its strings and must stay valid until the call returns. A null pointer is how libpq is
        // told of an SQL NULL.
        for (size_t i = 0; i < texts.size(); ++i)
            values.push_back(s.params[i].isNull() ? nullptr : texts[i].c_str());
        check(PQexecPrepared(pg_, "s", static_cast<int>(values.size()), values.data(), nullptr,
                             nullptr, 0));
    }

  private:
    // Takes over the result and clears it on both outcomes. The status has to be read before the
    // clear; the error text belongs to the connection and is still there afterwards.
    void check(PGresult* r) {
        ExecStatusType s = PQresultStatus(r);
        PQclear(r);
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
            throw std::runtime_error(PQerrorMessage(pg_));
    }
    PGconn* pg_;
    std::string prepared_;
};

// steady_clock never jumps when the system time is adjusted, so the difference cannot be distorted
// or negative.
double seconds(const std::function<void()>& work) {
    auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times a method against the updates it runs, replayed directly in one transaction: the best
// of a few alternating runs of each, after one warm-up run of each (the method's warm-up run is
// the one whose statements are captured).
struct Race {
    // Seconds of the fastest timed run of each side.
    double method, direct;
    size_t statements;  // updates the method ran
};
// The method runs four times and the replay four times, so the work must be repeatable: each run
// has to issue the same updates and write the same values over the last ones.
Race race(const std::function<void()>& method, Direct& direct) {
    std::vector<ado::Statement> updates;
    // Only statements that begin with UPDATE in capitals are kept, so the other statements of the
    // method count towards its time but not towards the direct one.
    ado::setStatementObserver([&](const ado::Statement& s) {
        if (s.sql.rfind("UPDATE ", 0) == 0) updates.push_back(s);
    });
    method();
    // The observer refers to the local list, so it must be gone before this function returns. Left
    // in place, it would also add the updates of the timed runs to the list and slow those runs
    // down.
    ado::setStatementObserver(nullptr);
    auto replay = [&] {
        direct.exec("BEGIN");
        for (const auto& s : updates) direct.run(s);
        direct.exec("COMMIT");
    };
    replay();
    double m = 1e300, d = 1e300;
    for (int round = 0; round < 3; ++round) {
        // The order alternates: method first in rounds 0 and 2, replay first in round 1. Neither
        // side always profits from caches the other has just filled.
        if (round % 2) {
            d = std::min(d, seconds(replay));
            m = std::min(m, seconds(method));
        } else {
            m = std::min(m, seconds(method));
            d = std::min(d, seconds(replay));
        }
    }
    return {m, d, updates.size()};
}

class WagePerformanceTest : public DbTest {
  protected:
    // Fifty centres (two of them paying neither way), a hundred routings of twenty processes,
    // a thousand items, two thousand order lines, ten thousand work bills (a fifth of them on a
    // process their routing does not have) and `reports` daily work reports over a year.
    void generate(int64_t reports) {
        // Counts from 1 up to the single bound parameter, so each insert below takes its number of
        // rows as its only value.
        const char* seq =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) ";
        // Centres 1 to 48 alternate: odd ones get pay mode 1, by piece, and even ones 0, by time.
        // C49 and C50 get 2.
        account->exec(std::string("INSERT INTO SF_Center (ID, PayMode, Price) ") + seq +
                          "SELECT 'C' || i, CASE WHEN i > 48 THEN 2 ELSE i % 2 END, 10 + i * 0.25 "
                          "FROM n",
                      {50});
        // Integer division makes each pair unique: rows 1 to 100 are P0 in R0 to R99, row 101 is
        // R0/P1, and row 2000 is R99/P19.
        account->exec(
            std::string("INSERT INTO SF_Process (RouteID, ProcID, Price) ") + seq +
                "SELECT 'R' || ((i - 1) % 100), 'P' || ((i - 1) / 100), 0.05 + (i % 97) * 0.125 "
                "FROM n",
            {2000});
        account->exec(std::string("INSERT INTO FD_ArtPlan (ID, RouteID, Type) ") + seq +
                          "SELECT i, 'R' || (i % 100), 2 FROM n",
                      {1000});
        account->exec(std::string("INSERT INTO MF_OrdDetail (BillID, SortID, ArtID) ") + seq +
                          "SELECT 'B' || i, '1', i % 1000 + 1 FROM n",
                      {2000});
        // Bills take processes P0 to P24 in turn, while the routings stop at P19. Bills on P20 to
        // P24 therefore have no price to find.
        account->exec(std::string("INSERT INTO SF_WkBill (ID, BillID, SortID, ProcID) ") + seq +
                          "SELECT i, 'B' || (i % 2000 + 1), '1', 'P' || (i % 25) FROM n",
                      {10000});
        // Date arithmetic differs between the two databases. Both forms add 0 to 364 days to 1
        // January 2003, so the last possible day is 31 December, still inside the period the test
        // prices.
        std::string date = account->backend() == Backend::Sqlite
                               ? "datetime('2003-01-01', '+' || (i % 365) || ' days')"
                               : "TIMESTAMP '2003-01-01' + (i % 365) * INTERVAL '1 day'";
        account->exec(
            std::string("INSERT INTO SF_WkDaily (ID, Date, CenterID, WkBillID, UseTime, Qty, "
                        "TaxRate, Worker, PayMode, Price, Amt, TaxAmt) ") +
                seq + "SELECT i, " + date +
                ", 'C' || (i % 50 + 1), i % 10000 + 1, (i % 16) * 0.5, i % 120, 17, "
                "'E' || (i % 300) || '/E' || (i % 7), 9, 1, 1, 1 FROM n",
            {Variant(reports)});
        // After a bulk load the PostgreSQL planner has no fresh statistics, and without them both
        // sides could be timed on a poor plan.
        if (account->backend() == Backend::Postgres) account->exec("ANALYZE");
    }

    std::unique_ptr<Direct> direct() {
        if (account->backend() == Backend::Sqlite)
            return std::make_unique<DirectSqlite>(Environment::get().dir() + "/" + db() + ".db");
        return std::make_unique<DirectPostgres>(db());
    }
};

TEST_P(WagePerformanceTest, DISABLED_WagePricingAndEditsAgainstDirectStatements) {
    // Report IDs are later taken modulo this number, so it has to be at least 1.
    const int64_t reports = envNumber("SF_WAGE_PERF_REPORTS", 1000000);
    const int64_t edits = envNumber("SF_WAGE_PERF_EDITS", 10000);
    generate(reports);
    auto conn = direct();
    const Date begin = day(2003, 1, 1), end = day(2003, 12, 31);

    // ---- SetWkPrice over every report: two set-based updates
    Race pricing = race(
        [&] {
            auto r = call(kDocketE, "SetWkPrice", "clerk",
                          {Variant(begin), Variant(end), str(""), str(""), str(db()), str("")});
            ASSERT_TRUE(r.ok()) << r.err();
        },
        *conn);
    // With the generated pattern the reports left at 9 are those of centres C21, C23, C45, C47,
    // C49 and C50, which is 6 of every 50, or 120000 of a million. The first four pay by piece but
    // meet a process their routing lacks.
    EXPECT_EQ(account->scalar("SELECT COUNT(*) FROM SF_WkDaily WHERE PayMode = 9").toInt64(),
              account
                  ->scalar("SELECT COUNT(*) FROM SF_WkDaily WHERE CenterID IN ('C49', 'C50') "
                           "OR (CenterID IN (SELECT ID FROM SF_Center WHERE PayMode = 1) "
                           "AND WkBillID IN (SELECT ID FROM SF_WkBill WHERE ProcID IN "
                           "('P20', 'P21', 'P22', 'P23', 'P24')))")
                  .toInt64());

    // ---- EditWkPrice: one prepared single-row update per record
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("ID", ado::adInteger);
    rs->appendField("PayMode", ado::adInteger);
    rs->appendField("Price", ado::adNumeric);
    rs->open();
    for (int64_t k = 0; k < edits; ++k) {
        rs->addNew();
        // Multiplying by 7919 scatters the edits over the table instead of walking neighbouring
        // rows: 1, 7920, 15839 and so on. With a million reports, which 7919 shares no factor
        // with, no ID repeats until each has been used.
        rs->setValue(size_t{0}, Variant(static_cast<int32_t>((k * 7919) % reports + 1)));
        rs->setValue(size_t{1}, Variant(static_cast<int32_t>(k % 2)));
        rs->setValue(size_t{2}, Variant(ado::Decimal(50 + (k % 40) * 25, 2)));
    }
    Race editing = race(
        [&] {
            // The method leaves the recordset at its end, so each run has to start by moving it
            // back to the first record.
            rs->moveFirst();
            auto r = call(kDocketE, "EditWkPrice", "clerk", {Variant(rs), str(db()), str("")});
            ASSERT_TRUE(r.ok()) << r.err();
        },
        *conn);

    // The ratios mean something only if the replay holds the expected updates. Two for the pricing
    // and one per record for the edits confirm that the capture was complete.
    EXPECT_EQ(pricing.statements, 2u);
    EXPECT_EQ(editing.statements, static_cast<size_t>(edits));
    const double pricingRatio = pricing.method / pricing.direct;
    const double editingRatio = editing.method / editing.direct;
    std::cout << "SetWkPrice over " << reports << " reports: " << pricing.method << " s, direct "
              << pricing.direct << " s, ratio " << pricingRatio << "\n"
              << "EditWkPrice with " << edits << " records: " << editing.method << " s, direct "
              << editing.direct << " s, ratio " << editingRatio << "\n";
    // Also stored as test properties, so the ratios appear in the XML report of GoogleTest as well
    // as on the console.
    RecordProperty("SetWkPriceRatio", std::to_string(pricingRatio));
    RecordProperty("EditWkPriceRatio", std::to_string(editingRatio));
    EXPECT_LE(pricingRatio, 1.2);
    EXPECT_LE(editingRatio, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Backends, WagePerformanceTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
