// WkSingleDetailRst and WkSingleDateRst: one worker's daily work reports one by one with the wage
// of each, and summed per report day.

#include <gtest/gtest.h>

#include "reports1/fixture.h"

namespace sf::test::reports1 {
namespace {

using Lines = std::vector<std::string>;

// Report 2, dated midnight on 1 March, is inside although begin says 10:00, and report 8, at 08:00
// on 3 March, is outside although end says 18:00: both bounds are taken as midnight of their day.
// An empty text leaves its filter off.
struct DetailArgs {
    Date begin = day(2024, 3, 1, 10);
    Date end = day(2024, 3, 3, 18);
    std::string center{}, worker{}, artName{};
};

// Same bounds as DetailArgs, but the summary takes no centre and no item name.
struct DateArgs {
    Date begin = day(2024, 3, 1, 10);
    Date end = day(2024, 3, 3, 18);
    std::string worker{};
};

// The summary rows are compared in this order, so "2024-03-01|7|5|2|7|4.02|0.01" reads as the day,
// the quantity and used time of time-paid reports, the quantity of piece-paid ones, the number of
// reports, and the two wages.
const std::vector<std::string> kSummary = {"Date",    "TimeQty", "TimeTotal", "JobQty",
                                           "WkCount", "TimeAmt", "JobAmt"};

class WorkerDetailTest : public DbTest {
  protected:
    RecordsetPtr detail(const DetailArgs& a) {
        return rowsetOf(call(kDocket, "WkSingleDetailRst", "reader",
                             {a.begin, a.end, a.center, a.worker, a.artName, db(), str("")}));
    }
    RecordsetPtr byDate(const DateArgs& a) {
        return rowsetOf(
            call(kDocket, "WkSingleDateRst", "reader", {a.begin, a.end, a.worker, db(), str("")}));
    }

