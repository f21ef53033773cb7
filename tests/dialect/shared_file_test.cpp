// The SQLite account as an ordinary SQLite file that other programs share: Python's own sqlite3
// module and the sqlite3 shell write, read, order and dump it while the component works on it;
// a file of the version that kept decimals as text is upgraded; a writer of another process
// holding the write lock is waited for, up to the busy timeout.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "db/account.h"
#include "db/dialect.h"
#include "db/schema_upgrade.h"
#include "db/sql.h"
#include "platform/ado/sqlite_support.h"
#include "platform/com/error.h"
#include "support/account.h"

namespace sf::test {
namespace {

using ado::Decimal;

const char* const kDocket = "SF_Docket_Svc.SF_Docket";
const char* const kDocketE = "SF_Docket_Svc.SF_DocketE";

// Reads the bytes unchanged. A file that cannot be opened gives an empty string and no error, so a
// wrong path shows only in what the caller does with the text.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string sqliteFile(const std::string& account) {
    return Environment::get().dir() + "/" + account + ".db";
}

// Runs a shell command; its standard output, with the exit status in `status`.
std::string shell(const std::string& command, int& status) {
    std::string out;
    // Only standard output comes through the pipe; callers that want error messages in the result
    // add 2>&1 to the command.
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int rc = ::pclose(p);
    // A command ended by a signal has no exit status and is reported as -1, the same as one that
    // could not be started.
    status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Runs a Python program (Debian's python3 and its own sqlite3 module) with the file as argv[1].
std::string python(const std::string& program, const std::string& file) {
    const std::string script = Environment::get().dir() + "/client.py";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python3 reads it. Each call overwrites the same client.py, which works because the
    // calls run one after another.
    std::ofstream(script) << "import sqlite3, sys\n" << program;
    int status = 0;
    std::string out = shell("python3 " + script + " " + file + " 2>&1", status);
    // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
    // The output holds Python's traceback as well, because standard error is joined to it.
    EXPECT_EQ(status, 0) << out;
    return out;
}

// The shop floor of a wage test, written by another program: a centre paying 12.5 an hour and
// two reports of one day, each value stored as Python gives it (REAL, INTEGER or TEXT).
const char* const kReportsByPython = R"py(
c = sqlite3.connect(sys.argv[1])
c.execute("INSERT INTO SF_Center (ID, Name, PayMode, Price) VALUES ('C1', 'Lathe', 0, 12.5)")
c.execute("INSERT INTO SF_WkDaily (ID, Date, CenterID, Worker, PayMode, Qty, UseTime, TaxRate)"
          " VALUES (1, '2024-03-01 00:00:00', 'C1', 'A1', 0, 0.1, '2.675', 17),"
          " (2, '2024-03-01 00:00:00', 'C1', 'A1', 0, '0.2', 1, 17.0)")
c.commit()
)py";

// Both dates are the day of the two reports in kReportsByPython, so one call prices both rows from
// their centre: at 12.5 an hour, 2.675 hours give 33.44 and 1 hour gives 12.5.
CallResult setWkPrice(const std::string& account) {
    return call(kDocketE, "SetWkPrice", "clerk",
                {day(2024, 3, 1), day(2024, 3, 1), str(""), str(""), str(account), str("")});
}

// Passes the edit as the method takes it, a recordset of its own with one row for each report to
// change. Here that is a single row with the report's ID, pay mode 0 and the new price.
CallResult editWkPrice(const std::string& account, int id, const char* price) {
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("ID", ado::adInteger);
    rs->appendField("PayMode", ado::adInteger);
    rs->appendField("Price", ado::adNumeric);
    rs->open();
    rs->addNew();
    rs->setValue("ID", Variant(id));
    rs->setValue("PayMode", Variant(0));
    // Parsed from text straight to a Decimal, so a price such as 1234567890123.123457 does not
    // pass through a double on its way. The text has to be a valid decimal, as the result is
    // dereferenced unchecked.
    rs->setValue("Price", Variant(*Decimal::parse(price)));
    rs->moveFirst();
    return call(kDocketE, "EditWkPrice", "clerk", {Variant(rs), str(account), str("")});
}

// The day's totals as "quantity|hours|amount" for each row of the report. A failed call is
// recorded as a test failure and gives an empty list, so two failed calls compare equal but the
// test still fails.
std::vector<std::string> centerDay(const std::string& account) {
    auto r = call(kDocket, "WkCenterDateRst", "reader",
                  {day(2024, 3, 1), day(2024, 3, 1), str(""), str(account), str("")});
    EXPECT_TRUE(r.recordset()) << r.err();
    if (!r.recordset()) return {};
    return rowsOf(r.recordset(), {"TimeQty", "TimeTotal", "TimeAmt"});
}

// Wage and tax of each report in ID order, so the first string belongs to report 1. A report not
// yet priced reads "NULL|NULL".
std::vector<std::string> wages(Account& a) {
    return rowsOf(a.query("SELECT Amt AS \"A\", TaxAmt AS \"T\" FROM SF_WkDaily ORDER BY ID"),
                  {"A", "T"});
}

// ---- other programs write every table ------------------------------------------------------

TEST(SharedSqliteFile, WhatPythonWritesInEveryDecimalColumnIsReadAsItWroteIt) {
    // The Python program gives the row number k to the INTEGER and text columns too (k + 1 and
    // 'Kk'), so key columns differ from row to row and the six inserts into a table do not
    // collide.
    auto a = Account::create(Backend::Sqlite);
    // every table with a decimal column, from the file itself: one row for each kind of value,
    // every decimal column holding it
    const std::string out = python(R"py(
c = sqlite3.connect(sys.argv[1])
values = [1234567890123.125, 42, '0.1234567', 0.1, -7.5, '12345678901.123456']
tables = [r[0] for r in c.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
for t in tables:
    cols = list(c.execute("SELECT name, type FROM pragma_table_info(?)", (t,)))
    if not any(ty.startswith('DECIMAL') for _, ty in cols):
        continue
    print(t)
    for k, v in enumerate(values):
        row = []
        for name, ty in cols:
            if ty.startswith('DECIMAL'):
                row.append(v)
            elif ty == 'INTEGER':
                row.append(k + 1)
            elif ty == 'DATETIME':
                row.append('2024-03-01 00:00:00')
            else:
                row.append('K%d' % k)
        c.execute("INSERT INTO %s VALUES (%s)" % (t, ', '.join('?' * len(row))), row)
c.commit()
)py",
                                   sqliteFile(a->name()));
    // In the order of the Python list, which is also rowid order. Seven decimals stay seven here:
    // 0.1234567 is read as the other program stored it, while the component's own write of it is
    // rounded to 0.123457.
    const std::vector<std::string> expected = {
        "1234567890123.125", "42", "0.1234567", "0.1", "-7.5", "12345678901.123456"};
    int tables = 0;
    std::istringstream names(out);
    // Python printed one table name a line, so the tables checked are those found in the file and
    // not a list kept here; a new table with a decimal column joins the test by itself.
    for (std::string table; std::getline(names, table);) {
        ++tables;
        auto cols = a->query(
            "SELECT name AS \"N\" FROM pragma_table_info(?) WHERE type LIKE "
            "'DECIMAL%' ORDER BY cid",
            {str(table)});
        for (const std::string& col : rowsOf(cols, {"N"})) {
            SCOPED_TRACE(table + "." + col);
            // The file's declared types and the program's own knowledge of decimal columns must
            // agree. A column added to the schema but not known to decimalColumn stops the test
            // here.
            ASSERT_TRUE(db::decimalColumn(table, col));
            auto rs = a->query("SELECT " + col + " AS \"V\" FROM " + table + " ORDER BY rowid");
            std::vector<std::string> got;
            for (size_t i = 0; i < rs->visibleCount(); ++i) {
                const Variant& v = rs->visibleRow(i)[0];
                // The values were stored as REAL, INTEGER and TEXT, yet each must arrive as a
                // decimal: the kind follows from the column and not from how the single value is
                // stored.
                EXPECT_EQ(v.kind(), Variant::Kind::Dec) << got.size();
                got.push_back(v.toDecimal().toString());
            }
            EXPECT_EQ(got, expected);
        }
    }
    // SF_Center, SF_Routing, SF_Process, FD_ArtCost, MF_OrdDetail, SF_WkBill, SF_WkDaily,
    // SF_AuditRow
    EXPECT_EQ(tables, 8) << out;
}

TEST(SharedSqliteFile, ReportsOverWhatPythonWroteAndPythonOrdersWhatTheComponentStored) {
    auto a = Account::create(Backend::Sqlite);
    python(kReportsByPython, sqliteFile(a->name()));
    // Run between the two Python programs: the first leaves Price, Amt and TaxAmt unset, and the
    // second examines what this call stored in them.
    ASSERT_TRUE(setWkPrice(a->name()).ok());
    // 2.675 x 12.5 = 33.4375 and 1 x 12.5: wages 33.44 and 12.5, taxes 5.68 and 2.13
    EXPECT_EQ(centerDay(a->name()), std::vector<std::string>{"0.3|3.675|45.94"});
    EXPECT_EQ(wages(*a), (std::vector<std::string>{"33.44|5.68", "12.5|2.13"}));
    // numbers to the other program: typed, ordered, compared and summed by value
    const std::string out = python(R"py(
c = sqlite3.connect(sys.argv[1])
print(list(c.execute("SELECT typeof(Price), typeof(Amt), typeof(TaxAmt) FROM SF_WkDaily ORDER BY ID")))
print([r[0] for r in c.execute("SELECT ID FROM SF_WkDaily ORDER BY Amt")])
print([r[0] for r in c.execute("SELECT ID FROM SF_WkDaily WHERE Amt > 20 AND TaxAmt < 6")])
print([r[0] for r in c.execute("SELECT ID FROM SF_WkDaily WHERE Amt = 12.5")])
print(list(c.execute("SELECT round(sum(Amt), 2), max(TaxAmt) FROM SF_WkDaily")))
)py",
                                   sqliteFile(a->name()));
    // Report 2 earns 12.5 and report 1 earns 33.44, hence the order [2, 1]. Only report 1 is over
    // 20 with a tax (5.68) under 6, and the equality with 12.5 finds report 2 because 12.5 is
    // exact as a double.
    EXPECT_EQ(out,
              "[('real', 'real', 'real'), ('real', 'real', 'real')]\n"
              "[2, 1]\n"
              "[1]\n"
              "[2]\n"
              "[(45.94, 5.68)]\n");
}

TEST(SharedSqliteFile, ZeroWrittenAsTextIsZeroToTheGuardsOfAnUpdate) {
    // SQLite ranks any text above any number when no numeric affinity applies, so a plain "> 0"
    // would take a stored '0' for positive. The update's conditions have to compare the value
    // instead.
    auto a = Account::create(Backend::Sqlite);
    python(R"py(
c = sqlite3.connect(sys.argv[1])
c.execute("INSERT INTO SF_Center (ID, Labor) VALUES ('C1', '0'), ('C2', 20)")
c.execute("INSERT INTO SF_Routing (ID, BatchQty) VALUES ('R1', '10')")
c.execute("INSERT INTO SF_Process (RouteID, ProcID, CenterID, EmpNum, Price) VALUES"
          " ('R1', 'P1', 'C2', '0', 5), ('R1', 'P2', 'C2', 2, '3'), ('R1', 'P3', 'C1', 1, 4)")
c.commit()
)py",
           sqliteFile(a->name()));
    // P1 has '0' workers and P3 belongs to centre C1, whose labour rate is '0'; only P2 has both.
    // Its own price '3' and the batch quantity '10' are text as well, so the formula is tried on
    // text too.
    auto r = call(kDocketE, "UpdateProcWkTime", "router", {str(a->name()), str("")});
    ASSERT_TRUE(r.ok()) << r.err();
    // 3 x 10 / 20 / 2; no worker or no labour rate: left as it was
    EXPECT_EQ(rowsOf(a->query("SELECT ProcID AS \"P\", WorkTime AS \"W\" FROM SF_Process ORDER BY "
                              "ProcID"),
                     {"P", "W"}),
              (std::vector<std::string>{"P1|NULL", "P2|0.75", "P3|NULL"}));
}

