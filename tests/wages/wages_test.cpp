// Wage pricing of daily work reports from master data, and wage prices set by hand for single
// reports: the figures, which reports each statement reaches, the refusals, and that every call
// that fails leaves the database exactly as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ado/decimal.h"
#include "platform/ado/recordset.h"
#include "support/account.h"

namespace sf::test {
namespace {

// Prices daily work reports through two service methods, SetWkPrice and EditWkPrice, and compares
// what the database then holds with figures worked out by hand. The base fixture seeds centres,
// routings and work bills and gives each new report marker values in its wage columns, so a report
// that a call left alone can be told from a priced one. Tests insert reports, call a method
// through its wrapper and read the outcome back as text. Tests that loop over several calls either
// put the markers back before each one or check against a snapshot that nothing changed.
constexpr const char* kDocketE = "SF_Docket_Svc.SF_DocketE";
constexpr const char* kNoRight = "没有生产日报工资单价的维护权限！";
// The wage columns of a report that no call has priced yet.
constexpr const char* kUnpriced = "9|1|1|1";

// Builds the value from its decimal text, so a price such as 12.49837 reaches the database without
// passing through a binary double. The parse result is dereferenced unchecked, so the text must be
// a valid decimal.
Variant dec(const char* text) {
    return Variant(*ado::Decimal::parse(text));
}

// Expected figures are compared as text without trailing zeros: an amount of 37.50 reads "37.5".
// Null gets a word of its own and so cannot pass for 0.
std::string num(const Variant& v) {
    return v.isNull() ? "NULL" : v.toDecimal().toCanonicalString();
}

// Base of the three suites. Its master data forms one chain from a report to a piece price:
// report, work bill, order line, item, routing, process. A report on bill 1 leads to item 100,
// routing R1 and process P10, hence 0.35.
class WageTest : public DbTest {
  protected:
    void SetUp() override {
        // Must come first, because the inserts below go through the account.
        DbTest::SetUp();
        // T1, T2 pay by time; P1 pays by piece; X2 and XN pay neither way.
        center("T1", 0, "12.5");
        // Three hours at this price give 37.49511, which rounds to 37.50. The tax at 17 % is then
        // 6.375, stored as 6.38, while the unrounded amount would give 6.37. The odd price exists
        // to tell the two apart.
        center("T2", 0, "12.49837");
        // The 99 must never show up in a result: piece work takes its price from the process, so
        // 40 pieces of P10 come to 14, not 3960.
        center("P1", 1, "99");
        center("X2", 2, "9");
        center("XN", Variant::null(), "9");
        // Item 100 follows routing R1; process P10 has another price in routing R2, and P30 is
        // not a process of R1 at all.
        process("R1", "P10", "0.35");
        process("R1", "P20", "0.895");
        // Same process in a routing the item does not follow. A lookup by process alone could pick
        // this 5 instead of 0.35.
        process("R2", "P10", "5");
        account->exec("INSERT INTO FD_ArtPlan (ID, RouteID, Type) VALUES (100, 'R1', 2)");
        account->exec("INSERT INTO MF_OrdDetail (BillID, SortID, ArtID) VALUES ('B1', '1', 100)");
        workBill(1, "P10");
        workBill(2, "P20");
        workBill(3, "P30");
    }

    void center(const char* id, Variant payMode, const char* price) {
        account->exec("INSERT INTO SF_Center (ID, Name, PayMode, Price) VALUES (?, ?, ?, ?)",
                      {id, id, payMode, dec(price)});
    }
    void process(const char* route, const char* proc, const char* price) {
        account->exec("INSERT INTO SF_Process (RouteID, ProcID, Price) VALUES (?, ?, ?)",
                      {route, proc, dec(price)});
    }
    // Each bill belongs to centre P1, yet reports on these bills are also entered for T1 and are
    // then priced by time. The pay mode therefore follows the report's own centre, not that of its
    // bill.
    void workBill(int id, const char* proc) {
        account->exec(
            "INSERT INTO SF_WkBill (ID, BillID, SortID, ProcID, CenterID) VALUES (?, 'B1', '1', "
            "?, 'P1')",
            {id, proc});
    }

