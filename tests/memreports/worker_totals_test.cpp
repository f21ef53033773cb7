// Worker totals by department: the sums per worker list credited to every worker of the list,
// piece figures shared among the crew, the department rules, the order of first appearance.

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "db/helpers.h"
#include "db/sql.h"
#include "frame/share_svc.h"
#include "platform/ado/connection.h"
#include "platform/ado/decimal.h"
#include "support/account.h"

namespace sf::test {
namespace {

using ado::Decimal;
constexpr const char* kDocket = "SF_Docket_Svc.SF_Docket";
// Column order of the expected rows. plainFold() also builds its recordset from this list, so a
// name added here needs a type there, where an unlisted name becomes a currency field.
const std::vector<std::string> kFields = {"ID",       "Name",    "TimeQty", "TimeTotal",
                                          "JobQty",   "WkCount", "TimeAmt", "JobAmt",
                                          "AmtTotal", "DeptID",  "DeptName"};

// Amounts are passed as text and parsed to Decimal, so no binary floating point rounds them on the
// way. The parse result is used unchecked: the text must be a valid number.
Variant num(const char* text) {
    return Variant(*Decimal::parse(text));
}

// One daily work report: paid by time (payMode 0) or by piece (1).
struct Report {
    std::optional<std::string> worker;  // nullopt: a Null Worker
    int payMode;
    // These three are plain pointers and own nothing. Literals are fine; text built at run time
    // must live until add() has bound it.
    const char* qty;
    const char* useTime;
    const char* price;
    Date date = day(2024, 5, 10);
};

// SetUp() stores departments and employees, add() the daily reports, and totals() calls the method
// under test. The expected figures follow from the pay mode: a time report yields UseTime times
// Price as TimeAmt, a piece report yields Qty times Price as JobAmt, and the quantity goes to
// TimeQty or JobQty accordingly.
class WorkerTotalsTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        // The IDs are chosen for prefix matching: 0101 and 01A begin with 01, while 101 only
        // contains it.
        for (auto [id, name] : {std::pair{"01", "Assembly"},
                                {"0101", "Assembly-1"},
                                {"01A", "Assembly-A"},
                                {"101", "Paint"}})
            account->exec("INSERT INTO FD_Dept (ID, Name) VALUES (?, ?)", {id, name});
        // N01 has no department and M01 names department 99, which is not in FD_Dept. They are the
        // two ways in which an existing employee can lack a department name.
        struct Emp {
            const char* id;
            const char* name;
            Variant dept;
        } emps[] = {
            {"A01", "Ann", "01"}, {"A07", "Bob", "0101"},          {"B12", "Cy", "01A"},
            {"C03", "Di", "101"}, {"N01", "Nul", Variant::null()}, {"M01", "Mis", "99"},
        };
        for (const auto& e : emps)
            account->exec("INSERT INTO HR_EmpBase (ID, Name, DeptID) VALUES (?, ?, ?)",
                          {e.id, e.name, e.dept});
    }

    // The ID counter is not reset when a test empties the table, so later calls go on with fresh
    // IDs.
    void add(const std::vector<Report>& reports) {
        for (const auto& r : reports)
            account->exec(
                "INSERT INTO SF_WkDaily (ID, Date, Worker, PayMode, Qty, UseTime, Price) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                {Variant(++lastId_), r.date, r.worker ? Variant(*r.worker) : Variant::null(),
                 Variant(r.payMode), num(r.qty), num(r.useTime), num(r.price)});
    }

    // An empty department selects everybody, including codes that belong to no employee. Other
    // text is taken as a prefix of the employee's DeptID.
    CallResult totals(const std::string& dept, Date begin = day(2024, 5, 1),
                      Date end = day(2024, 5, 31)) {
        return call(kDocket, "WkSingleTotalRst", "reader",
                    {begin, end, str(dept), str(db()), str("")});
    }

  private:
    int32_t lastId_ = 0;
};

TEST_P(WorkerTotalsTest, SumsWithSixteenSignificantDigitsKeepTheLast) {
    // The price of 1 makes the amount equal to the time. The time keeps its three decimals, while
    // the amount is rounded to two: the tie .125 goes up to .13, where half to even would give
    // .12.
    add({{"A01", 0, "0", "1234567890123.125", "1"}});
    auto r = totals("");
    ASSERT_TRUE(r.ok()) << r.err();
    EXPECT_EQ(rowsOf(r.recordset(), {"ID", "TimeTotal", "TimeAmt", "AmtTotal"}),
              std::vector<std::string>{"A01|1234567890123.125|1234567890123.13|1234567890123.13"});
}