TEST(SharedSqliteFile, AnOrderedQuantityWrittenAsTextComparesByValueInAReport) {
    // Both bills order 100, B1 as text and B2 as a number. B1's reports add up to 60.5 + 39.5 =
    // 100, one of them text, and B2's to 70 + 30.5 = 100.5.
    auto a = Account::create(Backend::Sqlite);
    python(R"py(
c = sqlite3.connect(sys.argv[1])
c.execute("INSERT INTO FD_Article (ID, ArtCode, Name) VALUES (1, 'A1', 'Shaft')")
c.execute("INSERT INTO MF_OrdDetail (BillID, SortID, ArtID, Qty) VALUES"
          " ('B1', '1', 1, '100'), ('B2', '1', 1, 100)")
c.execute("INSERT INTO SF_WkBill (ID, BillID, SortID, ProcID) VALUES (1, 'B1', '1', 'P10'),"
          " (2, 'B2', '1', 'P10')")
c.execute("INSERT INTO SF_WkDaily (ID, Date, CenterID, WkBillID, Qty) VALUES"
          " (1, '2024-03-01 00:00:00', 'C1', 1, 60.5), (2, '2024-03-01 00:00:00', 'C1', 1, '39.5'),"
          " (3, '2024-03-01 00:00:00', 'C1', 2, 70), (4, '2024-03-01 00:00:00', 'C1', 2, 30.5)")
c.commit()
)py",
           sqliteFile(a->name()));
    auto r =
        call(kDocket, "CenterQtyDiffRst", "reader",
             {day(2024, 3, 1), day(2024, 3, 1), str(""), Variant(false), str(a->name()), str("")});
    ASSERT_TRUE(r.recordset()) << r.err();
    // B1's 100 reported against its '100' ordered is no difference
    EXPECT_EQ(rowsOf(r.recordset(), {"BillID", "Qty", "WorkQty", "DiffQty"}),
              std::vector<std::string>{"B2|100|100.5|0.5"});
}

