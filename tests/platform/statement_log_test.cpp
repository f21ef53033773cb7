// The operators' statement log: with SF_DOCKET_SLOW_MS set, a statement that takes at least that
// long is written to the event log with its method, duration, rows and the kinds of its
// parameters, never their values.

#include <gtest/gtest.h>

#include <cstdlib>

#include "frame/share_svc.h"
#include "platform/ado/connection.h"
#include "platform/com/object.h"
#include "support/account.h"

namespace sf::test {
namespace {

// Runs one slow query with a text, a number and a null bound, and votes to commit.
class SlowReader {
  public:
    // Reports through vstrErr and its result, and leaves the row unread: opening the recordset is
    // enough to run the statement the log must time.
    bool Read(const std::string& vstrSecret, const std::string& vstrDB, std::string& vstrErr) {
        auto& ctx = frame::requireContext();
        ado::Connection c;
        c.open(frame::GetCnnString(vstrDB));
        const bool pg = c.backend() == Backend::Postgres;
        // Both forms are meant to outlast the 5 ms threshold used below: PostgreSQL sleeps 50 ms,
        // while SQLite counts two million generated rows. COUNT without GROUP BY yields exactly
        // one row, which the log entry shows as "(1 rows)".
        ado::Statement st(pg ? "SELECT COUNT(*) AS \"N\" FROM generate_series(1, 3) g, "
                               "pg_sleep(0.05) WHERE ? <> '' AND ? > 0 AND ? IS NULL"
                             : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                               "WHERE x < 2000000) SELECT COUNT(*) AS \"N\" FROM c WHERE ? <> '' "
                               "AND ? > 0 AND ? IS NULL");
        // One value for each placeholder, in order; together they satisfy the WHERE clause on both
        // backends.
        st.params = {Variant(vstrSecret), Variant(int32_t{7}), Variant::null()};
        ado::Recordset rs;
        rs.open(st, c);
        vstrErr = "";
        ctx.SetComplete();
        return true;
    }
};

// SetUp calls this before every test, so the static flag keeps the class from being registered
// again for the second backend.
void registerSlowReader() {
    static bool done = false;
    if (done) return;
    done = true;
    auto i = std::make_shared<com::InterfaceInfo>();
    i->name = "_SlowReader";
    i->methods = {com::declare(1, "Read", &SlowReader::Read, {"vstrSecret", "vstrDB", "vstrErr"})};
    com::registerClass({"Test.SlowReader", "{5}", "SlowReader", com::TxAttr::Supported, i,
                        [] { return std::make_shared<SlowReader>(); }});
}

class StatementLog : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        registerSlowReader();
        // Discards entries left by earlier work, so the first check sees only what this test
        // causes.
        Environment::get().takeEventLog();
    }
    // The environment belongs to the whole process; a threshold left set would carry over into
    // later tests.
    void TearDown() override {
        ::unsetenv("SF_DOCKET_SLOW_MS");
        DbTest::TearDown();
    }
    CallResult read() {
        return call("Test.SlowReader", "Read", "reader", {str("s3cr3t-value"), str(db()), str("")});
    }
};

TEST_P(StatementLog, SlowStatementsAreLoggedWithoutTheirValues) {
    // A failed call could also leave the log empty, so success is asserted before each look at it.
    ASSERT_TRUE(read().ok());
    EXPECT_TRUE(Environment::get().takeEventLog().empty()) << "logged without the setting";

    ::setenv("SF_DOCKET_SLOW_MS", "100000", 1);
    ASSERT_TRUE(read().ok());
    EXPECT_TRUE(Environment::get().takeEventLog().empty()) << "logged below the threshold";

    ::setenv("SF_DOCKET_SLOW_MS", "5", 1);
    ASSERT_TRUE(read().ok());
    auto log = Environment::get().takeEventLog();
    ASSERT_EQ(log.size(), 1u);
    const std::string& e = log[0];
    // rfind from position 0 matches only at the start, making this a prefix check.
    EXPECT_EQ(e.rfind("SF_Docket_Svc: a statement took ", 0), 0u) << e;
    EXPECT_NE(e.find(" ms (1 rows) in Test.SlowReader.Read: "), std::string::npos) << e;
    // "s3cr3t-value" has 12 characters, hence String(12).
    EXPECT_NE(e.find("; parameters: String(12), Long, Null"), std::string::npos) << e;
    // Searching for just the first six characters also catches a value logged in shortened form.
    EXPECT_EQ(e.find("s3cr3t"), std::string::npos) << e;
}

INSTANTIATE_TEST_SUITE_P(Backends, StatementLog, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
