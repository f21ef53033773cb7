// The statements that stress the differences between the backends, run the same way on SQLite
// and PostgreSQL: the same rows and the same values must come back from both.

#include <gtest/gtest.h>

#include "db/dialect.h"
#include "db/helpers.h"
#include "db/sql.h"
#include "frame/share_svc.h"
#include "platform/ado/connection.h"
#include "platform/ado/sqlite_support.h"
#include "platform/com/error.h"
#include "support/account.h"

namespace sf::test {
namespace {

using ado::Currency;
using ado::Decimal;

// The result of parse is used without a check, so the text must be a valid decimal, as the
// literals in this file are.
Decimal dec(const char* text) {
    return *Decimal::parse(text);
}

// Statements reach the database in two ways: run() and one() open a connection of their own and
// can ask for the kinds of the result columns, while exec() goes through the fixture's account.
// The db:: helpers get the backend from b() and write the SQL that suits it.
class DialectTest : public DbTest {
  protected:
    Backend b() const { return GetParam(); }

    // Opens a connection for this one statement. Both ways of calling run() end here.
    RecordsetPtr run(const ado::Statement& st) {
        ado::Connection c;
        c.open(frame::GetCnnString(db()));
        auto rs = std::make_shared<ado::Recordset>();
        rs->open(st, c);
        // The connection is local and goes away on return, so the rows are detached from it first.
        rs->detach();
        return rs;
    }
    // params match the placeholders by position and kinds the result columns. Where no kinds are
    // given, the columns themselves tell the types.
    RecordsetPtr run(const std::string& sql, std::vector<Variant> params = {},
                     std::vector<int> kinds = {}) {
        ado::Statement st(sql);
        st.params = std::move(params);
        st.columnTypes = std::move(kinds);
        return run(st);
    }
    // The first column of the first row.
    Variant one(const std::string& sql, std::vector<Variant> params = {}, int kind = ado::adEmpty) {
        // adEmpty, the default, asks for no particular kind.
        auto rs = run(sql, std::move(params), {kind});
        // Any count but one is a mistake in the test's statement or data. It is recorded with the
        // SQL, and an Empty value is returned so that the caller's own check can still run.
        if (rs->recordCount() != 1) {
            ADD_FAILURE() << sql << ": " << rs->recordCount() << " rows";
            return Variant();
        }
        rs->moveFirst();
        // value() takes a column's name as well as its index; size_t{0} makes it plainly the
        // index.
        return rs->value(size_t{0});
    }
    void exec(const std::string& sql, std::vector<Variant> params = {}) {
        account->exec(sql, std::move(params));
    }
    // The statement must give a column the alias ID; the result has one text for each row, in the
    // order of the rows.
    std::vector<std::string> ids(const db::Select& s) {
        auto rs = run(s.statement());
        return rowsOf(rs, {"ID"});
    }
};

// The values are ones that other ways of rounding get wrong. As a double 2.675 lies just below the
// half and would give 2.67; rounding half to even would turn 0.125 into 0.12 and 2.5 into 2. The
// negative halves go away from zero as well, so -2.5 becomes -3.
TEST_P(DialectTest, RoundsDecimalsHalfAwayFromZero) {
    struct Case {
        const char* value;
        int places;
        const char* rounded;
    } cases[] = {
        {"2.675", 2, "2.68"},
        {"6.375", 2, "6.38"},
        {"-2.5", 0, "-3"},
        {"2.5", 0, "3"},
        {"-2.675", 2, "-2.68"},
        {"1.005", 2, "1.01"},
        {"0.125", 2, "0.13"},
        {"2.665", 2, "2.67"},
        {"-0.005", 2, "-0.01"},
        {"0.004999", 2, "0"},
        {"1234567.891235", 5, "1234567.89124"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The table must hold this case's row alone, since one() takes exactly one row.
        exec("DELETE FROM SF_Center");
        exec("INSERT INTO SF_Center (ID, Price) VALUES ('C', ?)", {Variant(dec(c.value))});
        // a stored value, a bound value and a value computed in the statement
        Variant stored =
            one("SELECT " + db::round(b(), "Price", c.places) + " AS \"R\" FROM SF_Center", {},
                ado::adNumeric);
        Variant bound = one("SELECT " + db::round(b(), "?", c.places) + " AS \"R\"",
                            {Variant(dec(c.value))}, ado::adNumeric);
        // Times 3 and divided by 3 leaves the value as it was, 2.675 to 8.025 and back, but it now
        // arrives as the result of arithmetic instead of coming straight from a column or a
        // parameter.
        Variant computed =
            one("SELECT " +
                    db::round(b(), db::divide(b(), db::times(b(), "Price", "3"), "3"), c.places) +
                    " AS \"R\" FROM SF_Center",
                {}, ado::adNumeric);
        for (const Variant* v : {&stored, &bound, &computed}) {
            // The kind is checked before the text: a double could print the same digits for some
            // of the cases.
            ASSERT_EQ(v->kind(), Variant::Kind::Dec);
            // The text has no trailing zeros, so -2.5 gives "-3" and 0.004999 gives "0" rather
            // than "0.00".
            EXPECT_EQ(v->toString(), c.rounded);
        }
    }
}

// Adding binary fractions drifts: ten times 0.1 as doubles gives a little less than 1. The sums
// here must come out exact.
TEST_P(DialectTest, SumsManySmallAmountsExactly) {
    ado::Connection c;
    c.open(frame::GetCnnString(db()));
    ado::Statement ins(
        "INSERT INTO SF_WkDaily (CenterID, Qty, UseTime, Price, Amt) VALUES (?, ?, ?, ?, ?)");
    // One connection and one statement serve all the inserts; only the parameters are replaced on
    // each turn.
    for (int i = 0; i < 1000; ++i) {
        ins.params = {str("C1"), Variant(dec("0.001")), Variant(dec("0.333")),
                      Variant(dec("0.015")), Variant(Currency::fromDecimal(dec("0.01")))};
        c.execute(ins);
    }
    ins.params = {str("C2"), Variant(dec("0.1")), Variant(dec("0.1")), Variant(dec("0.7")),
                  Variant(Currency::fromDecimal(dec("0.07")))};
    for (int i = 0; i < 10; ++i) c.execute(ins);
    c.close();

    // Wage is rounded after the sum and Exact is the same sum left alone. For C1 each product is
    // 0.333 x 0.015 = 0.004995, and a thousand of them make 4.995, which rounds to 5. Rounding
    // each product first would have made every one 0.
    db::Select s(b());
    s.column("CenterID", "CenterID")
        .column("Qty", "SUM(Qty)", ado::adNumeric)
        .column("Amt", "SUM(Amt)", ado::adNumeric)
        .column("Wage", db::round(b(), "SUM(" + db::times(b(), "UseTime", "Price") + ")", 2),
                ado::adNumeric)
        .column("Exact", "SUM(" + db::times(b(), "UseTime", "Price") + ")", ado::adNumeric)
        .from("SF_WkDaily")
        .groupBy("CenterID")
        .orderBy("CenterID");
    // C2 has ten rows of 0.1 x 0.7 = 0.07, so its wage is 0.7, the same as the sum of its Amt.
    EXPECT_EQ(rowsOf(run(s.statement()), {"CenterID", "Qty", "Amt", "Wage", "Exact"}),
              (std::vector<std::string>{"C1|1|10|5|4.995", "C2|1|0.7|0.7|0.7"}));
}

// Both backends divide integers by cutting off the fraction, 10 / 4 to 2 and -7 / 2 to -3.
// db::divide has to give the true quotient whatever the types of its operands.
TEST_P(DialectTest, DividesWholeNumbersWithoutTruncating) {
    struct Case {
        int a, b;
        const char* quotient;  // rounded to four places
    } cases[] = {{10, 4, "2.5"},   {-7, 2, "-3.5"}, {1, 3, "0.3333"},
                 {2, 3, "0.6667"}, {9, 3, "3"},     {0, 5, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + "/" + std::to_string(c.b));
        exec("DELETE FROM SF_Center");
        // whole numbers in an integer column and in a decimal one (SQLite keeps those as
        // integers too)
        exec("INSERT INTO SF_Center (ID, PayMode, Priority, Price, Labor) VALUES ('C', ?, ?, ?, ?)",
             {Variant(c.a), Variant(c.b), Variant(dec(std::to_string(c.a).c_str())),
              Variant(dec(std::to_string(c.b).c_str()))});
        // The same two numbers are divided once from the integer columns and once from the decimal
        // ones. Four places are enough to tell 0.6667 from a cut 0.6666.
        for (auto [n, d] : {std::pair{"PayMode", "Priority"}, std::pair{"Price", "Labor"}}) {
            Variant q = one(
                "SELECT " + db::round(b(), db::divide(b(), n, d), 4) + " AS \"Q\" FROM SF_Center",
                {}, ado::adNumeric);
            EXPECT_EQ(q.toString(), c.quotient) << n;
        }
    }
    // 10 / 4 exactly, without rounding
    EXPECT_EQ(one("SELECT " + db::divide(b(), "?", "?") + " AS \"Q\"", {Variant(10), Variant(4)},
                  ado::adNumeric)
                  .toDecimal(),
              dec("2.5"));
}

// The number of places is 16 less four for each group in the estimated weight. 1/3 starts one
// group below the point and gets 20 places, 100/7 starts in the units group and gets 16, and
// 1/30000 starts two groups below and gets 24.
TEST_P(DialectTest, QuotientsCarryThePlacesOfPostgresNumericDivision) {
    // 16 significant digits by the estimated weight of the quotient in groups of four digits,
    // and no fewer places than an operand shows: the same quotient on both backends
    struct Case {
        const char *a, *b, *quotient;
    } cases[] = {
        {"1", "3", "0.33333333333333333333"},         {"2", "3", "0.66666666666666666667"},
        {"1", "7", "0.14285714285714285714"},         {"100", "7", "14.2857142857142857"},
        {"1", "30000", "0.000033333333333333333333"}, {"123456789", "1000", "123456.789"},
        {"-2.675", "3", "-0.89166666666666666667"},   {"0", "3", "0"},
        {"1", "0.3", "3.3333333333333333"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + "/" + c.b);
        Variant q = one("SELECT " + db::divide(b(), "?", "?") + " AS \"Q\"",
                        {Variant(dec(c.a)), Variant(dec(c.b))}, ado::adNumeric);
        ASSERT_EQ(q.kind(), Variant::Kind::Dec);
        // Compared as decimals: 123456789 / 1000 is exact at 123456.789, and zeros after it would
        // not matter.
        EXPECT_EQ(q.toDecimal(), dec(c.quotient)) << q.toString();
    }
}

// The quotient has 20 places but the column keeps six, so 2/3 is stored as 0.666667 and -2/3 as
// -0.666667, on both backends alike.
TEST_P(DialectTest, StoredQuotientKeepsTheScaleOfItsColumn) {
    exec(
        "INSERT INTO SF_Center (ID, PayMode, Priority) VALUES ('A', 1, 3), ('B', 2, 3), "
        "('C', -2, 3)");
    db::Update u(b(), "SF_Center");
    u.set("Labor", db::divide(b(), "PayMode", "Priority"));
    // Only the text of the statement is passed on, which works because neither this set() nor a
    // where() brings parameters.
    account->exec(u.statement().sql);
    auto rs = account->query("SELECT ID AS \"ID\", Labor AS \"Labor\" FROM SF_Center ORDER BY ID");
    EXPECT_EQ(rowsOf(rs, {"ID", "Labor"}),
              (std::vector<std::string>{"A|0.333333", "B|0.666667", "C|-0.666667"}));
}

// DECIMAL(19,6) leaves 13 digits before the point. A value is rounded to six places first and
// measured after that: 9999999999999.9999995 becomes 10000000000000, which has 14 digits and is
// refused.
TEST_P(DialectTest, DecimalColumnsStoreExactlyAtTheirScaleOrRefuse) {
    struct Case {
        const char* given;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {"123456789012.345678", "123456789012.345678"},
        {"9999999999999.999999", "9999999999999.999999"},  // the largest DECIMAL(19,6)
        {"1.2345675", "1.234568"},                         // more places: rounded, halves away
        {"-1.2345675", "-1.234568"},
        {"0.0000004", "0"},
        {"10000000000000", nullptr},  // 14 digits before the point
        {"-10000000000000", nullptr},
        {"9999999999999.9999995", nullptr},  // rounds up past the precision
    };
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        Variant v(*Decimal::parse(c.given));
        // Each case has two rows of its own, such as C1 for the insert and C1u for the update, so
        // nothing needs to be deleted between the cases.
        const std::string key = "C" + std::to_string(++id);
        // the component's writes: the value through stored(), as Update::set puts it
        db::Update labor(b(), "SF_Center");
        labor.set("Labor", "?").where("ID = ?");
        // Both ways of writing are tried: an INSERT that calls db::stored itself, and an Update
        // whose set() does so. They go to different columns, Price and Labor.
        for (const std::string& sql : {"INSERT INTO SF_Center (ID, Price) VALUES (?, " +
                                           db::stored(b(), "SF_Center", "Price", "?") + ")",
                                       labor.statement().sql}) {
            const bool insert = sql[0] == 'I';
            // The update needs a row to work on. Without one it would succeed and change nothing,
            // and a refusal could not be seen.
            if (!insert) exec("INSERT INTO SF_Center (ID) VALUES (?)", {str(key + "u")});
            // The order of the parameters differs: the INSERT names the key first, while the
            // UPDATE has the value in its SET before the key in its WHERE.
            std::vector<Variant> args = insert ? std::vector<Variant>{str(key), v}
                                               : std::vector<Variant>{v, str(key + "u")};
            if (!c.stored) {
                try {
                    exec(sql, args);
                    ADD_FAILURE() << "stored";
                } catch (const com::ComError& e) {
                    // Both backends must use PostgreSQL's wording for this refusal, so callers can
                    // look for one text.
                    EXPECT_NE(e.description().find("numeric field overflow"), std::string::npos)
                        << e.description();
                }
                // Nothing was stored, so there is nothing to read back.
                continue;
            }
            exec(sql, args);
            Variant got = one(insert ? "SELECT Price AS \"V\" FROM SF_Center WHERE ID = ?"
                                     : "SELECT Labor AS \"V\" FROM SF_Center WHERE ID = ?",
                              {str(insert ? key : key + "u")});
            EXPECT_EQ(got.toDecimal(), *Decimal::parse(c.stored));
        }
    }
}

// SQLite keeps these decimals as text, and as text "10" would sort before "9" and "0.30" would
// differ from "0.3". Order and equality must go by the value instead.
TEST_P(DialectTest, DecimalColumnsCompareAndOrderByValue) {
    exec(
        "INSERT INTO SF_Center (ID, Price) VALUES ('A', 10), ('B', 9), ('C', 1.5), ('D', "
        "-2), ('E', 0.30), ('F', NULL)");
    // Left to themselves, PostgreSQL puts NULLs last in ascending order and SQLite puts them
    // first; nullsFirst settles it, so F leads on both.
    auto rs =
        run("SELECT ID AS \"ID\" FROM SF_Center ORDER BY " + db::nullsFirst("Price") + ", ID");
    EXPECT_EQ(rowsOf(rs, {"ID"}), (std::vector<std::string>{"F", "D", "E", "C", "B", "A"}));
    // The bound values are a decimal, an integer and a double, each compared with the same decimal
    // column. F has a NULL price and so meets none of the conditions.
    struct Case {
        const char* condition;
        Variant value;
        const char* ids;
    } cases[] = {
        {"Price = ?", Variant(*Decimal::parse("0.3")), "E"},
        {"Price = ?", Variant(int32_t{10}), "A"},
        {"Price = ?", Variant(1.5), "C"},
        {"Price > ?", Variant(int32_t{2}), "A,B"},
        {"Price < ?", Variant(*Decimal::parse("-1.999999")), "D"},
    };
    for (const auto& c : cases) {
        auto r = run(
            std::string("SELECT ID AS \"ID\" FROM SF_Center WHERE ") + c.condition + " ORDER BY ID",
            {c.value});
        std::string got;
        for (const auto& row : rowsOf(r, {"ID"})) got += (got.empty() ? "" : ",") + row;
        EXPECT_EQ(got, c.ids) << c.condition;
    }
    // computed decimals, compared by value with a column, a literal or a bound value
    struct Computed {
        std::string condition;
        const char* ids;
    } computed[] = {
        {db::plus(b(), "Price", "Price") + " = Labor", "E"},
        {db::compare(b(), db::plus(b(), "Price", "Price"), "=", "0.6"), "E"},
        {db::compare(b(), db::times(b(), "Price", "3"), ">", "?"), "A,B"},
        {db::compare(b(), db::minus(b(), "Price", "Price"), "<>", "0"), ""},
    };
    // E is the only row with a Labor, so the first condition can match no other.
    exec("UPDATE SF_Center SET Labor = 0.6 WHERE ID = 'E'");
    for (const auto& c : computed) {
        // The value 20 is bound only where the condition has a placeholder, because the counts of
        // values and placeholders must agree.
        auto r =
            run("SELECT ID AS \"ID\" FROM SF_Center WHERE " + c.condition + " ORDER BY ID",
                c.condition.find('?') == std::string::npos ? std::vector<Variant>{}
                                                           : std::vector<Variant>{Variant(20)});
        std::string got;
        for (const auto& row : rowsOf(r, {"ID"})) got += (got.empty() ? "" : ",") + row;
        EXPECT_EQ(got, c.ids) << c.condition;
    }
    // The product has 27 significant digits, far more than a double holds: 1234567890123450 from
    // the million, plus 1234.56789012345 from the millionth.
    exec("UPDATE SF_Center SET Labor = 1000000.000001, Price = 1234567890.12345 WHERE ID = 'A'");
    EXPECT_EQ(one("SELECT " + db::times(b(), "Price", "Labor") +
                      " AS \"V\" FROM SF_Center WHERE ID = 'A'",
                  {}, ado::adNumeric)
                  .toDecimal(),
              *Decimal::parse("1234567890124684.56789012345"));
}

// An SQLite account file made before decimals were kept as text: its DECIMAL columns have
// numeric affinity and hold REAL values. It keeps working, with exact arithmetic in the
// statements; what it stores stays REAL (15 significant digits), as before.
TEST(EarlierSqliteFile, KeepsWorkingWithItsRealValues) {
    // The earlier schema is made from the present one, so that tables and columns added later are
    // in it too.
    std::string schema = db::schemaSql(Backend::Sqlite), earlier;
    for (size_t at = 0; at < schema.size();) {
        // The last line may have no newline. In that case substr takes the rest and the loop ends
        // at the schema's size.
        size_t end = schema.find('\n', at);
        std::string line = schema.substr(at, end == std::string::npos ? end : end - at + 1);
        at = end == std::string::npos ? schema.size() : end + 1;
        // Triggers are left out line by line, which relies on each one standing on a single line
        // of the schema.
        if (line.rfind("CREATE TRIGGER", 0) == 0) continue;
        // A type name that contains TEXT gives an SQLite column text affinity; DECIMAL( alone
        // gives it numeric affinity. Each replacement is repeated until the line has no more of
        // the text, since a line may hold several columns.
        for (auto [from, to] : {std::pair<std::string, std::string>{"DECIMAL TEXT(", "DECIMAL("},
                                {" COLLATE DECIMAL", ""}})
            for (size_t p; (p = line.find(from)) != std::string::npos;)
                line.replace(p, from.size(), to);
        earlier += line;
    }
    // If the schema came to write its decimals differently, the rewriting above could miss them;
    // this stops the test in such a case.
    ASSERT_EQ(earlier.find("DECIMAL TEXT"), std::string::npos);
    Environment& e = Environment::get();
    const std::string name = "earlier_file";
    ado::openSqliteSession(e.dir() + "/" + name + ".db", true)->executeScript(earlier);
    // The key gives only the folder, so the file made above has to carry the account's name.
    e.setAccountKey(name, "sqlite:" + e.dir(), "", "");
    auto a = Account::attach(Backend::Sqlite, name);
    // Two users, as in the calls below: clerk has the additional right SF0801 and sets the prices,
    // reader only asks for the report.
    a->addUser("reader", "", {"SF10"});
    a->addUser("clerk", "", {"SF10", "SF0801"});
    a->exec("INSERT INTO SF_Center (ID, Name, PayMode, Price) VALUES ('C1', 'Lathe', 0, 12.5)");
    a->exec(
        "INSERT INTO SF_WkDaily (ID, Date, CenterID, Worker, PayMode, Qty, UseTime, TaxRate) "
        "VALUES (1, '2024-03-01 00:00:00', 'C1', 'A1', 0, 0.1, 2.675, 17), "
        "(2, '2024-03-01 00:00:00', 'C1', 'A1', 0, 0.2, 1, 17)");
    // Makes sure that the file really behaves like an earlier one: 0.1 went in and is held as
    // REAL, not as text.
    EXPECT_EQ(a->scalar("SELECT typeof(Qty) FROM SF_WkDaily WHERE ID = 1").toString(), "real");
    // The rows were inserted without amounts. This call computes and stores them, so it comes
    // before the report and before the amounts are read back.
    auto priced = call("SF_Docket_Svc.SF_DocketE", "SetWkPrice", "clerk",
                       {day(2024, 3, 1), day(2024, 3, 1), str(""), str(""), str(name), str("")});
    ASSERT_TRUE(priced.ok()) << priced.err();
    auto r = call("SF_Docket_Svc.SF_Docket", "WkCenterDateRst", "reader",
                  {day(2024, 3, 1), day(2024, 3, 1), str(""), str(name), str("")});
    ASSERT_TRUE(r.recordset()) << r.err();
    // 2.675 x 12.5 = 33.4375 and 1 x 12.5: wages 33.44 and 12.5
    EXPECT_EQ(rowsOf(r.recordset(), {"TimeQty", "TimeTotal", "TimeAmt"}),
              std::vector<std::string>{"0.3|3.675|45.94"});
    // The tax is 17 percent of the rounded amount: 33.44 gives 5.6848, stored as 5.68, and 12.5
    // gives 2.125, which rounds away from zero to 2.13.
    EXPECT_EQ(rowsOf(a->query("SELECT Amt AS \"A\", TaxAmt AS \"T\" FROM SF_WkDaily ORDER BY ID"),
                     {"A", "T"}),
              (std::vector<std::string>{"33.44|5.68", "12.5|2.13"}));
}

// SQLite's own division by zero yields NULL without complaint, while PostgreSQL stops with an
// error. db::divide has to bring about an error on both, for integers, decimals and a literal
// zero.
TEST_P(DialectTest, DivisionByZeroIsAnError) {
    exec("INSERT INTO SF_Center (ID, PayMode, Priority, Price, Labor) VALUES ('C', 1, 0, 1, 0)");
    for (auto [n, d] :
         {std::pair{"PayMode", "Priority"}, std::pair{"Price", "Labor"}, std::pair{"Price", "0"}}) {
        try {
            one("SELECT " + db::divide(b(), n, d) + " AS \"Q\" FROM SF_Center");
            ADD_FAILURE() << n << "/" << d << ": no error";
        } catch (const com::ComError& err) {
            std::string text = err.description();
            // Put in lower case, so that the check does not depend on how a backend writes its
            // message. tolower takes only values of unsigned char or EOF, hence the inner cast.
            for (char& ch : text)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_NE(text.find("by zero"), std::string::npos) << err.description();
        }
    }
    // the failed statement loses nothing and the next one runs
    EXPECT_EQ(account->scalar("SELECT COUNT(*) AS \"N\" FROM SF_Center").toInt64(), 1);
    // An unknown divisor is not zero: the quotient is NULL and no error is raised.
    EXPECT_TRUE(
        one("SELECT " + db::divide(b(), "Price", "NULL") + " AS \"Q\" FROM SF_Center").isNull());
}

TEST_P(DialectTest, LikeKeepsTheWildcardsOfTheValueAndNothingElse) {
    // The rows get the IDs 1 to 7 in this order, and the expected lists below refer to them.
    const char* names[] = {"50%off", "50 off", "a_b", "axb", "a\\b", "ab", "A\\B"};
    int id = 0;
    for (const char* n : names)
        exec("INSERT INTO MF_Shop (ID, Name) VALUES (?, ?)", {str(std::to_string(++id)), str(n)});
    // % and _ in the value still work as wildcards, so "a_b" also finds axb and a\b, but not ab,
    // which has nothing between the letters. Case plays no part, so A\B is found as well. A quote
    // in the value is bound as a parameter and simply finds nothing.
    struct Case {
        db::Fragment condition;
        std::vector<std::string> ids;
    } cases[] = {
        {db::contains("Name", "0%o"), {"1", "2"}},
        {db::contains("Name", "a_b"), {"3", "4", "5", "7"}},
        {db::contains("Name", "a\\b"), {"5", "7"}},  // a backslash is an ordinary character
        {db::contains("Name", "%"), {"1", "2", "3", "4", "5", "6", "7"}},
        {db::startsWith("Name", "A"), {"3", "4", "5", "6", "7"}},
        {db::startsWith("Name", "50_"), {"1", "2"}},
        {db::contains("Name", "'"), {}},
    };
    for (const auto& c : cases) {
        db::Select s(b());
        s.column("ID", "ID")
            .from("MF_Shop")
            .where(c.condition.text, c.condition.params)
            .orderBy("ID");
        EXPECT_EQ(ids(s), c.ids) << c.condition.params[0].toString();
    }
    // a pattern given in the statement text follows the same rule
    EXPECT_EQ(one("SELECT COUNT(*) AS \"N\" FROM MF_Shop WHERE Name LIKE 'a\\b'").toInt64(), 2);
}

// A worker field is a list divided by slashes. A07 is found at the start, in the middle, at the
// end or alone, and in either case, but not as a part of XA07 or A070.
TEST_P(DialectTest, WorkerListMatchesWholeMembersOnly) {
    const char* workers[] = {"A01/A07/B12", "a07", "XA07/B1", "B12/A07", "A070", "A07/C3", "A0"};
    int id = 0;
    for (const char* w : workers)
        exec("INSERT INTO SF_WkDaily (ID, Worker) VALUES (?, ?)", {Variant(++id), str(w)});
    db::Select s(b());
    s.column("ID", "ID")
        .from("SF_WkDaily")
        .where(db::workerMatch("Worker", "A07").text, db::workerMatch("Worker", "A07").params);
    s.orderBy("ID");
    EXPECT_EQ(ids(s), (std::vector<std::string>{"1", "2", "4", "6"}));
}

TEST_P(DialectTest, ComparesAndOrdersTextWithoutCase) {
    // The keys mix case with characters that lie between the upper and lower case letters in
    // ASCII. The two keys with a capital A get the name "x" and the six others "X", for the
    // grouping at the end.
    for (const char* id : {"b", "A", "a_", "A[", "Z", "_x", "10", "9"})
        exec("INSERT INTO MF_Shop (ID, Name) VALUES (?, ?)",
             {str(id), str(id[0] == 'A' ? "x" : "X")});
    auto all = [&](const std::string& where, std::vector<Variant> params) {
        db::Select s(b());
        s.column("ID", "ID").from("MF_Shop");
        if (!where.empty()) s.where(where, std::move(params));
        s.orderBy("ID");
        return ids(s);
    };
    // The order is that of the lower-case forms: _ comes before a there, so _x stands ahead of A.
    // Folded to upper case it would come after Z. The same rule puts A[ before a_, as [ precedes
    // _.
    EXPECT_EQ(all("", {}), (std::vector<std::string>{"10", "9", "_x", "A", "A[", "a_", "b", "Z"}));
    EXPECT_EQ(all("ID = ?", {str("z")}), (std::vector<std::string>{"Z"}));
    EXPECT_EQ(all("ID = ?", {str("a[")}), (std::vector<std::string>{"A["}));
    // The bounds are without case too: everything that begins with a lies between "a" and "B", and
    // b itself equals the upper bound.
    EXPECT_EQ(all("ID >= ? AND ID <= ?", {str("a"), str("B")}),
              (std::vector<std::string>{"A", "A[", "a_", "b"}));
    EXPECT_EQ(all("ID IN (?, ?)", {str("B"), str("z")}), (std::vector<std::string>{"b", "Z"}));
    EXPECT_EQ(all("ID LIKE ?", {str("A%")}), (std::vector<std::string>{"A", "A[", "a_"}));
    // keys are unique without regard to case
    EXPECT_THROW(exec("INSERT INTO MF_Shop (ID) VALUES (?)", {str("B")}), com::ComError);
    // groups too
    auto g = run("SELECT COUNT(*) AS \"N\" FROM MF_Shop GROUP BY Name ORDER BY COUNT(*)", {},
                 {ado::adInteger});
    // "x" and "X" fall into one group, which therefore counts all eight rows.
    EXPECT_EQ(rowsOf(g, {"N"}), (std::vector<std::string>{"8"}));
}

// What counts is the number of midnights passed, not spans of 24 hours: from 23:59:59 to the next
// midnight is 1 day, and from midnight to 23:59:59 of the same day is 0. An end before the start
// counts negative. 1900 is no leap year and 2000 is one, so the same dates give 1 and 2.
TEST_P(DialectTest, CountsDaysByTheCalendar) {
    struct Case {
        Date from, to;
        int days;
    } cases[] = {
        {day(2024, 1, 31, 23, 59, 59), day(2024, 2, 1), 1},
        {day(2024, 2, 28, 12), day(2024, 3, 1), 2},  // leap day
        {day(2023, 2, 28), day(2023, 3, 1), 1},
        {day(2000, 2, 28), day(2000, 3, 1), 2},
        {day(1900, 2, 28), day(1900, 3, 1), 1},
        {day(2024, 3, 1), day(2024, 2, 28, 18), -2},
        {day(2024, 5, 1), day(2024, 5, 1, 23, 59, 59), 0},
        {day(2023, 12, 31, 23), day(2024, 1, 1, 1), 1},
    };
    int n = 0;
    for (const auto& c : cases)
        exec("INSERT INTO MF_OrdDetail (BillID, SortID, BegDate, EndDate) VALUES ('B', ?, ?, ?)",
             {str(std::to_string(++n)), Variant(c.from), Variant(c.to)});
    db::Select s(b());
    s.column("SortID", "SortID")
        .column("Days", db::dayDiff(b(), "BegDate", "EndDate"), ado::adInteger)
        .column("FromDay", db::dayDiff(b(), "?", "EndDate"), ado::adInteger)
        .from("MF_OrdDetail")
        .orderBy("SortID");
    ado::Statement st = s.statement();
    // The ? was put into a column expression, for which the Select was given no value, so the
    // parameter is set on the finished statement.
    st.params = {Variant(day(2024, 2, 28, 23, 30))};
    auto rs = run(st);
    // The loop below reads one row for each case and must not run past the last one.
    ASSERT_EQ(rs->recordCount(), static_cast<int64_t>(std::size(cases)));
    rs->moveFirst();
    // Rows and cases are walked side by side, so SortID must keep the order of the cases. It is
    // written as text, where "10" would come before "2", so this holds for up to nine cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(Variant(c.from).toString() + " .. " + Variant(c.to).toString());
        ASSERT_EQ(rs->value("Days").kind(), Variant::Kind::I4);
        EXPECT_EQ(rs->value("Days").toInt32(), c.days);
        // The expected number is worked out from the dates alone. The bound start has a time of
        // 23:30, which must not shorten the count.
        Date to = c.to.datePart();
        double fromFeb28 = to.value - day(2024, 2, 28).value;
        EXPECT_EQ(rs->value("FromDay").toInt32(), static_cast<int>(fromFeb28));
        rs->moveNext();
    }
}

// Both bounds are midnights and both are included. Row 4, at midnight of March 31, belongs to the
// period, but row 5, one second later, does not, and neither does row 1 from the last second of
// February.
TEST_P(DialectTest, MidnightDateMeetsThePeriodBounds) {
    Date dates[] = {day(2024, 2, 29, 23, 59, 59), day(2024, 3, 1),
                    day(2024, 3, 15, 12),         day(2024, 3, 31),
                    day(2024, 3, 31, 0, 0, 1),    day(2024, 4, 1)};
    int id = 0;
    for (Date d : dates)
        exec("INSERT INTO SF_WkDaily (ID, Date) VALUES (?, ?)", {Variant(++id), Variant(d)});
    db::Select s(b());
    s.column("ID", "ID").column("Date", "Date").from("SF_WkDaily");
    // the time of day of the arguments plays no part
    auto period = db::period("Date", day(2024, 3, 1, 15, 30), day(2024, 3, 31, 8));
    s.where(period.text, period.params).orderBy("ID");
    auto rs = run(s.statement());
    // A date at midnight is shown without a time, any other one with it.
    EXPECT_EQ(rowsOf(rs, {"ID", "Date"}),
              (std::vector<std::string>{"2|2024-03-01", "3|2024-03-15 12:00:00", "4|2024-03-31"}));
    rs->moveFirst();
    ASSERT_EQ(rs->value("Date").kind(), Variant::Kind::Date);
    EXPECT_EQ(*rs->value("Date").get<Date>(), day(2024, 3, 1));
    // equality with the midnight of the day
    EXPECT_EQ(one("SELECT ID AS \"ID\" FROM SF_WkDaily WHERE Date = ?", {Variant(day(2024, 3, 31))},
                  ado::adInteger)
                  .toInt32(),
              4);
}

TEST_P(DialectTest, NullComesBackAsNullInEveryKind) {
    // Null and Empty are mixed among the bound values; both have to be stored as NULL.
    exec(
        "INSERT INTO SF_WkDaily (ID, CenterID, WkBillID, Qty, Date, Amt, PayMode) "
        "VALUES (1, ?, ?, ?, ?, ?, ?)",
        {Variant::null(), Variant(), Variant::null(), Variant::null(), Variant::null(),
         Variant::null()});
    // Several columns are asked for in more than one kind, and Date and CenterID also in none. A
    // NULL must not turn into 0, false or an empty text on the way to the kind asked for.
    struct Case {
        const char* column;
        int kind;
    } cases[] = {{"CenterID", ado::adVarWChar}, {"CenterID", ado::adEmpty},
                 {"WkBillID", ado::adInteger},  {"WkBillID", ado::adBigInt},
                 {"Qty", ado::adNumeric},       {"Qty", ado::adDouble},
                 {"Amt", ado::adCurrency},      {"Date", ado::adDBTimeStamp},
                 {"PayMode", ado::adBoolean},   {"Date", ado::adEmpty}};
    for (const auto& c : cases) {
        Variant v =
            one(std::string("SELECT ") + c.column + " AS \"V\" FROM SF_WkDaily", {}, c.kind);
        EXPECT_TRUE(v.isNull()) << c.column << " as " << c.kind << ": " << ado::kindName(v.kind());
    }
    // a replacement applies to NULL only, and the empty text is not NULL
    EXPECT_EQ(one("SELECT " + db::ifNull(b(), "Qty", "0") + " AS \"V\" FROM SF_WkDaily", {},
                  ado::adNumeric)
                  .toDecimal(),
              Decimal());
    // The empty text has to be kept as such: ifNull returns it unchanged and not 'none', and its
    // kind tells it from NULL.
    exec("UPDATE SF_WkDaily SET CenterID = ''");
    Variant empty =
        one("SELECT " + db::ifNull(b(), "CenterID", "'none'") + " AS \"V\" FROM SF_WkDaily");
    EXPECT_EQ(empty.kind(), Variant::Kind::Str);
    EXPECT_EQ(empty.toString(), "");
    // Null and Empty both bind as NULL
    for (const Variant& v : {Variant::null(), Variant()})
        EXPECT_EQ(
            one("SELECT COUNT(*) AS \"N\" FROM SF_WkDaily WHERE ? IS NULL", {v}, ado::adInteger)
                .toInt32(),
            1);
}

// First each value is selected straight back, with only the kind asked for to guide the reading;
// after that it goes through a column. 9007199254740993 is 2^53 + 1, the first whole number a
// double cannot hold, so a detour through one would be seen.
TEST_P(DialectTest, EveryKindTravelsBothWays) {
    struct Case {
        Variant value;
        int kind;
    } cases[] = {
        {Variant(int32_t{-7}), ado::adInteger},
        {Variant(int64_t{9007199254740993}), ado::adBigInt},
        {Variant(0.1), ado::adDouble},
        {Variant(dec("12.345678")), ado::adNumeric},
        {Variant(Currency::fromDecimal(dec("3.3334"))), ado::adCurrency},
        {Variant(day(2024, 2, 29, 13, 45, 10)), ado::adDBTimeStamp},
        {Variant(std::string("没有生产报表的读权限！ it's")), ado::adVarWChar},
        {Variant(true), ado::adBoolean},
        {Variant(false), ado::adBoolean},
    };
    for (const auto& c : cases) {
        Variant back = one("SELECT ? AS \"V\"", {c.value}, c.kind);
        // The kind is compared as well as the value, so that an integer returned as a decimal does
        // not pass.
        EXPECT_EQ(back.kind(), c.value.kind()) << c.value.toString();
        EXPECT_TRUE(back == c.value) << c.value.toString() << " came back as " << back.toString();
    }
    // and into columns of their types and back, kinds told by the columns alone
    exec(
        "INSERT INTO SF_WkDaily (ID, CenterID, WkBillID, Qty, Date, Amt, PayMode) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {Variant(1), str("中心 'A'"), Variant(int32_t{42}), Variant(dec("12.345678")),
         Variant(day(2024, 2, 29, 13, 45, 10)), Variant(Currency::fromDecimal(dec("3.33"))),
         Variant(true)});
    auto rs =
        run("SELECT CenterID AS \"CenterID\", WkBillID AS \"WkBillID\", Qty AS \"Qty\", "
            "Date AS \"Date\", Amt AS \"Amt\", PayMode AS \"PayMode\" FROM SF_WkDaily");
    // No kinds were passed to run(), so what is checked from here on is told by the columns alone.
    // PayMode is an integer column, and true comes back from it as 1.
    rs->moveFirst();
    EXPECT_EQ(rs->value("CenterID").toString(), "中心 'A'");
    EXPECT_EQ(rs->value("WkBillID").kind(), Variant::Kind::I4);
    EXPECT_EQ(rs->value("WkBillID").toInt32(), 42);
    EXPECT_EQ(rs->value("Qty").kind(), Variant::Kind::Dec);
    EXPECT_EQ(rs->value("Qty").toString(), "12.345678");
    EXPECT_EQ(rs->value("Amt").toString(), "3.33");
    EXPECT_EQ(*rs->value("Date").get<Date>(), day(2024, 2, 29, 13, 45, 10));
    EXPECT_EQ(rs->value("PayMode").toInt32(), 1);
}