TEST(SharedSqliteFile, ADumpRestoredByTheSqliteShellAnswersTheSame) {
    auto a = Account::create(Backend::Sqlite);
    python(kReportsByPython, sqliteFile(a->name()));
    ASSERT_TRUE(setWkPrice(a->name()).ok());
    // a decimal no double holds, stored as its text
    ASSERT_TRUE(editWkPrice(a->name(), 2, "1234567890123.123457").ok());
    // The price has 19 significant digits, more than a double keeps. This makes sure that the dump
    // below really carries a decimal stored as text beside those stored as REAL.
    EXPECT_EQ(a->scalar("SELECT typeof(Price) FROM SF_WkDaily WHERE ID = 2").toString(), "text");
    const std::string restored = "restored_" + a->name();
    const std::string dump = Environment::get().dir() + "/" + a->name() + ".sql";
    int status = 0;
    // The first command's errors go into the dump file, where the second one would stumble over
    // them. With -bail the shell stops at the first failing statement with a non-zero status, and
    // && skips the restore if the dump itself failed.
    std::string out = shell("sqlite3 " + sqliteFile(a->name()) + " .dump > " + dump +
                                " 2>&1 && "
                                "sqlite3 -bail " +
                                sqliteFile(restored) + " < " + dump + " 2>&1",
                            status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
    // The calls find an account by its name, so the restored file must be registered before
    // anything asks for it. A dump does not carry user_version, so the file stands at 0, yet it
    // has to be accepted without an upgrade.
    Environment::get().setAccountKey(restored, "sqlite:" + Environment::get().dir(), "", "");
    auto b = Account::attach(Backend::Sqlite, restored);
    // Compared before the restored file is edited below: that edit changes only the copy, and the
    // original stays as it was for the iterdump comparison further down.
    EXPECT_EQ(centerDay(restored), centerDay(a->name()));
    EXPECT_EQ(wages(*b), wages(*a));
    EXPECT_EQ(rowsOf(b->query("SELECT Price AS \"P\" FROM SF_WkDaily ORDER BY ID"), {"P"}),
              (std::vector<std::string>{"12.5", "1234567890123.123457"}));
    // and the restored file is an account the component writes as before
    ASSERT_TRUE(editWkPrice(restored, 1, "2").ok());
    // 2.675 hours at the new price 2 are 5.35, so the wage was worked out anew from values that
    // came through the dump.
    EXPECT_EQ(rowsOf(b->query("SELECT Amt AS \"A\" FROM SF_WkDaily WHERE ID = 1"), {"A"}),
              std::vector<std::string>{"5.35"});
    ::unlink(sqliteFile(restored).c_str());

    // Python's iterdump, run by Python into a new file, answers the same too
    const std::string iterdumped = "iterdumped_" + a->name();
    // The target is closed at the end of the script, and python() waits for the process to exit,
    // so the new file is complete before the component opens it.
    python("dst = sqlite3.connect('" + sqliteFile(iterdumped) +
               "')\n"
               "dst.executescript('\\n'.join(sqlite3.connect(sys.argv[1]).iterdump()))\n"
               "dst.close()\n",
           sqliteFile(a->name()));
    Environment::get().setAccountKey(iterdumped, "sqlite:" + Environment::get().dir(), "", "");
    EXPECT_EQ(centerDay(iterdumped), centerDay(a->name()));
    EXPECT_EQ(wages(*Account::attach(Backend::Sqlite, iterdumped)), wages(*a));
    ::unlink(sqliteFile(iterdumped).c_str());
}

// ---- the component's own writes ----------------------------------------------------------

TEST(SharedSqliteFile, TheComponentStoresNumbersAndTextOnlyWhereNoDoubleHoldsTheDecimal) {
    auto a = Account::create(Backend::Sqlite);
    a->exec("INSERT INTO SF_Center (ID) VALUES ('C')");
    // One decimal written by the component, the storage class SQLite should end up with and the
    // text it reads back as. Trailing zeros do not survive: 12.50 comes back as 12.5.
    struct Case {
        const char* given;
        const char* type;    // typeof() of what is stored
        const char* stored;  // as the component reads it back
    } cases[] = {
        {"12", "integer", "12"},
        {"12.50", "real", "12.5"},
        {"0.1", "real", "0.1"},
        {"123456789.123456", "real", "123456789.123456"},          // 15 digits
        {"1234567890123.125", "real", "1234567890123.125"},        // 16 digits, a double exactly
        {"1234567890123.123456", "text", "1234567890123.123456"},  // 19 digits
        {"0.1234567", "real", "0.123457"},                         // rounded to the column's scale
    };
    // Every case overwrites the same row, so typeof() and the value read back belong to the case
    // just written. A decimal of up to 15 digits survives the trip through a double;
    // 1234567890123.125 has 16 but ends in an eighth, which binary holds exactly.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // The statement comes from db::Update and not from handwritten SQL, so the test covers the
        // text the component itself uses to write a decimal column. Only the sql is taken from it;
        // the value is given to exec.
        db::Update u(Backend::Sqlite, "SF_Center");
        u.set("Price", "?").where("ID = 'C'");
        ado::Statement st = u.statement();
        a->exec(st.sql, {Variant(*Decimal::parse(c.given))});
        EXPECT_EQ(a->scalar("SELECT typeof(Price) FROM SF_Center").toString(), c.type);
        EXPECT_EQ(a->scalar("SELECT Price AS \"P\" FROM SF_Center").toDecimal().toString(),
                  c.stored);
    }
    // nothing in the schema names a function or collation of the program's own
    EXPECT_EQ(a->scalar("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('trigger', 'view') OR "
                        "sql LIKE '%COLLATE DECIMAL%' OR sql LIKE '%dec\\_%' ESCAPE '\\'")
                  .toInt64(),
              0);
    // A new file is marked with the current version from the start, so the component does not ask
    // for it to be upgraded.
    EXPECT_EQ(a->scalar("SELECT user_version FROM pragma_user_version").toInt64(),
              db::currentSchemaVersion());
}