    // Quantities are kept as decimal text for dec. The two defaulted members stand last so that a
    // brace list can leave them out; a case that needs another worker must spell out the tax rate
    // too.
    struct Report {
        int id;
        Date date;
        const char* center;
        int wkBill;
        const char* useTime;
        const char* qty;
        const char* taxRate = "17";
        const char* worker = "E01";
    };
    // A report with the wage columns of kUnpriced.
    void report(const Report& r) {
        // The literals 9, 1, 1, 1 appear here, in kUnpriced and in unprice, and priced relies on
        // the 9. Change them together.
        account->exec(
            "INSERT INTO SF_WkDaily (ID, Date, CenterID, WkBillID, UseTime, Qty, TaxRate, Worker, "
            "PayMode, Price, Amt, TaxAmt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 9, 1, 1, 1)",
            {r.id, r.date, r.center, r.wkBill, dec(r.useTime), dec(r.qty), dec(r.taxRate),
             r.worker});
    }
    // Resets the whole table, prices set by hand included, so that a loop can start each call from
    // the same state.
    void unprice() {
        account->exec("UPDATE SF_WkDaily SET PayMode = 9, Price = 1, Amt = 1, TaxAmt = 1");
    }

    // "PayMode|Price|Amt|TaxAmt" of one report.
    std::string wage(int id) {
        auto rs =
            account->query("SELECT PayMode, Price, Amt, TaxAmt FROM SF_WkDaily WHERE ID = ?", {id});
        // Lets a case name an ID that does not exist, such as 999, and still have a text to
        // expect.
        if (rs->recordCount() != 1) return "no report";
        rs->moveFirst();
        std::string out;
        for (size_t i = 0; i < 4; ++i) out += (i ? "|" : "") + num(rs->value(i));
        return out;
    }
    // "ID:PayMode|Price|Amt|TaxAmt" of every report, for comparing before and after.
    std::vector<std::string> wages() {
        std::vector<std::string> out;
        auto rs = account->query("SELECT ID FROM SF_WkDaily ORDER BY ID");
        for (size_t i = 0; i < rs->visibleCount(); ++i) {
            int id = rs->visibleRow(i)[0].toInt32();
            out.push_back(std::to_string(id) + ":" + wage(id));
        }
        return out;
    }
    // Treats a report as priced once its pay mode is no longer the marker 9. IDs come in ascending
    // order, so the expected lists must be sorted as well.
    std::vector<int> priced() {
        std::vector<int> out;
        auto rs = account->query("SELECT ID FROM SF_WkDaily WHERE PayMode <> 9 ORDER BY ID");
        for (size_t i = 0; i < rs->visibleCount(); ++i)
            out.push_back(rs->visibleRow(i)[0].toInt32());
        return out;
    }

    // An empty centre or worker leaves that filter out. The last argument is the caller's error
    // text, which a successful call hands back unchanged; tests pass "kept" to see that.
    CallResult setWkPrice(Date begin, Date end, const std::string& centerId = "",
                          const std::string& worker = "", const std::string& user = "clerk",
                          const std::string& err = "") {
        return call(
            kDocketE, "SetWkPrice", user,
            {Variant(begin), Variant(end), str(centerId), str(worker), str(db()), str(err)});
    }
    // The recordset inside the variant stays shared with the caller, so a test that keeps its own
    // pointer can see how far the call has moved the cursor.
    CallResult editWkPrice(Variant detail, const std::string& user = "clerk",
                           const std::string& err = "") {
        return call(kDocketE, "EditWkPrice", user, {std::move(detail), str(db()), str(err)});
    }

    // Forces every update that would make a report paid by piece to fail.
    void failPieceUpdates() { account->failWkDailyUpdatesWhen("NEW.PayMode = 1"); }