TEST_P(WorkerTotalsTest, CreditsEveryWorkerOfEachList) {
    // In the first case the time report gives each worker the full 2 x 3 = 6. The piece report is
    // worth 10 x 3 = 30, of which each of the two gets 15, so both reach 21. WkCount is not
    // shared: both workers are credited with 2 reports.
    struct Case {
        const char* what;
        std::vector<Report> reports;
        // The department decides who gets a row, not how a list is divided. For "A01/C03" and
        // department 01, A01 still gets 10 / 2 = 5, as C03 counts in the divisor.
        const char* dept;
        // Rows stand in the order in which a code is first met while the lists are read in sorted
        // order. "A01/" therefore yields A01, then the empty code, and both come before Z99.
        std::vector<std::string> rows;  // ID|Name|TimeQty|TimeTotal|JobQty|WkCount|TimeAmt|
                                        // JobAmt|AmtTotal|DeptID|DeptName
    } cases[] = {
        {"time figures in full, piece figures halved",
         {{"A01/A07", 0, "4", "2", "3"}, {"A01/A07", 1, "10", "1", "3"}},
         "",
         {"A01|Ann|4|2|5|2|6|15|21|01|Assembly", "A07|Bob|4|2|5|2|6|15|21|0101|Assembly-1"}},
        {"10.00 shared by three",
         {{"A01/A07/B12", 1, "1", "0", "10.00"}},
         "",
         {"A01|Ann|0|0|0.3333|1|0|3.3333|3.3333|01|Assembly",
          "A07|Bob|0|0|0.3333|1|0|3.3333|3.3333|0101|Assembly-1",
          "B12|Cy|0|0|0.3333|1|0|3.3333|3.3333|01A|Assembly-A"}},
        {"alone and in a list: one row",
         {{"A01", 0, "1", "1", "2"}, {"A01/A07", 1, "4", "0", "1"}},
         "",
         {"A01|Ann|1|1|2|2|2|2|4|01|Assembly", "A07|Bob|0|0|2|1|0|2|2|0101|Assembly-1"}},
        {"A01/A07 and A07/A01 are two groups crediting both",
         {{"A07/A01", 1, "2", "0", "1"}, {"A01/A07", 1, "2", "0", "1"}},
         "",
         {"A01|Ann|0|0|2|2|0|2|2|01|Assembly", "A07|Bob|0|0|2|2|0|2|2|0101|Assembly-1"}},
        {"a code repeated in one list is credited per occurrence",
         {{"A01/A01", 0, "3", "1", "1"}, {"A01/A01", 1, "4", "0", "1"}},
         "",
         {"A01|Ann|6|2|4|4|2|4|6|01|Assembly"}},
        {"with a department, an outsider's share goes to nobody",
         {{"A01/C03", 1, "10", "0", "1"}},
         "01",
         {"A01|Ann|0|0|5|1|0|5|5|01|Assembly"}},
        {"without a department, no employee and an empty entry get rows",
         {{"Z99", 0, "1", "1", "1"}, {"A01/", 1, "10", "0", "1"}},
         "",
         {"A01|Ann|0|0|5|1|0|5|5|01|Assembly", "||0|0|5|1|0|5|5||", "Z99||1|1|0|1|1|0|1||"}},
        {"without a department, a null DeptID and a missing department show empty text",
         {{"N01", 0, "1", "1", "1"}, {"M01", 0, "2", "1", "1"}},
         "",
         {"M01|Mis|2|1|0|1|1|0|1|99|", "N01|Nul|1|1|0|1|1|0|1||"}},
        {"with a department, the employee's values are copied as they are",
         {{"M01", 0, "2", "1", "1"}},
         "9",
         {"M01|Mis|2|1|0|1|1|0|1|99|NULL"}},
        {"a department ID is a prefix: 01 selects 01, 0101 and 01A, not 101",
         {{"A01", 0, "1", "1", "1"},
          {"A07", 0, "1", "1", "1"},
          {"B12", 0, "1", "1", "1"},
          {"C03", 0, "1", "1", "1"}},
         "01",
         {"A01|Ann|1|1|0|1|1|0|1|01|Assembly", "A07|Bob|1|1|0|1|1|0|1|0101|Assembly-1",
          "B12|Cy|1|1|0|1|1|0|1|01A|Assembly-A"}},
        {"blanks are a department prefix too", {{"A01", 0, "1", "1", "1"}}, " ", {}},
        {"an empty Worker is credited to nobody",
         {{"", 1, "10", "0", "1"}, {"A01", 1, "2", "0", "1"}},
         "",
         {"A01|Ann|0|0|2|1|0|2|2|01|Assembly"}},
        // 0.01 / 8 = 0.00125 is a tie at the fourth place; each stored sum is rounded to
        // even: 0.0012, 0.0024, 0.0036, 0.0048 (halves away from zero would give 0.0052)
        {"each stored share rounds half to even",
         {{"A01/A07/A01/A07/A01/A07/A01/A07", 1, "8", "0", "0.00125"}},
         "",
         {"A01|Ann|0|0|4|4|0|0.0048|0.0048|01|Assembly",
          "A07|Bob|0|0|4|4|0|0.0048|0.0048|0101|Assembly-1"}},
        {"only the reports of the period count, whatever the time of day",
         {{"A01", 0, "1", "1", "1", day(2024, 4, 30, 23, 59, 59)},
          {"A01", 0, "2", "1", "1", day(2024, 5, 1)},
          {"A01", 0, "4", "1", "1", day(2024, 5, 31)},
          {"A01", 0, "8", "1", "1", day(2024, 5, 31, 0, 0, 1)},
          {"A07", 0, "1", "1", "1", day(2024, 6, 1)}},
         "",
         {"A01|Ann|6|2|0|2|2|0|2|01|Assembly"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the reports go; the departments and employees from SetUp() serve all cases.
        account->exec("DELETE FROM SF_WkDaily");
        add(c.reports);
        auto r = totals(c.dept);
        ASSERT_TRUE(r.ok()) << r.err();
        EXPECT_EQ(rowsOf(r.recordset(), kFields), c.rows);
    }
}

TEST_P(WorkerTotalsTest, ReturnsTheElevenFieldsPositionedOnTheFirstRow) {
    // The list that starts with B12 is stored first, so a result in storage order would begin with
    // the wrong worker.
    add({{"B12/A01", 0, "1", "1", "1.005"}, {"A01", 1, "3", "0", "0.5"}});
    // The times of day in the bounds must not matter, nor must they make the call fail.
    auto r = totals("", day(2024, 5, 1, 15, 30), day(2024, 5, 31, 8, 0));
    ASSERT_TRUE(r.ok()) << r.err();
    auto rs = r.recordset();
    EXPECT_EQ(rs->activeConnection(), nullptr);
    struct Expected {
        const char* name;
        int type;
        int32_t size;
    } expected[] = {
        {"ID", ado::adVarWChar, 10},       {"Name", ado::adVarWChar, 10},
        {"TimeQty", ado::adCurrency, 0},   {"TimeTotal", ado::adCurrency, 0},
        {"JobQty", ado::adCurrency, 0},    {"WkCount", ado::adInteger, 0},
        {"TimeAmt", ado::adCurrency, 0},   {"JobAmt", ado::adCurrency, 0},
        {"AmtTotal", ado::adCurrency, 0},  {"DeptID", ado::adVarWChar, 6},
        {"DeptName", ado::adVarWChar, 15},
    };
    ASSERT_EQ(rs->fieldCount(), std::size(expected));
    for (size_t i = 0; i < rs->fieldCount(); ++i) {
        EXPECT_EQ(rs->field(i).name, expected[i].name);
        EXPECT_EQ(rs->field(i).type, expected[i].type) << expected[i].name;
        EXPECT_EQ(rs->field(i).definedSize, expected[i].size) << expected[i].name;
    }
    // "A01" sorts before "B12/A01": A01 is met first, B12 next
    EXPECT_EQ(rs->absolutePosition(), 1);
    // Read before any move, so this checks where the method itself left the cursor.
    EXPECT_EQ(rs->value("ID").toString(), "A01");
    EXPECT_EQ(rs->value("TimeAmt").kind(), Variant::Kind::Cy);
    EXPECT_EQ(rs->value("WkCount").kind(), Variant::Kind::I4);
    for (rs->moveFirst(); !rs->eof(); rs->moveNext())
        EXPECT_EQ(rs->value("AmtTotal").toDecimal(),
                  rs->value("TimeAmt").toDecimal() + rs->value("JobAmt").toDecimal())
            << rs->value("ID").toString();
    // the result is the caller's: it can still be filtered and sorted
    rs->setFilter("DeptID = '01A'");
    // The count covers only the rows that pass the filter, and setting the filter moves to the
    // first of them, so the ID can be read at once.
    ASSERT_EQ(rs->recordCount(), 1);
    EXPECT_EQ(rs->value("ID").toString(), "B12");
}

TEST_P(WorkerTotalsTest, ThreeSharesOfTenAddUpToLessThanTen) {
    // Each share is 10 / 3, stored as 3.3333. Three of them make 9.9999; the missing 0.0001 is not
    // handed to any worker.
    add({{"A07/B12/A01", 1, "1", "0", "10"}});
    auto r = totals("");
    ASSERT_TRUE(r.ok()) << r.err();
    auto rs = r.recordset();
    Decimal sum;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) sum = sum + rs->value("JobAmt").toDecimal();
    EXPECT_EQ(sum.toCanonicalString(), "9.9999");
}

TEST_P(WorkerTotalsTest, EmptyPeriodGivesAnOpenEmptyResult) {
    add({{"A01", 0, "1", "1", "1"}});
    // With the bounds reversed, the stored report of 10 May cannot match, although it lies between
    // the two dates.
    auto r = totals("", day(2024, 5, 31), day(2024, 5, 1));
    ASSERT_TRUE(r.ok()) << r.err();
    auto rs = r.recordset();
    EXPECT_EQ(rs->state(), ado::adStateOpen);
    EXPECT_EQ(rs->fieldCount(), 11u);
    EXPECT_EQ(rs->recordCount(), 0);
}

TEST_P(WorkerTotalsTest, NullWorkerFailsWithNoPartialResult) {
    // the Null list sorts first or last by backend; either way no result leaves the call
    add({{"A01", 0, "1", "1", "1"}, {std::nullopt, 0, "1", "1", "1"}, {"Z99", 0, "1", "1", "1"}});
    auto r = totals("");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.result.toRecordset(), nullptr);
    EXPECT_EQ(r.err().rfind("94-Invalid use of Null", 0), 0u) << r.err();
    EXPECT_TRUE(r.err().ends_with("-SF_Docket_Svc.WkSingleTotalRst")) << r.err();
    EXPECT_EQ(Environment::get().takeEventLog().size(), 1u);
}