// ---- a file of the version that kept decimals as text --------------------------------------

class TextDecimalsFile : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running side by side from using each other's file; a
        // leftover of an earlier process with the same id is removed before the file is made.
        name = "text_decimals_" + std::to_string(::getpid());
        path = sqliteFile(name);
        ::unlink(path.c_str());
        auto s = ado::openSqliteSession(path, true);
        // The old schema is a file kept beside the tests, as db::schemaSql gives only the present
        // one. If it could not be read, the script would be empty and the inserts below would fail
        // for want of tables.
        s->executeScript(fileText(SF_SCHEMA_DIR "/../tests/dialect/text_decimals_schema.sql"));
        // as that version stored them: decimal text, rounded by its triggers
        s->executeScript(
            "INSERT INTO SF_Center (ID, Name, PayMode, Price) VALUES ('C1', 'Lathe', 0, '12.5');"
            "INSERT INTO SF_WkDaily (ID, Date, CenterID, Worker, PayMode, Qty, UseTime, TaxRate, "
            "Price) VALUES (1, '2024-03-01 00:00:00', 'C1', 'A1', 0, '0.1', '2.675', '17', "
            "'1234567890123.123456'), (2, '2024-03-01 00:00:00', 'C1', 'A1', 0, '0.2', '1', "
            "'17.5', NULL);"
            "INSERT INTO FD_ArtCost (ID, SelfLabor) VALUES (1, '0.105');"
            "INSERT INTO SM_User (ID, Name) VALUES ('reader', 'reader'), ('clerk', 'clerk');"
            "INSERT INTO SM_UserRight VALUES ('reader', 'SF10'), ('clerk', 'SF10'), "
            "('clerk', 'SF0801');");
        ASSERT_EQ(s->backend(), Backend::Sqlite);
        Environment::get().setAccountKey(name, "sqlite:" + Environment::get().dir(), "", "");
    }
    void TearDown() override {
        // Besides the database there may be SQLite's write-ahead log and shared-memory files and
        // the copy an upgrade makes. Not every test leaves all of them, and unlink on a missing
        // one simply fails.
        for (const char* suffix : {"", "-wal", "-shm", ".schema0"})
            ::unlink((path + suffix).c_str());
        Environment::get().removeAccountKey(name);
    }
    // Every object and row of the file, as the sqlite3 shell dumps it.
    std::string dump(const std::string& file) {
        // Two dumps are compared in place of two files, since the same content can be laid out
        // differently in the bytes of a database.
        int status = 0;
        std::string out = shell("sqlite3 " + file + " .dump 2>&1", status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }
    std::string name, path;
};