// PostgreSQL folds a name that is not quoted to lower case, so aliases such as CenterID, one with
// a space or one in Chinese keep their form only when quoted. Columns without a kind take their
// type from the table; computed ones are given it.
TEST_P(DialectTest, FieldsComeBackAsAliasedWithTheirTypes) {
    exec("INSERT INTO SF_WkDaily (ID, CenterID, Qty, Date) VALUES (1, 'C', 2, ?)",
         {Variant(day(2024, 1, 1))});
    db::Select s(b());
    s.column("CenterID", "CenterID")
        .column("TimeQty", "Qty")
        .column("WkCount", "COUNT(*) OVER ()", ado::adInteger)
        .column("Mixed Case", "ID")
        .column("日期", "Date")
        .column("lower", "Qty * 2", ado::adNumeric)
        .from("SF_WkDaily");
    auto rs = run(s.statement());
    struct Expect {
        const char* name;
        int type;
    } expected[] = {{"CenterID", ado::adVarWChar}, {"TimeQty", ado::adNumeric},
                    {"WkCount", ado::adInteger},   {"Mixed Case", ado::adInteger},
                    {"日期", ado::adDBTimeStamp},  {"lower", ado::adNumeric}};
    // A different count would make the loop reach for fields that are not there.
    ASSERT_EQ(rs->fieldCount(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(rs->field(i).name, expected[i].name);
        EXPECT_EQ(rs->field(i).type, expected[i].type) << expected[i].name;
    }
}

TEST_P(DialectTest, PlaceholdersAreOnlyThoseOutsideQuotesAndComments) {
    // Of the five question marks only the second is a placeholder. The others stand in literals,
    // one of them after a doubled quote, and in the two forms of comment, so one value is enough.
    auto rs = run("SELECT '?' AS \"Q\", ? AS \"P\", 'it''s ?' AS \"R\" /* ? */ -- ?\n", {str("x")});
    EXPECT_EQ(rowsOf(rs, {"Q", "P", "R"}), (std::vector<std::string>{"?|x|it's ?"}));
    // Two placeholders with one value are refused; the missing one is not taken as NULL.
    EXPECT_THROW(run("SELECT ? AS \"A\", ? AS \"B\"", {str("only one")}), com::ComError);
    // a placeholder whose type nothing around it tells
    exec("INSERT INTO MF_Shop (ID) VALUES ('S1'), ('S2')");
    // The usual form of an optional filter: NULL lets both rows through, "S2" only its own.
    for (Variant v : {Variant::null(), str("S2")})
        EXPECT_EQ(one("SELECT COUNT(*) AS \"N\" FROM MF_Shop WHERE ? IS NULL OR ID = ?", {v, v},
                      ado::adInteger)
                      .toInt32(),
                  v.isNull() ? 2 : 1);
    // only the placeholder without a type of its own takes the kind of its value: the one
    // compared with a text column stays text, whatever is bound to it
    exec("INSERT INTO MF_Shop (ID) VALUES ('12')");
    // All three values are the integer 12. It is not NULL and no Name equals it, but the ID '12'
    // does, because there it is compared as text; so one row is counted.
    EXPECT_EQ(one("SELECT COUNT(*) AS \"N\" FROM MF_Shop WHERE ? IS NULL OR Name = ? OR ID = ?",
                  {Variant(12), Variant(12), Variant(12)}, ado::adInteger)
                  .toInt32(),
              1);
}

// PostgreSQL adds the whole failing row to such messages, which would carry a password hash into
// what the caller sees. The cases are a missing key, a key set to NULL and a duplicate key.
TEST_P(DialectTest, ConstraintFailuresRepeatNoRowValues) {
    // The second case needs this row to update, and the third collides with it: U1 equals u1
    // without regard to case.
    exec("INSERT INTO SM_User (ID, PasswordHash) VALUES ('u1', 'hash-of-a-secret')");
    struct Case {
        const char* sql;
        std::vector<Variant> params;
    } cases[] = {
        {"INSERT INTO SM_User (ID, Name, PasswordHash) VALUES (?, 'n', ?)",
         {Variant::null(), str("hash-of-a-secret")}},
        {"UPDATE SM_User SET ID = NULL WHERE PasswordHash = ?", {str("hash-of-a-secret")}},
        {"INSERT INTO SM_User (ID, PasswordHash) VALUES (?, ?)",
         {str("U1"), str("hash-of-a-secret")}},
    };
    for (const auto& c : cases) {
        try {
            exec(c.sql, c.params);
            ADD_FAILURE() << c.sql << ": no error";
        } catch (const com::ComError& e) {
            // Only the absence of the value is checked, since the wording of the message may
            // differ between the backends.
            EXPECT_EQ(e.description().find("hash-of-a-secret"), std::string::npos)
                << e.description();
        }
    }
}

TEST_P(DialectTest, UpdateTakesJoinedTables) {
    exec("INSERT INTO SF_Center (ID, Price) VALUES ('C1', 1.5), ('C2', 2.25)");
    // Bill 1 writes its centre as c1 and must still join C1. Bill 3 names a centre that does not
    // exist.
    exec("INSERT INTO SF_WkBill (ID, CenterID) VALUES (1, 'c1'), (2, 'C2'), (3, 'C3')");
    // Reports 1 to 3 belong to the bills of the same number and report 4 to bill 1 again, but it
    // is dated March 4, a day after the period.
    for (int i = 1; i <= 4; ++i)
        exec("INSERT INTO SF_WkDaily (ID, WkBillID, Qty, Date) VALUES (?, ?, 2, ?)",
             {Variant(i), Variant(i == 4 ? 1 : i), Variant(day(2024, 3, i))});
    auto period = db::period("SF_WkDaily.Date", day(2024, 3, 1), day(2024, 3, 3));
    db::Update u(b(), "SF_WkDaily");
    // Parameters come with the part of the statement that uses them: the 1.13 with its set(), the
    // dates with their where(). The joined tables stand in from(), and their link to the updated
    // table is the first condition.
    u.set("Price", "SF_Center.Price")
        .set("Amt",
             db::round(b(),
                       db::times(b(), db::times(b(), "SF_WkDaily.Qty", "SF_Center.Price"), "?"), 2),
             {Variant(dec("1.13"))})
        .from("SF_WkBill INNER JOIN SF_Center ON SF_Center.ID = SF_WkBill.CenterID")
        .where("SF_WkBill.ID = SF_WkDaily.WkBillID")
        .where(period.text, period.params);
    ado::Connection c;
    c.open(frame::GetCnnString(db()));
    int64_t n = 0;
    // The second argument receives the number of rows changed.
    c.execute(u.statement(), &n);
    // Report 3 finds no centre and report 4 lies outside the period, so two rows are changed and
    // those two keep their NULLs.
    EXPECT_EQ(n, 2);
    auto rs = account->query(
        "SELECT ID AS \"ID\", Price AS \"Price\", Amt AS \"Amt\" FROM SF_WkDaily ORDER BY ID");
    // 2 x 1.5 x 1.13 = 3.39, and 2 x 2.25 x 1.13 = 5.085, which rounds to 5.09.
    EXPECT_EQ(
        rowsOf(rs, {"ID", "Price", "Amt"}),
        (std::vector<std::string>{"1|1.5|3.39", "2|2.25|5.09", "3|NULL|NULL", "4|NULL|NULL"}));
}

// Runs the DialectTest cases once for each backend. EarlierSqliteFile is a plain TEST and runs
// once, as it concerns SQLite alone.
INSTANTIATE_TEST_SUITE_P(Backends, DialectTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
