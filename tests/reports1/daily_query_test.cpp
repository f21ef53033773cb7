// WkDailyQueryRst: the daily work reports of a period with their work bill, order line, item and
// work centre, narrowed by six optional filters.

#include <gtest/gtest.h>

#include "reports1/fixture.h"

namespace sf::test::reports1 {
namespace {

// By default the period is 1 to 3 March and every text filter is empty, which leaves it switched
// off.
struct DailyArgs {
    Date begin = day(2024, 3, 1);
    Date end = day(2024, 3, 3);
    std::string center{}, billId{}, procName{}, artCode{}, worker{}, maker{};
};

class DailyQueryTest : public DbTest {
  protected:
    // The six filters are all text and are told apart only by position, so a swapped pair would
    // still compile and simply filter the wrong column.
    RecordsetPtr query(const DailyArgs& a) {
        return rowsetOf(call(kDocket, "WkDailyQueryRst", "reader",
                             {a.begin, a.end, a.center, a.billId, a.procName, a.artCode, a.worker,
                              a.maker, db(), str("")}));
    }

    // Two work centres, two order lines with their items and work bills, and reports of each
    // kind: in and out of the period, and reports whose centre, bill, line or item is missing.
    void reports() {
        // Reports 1 to 4 are the ones a full query returns. Report 5 lies eight hours past the
        // last midnight and 10 lies a day before the period; 6 names centre C9 and 7 names bill
        // 99, neither of which exists; 8 leads through bill 30 to an order without a line, and 9
        // through bill 40 to a line whose item is missing. A report that names no centre belongs
        // to C1, the default in Daily.
        Rows rows(*account);
        rows.center("C1", "Cutting").center("C2", "Welding");
        rows.article(1, "AX-100", "Bolt").article(2, "BZ-200", "Nut");
        rows.line({.billId = "MO-001", .artId = 1, .qty = 100, .serialNo = "SN1"})
            .line({.billId = "MO-002", .artId = 2, .qty = 50})
            .line({.billId = "MO-003", .artId = 3});  // no item 3
        // The two times of bill 10 add up to the 3.75 expected as PlanTime in the field test.
        rows.bill({.id = 10,
                   .billId = "MO-001",
                   .centerId = "C1",
                   .procId = "P1",
                   .procName = "Cutting",
                   .setupTime = num("1.5"),
                   .worktime = num("2.25")})
            .bill({.id = 20,
                   .billId = "MO-002",
                   .centerId = "C2",
                   .procId = "P2",
                   .procName = "Welding"})
            .bill({.id = 30, .billId = "MO-404", .procId = "P3"})  // no order line
            .bill({.id = 40, .billId = "MO-003", .procId = "P4"});
        // inserted out of order: the result is ordered by day, then by report ID
        rows.daily({.id = 3,
                    .date = day(2024, 3, 3),
                    .centerId = "C2",
                    .wkBillId = 20,
                    .worker = "3/12/5",
                    .makerName = "AB"})
            .daily({.id = 1,
                    .date = day(2024, 3, 2),
                    .wkBillId = 10,
                    .worker = "12",
                    .qty = 4,
                    .useTime = num("2.5"),
                    .makerName = "AB",
                    .memo = "memo",
                    .checker = "chk",
                    .wsQty = num("0.5")})
            .daily({.id = 4,
                    .date = day(2024, 3, 2),
                    .centerId = "C2",
                    .wkBillId = 20,
                    .worker = "7",
                    .makerName = "ab"})
            .daily({.id = 2,
                    .date = day(2024, 3, 1),
                    .wkBillId = 10,
                    .worker = "112",
                    .makerName = "ABC"})
            .daily({.id = 5, .date = day(2024, 3, 3, 8), .wkBillId = 10})
            .daily({.id = 6, .date = day(2024, 3, 2), .centerId = "C9", .wkBillId = 10})
            .daily({.id = 7, .date = day(2024, 3, 2), .wkBillId = 99})
            .daily({.id = 8, .date = day(2024, 3, 2), .wkBillId = 30})
            .daily({.id = 9, .date = day(2024, 3, 2), .wkBillId = 40})
            .daily({.id = 10, .date = day(2024, 2, 29), .wkBillId = 10});
    }
};

// The full result is 2, 1, 4, 3: report 2 is from 1 March, 1 and 4 share 2 March and follow their
// IDs, and 3 is from 3 March. Most filters look for a part of the text and let wildcards work, so
// "_Z" finds BZ-200 through its second letter. Centre and maker compare the whole value, so "%" as
// a maker finds nothing.
TEST_P(DailyQueryTest, PeriodFiltersJoinsAndOrder) {
    reports();
    using Ids = std::vector<std::string>;
    struct Case {
        const char* name;
        DailyArgs args;
        Ids ids;
    } cases[] = {
        {"every filter empty, times of day ignored; missing centre, bill, line or item drops a "
         "report; a time after midnight on the last day falls outside",
         {.begin = day(2024, 3, 1, 9, 30), .end = day(2024, 3, 3, 18)},
         {"2", "1", "4", "3"}},
        {"shorter period", {.end = day(2024, 3, 2)}, {"2", "1", "4"}},
        {"begin after end", {.begin = day(2024, 3, 3), .end = day(2024, 3, 1)}, {}},
        {"centre", {.center = "C2"}, {"4", "3"}},
        {"centre of blanks is a value", {.center = " "}, {}},
        {"order number contains", {.billId = "002"}, {"4", "3"}},
        {"order number of blanks", {.billId = " "}, {}},
        {"operation name contains", {.procName = "elD"}, {"4", "3"}},
        {"item code contains", {.artCode = "X-1"}, {"2", "1"}},
        {"item code with a wildcard", {.artCode = "_Z"}, {"4", "3"}},
        {"worker contains: 12 finds 12, 112 and 3/12/5", {.worker = "12"}, {"2", "1", "3"}},
        {"maker is exact: AB finds ab, not ABC", {.maker = "AB"}, {"1", "4", "3"}},
        {"maker ABC", {.maker = "ABC"}, {"2"}},
        {"maker is no pattern", {.maker = "%"}, {}},
        {"filters together", {.center = "C1", .worker = "12"}, {"2", "1"}},
        {"a statement in a filter", {.billId = "MO-001'; DELETE FROM SF_WkDaily;--"}, {}},
        {"a quoted condition", {.maker = "x' OR '1'='1"}, {}},
        {"a wildcard in a contains filter", {.worker = "%"}, {"2", "1", "4", "3"}},
        {"10,000 characters", {.procName = std::string(10000, 'C')}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(rowsOf(query(c.args), {"ID"}), c.ids) << c.name;
    // All ten reports are still there, so the DELETE carried in one filter was treated as text and
    // not run.
    EXPECT_EQ(account->scalar("SELECT COUNT(*) FROM SF_WkDaily").toInt32(), 10);
}

// The three arguments narrow the result to report 1: worker "12" finds 2, 1 and 3, the end date
// drops 3, and maker "AB" drops 2, whose maker is ABC. One row then shows the source of each
// field.
TEST_P(DailyQueryTest, FieldsInOrderWithTheirSources) {
    reports();
    auto rs = query({.end = day(2024, 3, 2), .worker = "12", .maker = "AB"});
    std::vector<std::string> fields = {"Date",     "BillID",   "SortID",  "ProcID",   "ProcName",
                                       "ID",       "ArtID",    "ArtCode", "ArtName",  "MeasID",
                                       "SerialNo", "Qty",      "WorkQty", "CenterID", "CenterName",
                                       "PlanTime", "UseTime",  "Worker",  "Memo",     "Checker",
                                       "WsQty",    "MakerName"};
    EXPECT_EQ(fieldNames(rs), fields);
    // Qty is the 100 of the order line and WorkQty the 4 of the report. PlanTime is 1.5 + 2.25 =
    // 3.75, so it is multiplied by neither quantity.
    EXPECT_EQ(rowsOf(rs, fields),
              std::vector<std::string>{"2024-03-02|MO-001|1|P1|Cutting|1|1|AX-100|Bolt|PCS|SN1|"
                                       "100|4|C1|Cutting|3.75|2.5|12|memo|chk|0.5|AB"});
    EXPECT_EQ(rs->field(rs->fieldIndex("PlanTime")).type, ado::adNumeric);
}

// Calls the component directly because the strings in DailyArgs cannot be null. In SQL a
// comparison with null is never true, so a null that reached a condition would drop every report;
// the same four as with empty filters must come back instead.
TEST_P(DailyQueryTest, NullTextArgumentsSwitchTheirFiltersOff) {
    reports();
    Variant n = Variant::null();
    auto rs = rowsetOf(call(kDocket, "WkDailyQueryRst", "reader",
                            {day(2024, 3, 1), day(2024, 3, 3), n, n, n, n, n, n, db(), str("")}));
    EXPECT_EQ(rowsOf(rs, {"ID"}), (std::vector<std::string>{"2", "1", "4", "3"}));
}

// No rows are inserted, yet callers can still rely on all 22 fields being there.
TEST_P(DailyQueryTest, EmptyResultKeepsItsFields) {
    auto rs = query({});
    EXPECT_EQ(rs->recordCount(), 0);
    EXPECT_EQ(rs->fieldCount(), 22u);
}

// LIKE ignores the case of ASCII letters in SQLite but respects it in PostgreSQL, so the
// mixed-case filters need a run on each backend to prove that the answers agree.
INSTANTIATE_TEST_SUITE_P(Backends, DailyQueryTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test::reports1