TEST_F(TextDecimalsFile, IsRefusedUntilUpgradedThenIsAnOrdinaryFile) {
    // Taken before the refused call as well, so the comparison with the copy further down also
    // shows that the refusal changed nothing.
    const std::string before = dump(path);
    auto refused = setWkPrice(name);
    EXPECT_FALSE(refused.ok());
    // The message has to name the command that helps, with this account's name in it, so that
    // whoever meets the error can act on it.
    EXPECT_NE(refused.err().find("sf_docket account upgrade " + name), std::string::npos)
        << refused.err();

    db::Upgraded u = db::upgradeSqliteAccount(path);
    // SQLite's user_version is 0 in a file that never set it, which is how a file older than the
    // version numbers appears.
    EXPECT_EQ(u.from, 0);
    EXPECT_EQ(u.to, db::currentSchemaVersion());
    EXPECT_EQ(u.copy, path + ".schema0");
    // the copy is the file as it was, readable by its owner alone
    EXPECT_EQ(dump(u.copy), before);
    struct stat st {};
    ASSERT_EQ(::stat(u.copy.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. What is left must be read and write for the
    // owner and nothing for group or others, whatever the umask of the process.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // the upgraded file: the version, no triggers, numbers, the text no double holds
    const std::string out = python(R"py(
c = sqlite3.connect(sys.argv[1])
print(c.execute("PRAGMA user_version").fetchone()[0])
print(c.execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' OR sql LIKE '%COLLATE DECIMAL%'").fetchone()[0])
print(list(c.execute("SELECT typeof(Qty), typeof(UseTime), typeof(TaxRate), typeof(Price) FROM SF_WkDaily ORDER BY ID")))
print(c.execute("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL").fetchone()[0])
c.execute("UPDATE FD_ArtCost SET SelfOverhead = 1.5")
c.execute("INSERT INTO SF_Center (ID, Price) VALUES ('C2', 3)")
print([r[0] for r in c.execute("SELECT ID FROM SF_Center ORDER BY Price")])
c.commit()
)py",
                                   path);
    // Report 1 has 0.1, 2.675, 17 and the 19-digit price; report 2 has 0.2, 1, 17.5 and no price.
    // The index count takes only those with SQL of their own. C2 at 3 comes before C1 at 12.5,
    // while as text '12.5' would sort before '3'.
    EXPECT_EQ(out,
              std::to_string(db::currentSchemaVersion()) +
                  "\n0\n"
                  "[('real', 'real', 'integer', 'text'), ('real', 'integer', 'real', 'null')]\n"
                  "17\n['C2', 'C1']\n");

    // and the component answers from it with the values as they were
    ASSERT_TRUE(setWkPrice(name).ok());
    EXPECT_EQ(centerDay(name), std::vector<std::string>{"0.3|3.675|45.94"});
    auto a = Account::attach(Backend::Sqlite, name);
    // The wages use the centre's price of 12.5 and not the long price the old row held. Report 2
    // has a tax rate of 17.5 here, so its tax is 12.5 x 0.175 = 2.1875, rounded to 2.19.
    EXPECT_EQ(wages(*a), (std::vector<std::string>{"33.44|5.68", "12.5|2.19"}));
    // The inserted 0.105 reads back as 0.11, and 1.5 is what Python wrote after the upgrade.
    EXPECT_EQ(rowsOf(a->query("SELECT SelfLabor AS \"L\", SelfOverhead AS \"O\" FROM FD_ArtCost"),
                     {"L", "O"}),
              std::vector<std::string>{"0.11|1.5"});

    // upgraded once: a second upgrade has nothing to do and makes no copy
    ::unlink(u.copy.c_str());
    // The first copy was deleted just before, so a file found at that path afterwards could only
    // have come from this second run. Equal versions in the result mean that nothing was done.
    db::Upgraded again = db::upgradeSqliteAccount(path);
    EXPECT_EQ(again.from, again.to);
    EXPECT_TRUE(again.copy.empty());
    EXPECT_NE(::access(u.copy.c_str(), F_OK), 0);
}

TEST_F(TextDecimalsFile, AnUpgradeThatFailsHalfWayLeavesTheFileAsItWas) {
    // SF_WkDaily comes after the tables made again before it, and its place is taken
    {
        // The block ends the session's use here, so the test holds no connection of its own while
        // the upgrade works on the file.
        auto s = ado::openSqliteSession(path, false);
        s->executeScript("CREATE TABLE SF_WkDaily__text_decimals (x);");
    }
    const std::string before = dump(path);
    // A try block in place of EXPECT_THROW, because the message is examined: it must name the file
    // and say that it was left alone. ADD_FAILURE covers an upgrade that went through.
    try {
        db::upgradeSqliteAccount(path);
        ADD_FAILURE() << "upgraded";
    } catch (const com::ComError& e) {
        EXPECT_NE(e.description().find("Cannot upgrade the account database " + path),
                  std::string::npos)
            << e.description();
        EXPECT_NE(e.description().find("it is left as it was"), std::string::npos);
    }
    EXPECT_EQ(dump(path), before);
    // A failed upgrade must not leave its copy behind either, or a later attempt would find the
    // name taken.
    EXPECT_NE(::access((path + ".schema0").c_str(), F_OK), 0);

    // a file no version made is refused too, untouched
    const std::string other = Environment::get().dir() + "/not_an_account.db";
    // SQLite's header is 100 bytes long. This text is a little longer but does not start with the
    // header string, so it has to be refused for its content and not for its length.
    std::ofstream(other) << "not a database at all, though long enough to look like a header "
                            "to anyone who reads only the first bytes of it";
    const std::string text = fileText(other);
    EXPECT_THROW(db::upgradeSqliteAccount(other), com::ComError);
    EXPECT_EQ(fileText(other), text);
    ::unlink(other.c_str());
}

TEST(SharedSqliteFile, AFileOfRealsInNumericColumnsIsUpgradedToo) {
    // as the version before decimals were text made a file: DECIMAL(p,s) columns, whose numeric
    // affinity turns a decimal that no double holds into the nearest double
    std::string schema = db::schemaSql(Backend::Sqlite);
    // 13 is the length of "DECIMAL BLOB(". The replacement no longer contains the text searched
    // for, so each round removes one occurrence and the loop ends. Without BLOB in the type name
    // SQLite gives the column numeric affinity.
    for (size_t p; (p = schema.find("DECIMAL BLOB(")) != std::string::npos;)
        schema.replace(p, 13, "DECIMAL(");
    const std::string name = "reals_" + std::to_string(::getpid());
    const std::string path = sqliteFile(name);
    ::unlink(path.c_str());
    ado::openSqliteSession(path, true)
        ->executeScript(
            schema +
            "INSERT INTO SF_Center (ID, Price, Labor) VALUES ('C1', 0.1, 1234567890123.125);");
    db::Upgraded u = db::upgradeSqliteAccount(path);
    EXPECT_EQ(u.from, 0);
    EXPECT_EQ(u.copy, path + ".schema0");
    Environment::get().setAccountKey(name, "sqlite:" + Environment::get().dir(), "", "");
    {
        // The block lets go of the account before its files are deleted below.
        auto a = Account::attach(Backend::Sqlite, name);
        EXPECT_EQ(a->scalar("SELECT type FROM pragma_table_info('SF_Center') WHERE name = 'Price'")
                      .toString(),
                  "DECIMAL BLOB(19,6)");
        db::Update fd(Backend::Sqlite, "SF_Center");
        fd.set("FixFee", "?");
        // The column takes a 19-digit decimal without loss, which numeric affinity would have
        // turned into a double. So the upgrade changed how the column stores values and not merely
        // the version number.
        a->exec(fd.statement().sql, {Variant(*Decimal::parse("1234567890123.123457"))});
        EXPECT_EQ(rowsOf(a->query("SELECT Price AS \"P\", Labor AS \"L\", FixFee AS \"F\" FROM "
                                  "SF_Center"),
                         {"P", "L", "F"}),
                  std::vector<std::string>{"0.1|1234567890123.125|1234567890123.123457"});
    }
    for (const char* suffix : {"", "-wal", "-shm", ".schema0"}) ::unlink((path + suffix).c_str());
    Environment::get().removeAccountKey(name);
}

// ---- schema versions on both backends ----------------------------------------------------

class SchemaVersionTest : public DbTest {
  protected:
    bool sqlite() const { return GetParam() == Backend::Sqlite; }
    int64_t version() {
        return account
            ->scalar(sqlite() ? "SELECT user_version AS \"V\" FROM pragma_user_version"
                              : "SELECT MAX(Version) AS \"V\" FROM SF_SchemaVersion")
            .toInt64();
    }
    void setVersion(int v) {
        account->exec(sqlite() ? "PRAGMA user_version = " + std::to_string(v)
                               : "UPDATE SF_SchemaVersion SET Version = " + std::to_string(v));
    }
    db::Upgraded upgrade() {
        return sqlite() ? db::upgradeSqliteAccount(sqliteFile(db()))
                        : db::upgradePostgresAccount(pgDataSource(), pgUser(), pgPassword(), db());
    }
};

TEST_P(SchemaVersionTest, ANewAccountIsCurrentAndAnEarlierOneIsUpgraded) {
    // The steps build on each other: a current account is left alone, the same account made to
    // look old is upgraded, and only then is its version raised beyond the current one.
    const int current = db::currentSchemaVersion();
    EXPECT_EQ(version(), current);
    db::Upgraded u = upgrade();
    EXPECT_EQ(u.from, current);
    EXPECT_EQ(u.to, current);
    EXPECT_TRUE(u.copy.empty());

    // as a version before versions left it
    account->exec("INSERT INTO SF_Center (ID, Price) VALUES ('C', 2.5)");
    // An account from before versions looks different on each backend: user_version is 0 on
    // SQLite, and on PostgreSQL the version table is not there at all. Both must be reported as
    // coming from 0.
    if (sqlite())
        setVersion(0);
    else
        account->exec("DROP TABLE SF_SchemaVersion");
    u = upgrade();
    EXPECT_EQ(u.from, 0);
    EXPECT_EQ(u.to, current);
    EXPECT_EQ(version(), current);
    EXPECT_EQ(account->scalar("SELECT Price AS \"P\" FROM SF_Center").toDecimal(),
              *Decimal::parse("2.5"));
    if (sqlite()) {
        EXPECT_EQ(u.copy, sqliteFile(db()) + ".schema0");
        ::unlink(u.copy.c_str());
    }

    // a database of a newer version is refused and left at it
    setVersion(current + 1);
    try {
        upgrade();
        ADD_FAILURE() << "upgraded";
    } catch (const com::ComError& e) {
        EXPECT_NE(e.description().find("made by a newer version"), std::string::npos)
            << e.description();
    }
    // Refusing is not enough: the number must stay, or an older program would go on to treat the
    // newer database as its own.
    EXPECT_EQ(version(), current + 1);
}

// The suite is run once for each backend that backends() gives, with the backend's name in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Backends, SchemaVersionTest, testing::ValuesIn(backends()), backendName);

// ---- another program holding the write lock -----------------------------------------------

// A python3 process that takes the file's write lock, says so, and keeps it `seconds`.
class LockHolder {
  public:
    LockHolder(const std::string& file, double seconds) {
        const std::string script = Environment::get().dir() + "/hold.py";
        // With isolation_level=None the module starts no transactions of its own, so BEGIN
        // IMMEDIATE takes the write lock at once and COMMIT releases it. The flush is needed
        // because Python buffers output to a pipe, and the line would otherwise arrive only at the
        // end.
        std::ofstream(script) << "import sqlite3, sys, time\n"
                                 "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                 "c.execute('BEGIN IMMEDIATE')\n"
                                 "c.execute(\"UPDATE SF_Center SET Name = 'held'\")\n"
                                 "print('locked', flush=True)\n"
                                 "time.sleep(float(sys.argv[2]))\n"
                                 "c.execute('COMMIT')\n";
        pipe_ = ::popen(("python3 " + script + " " + file + " " + std::to_string(seconds)).c_str(),
                        "r");
        char line[64] = {};
        // fgets blocks until the process reports the lock, so the caller cannot run ahead of it. A
        // process that fails first closes the pipe, and fgets returns null instead of waiting
        // forever.
        if (!pipe_ || !std::fgets(line, sizeof line, pipe_) || std::string(line) != "locked\n")
            ADD_FAILURE() << "the writer did not take the lock";
    }
    ~LockHolder() {
        // pclose waits for the process to exit, so its COMMIT is done and the lock is free when
        // the block ends.
        if (pipe_) ::pclose(pipe_);
    }

  private:
    FILE* pipe_ = nullptr;
};

double secondsOf(const std::function<void()>& f) {
    // The steady clock, since a change of the system time during the call would falsify the limits
    // the tests set.
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(SharedSqliteFile, ACallWaitsForAnotherProgramsWriteLockThenGoesThrough) {
    auto a = Account::create(Backend::Sqlite);
    python(kReportsByPython, sqliteFile(a->name()));
    {
        LockHolder other(sqliteFile(a->name()), 1.5);
        double s = secondsOf([&] { EXPECT_TRUE(setWkPrice(a->name()).ok()); });
        // The lock is held for 1.5 seconds from before the call starts; half a second is left for
        // the time between the holder's report and the call.
        EXPECT_GT(s, 1.0);
    }
    EXPECT_EQ(wages(*a), (std::vector<std::string>{"33.44|5.68", "12.5|2.13"}));
    {
        LockHolder other(sqliteFile(a->name()), 1.5);
        double s = secondsOf([&] {
            auto r = editWkPrice(a->name(), 1, "10");
            EXPECT_TRUE(r.ok()) << r.err();
        });
        EXPECT_GT(s, 1.0);
    }
    // 2.675 hours at the new price 10 are 26.75, and 17 per cent of that is 4.5475, rounded to
    // 4.55. Report 2 was not in the edit and keeps its values.
    EXPECT_EQ(wages(*a), (std::vector<std::string>{"26.75|4.55", "12.5|2.13"}));
    // The holder's own change is there too, so the waiting call worked on top of it and did not
    // undo it.
    EXPECT_EQ(a->scalar("SELECT Name FROM SF_Center").toString(), "held");
}

TEST(SharedSqliteFile, PastTheBusyTimeoutACallSaysTheDatabaseWasLockedAndChangesNothing) {
    // the setting is read when a file is opened: a fresh account opens it anew
    ::setenv(ado::kBusyTimeoutVariable, "300", 1);
    auto a = Account::create(Backend::Sqlite);
    python(kReportsByPython, sqliteFile(a->name()));
    for (int method = 0; method < 2; ++method) {
        SCOPED_TRACE(method == 0 ? "SetWkPrice" : "EditWkPrice");
        // A new holder for each method. The one before has ended with the previous round, as its
        // destructor waits for the process, so two holders do not compete for the lock.
        LockHolder other(sqliteFile(a->name()), 1.5);
        CallResult r;
        double s = secondsOf(
            [&] { r = method == 0 ? setWkPrice(a->name()) : editWkPrice(a->name(), 1, "10"); });
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.err().find("The database is locked"), std::string::npos) << r.err();
        EXPECT_NE(r.err().find("300 ms"), std::string::npos) << r.err();
        // Less than the 1.5 seconds the lock is held, so the call gave up by its own timeout of
        // 300 ms and did not just wait until the other program was done.
        EXPECT_LT(s, 1.4);
    }
    ::unsetenv(ado::kBusyTimeoutVariable);
    // No price was ever set in this account, so any wage, tax or price found now would be a trace
    // of one of the two refused calls.
    EXPECT_EQ(wages(*a), (std::vector<std::string>{"NULL|NULL", "NULL|NULL"}));
    EXPECT_EQ(a->scalar("SELECT COUNT(*) FROM SF_WkDaily WHERE Price IS NOT NULL").toInt64(), 0);
}

}  // namespace
}  // namespace sf::test
