// What only the PostgreSQL backend has: a server that refuses or goes away, sessions in a pool
// that the server may have closed, statements prepared on the server, and transactions that a
// failed statement aborts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "frame/share_svc.h"
#include "platform/ado/connection.h"
#include "platform/ado/postgres_support.h"
#include "platform/com/error.h"
#include "support/account.h"

namespace sf::test {
namespace {

// Checks the PostgreSQL path of the ado layer against running servers. The fixture makes an
// account, then takes its connection string apart into server, user and password, so that a test
// can put them together again with one part changed. cnn() builds a string for ado::Connection,
// whose sessions come from the pool; params() feeds ado::openPostgresSession, which hands the
// session itself to the test. Many cases then read the server's own views, such as
// pg_stat_activity and pg_prepared_statements, to see what the client code really did, and count()
// fetches such single numbers.
class PostgresSession : public testing::Test {
  protected:
    // The account has to exist before its connection string can be asked for. The keys are looked
    // up in lower case, unlike the spelling cnn() writes. The event log is taken last and dropped,
    // so that a test reading it later looks at its own entries and not at those of the set-up.
    void SetUp() override {
        account = Account::create(Backend::Postgres);
        auto kv = ado::parseConnectionString(frame::GetCnnString(account->name()));
        server = kv["data source"];
        user = kv["user id"];
        password = kv["password"];
        Environment::get().takeEventLog();
    }
    std::string cnn(const std::string& dataSource, const std::string& catalog,
                    const std::string& pwd) const {
        // Each value is quoted because tests pass passwords such as Wr0ng;Secret'42, where a bare
        // semicolon would end the value early and the server would be sent a different password.
        return "Data Source=" + ado::quoteConnectionValue(dataSource) +
               ";Initial Catalog=" + ado::quoteConnectionValue(catalog) +
               ";User ID=" + ado::quoteConnectionValue(user) +
               ";Password=" + ado::quoteConnectionValue(pwd);
    }
    // The fields are filled by position: server, catalog, user, password. Three of them come from
    // the fixture, so a test chooses only the database.
    ado::ConnectionParams params(const std::string& catalog) const {
        return {server, catalog, user, password};
    }
    // Returns the first column of the first row, so it serves for any single number and not just
    // COUNT(*). The at() calls throw when the query gives no row, which fails the test instead of
    // reading past the end.
    int64_t count(ado::Session& s, const std::string& sql, std::vector<Variant> args = {}) {
        ado::Statement st(sql);
        st.params = std::move(args);
        ado::Result r;
        s.execute(st, &r, nullptr);
        return r.rows.at(0).at(0).toInt64();
    }
    // The process id tells server sessions apart: PostgreSQL runs one process per session, so two
    // different ids mean two different sessions behind the Connection objects.
    int64_t backendPid(ado::Connection& c) {
        ado::Recordset rs;
        rs.open(ado::Statement("SELECT pg_backend_pid() AS \"Pid\""), c);
        rs.moveFirst();
        return rs.value(size_t{0}).toInt64();
    }

