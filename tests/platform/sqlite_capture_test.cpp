// Rows captured on an SQLite connection (sf_capture, sf_captured): each value comes back as it
// was given, with its storage class; the rows are the connection's own, in the order they came.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ado/sqlite_capture.h"
#include "platform/ado/sqlite_support.h"
#include "platform/com/error.h"
#include "support/account.h"

namespace sf::test {
namespace {

// Runs two sessions on one database file made anew for each test, and drives the capture functions
// through SQL alone. Statements go through exec when only their effect matters and through rows
// when their result is compared as text. The steps within a test build on one another, since
// captured rows pile up on a session until they are cleared.
class SqliteCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = Environment::get().dir() + "/capture.db";
        // A file left by an interrupted run would already hold table t, and CREATE TABLE would
        // fail.
        std::remove(path_.c_str());
        a_ = ado::openSqliteSession(path_, true);
        b_ = ado::openSqliteSession(path_, false);
    }
    void TearDown() override {
        // Both sessions let go of the file before it is removed.
        a_.reset();
        b_.reset();
        std::remove(path_.c_str());
    }
    static std::vector<std::string> rows(ado::Session& s, const std::string& sql) {
        ado::Result r;
        s.execute(ado::Statement(sql), &r, nullptr);
        std::vector<std::string> out;
        for (const auto& row : r.rows) {
            std::string line;
            // The bar depends on the line so far being empty, so a leading empty value leaves no
            // trace: "" and "x" give "x", not "|x". Queries that may return empty text wrap it in
            // quote().
            for (const auto& v : row) line += (line.empty() ? "" : "|") + v.toString();
            out.push_back(line);
        }
        return out;
    }
    static void exec(ado::Session& s, const std::string& sql) {
        s.execute(ado::Statement(sql), nullptr, nullptr);
    }
    std::string path_;
    std::unique_ptr<ado::Session> a_, b_;
};

TEST_F(SqliteCapture, KeepsEachValueAsItWasInTheOrderItCame) {
    exec(*a_, "CREATE TABLE t (id INTEGER PRIMARY KEY, v, w)");
    // Values that a careless copy would change: 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, the blob begins with a zero byte, and the long digits are text.
    exec(*a_,
         "INSERT INTO t VALUES (1, 7, 'x'), (2, 2.5, X'00FF10'), (3, NULL, ''), "
         "(4, 9007199254740993, '12345678901234567890.123456')");
    // A TEMP trigger belongs to this connection, not to the database's schema. The literal NULL
    // becomes c4 and must not shift NEW.w out of c5.
    exec(*a_,
         "CREATE TEMP TRIGGER keep AFTER UPDATE ON main.t BEGIN "
         "SELECT sf_capture(NEW.id, OLD.v, NEW.v, OLD.w, NULL, NEW.w); END");
    // Rows whose v is no integer are set to their own value, which still fires the trigger, so all
    // four are captured.
    exec(*a_, "UPDATE t SET v = CASE WHEN typeof(v) = 'integer' THEN v + 1 ELSE v END");
    const std::string all =
        "SELECT quote(c0), quote(c1), quote(c2), quote(c3), quote(c4), "
        "quote(c5), quote(c6), quote(c23) FROM sf_captured";
    EXPECT_EQ(rows(*a_, all),
              (std::vector<std::string>{
                  "1|7|8|'x'|NULL|'x'|NULL|NULL",
                  "2|2.5|2.5|X'00FF10'|NULL|X'00FF10'|NULL|NULL",
                  "3|NULL|NULL|''|NULL|''|NULL|NULL",
                  "4|9007199254740993|9007199254740994|'12345678901234567890.123456'|NULL|"
                  "'12345678901234567890.123456'|NULL|NULL",
              }));
    // one INSERT ... SELECT writes them where they belong, types and all
    exec(*a_, "CREATE TABLE kept (id, v, w)");
    exec(*a_, "INSERT INTO kept SELECT c0, c2, c5 FROM sf_captured");
    EXPECT_EQ(rows(*a_, "SELECT id, typeof(v), typeof(w) FROM kept ORDER BY id"),
              (std::vector<std::string>{"1|integer|text", "2|real|blob", "3|null|text",
                                        "4|integer|text"}));

    // the other connection's rows are its own
    EXPECT_EQ(rows(*b_, "SELECT COUNT(*) FROM sf_captured"), std::vector<std::string>{"0"});
    exec(*b_, "SELECT sf_capture(42)");
    EXPECT_EQ(rows(*b_, "SELECT c0 FROM sf_captured"), std::vector<std::string>{"42"});
    EXPECT_EQ(rows(*a_, "SELECT COUNT(*) FROM sf_captured"), std::vector<std::string>{"4"});

    // rows captured in a transaction rolled back stay until cleared; clearing says how many
    a_->begin();
    // Fires the trigger once more, making five captured rows.
    exec(*a_, "UPDATE t SET w = 'y' WHERE id = 1");
    a_->rollback();
    EXPECT_EQ(rows(*a_, "SELECT sf_capture_clear()"), std::vector<std::string>{"5"});
    EXPECT_EQ(rows(*a_, "SELECT COUNT(*) FROM sf_captured"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows(*a_, "SELECT sf_capture_clear()"), std::vector<std::string>{"0"});
}

TEST_F(SqliteCapture, RefusesMoreValuesThanItHasColumns) {
    std::string args;
    // The loop includes its upper bound, so the call has one argument too many.
    for (int i = 0; i <= ado::kCapturedColumns; ++i) args += (i ? ", " : "") + std::to_string(i);
    EXPECT_THROW(exec(*a_, "SELECT sf_capture(" + args + ")"), com::ComError);
    EXPECT_EQ(rows(*a_, "SELECT COUNT(*) FROM sf_captured"), std::vector<std::string>{"0"});
    // no other program's schema can call them: they are for the connection's own statements
    exec(*a_, "CREATE TABLE t (v)");
    // Creating the view succeeds; the refusal comes when it is read.
    exec(*a_, "CREATE VIEW captured AS SELECT c0 FROM sf_captured");
    EXPECT_THROW(rows(*a_, "SELECT * FROM captured"), com::ComError);
    exec(*a_, "CREATE TRIGGER main_keep AFTER INSERT ON t BEGIN SELECT sf_capture(NEW.v); END");
    EXPECT_THROW(exec(*a_, "INSERT INTO t VALUES (1)"), com::ComError);
}

}  // namespace
}  // namespace sf::test