TEST_P(WorkerTotalsTest, WithoutTheReadRightNothingIsRead) {
    // There is a report to find, so an empty table cannot be the reason for a missing result.
    add({{"A01", 0, "1", "1", "1"}});
    auto r = call(kDocket, "WkSingleTotalRst", "nobody",
                  {day(2024, 5, 1), day(2024, 5, 31), str(""), str(db()), str("")});
    EXPECT_FALSE(r.ok());
    // The text is compared whole: a refusal carries neither an error number in front nor the
    // method's name behind, unlike the Null failure.
    EXPECT_EQ(r.err(), "没有生产报表的读权限！");
}

// The totals credited the plain way, one step after the other on an in-memory recordset: for
// each entry of each list a Filter on the result's ID, then each figure read from its field,
// the group's part added exactly, the sum stored with the field's rounding (four places, half
// to even). The sums and the employees come from the method's own two statements.
RecordsetPtr plainFold(const std::string& account, Date begin, Date end, const std::string& dept) {
    using ado::Currency;
    ado::Connection c;
    c.open(frame::GetCnnString(account));
    db::Select a(c.backend());
    a.column("Worker", "SF_WkDaily.Worker");
    db::wageSummaryColumns(a);
    // The order by Worker decides the order of the result, because rows are added when a code is
    // first met.
    a.from("SF_WkDaily")
        .where(db::Conditions().add(db::period("SF_WkDaily.Date", begin, end)))
        .groupBy("SF_WkDaily.Worker")
        .orderBy("SF_WkDaily.Worker");
    db::Select b(c.backend());
    b.column("ID", "HR_EmpBase.ID")
        .column("Name", "HR_EmpBase.Name")
        .column("DeptID", "HR_EmpBase.DeptID")
        .column("DeptName", "FD_Dept.Name")
        .from("HR_EmpBase LEFT OUTER JOIN FD_Dept ON HR_EmpBase.DeptID = FD_Dept.ID");
    // With a department the statement returns only its employees. A code not found below may
    // therefore be unknown or belong to another department; both are treated alike.
    if (!dept.empty()) b.where(db::Conditions().add(db::startsWith("HR_EmpBase.DeptID", dept)));
    auto sums = std::make_shared<ado::Recordset>();
    sums->open(a.statement(), c);
    auto emps = std::make_shared<ado::Recordset>();
    emps->open(b.statement(), c);

    auto out = std::make_shared<ado::Recordset>();
    for (const auto& f : kFields)
        out->appendField(f, f == "WkCount" ? ado::adInteger
                            : f == "ID" || f == "Name" || f == "DeptID" || f == "DeptName"
                                ? ado::adVarWChar
                                : ado::adCurrency);
    out->open();
    // Used only without a department. With one, a Null is copied as Null, and the comparison with
    // the method depends on that difference.
    auto blankIfNull = [](const Variant& v) { return v.isNull() ? Variant("") : v; };
    for (sums->moveFirst(); !sums->eof(); sums->moveNext()) {
        // The Worker must not be Null here. The random reports contain empty lists but no Null
        // ones.
        const std::string list = sums->value("Worker").toString();
        std::vector<std::string> entries;
        // Splits at each slash and keeps empty entries: "A01/" gives "A01" and "". An empty list
        // gives no entry at all, because the loop does not start. After the last slash the length
        // passed to substr is larger than what is left, and substr stops at the end of the text.
        for (size_t start = 0; !list.empty();) {
            const size_t slash = list.find('/', start);
            entries.push_back(list.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        // The divisor counts repeated and empty entries as well. It cannot be zero where it is
        // used, since a list without entries does not enter the loop.
        const auto n = static_cast<int64_t>(entries.size());
        for (const std::string& e : entries) {
            // This comparison alone decides whether "a01" and "A01" share a row, so the row shows
            // the spelling that was met first.
            out->setFilter({{"ID", Variant(e)}});
            const bool fresh = out->recordCount() == 0;
            if (fresh) {
                emps->setFilter({{"ID", Variant(e)}});
                const bool employed = emps->recordCount() > 0;
                // Skipped before a row exists. The entry has already been counted in n, so its
                // share is lost rather than spread over the others.
                if (!dept.empty() && !employed) continue;
                out->addNew();
                out->setValue("ID", Variant(e));
                out->setValue("Name", employed ? emps->value("Name") : Variant(""));
                const Variant d = employed ? emps->value("DeptID") : Variant("");
                const Variant dn = employed ? emps->value("DeptName") : Variant("");
                out->setValue("DeptID", dept.empty() ? blankIfNull(d) : d);
                out->setValue("DeptName", dept.empty() ? blankIfNull(dn) : dn);
            } else {
                // Puts the cursor on the row the filter found, since the reads and writes below go
                // to the current record.
                out->moveFirst();
            }
            // field += (whole + share / n), rounded once: ((field + whole) * n + share) / n
            auto add = [&](const char* f, std::vector<const char*> whole, const char* share) {
                // A row just added has no figures yet, so it starts from zero instead of reading
                // its fields.
                const Variant cur = fresh ? Variant(Currency()) : out->value(f);
                // An empty optional stands for Null. Once a field or a summand is Null the sum
                // stays Null, and later groups cannot bring it back.
                std::optional<Decimal> sum =
                    cur.isNull() ? std::nullopt : std::optional<Decimal>(cur.toDecimal());
                for (const char* w : whole) {
                    const Variant& g = sums->value(w);
                    if (g.isNull()) sum.reset();
                    if (sum) sum = *sum + g.toDecimal();
                }
                if (share && sum) {
                    const Variant& g = sums->value(share);
                    const Decimal k = Decimal::fromInt(n);
                    // The old sum is scaled up so that there is one division and one rounding.
                    // With n = 8, a group amount of 0.01 and 0.0012 in the field, this is (0.0096
                    // + 0.01) / 8 = 0.00245, a tie that becomes 0.0024.
                    sum = g.isNull()
                              ? std::nullopt
                              : std::optional<Decimal>(Decimal::divide(*sum * k + g.toDecimal(), k,
                                                                       4, ado::Rounding::HalfEven));
                }
                // Figures without a share skip the division, so for them the cut to four places
                // happens in this conversion.
                out->setValue(f, sum ? Variant(Currency::fromDecimal(*sum)) : Variant::null());
            };
            add("TimeQty", {"TimeQty"}, nullptr);
            add("TimeTotal", {"TimeTotal"}, nullptr);
            add("JobQty", {}, "JobQty");
            // The count is credited in full for each entry, so a code that stands twice in a list
            // gets the group's reports twice.
            const Variant wk = fresh ? Variant(int32_t{0}) : out->value("WkCount");
            out->setValue("WkCount", Variant(wk.toInt32() + sums->value("WkCount").toInt32()));
            add("TimeAmt", {"TimeAmt"}, nullptr);
            add("JobAmt", {}, "JobAmt");
            // The total is accumulated from the group's own figures in one step, not by adding the
            // two amount fields of the row.
            add("AmtTotal", {"TimeAmt"}, "JobAmt");
        }
    }
    // The filter of the last entry is still set; without this the caller would see at most one
    // row.
    out->clearFilter();
    return out;
}

TEST_P(WorkerTotalsTest, AgreesWithThePlainStepByStepFoldOnRandomReports) {
    // lists of codes that differ in letter case, repeat, are empty or name nobody
    const std::vector<std::string> codes{"A01", "a01", "A07", "B12", "C03",
                                         "N01", "M01", "X99", ""};
    // The fixed seed gives the same reports on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(20261224);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    // Builds a number with exactly the given count of decimals. The fraction is padded on the
    // left: for 12, three places and a drawn 7 the text is "12.007", not "12.7".
    auto amount = [&](int whole, int places) {
        std::string t = std::to_string(pick(0, whole));
        if (places > 0) {
            int top = 1;
            for (int k = 0; k < places; ++k) top *= 10;
            std::string frac = std::to_string(pick(0, top - 1));
            t += "." + std::string(static_cast<size_t>(places) - frac.size(), '0') + frac;
        }
        return t;
    };
    std::vector<std::string> texts;  // the Reports point into these
    // The reports keep pointers into these strings, and a short string can hold its characters
    // inside the object, so growing the vector would leave the pointers dangling. 400 reports need
    // 1200 texts, and 1600 are reserved.
    texts.reserve(4 * 400);
    std::vector<Report> reports;
    for (int i = 0; i < 400; ++i) {
        std::string list;
        // Draws one to four codes. An empty code drawn first leaves the list empty, so no slash
        // follows it and a list does not begin with one; further on, empty codes do give empty
        // entries.
        for (int k = pick(1, 4); k > 0; --k)
            list += (list.empty() && k ? "" : "/") + codes[static_cast<size_t>(pick(0, 8))];
        if (pick(0, 40) == 0) list = "";  // a report without workers
        // quantities and times of up to six places: sums beyond the fields' four places too
        texts.push_back(amount(300, pick(0, 6)));
        texts.push_back(amount(12, pick(0, 5)));
        texts.push_back(amount(9, pick(1, 4)));
        // The last three texts are, in this order, quantity, time and price.
        reports.push_back({list, pick(0, 1), texts[texts.size() - 3].c_str(),
                           texts[texts.size() - 2].c_str(), texts.back().c_str(),
                           day(2024, 5, pick(1, 28))});
    }
    add(reports);
    for (const char* dept : {"", "01", "101"}) {
        SCOPED_TRACE(std::string("department ") + dept);
        // The reports are spread over days 1 to 28, so this period cuts some off at both ends.
        auto r = totals(dept, day(2024, 5, 3), day(2024, 5, 25));
        ASSERT_TRUE(r.ok()) << r.err();
        auto expected = plainFold(db(), day(2024, 5, 3), day(2024, 5, 25), dept);
        // Two empty results would also be equal, so this makes sure that there is something to
        // compare.
        EXPECT_GT(expected->recordCount(), 0);
        // Rows are compared as a sequence, so the order of first appearance must agree as well as
        // the figures.
        EXPECT_EQ(rowsOf(r.recordset(), kFields), rowsOf(expected, kFields));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, WorkerTotalsTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