    std::unique_ptr<Account> account;
    std::string server, user, password;
};

TEST_F(PostgresSession, RefusedConnectionsSayWhyAndKeepThePasswordOut) {
    // The semicolon and the quote test the quoting in cnn() as well, and the text is odd enough
    // that finding it in a message can only mean the password leaked.
    const std::string wrong = "Wr0ng;Secret'42";
    std::string host = server.substr(std::string("postgres://").size());
    host = host.substr(0, host.find(':'));
    // A case passes when the error contains says. Only the no_such_account row uses the right
    // password, because the server checks the login before it reports a missing database. The row
    // with user and password inside the data source checks that refusing such a source does not
    // echo it.
    struct Case {
        std::string dataSource, catalog, password, says;
    } cases[] = {
        {server, account->name(), wrong, "password authentication failed"},
        {"postgres://" + host + ":" + std::to_string(closedLoopbackPort()), account->name(), wrong,
         "refused"},
        {server, "no_such_account", password, "\"no_such_account\" does not exist"},
        {"postgres://", account->name(), wrong, "names no host"},
        {"postgres://" + user + ":" + wrong + "@" + host, account->name(), wrong,
         "may name only a host"},
        {"postgres://" + host + ":99999", account->name(), wrong, "from 1 to 65535"},
        // several hosts: each one checked, each one's refusal told
        {server + ",", account->name(), wrong, "names no host"},
        {server + "," + host + ":0", account->name(), wrong, "from 1 to 65535"},
        {"postgres://" + host + ":" + std::to_string(closedLoopbackPort()) + "," + host + ":" +
             std::to_string(closedLoopbackPort()),
         account->name(), wrong, "refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        ado::Connection conn;
        try {
            conn.open(cnn(c.dataSource, c.catalog, c.password));
            ADD_FAILURE() << "opened";
        } catch (const com::ComError& e) {
            EXPECT_NE(e.description().find(c.says), std::string::npos) << e.description();
            // Both passwords are searched for in each case: the wrong one is what most rows send,
            // the right one is what the missing-database row sends.
            EXPECT_EQ(e.description().find(wrong), std::string::npos) << e.description();
            EXPECT_EQ(e.description().find(password), std::string::npos) << e.description();
            EXPECT_EQ(e.source(), "PostgreSQL");
        }
        // A failed open must leave the object closed, not half open.
        EXPECT_EQ(conn.state(), ado::adStateClosed);
    }
}

// A data source may name a primary and the standbys that may take its place: a session goes to
// the first of them that answers and takes writes.
TEST_F(PostgresSession, OfSeveralHostsTheOneThatTakesWritesIsUsed) {
    const std::string rest = server.substr(std::string("postgres://").size());
    const std::string gone = "127.0.0.1:" + std::to_string(closedLoopbackPort());
    std::vector<std::string> sources = {"postgres://" + gone + "," + rest,
                                        "postgres://" + rest + "," + gone};
    // a standby ahead of the primary is passed over: it is read-only (once the account's
    // database is there, which the standby replays a moment after the primary made it)
    if (auto standby = pgStandbyDataSource()) {
        // Up to 200 tries with a pause of 50 ms, so about ten seconds of waiting besides the
        // connection attempts themselves. The session opened is dropped at once; only that the
        // standby accepts the database matters.
        for (int i = 0; i < 200; ++i) {
            try {
                ado::openPostgresSession({*standby, account->name(), user, password});
                break;
            } catch (const com::ComError&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        sources.push_back(*standby + "," + rest);
    } else {
        ADD_FAILURE() << "no standby: scripts/pg-test-server starts one beside the test server";
    }
    for (const auto& source : sources) {
        SCOPED_TRACE(source);
        ado::Connection conn;
        conn.open(cnn(source, account->name(), password));
        ado::Recordset rs;
        rs.open(ado::Statement("SELECT CASE WHEN pg_is_in_recovery() THEN 1 ELSE 0 END AS \"R\","
                               " current_setting('port') AS \"Port\""),
                conn);
        rs.moveFirst();
        EXPECT_EQ(rs.value("R").toInt64(), 0);
        // The port shows which server answered even when both run on one host. The search goes
        // from the end because the scheme contains a colon too.
        const std::string primary = pgDataSource();
        EXPECT_EQ(rs.value("Port").toString(), primary.substr(primary.rfind(':') + 1));
        // A standby refuses even a temporary table, so this proves that the session takes writes;
        // the table vanishes with the session.
        conn.execute(ado::Statement("CREATE TEMPORARY TABLE written (x integer)"));
    }
}

TEST_F(PostgresSession, ErrorTextsAreLeftWholeWhateverThePassword) {
    // a short or common password is part of many words; the server's messages hold none
    for (const char* wrong : {"a", "o", "e", "s", "1", "password", "database"}) {
        SCOPED_TRACE(wrong);
        ado::Connection conn;
        try {
            conn.open(cnn(server, account->name(), wrong));
            ADD_FAILURE() << "opened";
        } catch (const com::ComError& e) {
            const std::string& d = e.description();
            // rfind with position 0 tests for a prefix. Blanking out each occurrence of the
            // password would fail this check: with "a" it would damage "Cannot" and "database",
            // and with "password" the server's own wording in the next check.
            EXPECT_EQ(d.rfind("Cannot open database \"" + account->name() + "\": ", 0), 0u) << d;
            EXPECT_NE(d.find("password authentication failed for user \"" + user + "\""),
                      std::string::npos)
                << d;
        }
    }
}

TEST_F(PostgresSession, FailedStatementsSayWhatTheServerSaid) {
    // The server's own error (RAISE with its SQLSTATE) stands for one it meets itself: a full
    // disk arrives as "could not extend file ...: No space left on device" with state 53100.
    struct Case {
        // saysNot is text that must be absent, or null when there is nothing to rule out. "disk"
        // keeps the disk-full wording away from other errors, and the hash row guards against
        // passing on the server's detail line, which quotes the values of the failing row.
        const char* sql;
        const char* says;
        const char* saysNot;
    } cases[] = {
        {"DO $$BEGIN RAISE EXCEPTION 'could not extend file \"base/1/2\": No space left on "
         "device' USING ERRCODE = 'disk_full'; END$$",
         "The PostgreSQL server's disk is full (could not extend file \"base/1/2\": No "
         "space left on device)",
         nullptr},
        {"DO $$BEGIN RAISE EXCEPTION 'out of memory' USING ERRCODE = 'out_of_memory'; END$$",
         "out of memory", "disk"},
        {"INSERT INTO MF_Shop (ID) VALUES ('A'), ('A')",
         "duplicate key value violates unique constraint", "disk"},
        {"INSERT INTO SM_User (ID, PasswordHash) VALUES (NULL, 'Secret-Hash-9')",
         "null value in column", "Secret-Hash-9"},
    };
    // One session serves all the cases. No transaction is begun, so each failure ends with its own
    // statement and the next case must still run.
    auto s = ado::openPostgresSession(params(account->name()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        try {
            s->execute(ado::Statement(c.sql), nullptr, nullptr);
            ADD_FAILURE() << "succeeded";
        } catch (const com::ComError& e) {
            EXPECT_NE(e.description().find(c.says), std::string::npos) << e.description();
            if (c.saysNot) {
                EXPECT_EQ(e.description().find(c.saysNot), std::string::npos) << e.description();
            }
        }
    }
}

TEST_F(PostgresSession, WrongPasswordFailsTheCallWithoutShowingIt) {
    const std::string wrong = "not-the-Secret-77";
    Environment::get().setAccountKey(account->name(), server, user, wrong);
    auto r = call("SF_Docket_Svc.SF_Docket", "WkDailyQueryRst", "reader",
                  {Variant(day(2003, 5, 1)), Variant(day(2003, 5, 31)), str(""), str(""), str(""),
                   str(""), str(""), str(""), str(account->name()), str("")});
    // The right password is put back before the checks, since ASSERT_FALSE below leaves the test
    // at once when it fails.
    Environment::get().setAccountKey(account->name(), server, user, password);
    EXPECT_TRUE(r.result.isEmpty());
    EXPECT_NE(r.err().find("password authentication failed"), std::string::npos) << r.err();
    auto log = Environment::get().takeEventLog();
    // An empty log would let the search below pass without having looked at any logged text. The
    // error returned to the caller is then added, so one loop covers both places where a password
    // could show.
    ASSERT_FALSE(log.empty());
    log.push_back(r.err());
    for (const std::string& text : log) {
        EXPECT_EQ(text.find(wrong), std::string::npos) << text;
        EXPECT_EQ(text.find(password), std::string::npos) << text;
    }
}

TEST_F(PostgresSession, PooledSessionThatTheServerClosedIsReplaced) {
    std::string s = frame::GetCnnString(account->name());
    int64_t first = 0;
    {
        ado::Connection c;
        c.open(s);
        first = backendPid(c);
    }
    // Leaving the block gave the session back to the pool. Exactly one idle session means that the
    // next open with the same string will meet the one closed below.
    ASSERT_EQ(ado::SessionPool::instance().idleCount(), 1u);
    auto admin = ado::openPostgresSession(params("postgres"));
    ado::Statement kill("SELECT pg_terminate_backend(?) AS \"Done\"");
    kill.params = {Variant(first)};
    admin->execute(kill, nullptr, nullptr);
    // pg_terminate_backend only signals the process and returns, so the test waits up to about
    // five seconds (250 times 20 ms) for it to leave pg_stat_activity. Without the wait the second
    // open might still find the old session alive.
    for (int i = 0;
         i < 250 && count(*admin, "SELECT COUNT(*) AS \"N\" FROM pg_stat_activity WHERE pid = ?",
                          {Variant(first)}) > 0;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    ado::Connection c;
    c.open(s);
    int64_t second = backendPid(c);  // a working session, not the closed one
    EXPECT_NE(second, first);
}

TEST_F(PostgresSession, AStatementWithoutAnAnswerFailsInTimeAndItsSessionIsNotReused) {
    ::setenv("SF_DOCKET_STATEMENT_TIMEOUT", "1", 1);
    const std::string s = frame::GetCnnString(account->name());
    {
        ado::Connection c;
        c.open(s);
        const auto started = std::chrono::steady_clock::now();
        try {
            ado::Recordset rs;
            rs.open(ado::Statement("SELECT pg_sleep(5) IS NULL AS \"S\""), c);
            ADD_FAILURE() << "answered";
        } catch (const com::ComError& e) {
            EXPECT_NE(e.description().find("did not answer within 1 s"), std::string::npos)
                << e.description();
        }
        // The statement would sleep for 5 s and the limit is 1 s. Staying below 3 s shows that the
        // client gave up by itself and did not wait for the answer.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    }
    ::unsetenv("SF_DOCKET_STATEMENT_TIMEOUT");
    // the closed session went back to the pool and is passed over
    ado::Connection c;
    // The same string as before, so the pool is asked for the kind of session that timed out. The
    // query for the process id would fail on a closed one.
    c.open(s);
    EXPECT_GT(backendPid(c), 0);
}

TEST_F(PostgresSession, StatementRunPerRecordIsPreparedOnce) {
    ado::Connection c;
    c.open(frame::GetCnnString(account->name()));
    ado::Statement ins("INSERT INTO MF_Shop (ID, Name) VALUES (?, ?)");
    for (int i = 0; i < 200; ++i) {
        ins.params = {str("S" + std::to_string(i)), str("shop")};
        c.execute(ins);
    }
    ado::Recordset rs;
    // The view lists only the statements of the session that asks, so the query has to run on the
    // same connection as the inserts. It starts with SELECT and so does not count itself.
    rs.open(ado::Statement("SELECT COUNT(*) AS \"N\" FROM pg_prepared_statements "
                           "WHERE statement LIKE 'INSERT INTO MF_Shop%'"),
            c);
    rs.moveFirst();
    EXPECT_EQ(rs.value(size_t{0}).toInt64(), 1);
    EXPECT_EQ(account->scalar("SELECT COUNT(*) AS \"N\" FROM MF_Shop").toInt64(), 200);
}

// A prepared statement moves to a plan for unknown values after a few runs; one that takes long
// is planned for its values each time instead, and answers and fails as before.
TEST_F(PostgresSession, ALongStatementIsPlannedForItsValuesEveryTime) {
    auto s = ado::openPostgresSession(params(account->name()));
    // "? IS NULL" has no type of its own: the statement is prepared with declared types
    ado::Statement slow(
        "SELECT pg_sleep(0.12) IS NULL AS \"S\", ? IS NULL AS \"N\", 10 / ? AS \"Q\"");
    ado::Statement quick("SELECT ? || 'x' AS \"Q\"");
    // PostgreSQL plans the first five runs of a prepared statement for their values and may choose
    // a generic plan from the sixth on, so eight runs leave room for the two statements to part
    // ways. The first value alternates between text and null, and the quotient is a whole number:
    // for i = 2 it is 10 / 3 = 3.
    for (int i = 0; i < 8; ++i) {
        slow.params = {i % 2 ? Variant::null() : str("a"), Variant(int32_t{i + 1})};
        ado::Result r;
        s->execute(slow, &r, nullptr);
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0][1].toBool(), i % 2 == 1);
        EXPECT_EQ(r.rows[0][2].toInt64(), 10 / (i + 1));
        quick.params = {str(std::to_string(i))};
        ado::Result q;
        s->execute(quick, &q, nullptr);
        EXPECT_EQ(q.rows.at(0).at(0).toString(), std::to_string(i) + "x");
    }
    slow.params = {str("a"), Variant(int32_t{0})};
    EXPECT_THROW(s->execute(slow, nullptr, nullptr), com::ComError);  // division by zero
    ado::Result plans;
    s->execute(ado::Statement("SELECT statement AS \"T\", generic_plans AS \"G\" FROM "
                              "pg_prepared_statements ORDER BY statement"),
               &plans, nullptr);
    // -1 marks a statement that was not found in the view, so a missing one fails the checks below
    // instead of passing for zero generic plans.
    int64_t slowGeneric = -1, quickGeneric = -1;
    for (const auto& row : plans.rows) {
        const std::string text = row[0].toString();
        if (text.find("pg_sleep") != std::string::npos) slowGeneric = row[1].toInt64();
        if (text.find("|| 'x'") != std::string::npos) quickGeneric = row[1].toInt64();
    }
    EXPECT_EQ(slowGeneric, 0);
    EXPECT_GT(quickGeneric, 0);
}

// Whether a statement keeps its prepared plan is decided by the fastest of its first five
// runs, so that one run held up by other load changes nothing, and at any later run that takes
// very long. The generic plans the server counts for the statement tell which way it went.
TEST_F(PostgresSession, TheFastestOfFiveRunsDecidesWhetherAStatementIsPlannedForItsValues) {
    using Statements = ado::PostgresStatements;
    // Both times are derived from the thresholds in PostgresStatements, with a margin above them,
    // so the test follows when those change. They are in seconds, as pg_sleep expects.
    const double slowish =
        1.5 * std::chrono::duration<double>(Statements::kPlanEachTimeAfter).count();
    const double slow = 1.2 * std::chrono::duration<double>(Statements::kSlow).count();
    struct Case {
        const char* what;
        bool stream;
        std::vector<double> sleeps;  // seconds, one run each
        int64_t genericPlans;        // as pg_prepared_statements counts them at the end
    };
    // Five runs planned for their values come first. With eight runs and only the first one long,
    // runs six to eight use the generic plan, which makes 3. In the last case runs six and seven
    // use it, the seventh is the very long one, and runs eight to ten are planned for their values
    // again, which leaves 2.
    const std::vector<Case> cases = {
        {"every run long: planned for its values from the sixth on", false,
         std::vector<double>(8, slowish), 0},
        {"the same, read as a stream", true, std::vector<double>(8, slowish), 0},
        {"only the first run long: keeps its generic plan",
         false,
         {slowish, 0, 0, 0, 0, 0, 0, 0},
         3},
        {"quick, then one very long run: planned for its values after it",
         false,
         {0, 0, 0, 0, 0, 0, slow, 0, 0, 0},
         2},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        auto s = ado::openPostgresSession(params(account->name()));
        // The case number in the column name gives each case a statement text of its own, by which
        // it is found in the view at the end.
        ado::Statement st("SELECT pg_sleep(?) IS NULL AS \"Case" + std::to_string(k) + "\"");
        for (double seconds : c.sleeps) {
            st.params = {Variant(seconds)};
            std::vector<std::vector<Variant>> rows;
            if (c.stream) {
                // Reads the stream to its end in batches of up to 16 rows, so that both ways of
                // running leave the same kind of rows to check.
                auto rs = s->stream(st);
                std::vector<std::vector<Variant>> batch;
                while (rs->next(batch, 16)) rows.insert(rows.end(), batch.begin(), batch.end());
            } else {
                ado::Result r;
                s->execute(st, &r, nullptr);
                rows = std::move(r.rows);
            }
            ASSERT_EQ(rows.size(), 1u);
            // pg_sleep returns void, which is not NULL, so the column is false.
            EXPECT_FALSE(rows[0][0].toBool());
        }
        // The pattern goes in as a parameter, so the text of the counting query does not contain
        // it and cannot match itself. If the statement were not listed, count() would throw.
        EXPECT_EQ(
            count(*s, "SELECT generic_plans FROM pg_prepared_statements WHERE statement LIKE ?",
                  {Variant(std::string("%AS \"Case") + std::to_string(k) + "\"%")}),
            c.genericPlans);
    }
}

TEST_F(PostgresSession, PlaceholdersInsidePostgresQuotingAreText) {
    auto s = ado::openPostgresSession(params(account->name()));
    ado::Statement st(
        "SELECT $$?$$ AS \"A\", E'it\\'s ?' AS \"B\", $t$ '? $t$ AS \"C\", ? AS \"D\", "
        "'x' LIKE ? AS \"E\" /* ? /* ? */ ? */");
    st.params = {str("d"), str("x")};
    ado::Result r;
    s->execute(st, &r, nullptr);
    ASSERT_EQ(r.rows.size(), 1u);
    std::vector<std::string> got;
    for (const Variant& v : r.rows[0]) got.push_back(v.toString());
    EXPECT_EQ(got, (std::vector<std::string>{"?", "it's ?", " '? ", "d", "True"}));
}

TEST_F(PostgresSession, FailedStatementMakesTheCommitFail) {
    auto s = ado::openPostgresSession(params(account->name()));
    s->begin();
    ado::Statement ins("INSERT INTO MF_Shop (ID) VALUES (?)");
    ins.params = {str("A")};
    s->execute(ins, nullptr, nullptr);
    // The same key again fails and aborts the transaction. PostgreSQL answers a COMMIT in that
    // state with a plain rollback and no error, so commit() has to notice this itself and throw.
    EXPECT_THROW(s->execute(ins, nullptr, nullptr), com::ComError);  // duplicate key
    try {
        s->commit();
        ADD_FAILURE() << "the commit of an aborted transaction reported success";
    } catch (const com::ComError& e) {
        EXPECT_NE(e.description().find("rolled back"), std::string::npos) << e.description();
    }
    EXPECT_TRUE(s->healthy());  // the session is clean again and may go back to the pool
    // The first insert had succeeded, but it is gone with the rest of the transaction.
    EXPECT_EQ(count(*s, "SELECT COUNT(*) AS \"N\" FROM MF_Shop"), 0);
}

TEST_F(PostgresSession, StatementThatCannotBePreparedLeavesTheTransactionUsable) {
    auto s = ado::openPostgresSession(params(account->name()));
    s->begin();
    // This row is the stake: if either failure below aborted the transaction, the later insert and
    // the commit would fail and the final count could not be 2. With both values null, "? IS NULL"
    // is true for the row, so the query in between finds 1.
    ado::Statement ins("INSERT INTO MF_Shop (ID) VALUES (?)");
    ins.params = {str("A")};
    s->execute(ins, nullptr, nullptr);
    // prepared again with the kinds of its values
    EXPECT_EQ(count(*s, "SELECT COUNT(*) AS \"N\" FROM MF_Shop WHERE ? IS NULL OR ID = ?",
                    {Variant::null(), Variant::null()}),
              1);
    // A syntax error is found while preparing, before anything runs, unlike the duplicate key in
    // the test above, which fails while running and costs the transaction.
    EXPECT_THROW(count(*s, "SELEC 1"), com::ComError);
    ins.params = {str("B")};
    s->execute(ins, nullptr, nullptr);
    s->commit();
    EXPECT_EQ(account->scalar("SELECT COUNT(*) AS \"N\" FROM MF_Shop").toInt64(), 2);
}

}  // namespace
}  // namespace sf::test