    // Reports of several worker lists against two work bills, with the wage operands null in
    // turn, and reports whose centre, bill, line or item row is missing.
    void reports() {
        Rows rows(*account);
        rows.center("C1", "Lathe").center("C2", "Mill");
        // The blank in "Hex Bolt" is what the filter of a single blank finds; "Nut" has none and
        // drops out.
        rows.article(1, "AX-100", "Hex Bolt").article(2, "BZ-200", "Nut");
        // Item 3 is not written, and neither is a line for the MO-404 of bill 30, so reports 12
        // and 11, which lead there through bills 40 and 30, fall out of the joins.
        rows.line({.billId = "MO-1", .artId = 1, .qty = 100, .serialNo = "SN1"})
            .line({.billId = "MO-2", .artId = 2, .qty = 50})
            .line({.billId = "MO-3", .artId = 3});
        // Set-up time and work time add up to the PlanTime of 1.75. It is the same for a report of
        // 7 pieces and one of 4, so the reported quantity does not enter it.
        rows.bill({.id = 10,
                   .billId = "MO-1",
                   .centerId = "C1",
                   .procId = "P1",
                   .procName = "Turning",
                   .setupTime = num("0.5"),
                   .worktime = num("1.25")})
            .bill({.id = 20, .billId = "MO-2", .centerId = "C2", .procId = "P2"})
            .bill({.id = 30, .billId = "MO-404"})
            .bill({.id = 40, .billId = "MO-3"});
        Variant d1 = day(2024, 3, 1), d2 = day(2024, 3, 2), d3 = day(2024, 3, 3);
        // Inserted out of order; the detail is expected by date and then ID. A1 stands alone,
        // first, last and in the middle of the lists parted by "/", while A10 and XA1 contain its
        // letters and must not match. Reports 4 to 7 carry the nulls, 8 lies past the last
        // midnight, and 9 to 12 each lack a row the joins need.
        rows.daily({.id = 3,
                    .date = d2,
                    .centerId = "C2",
                    .wkBillId = 20,
                    .worker = "A1/B2",
                    .payMode = 1,
                    .qty = 1,
                    .useTime = 1,
                    .price = num("0.005")})
            .daily({.id = 1,
                    .date = d2,
                    .wkBillId = 10,
                    .worker = "A1",
                    .payMode = 0,
                    .qty = 4,
                    .useTime = num("2.5"),
                    .price = num("3.3"),
                    .memo = "m"})
            .daily({.id = 2,
                    .date = d1,
                    .wkBillId = 10,
                    .worker = "B2/A1",
                    .payMode = 1,
                    .qty = 7,
                    .useTime = 1,
                    .price = num("1.005")})
            .daily({.id = 4,
                    .date = d3,
                    .centerId = "C2",
                    .wkBillId = 20,
                    .worker = "B2/A1/C3",
                    .payMode = null(),
                    .qty = 1,
                    .useTime = 1,
                    .price = 1})
            .daily({.id = 5,
                    .date = d3,
                    .wkBillId = 10,
                    .worker = "A10",
                    .payMode = 0,
                    .qty = 1,
                    .useTime = 1,
                    .price = null()})
            .daily({.id = 6,
                    .date = d3,
                    .wkBillId = 10,
                    .worker = "A10/B2",
                    .payMode = 1,
                    .qty = 2,
                    .useTime = null(),
                    .price = 1})
            .daily({.id = 7,
                    .date = d3,
                    .wkBillId = 10,
                    .worker = "B2/XA1",
                    .payMode = 0,
                    .qty = null(),
                    .useTime = 2,
                    .price = num("1.5")})
            .daily({.id = 8, .date = day(2024, 3, 3, 8), .wkBillId = 10, .worker = "A1"})
            .daily({.id = 9, .date = d2, .centerId = "C9", .wkBillId = 10, .worker = "A1"})
            .daily({.id = 10, .date = d2, .wkBillId = 99, .worker = "A1"})
            .daily({.id = 11, .date = d2, .wkBillId = 30, .worker = "A1"})
            .daily({.id = 12, .date = d2, .wkBillId = 40, .worker = "A1"});
    }
};

// An empty filter is off, but a blank is a value that no worker or centre matches. The item name
// is searched anywhere in the text, whatever the letter case, and a typed % stays a wildcard, so
// it finds both items. Quotes are compared as plain text: "A1' OR '1'='1" finds nothing instead of
// every report.
TEST_P(WorkerDetailTest, DetailPeriodFiltersJoinsAndOrder) {
    reports();
    struct Case {
        const char* name;
        DetailArgs args;
        Lines ids;
    } cases[] = {
        {"every filter empty, times of day ignored; a missing centre, bill, line or item drops "
         "a report; a time after midnight on the last day falls outside",
         {},
         {"2", "1", "3", "4", "5", "6", "7"}},
        {"shorter period", {.end = day(2024, 3, 2)}, {"2", "1", "3"}},
        {"begin after end", {.begin = day(2024, 3, 3), .end = day(2024, 3, 1)}, {}},
        {"worker A1: whole members of the list only", {.worker = "A1"}, {"2", "1", "3", "4"}},
        {"worker in other letter case", {.worker = "a1"}, {"2", "1", "3", "4"}},
        {"worker A10", {.worker = "A10"}, {"5", "6"}},
        {"worker of blanks", {.worker = " "}, {}},
        {"worker with a quoted condition", {.worker = "A1' OR '1'='1"}, {}},
        {"centre", {.center = "C2"}, {"3", "4"}},
        {"centre of blanks", {.center = " "}, {}},
        {"item name contains", {.artName = "bolt"}, {"2", "1", "5", "6", "7"}},
        {"item name of one blank finds the name with a blank",
         {.artName = " "},
         {"2", "1", "5", "6", "7"}},
        {"item name with a wildcard", {.artName = "%"}, {"2", "1", "3", "4", "5", "6", "7"}},
        {"item name with a quote and a comment", {.artName = "Nut'--"}, {}},
        {"item name of 10,000 characters", {.artName = std::string(10000, 'N')}, {}},
        {"filters together", {.center = "C1", .worker = "A1", .artName = "Bolt"}, {"2", "1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(rowsOf(detail(c.args), {"ID"}), c.ids) << c.name;
}

// Pay mode 0 pays used time and 1 pays pieces, each times the price, but both operands count.
// Report 6 is paid by piece, 2 x 1, yet its null time makes the wage null; report 7 is paid by
// time, 2 x 1.5, yet its null quantity does the same.
TEST_P(WorkerDetailTest, DetailWagePerReport) {
    reports();
    // time: 2.5 x 3.3; piece: 7 x 1.005 = 7.035 and 1 x 0.005, rounded half away from zero per
    // report; a null pay mode, price or operand gives a null wage even when multiplied by 0
    EXPECT_EQ(rowsOf(detail({}), {"ID", "Amt"}),
              (Lines{"2|7.04", "1|8.25", "3|0.01", "4|NULL", "5|NULL", "6|NULL", "7|NULL"}));
}

TEST_P(WorkerDetailTest, DetailFieldsInOrderWithTheirSources) {
    reports();
    // These filters leave reports 2 and 1: the centre drops 3, and the period drops 4 to 7.
    auto rs = detail({.end = day(2024, 3, 2), .center = "C1", .worker = "A1"});
    Lines fields = {"Date",       "BillID",  "SortID",  "ProcID",   "ProcName", "ID",
                    "ArtID",      "ArtCode", "ArtName", "MeasID",   "SerialNo", "CenterID",
                    "CenterName", "Qty",     "WorkQty", "PlanTime", "UseTime",  "Worker",
                    "PayMode",    "Price",   "Memo",    "Amt"};
    EXPECT_EQ(fieldNames(rs), fields);
    // Qty comes from the order line (100) and WorkQty from the report (7 and 4). Report 2 was
    // written without a memo and shows null, not an empty text.
    EXPECT_EQ(rowsOf(rs, fields),
              (Lines{"2024-03-01|MO-1|1|P1|Turning|2|1|AX-100|Hex Bolt|PCS|SN1|C1|Lathe|100|7|"
                     "1.75|1|B2/A1|1|1.005|NULL|7.04",
                     "2024-03-02|MO-1|1|P1|Turning|1|1|AX-100|Hex Bolt|PCS|SN1|C1|Lathe|100|4|"
                     "1.75|2.5|A1|0|3.3|m|8.25"}));
    // The rows above are compared as text, which need not tell an exact decimal from a floating
    // number, so the type of the computed columns is checked too.
    for (const char* computed : {"PlanTime", "Amt"})
        EXPECT_EQ(rs->field(rs->fieldIndex(computed)).type, ado::adNumeric) << computed;
}

// The summary parts from the detail in two ways: it rounds after summing, and a null quantity does
// not spoil a time wage. Report 6 still adds 1 x 2 here, where the detail would give null. The
// reports of 1 March all name A1; those of 2 March name A10, XA1 and Z9, so A1 gets no row for
// that day.
TEST_P(WorkerDetailTest, SummaryPerDay) {
    Rows rows(*account);
    Variant d1 = day(2024, 3, 1), d2 = day(2024, 3, 2);
    // no work bill, centre or item rows at all: the summary reads the reports alone
    rows.daily({.id = 1,
                .date = d1,
                .worker = "A1",
                .payMode = 0,
                .qty = 4,
                .useTime = 2,
                .price = num("1.005")})
        .daily(
            {.id = 2, .date = d1, .worker = "B2/A1", .payMode = 1, .qty = 1, .price = num("0.005")})
        .daily(
            {.id = 3, .date = d1, .worker = "A1/B2", .payMode = 1, .qty = 1, .price = num("0.005")})
        .daily({.id = 4,
                .date = d1,
                .worker = "A1",
                .payMode = null(),
                .qty = 5,
                .useTime = 5,
                .price = 1})
        .daily({.id = 5,
                .date = d1,
                .worker = "A1",
                .payMode = 0,
                .qty = 3,
                .useTime = 1,
                .price = null()})
        .daily({.id = 6,
                .date = d1,
                .worker = "A1",
                .payMode = 0,
                .qty = null(),
                .useTime = 1,
                .price = 2})
        .daily({.id = 7,
                .date = d1,
                .worker = "A1",
                .payMode = 0,
                .qty = 0,
                .useTime = 1,
                .price = num("0.005")})
        .daily({.id = 8,
                .date = d2,
                .worker = "A10",
                .payMode = 1,
                .qty = 2,
                .useTime = 1,
                .price = 1})
        .daily({.id = 9,
                .date = d2,
                .worker = "B2/XA1",
                .payMode = 0,
                .qty = 1,
                .useTime = 3,
                .price = 1})
        .daily({.id = 10,
                .date = d2,
                .worker = "Z9",
                .payMode = null(),
                .qty = 1,
                .useTime = 1,
                .price = 1})
        .daily({.id = 11,
                .date = day(2024, 3, 3, 8),
                .worker = "A1",
                .payMode = 0,
                .qty = 1,
                .useTime = 1,
                .price = 1});
    // A1 on 1 March: time 4 + 3 (+ a null), 2 + 1 + 1 + 1; pieces 1 + 1; seven reports;
    // time wage 2.01 + 2 + 0.005 = 4.015 -> 4.02; piece wage 0.005 + 0.005 = 0.01 summed first
    // (0.02 when each report is rounded)
    const std::string a1 = "2024-03-01|7|5|2|7|4.02|0.01";
    // A piece report adds 0 to the time columns, so A10 shows zeros there, while the missing pay
    // mode of Z9 turns each sum into null and leaves only the count. With every worker, 2 March
    // counts 3 reports, but its sums come from reports 8 and 9 alone.
    struct Case {
        const char* name;
        DateArgs args;
        Lines rows;
    } cases[] = {
        {"one worker: days without reports give no row; a time after midnight on the last day "
         "falls outside",
         {.worker = "A1"},
         {a1}},
        {"every worker", {}, {a1, "2024-03-02|1|3|2|3|3|2"}},
        {"worker A10: whole members only", {.worker = "A10"}, {"2024-03-02|0|0|2|1|0|2"}},
        {"a report with nulls only counts",
         {.worker = "Z9"},
         {"2024-03-02|NULL|NULL|NULL|1|NULL|NULL"}},
        {"worker of blanks", {.worker = " "}, {}},
        {"worker with a statement", {.worker = "A1;DELETE FROM SF_WkDaily--"}, {}},
        {"begin after end", {.begin = day(2024, 3, 2), .end = day(2024, 3, 1)}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(rowsOf(byDate(c.args), kSummary), c.rows) << c.name;
}

TEST_P(WorkerDetailTest, SummaryFieldsAndKinds) {
    // One piece report worth 2 x 3 = 6. Its used time of 1 does not show in TimeTotal, which takes
    // time-paid reports only.
    Rows(*account).daily(
        {.id = 1, .worker = "A1", .payMode = 1, .qty = 2, .useTime = 1, .price = 3});
    auto rs = byDate({});
    EXPECT_EQ(fieldNames(rs), kSummary);
    EXPECT_EQ(rowsOf(rs, kSummary), Lines{"2024-03-01|0|0|2|1|0|6"});
    // Starts at 1 to pass over Date. WkCount is a count and so an integer; the sums and wages must
    // stay exact decimals.
    for (size_t i = 1; i < kSummary.size(); ++i)
        EXPECT_EQ(rs->field(i).type, kSummary[i] == "WkCount" ? ado::adInteger : ado::adNumeric)
            << kSummary[i];
}

INSTANTIATE_TEST_SUITE_P(Backends, WorkerDetailTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test::reports1