    static bool endsWith(const std::string& s, const std::string& tail) {
        // The size check has to come first: with a tail longer than the text, the unsigned
        // subtraction would wrap around.
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
};

// ---- SetWkPrice ---------------------------------------------------------------------------------

class SetWkPriceTest : public WageTest {};

// One call prices the whole table of cases, so a report reached by the wrong statement shows up
// beside its neighbours. In case 4, 3 pieces at 0.895 make 2.685, stored as 2.69; the tax is 17 %
// of that, 0.4573, stored as 0.46.
TEST_P(SetWkPriceTest, PricesByTheCentresPayMode) {
    struct Case {
        Report report;
        const char* wage;  // PayMode|Price|Amt|TaxAmt afterwards
        const char* why;
    } cases[] = {
        {{1, day(2003, 5, 1), "T1", 1, "3", "40"}, "0|12.5|37.5|6.38", "by time, Qty ignored"},
        {{2, day(2003, 5, 1), "T2", 1, "3", "0"},
         "0|12.49837|37.5|6.38",
         "tax from the rounded amount 37.50, not from 37.49511"},
        {{3, day(2003, 5, 1), "P1", 1, "3", "40"}, "1|0.35|14|2.38", "by piece, UseTime ignored"},
        {{4, day(2003, 5, 1), "P1", 2, "0", "3"}, "1|0.895|2.69|0.46", "2.685 rounds away from 0"},
        {{5, day(2003, 5, 1), "P1", 3, "1", "3"}, kUnpriced, "process not in the item's routing"},
        {{6, day(2003, 5, 1), "X2", 1, "3", "40"}, kUnpriced, "centre pays neither way"},
        {{7, day(2003, 5, 1), "XN", 1, "3", "40"}, kUnpriced, "centre without pay mode"},
        {{8, day(2003, 5, 1), "NOPE", 1, "3", "40"}, kUnpriced, "no such centre"},
        {{9, day(2003, 4, 30), "T1", 1, "3", "40"}, kUnpriced, "before the first day"},
        {{10, day(2003, 5, 31), "T1", 1, "2", "40"}, "0|12.5|25|4.25", "on the last day"},
        {{11, day(2003, 5, 31, 8), "T1", 1, "2", "40"},
         kUnpriced,
         "after midnight of the last day"},
        {{12, day(2003, 6, 1), "P1", 1, "2", "40"}, kUnpriced, "after the last day"},
        {{13, day(2003, 5, 1), "T1", 1, "2", "40", "0"}, "0|12.5|25|0", "no tax"},
    };
    for (const auto& c : cases) report(c.report);
    // an earlier price set by hand plays no part: the centre's pay mode decides
    account->exec(
        "UPDATE SF_WkDaily SET PayMode = 1, Price = 3, Amt = 120, TaxAmt = 20.4 WHERE ID = 1");

    auto r = setWkPrice(day(2003, 5, 1), day(2003, 5, 31), "", "", "clerk", "kept");
    ASSERT_TRUE(r.ok()) << r.err();
    EXPECT_EQ(r.err(), "kept");
    for (const auto& c : cases) EXPECT_EQ(wage(c.report.id), c.wage) << c.why;
}

// The time of day in either bound is dropped. In the first case the begin is later in the day than
// the end, yet report 2 at midnight is priced. Report 3, at 23:59:59 of that last day, is not,
// because the period ends at its midnight. Bounds in reverse order select nothing and are no
// error.
TEST_P(SetWkPriceTest, PeriodIsTheCalendarDaysOfItsBounds) {
    report({1, day(2003, 4, 30), "T1", 1, "1", "1"});
    report({2, day(2003, 5, 1), "T1", 1, "1", "1"});
    report({3, day(2003, 5, 1, 23, 59, 59), "P1", 1, "1", "1"});
    report({4, day(2003, 5, 2), "T1", 1, "1", "1"});
    struct Case {
        Date begin, end;
        std::vector<int> priced;
    } cases[] = {
        {day(2003, 5, 1, 17, 30), day(2003, 5, 1, 8), {2}},
        {day(2003, 4, 30, 23, 59), day(2003, 5, 2), {1, 2, 3, 4}},
        {day(2003, 5, 2), day(2003, 5, 1), {}},
    };
    for (const auto& c : cases) {
        unprice();
        auto r = setWkPrice(c.begin, c.end);
        ASSERT_TRUE(r.ok()) << r.err();
        EXPECT_EQ(priced(), c.priced) << c.begin.toSql() << " - " << c.end.toSql();
    }
}

TEST_P(SetWkPriceTest, WorkerIsAWholeMemberOfTheList) {
    // The first four hold E01 alone, first, last and in the middle of the list. The others contain
    // it only as part of a longer number, or not at all, so a plain substring search would price
    // too many.
    const char* workers[] = {"E01",      "E01/E07", "E03/E01", "E03/E01/E07", "E010",
                             "E101/E07", "E07",     "XE01",    "E01X/E07"};
    int id = 0;
    for (const char* w : workers) {
        ++id;
        // Odd IDs go to the time centre and even ones to the piece centre, so the wanted IDs 1 to
        // 4 test the worker filter in both statements.
        report({id, day(2003, 5, 1), id % 2 ? "T1" : "P1", 1, "1", "1", "17", w});
    }
    auto r = setWkPrice(day(2003, 5, 1), day(2003, 5, 1), "", "E01");
    ASSERT_TRUE(r.ok()) << r.err();
    EXPECT_EQ(priced(), (std::vector<int>{1, 2, 3, 4}));
}

// The lower-case "p1" finds P1, so the centre is matched without regard to case. X2 exists but
// pays neither way, which leaves nothing to price.
TEST_P(SetWkPriceTest, CentreNarrowsBothStatements) {
    report({1, day(2003, 5, 1), "T1", 1, "1", "1"});
    report({2, day(2003, 5, 1), "P1", 1, "1", "1"});
    report({3, day(2003, 5, 1), "T2", 1, "1", "1"});
    struct Case {
        const char* center;
        std::vector<int> priced;
    } cases[] = {{"P1", {2}}, {"T1", {1}}, {"p1", {2}}, {"X2", {}}};
    for (const auto& c : cases) {
        unprice();
        auto r = setWkPrice(day(2003, 5, 1), day(2003, 5, 1), c.center);
        ASSERT_TRUE(r.ok()) << r.err();
        EXPECT_EQ(priced(), c.priced) << c.center;
    }
}

// Report 1 starts out with a hand-set price, so the time statement would visibly turn it into
// 0|12.5|37.5|6.38. Finding the old figures again shows that both statements share one
// transaction.
TEST_P(SetWkPriceTest, FailureOfThePieceStatementUndoesTheTimeStatement) {
    report({1, day(2003, 5, 1), "T1", 1, "3", "40"});
    report({2, day(2003, 5, 1), "P1", 1, "3", "40"});
    account->exec(
        "UPDATE SF_WkDaily SET PayMode = 1, Price = 3, Amt = 9, TaxAmt = 1.53 WHERE ID = 1");
    // Has to follow the update above, which itself sets PayMode to 1 and would otherwise be made
    // to fail.
    failPieceUpdates();
    auto before = wages();
    auto r = setWkPrice(day(2003, 5, 1), day(2003, 5, 1));
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(endsWith(r.err(), "-SF_Docket_Svc.SetWkPrice")) << r.err();
    EXPECT_NE(r.err().find("forced"), std::string::npos) << r.err();
    EXPECT_EQ(wages(), before);
    auto log = Environment::get().takeEventLog();
    ASSERT_EQ(log.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(log[0].rfind("Method: SF_Docket_Svc.SetWkPrice", 0), 0u);
}

// Spliced into the SQL, either text would turn the filter into a condition true for both reports.
// Bound as a value, the centre text matches no centre, and the worker text matches only report 1,
// whose worker is literally that string.
TEST_P(SetWkPriceTest, ValuesStayValues) {
    // a caller's text is bound, never part of the statement
    report({1, day(2003, 5, 1), "T1", 1, "1", "1", "17", "E01' OR '1'='1"});
    report({2, day(2003, 5, 1), "T1", 1, "1", "1", "17", "E02"});
    auto r = setWkPrice(day(2003, 5, 1), day(2003, 5, 1), "T1' OR '1'='1", "");
    ASSERT_TRUE(r.ok()) << r.err();
    EXPECT_EQ(priced(), std::vector<int>{});
    r = setWkPrice(day(2003, 5, 1), day(2003, 5, 1), "", "E01' OR '1'='1");
    ASSERT_TRUE(r.ok()) << r.err();
    EXPECT_EQ(priced(), std::vector<int>{1});
}

// ---- EditWkPrice --------------------------------------------------------------------------------

struct Rec {
    // An Empty variant means the field is never set on the new record, while Null is written
    // explicitly. The failure cases use both.
    Variant id, payMode, price;
};

// The caller's recordset: the three fields the method reads among others it ignores, standing
// on its first record.
RecordsetPtr detail(const std::vector<Rec>& recs) {
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("Date", ado::adDBTimeStamp);
    // Declared as "id" but filled as "ID", which also exercises field lookup without regard to
    // case.
    rs->appendField("id", ado::adInteger);
    rs->appendField("Worker", ado::adVarWChar, 200);
    rs->appendField("PayMode", ado::adInteger);
    rs->appendField("Price", ado::adNumeric);
    rs->open();
    for (const auto& r : recs) {
        rs->addNew();
        rs->setValue("Worker", str("E01"));
        rs->setValue("ID", r.id);
        if (!r.payMode.isEmpty()) rs->setValue("PayMode", r.payMode);
        if (!r.price.isEmpty()) rs->setValue("Price", r.price);
    }
    // Adding records leaves the cursor on the last one, and EditWkPrice expects to start on the
    // first. An empty recordset has no record to move to.
    if (!recs.empty()) rs->moveFirst();
    return rs;
}

// The reports differ in UseTime and Qty, 8 against 100, so that the amount shows which of the two
// was multiplied: a price of 2.5 gives 20 by time and 250 by piece.
class EditWkPriceTest : public WageTest {
  protected:
    void SetUp() override {
        WageTest::SetUp();
        // UseTime 8, Qty 100, TaxRate 17
        for (int id = 1; id <= 6; ++id) report({id, day(2003, 5, 1), "T1", 1, "8", "100"});
        report({7, day(2003, 5, 1), "T1", 1, "3", "3"});
    }
};

// The record's pay mode decides, although each report belongs to a centre paid by time; a Null pay
// mode counts as piece work and is stored as 1. IDs, modes and prices may arrive as integers,
// decimals, doubles or numeric text. For report 7, 3 x 0.125 = 0.375 is stored as 0.38, and the
// tax of 0.0646 as 0.06.
TEST_P(EditWkPriceTest, WritesEachRecordByItsPayMode) {
    struct Case {
        Rec rec;
        const char* wage;
    } cases[] = {
        {{1, 0, dec("2.5")}, "0|2.5|20|3.4"},
        {{2, 1, dec("2.5")}, "1|2.5|250|42.5"},
        {{3, Variant::null(), dec("2.5")}, "1|2.5|250|42.5"},
        {{4, 0, dec("0")}, "0|0|0|0"},
        {{999, 0, dec("7")}, "no report"},  // matches nothing, the walk goes on
        {{5, dec("1"), Variant(2.5)}, "1|2.5|250|42.5"},
        {{6, Variant(int64_t{0}), dec("0.125")}, "0|0.125|1|0.17"},
        {{7, str("0"), str("0.125")}, "0|0.125|0.38|0.06"},  // 0.375 rounds away from zero
    };
    std::vector<Rec> recs;
    for (const auto& c : cases) recs.push_back(c.rec);
    auto rs = detail(recs);
    auto r = editWkPrice(Variant(rs), "clerk", "kept");
    ASSERT_TRUE(r.ok()) << r.err();
    EXPECT_EQ(r.err(), "kept");
    for (const auto& c : cases) EXPECT_EQ(wage(c.rec.id.toInt32()), c.wage) << c.rec.id.toInt32();
    // The walk runs on the caller's own recordset and leaves it past the last record.
    EXPECT_TRUE(rs->eof());
}

TEST_P(EditWkPriceTest, PricesAreStoredExactlyAndOnesTooLargeForTheColumnRefused) {
    auto r = editWkPrice(Variant(detail({{1, 1, dec("123456789012.3456")}})), "clerk", "");
    ASSERT_TRUE(r.ok()) << r.err();
    // The amount has 16 significant digits, about the limit of a double. The tax before rounding
    // is 2098765413209.8752.
    EXPECT_EQ(wage(1), "1|123456789012.3456|12345678901234.56|2098765413209.88");
    auto before = wages();
    // DECIMAL(19,6) holds 13 digits before the point
    auto big = editWkPrice(Variant(detail({{2, 1, dec("12345678901234567890")}})), "clerk", "");
    EXPECT_FALSE(big.ok());
    EXPECT_NE(big.err().find("numeric field overflow"), std::string::npos) << big.err();
    EXPECT_EQ(wages(), before);
}

// With no records the call succeeds even when the fields it would read are missing, so the fields
// are not looked up beforehand.
TEST_P(EditWkPriceTest, EmptyRecordsetRunsNoStatement) {
    auto before = wages();
    auto noFields = std::make_shared<ado::Recordset>();
    noFields->appendField("Memo", ado::adVarWChar, 20);
    noFields->open();
    for (const RecordsetPtr& rs : {detail({}), noFields}) {
        auto r = editWkPrice(Variant(rs), "clerk", "kept");
        EXPECT_TRUE(r.ok()) << r.err();
        EXPECT_EQ(r.err(), "kept");
    }
    EXPECT_EQ(wages(), before);
}

TEST_P(EditWkPriceTest, AgreesWithWagePricingOnTheTax) {
    // Dated a day after the fixture's reports, so that the period below prices this one alone.
    report({8, day(2003, 5, 2), "T1", 1, "3", "40"});
    ASSERT_TRUE(setWkPrice(day(2003, 5, 2), day(2003, 5, 2)).ok());
    ASSERT_EQ(wage(8), "0|12.5|37.5|6.38");
    auto r = editWkPrice(Variant(detail({{8, 0, dec("12.5")}})));
    ASSERT_TRUE(r.ok()) << r.err();
    EXPECT_EQ(wage(8), "0|12.5|37.5|6.38");
}

// The good first record would be stored if each record were committed by itself. A mode of 0.5 is
// refused rather than rounded to 0 or 1. The last case breaks three rules at once and gets the
// price message, so the price is checked before the mode and the ID.
TEST_P(EditWkPriceTest, RefusedRecordUndoesTheRecordsBeforeIt) {
    struct Case {
        Rec second;
        const char* err;
    } cases[] = {
        {{2, 0, dec("-0.01")}, "工资单价不能小于0！"},
        {{2, 2, dec("1")}, "错误的计薪方式！"},
        {{2, -1, dec("1")}, "错误的计薪方式！"},
        {{2, dec("0.5"), dec("1")}, "错误的计薪方式！"},
        {{Variant::null(), 3, dec("-1")}, "工资单价不能小于0！"},  // checked before the ID
    };
    auto before = wages();
    for (const auto& c : cases) {
        auto r = editWkPrice(Variant(detail({{1, 0, dec("2.5")}, c.second, {3, 1, dec("2.5")}})));
        EXPECT_FALSE(r.ok());
        // A refusal returns exactly its fixed text, without the method suffix that run-time
        // failures carry, and writes nothing to the event log.
        EXPECT_EQ(r.err(), c.err);
        EXPECT_EQ(wages(), before) << c.err;
    }
    EXPECT_TRUE(Environment::get().takeEventLog().empty());
}

TEST_P(EditWkPriceTest, RunTimeFailuresStoreNothing) {
    // Its records are all valid; only the cursor position is wrong. The call neither rewinds nor
    // settles for the remaining three records, but fails.
    auto standingOnThird = [] {
        auto rs = detail({{1, 0, dec("1")},
                          {2, 0, dec("1")},
                          {3, 0, dec("1")},
                          {4, 1, dec("1")},
                          {5, 1, dec("1")}});
        rs->moveNext();
        rs->moveNext();
        return rs;
    };
    struct Case {
        Variant detail;
        const char* why;
    } cases[] = {
        {Variant(standingOnThird()), "standing on its third of five records"},
        {Variant(), "no recordset"},
        {Variant::null(), "a Null recordset"},
        {Variant(detail({{1, 0, dec("1")}, {2, 0, Variant::null()}})), "a Null price"},
        {Variant(detail({{1, 0, dec("1")}, {2, 0, Variant()}})), "no price"},
        {Variant(detail({{1, 0, dec("1")}, {Variant::null(), 0, dec("1")}})), "a Null ID"},
        {Variant(detail({{1, 0, dec("1")}, {2, 0, str("abc")}})), "a price that is no number"},
        {Variant(detail({{1, 0, dec("1")}, {2, str("x"), dec("1")}})),
         "a pay mode that is no number"},
    };
    auto before = wages();
    for (const auto& c : cases) {
        auto r = editWkPrice(c.detail);
        EXPECT_FALSE(r.ok()) << c.why;
        EXPECT_TRUE(endsWith(r.err(), "-SF_Docket_Svc.EditWkPrice")) << c.why << ": " << r.err();
        EXPECT_EQ(wages(), before) << c.why;
        // Taking the log in each pass also empties it, so the count of 1 belongs to this case
        // alone.
        auto log = Environment::get().takeEventLog();
        ASSERT_EQ(log.size(), 1u) << c.why;
        EXPECT_EQ(log[0].rfind("Method: SF_Docket_Svc.EditWkPrice", 0), 0u) << c.why;
    }
}

TEST_P(EditWkPriceTest, DatabaseFailureUndoesTheRecordsBefore) {
    failPieceUpdates();
    auto before = wages();
    // The first two records are paid by time and pass the forced failure; only the third, paid by
    // piece, trips it. Both earlier updates must then be undone.
    auto r = editWkPrice(Variant(detail({{1, 0, dec("1")}, {2, 0, dec("1")}, {3, 1, dec("1")}})));
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.err().find("forced"), std::string::npos) << r.err();
    EXPECT_EQ(wages(), before);
}

// ---- rights -------------------------------------------------------------------------------------

class WageRightsTest : public WageTest {};

TEST_P(WageRightsTest, BothMethodsNeedTheWagePriceRight) {
    account->addUser("twreader", "T", {"SF10"});
    report({1, day(2003, 5, 1), "T1", 1, "3", "40"});
    struct Case {
        const char* user;
        bool ok;
        const char* err;
    } cases[] = {
        {"reader", false, kNoRight},
        {"twreader", false, kNoRight},  // the same text in every
                                        // language
        {"nobody", false, kNoRight},
        {"clerk", true, ""},
        {"tw", true, ""},
    };
    for (const auto& c : cases) {
        unprice();
        auto r = setWkPrice(day(2003, 5, 1), day(2003, 5, 1), "", "", c.user);
        EXPECT_EQ(r.ok(), c.ok) << c.user;
        EXPECT_EQ(r.err(), c.err) << c.user;
        EXPECT_EQ(wage(1), c.ok ? "0|12.5|37.5|6.38" : kUnpriced) << c.user;

        // Without this reset the price from SetWkPrice would still stand, and a refused edit could
        // not be told by the markers.
        unprice();
        auto rs = detail({{1, 1, dec("0.5")}});
        r = editWkPrice(Variant(rs), c.user);
        EXPECT_EQ(r.ok(), c.ok) << c.user;
        EXPECT_EQ(r.err(), c.err) << c.user;
        EXPECT_EQ(wage(1), c.ok ? "1|0.5|20|3.4" : kUnpriced) << c.user;
        EXPECT_EQ(rs->eof(), c.ok) << c.user;  // a refused call does not walk the records
    }
}

// A parameterized suite gets its backends only through such a line, and a new fixture class needs
// one of its own even when it derives from WageTest.
INSTANTIATE_TEST_SUITE_P(Backends, SetWkPriceTest, testing::ValuesIn(backends()), backendName);
INSTANTIATE_TEST_SUITE_P(Backends, EditWkPriceTest, testing::ValuesIn(backends()), backendName);
INSTANTIATE_TEST_SUITE_P(Backends, WageRightsTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
