// WorkCardRst: the open work bills of checked production orders whose chosen date falls in a
// period, with order, item, workshop and work-centre data, per centre by begin date and priority.

#include <gtest/gtest.h>

#include "reports1/fixture.h"

namespace sf::test::reports1 {
namespace {

// The times of day are part of the test. P03 begins at midnight on 1 March, before the 10:00 of
// begin, and is still listed; P19 begins at 08:00 on 3 March, before the 20:00 of end, and is not.
// So both bounds count as midnight of their day. An empty text leaves its filter off.
struct CardArgs {
    int32_t option = 0;
    Date begin = day(2024, 3, 1, 10);
    Date end = day(2024, 3, 3, 20);
    std::string shop{}, center{}, billId{};
};

class WorkCardTest : public DbTest {
  protected:
    RecordsetPtr query(const CardArgs& a) {
        return rowsetOf(
            call(kDocket, "WorkCardRst", "reader",
                 {a.option, a.begin, a.end, a.shop, a.center, a.billId, db(), str("")}));
    }

    // Work bills labelled by ProcID. P01..P06, P17, P18 and P19 can be listed; P07..P16 never
    // are, each for one reason.
    void bills() {
        Rows rows(*account);
        rows.shop("S1", "Shop One").shop("S2", "Shop Two");
        rows.center("C1", "Lathe", "S1").center("C2", "Mill", "S2");
        rows.article(1, "AX-100", "Bolt");
        // The shop of an order is set against that of the centre: P03 runs at C1 in S1 for order
        // AB in S2, so a filter or a column that took the wrong one of the two would show.
        rows.order("AB", "S2").order("AB-01", "S1").order("XAB", "S1");
        rows.order("NOCHK", "S1", null()).order("CLOSED", "S1").order("NULLFLAG", "S1");
        rows.order("NOSHOP", "S9").order("NOART", "S1");
        rows.line({.billId = "AB",
                   .qty = 100,
                   .begDate = day(2024, 3, 1),
                   .endDate = day(2024, 3, 10),
                   .serialNo = "SN",
                   .memo = "dm",
                   .inQty = 3,
                   .mateDesc = "steel",
                   .procDesc = "turn"})
            .line({.billId = "AB",
                   .sortId = "2",
                   .begDate = day(2024, 3, 5),
                   .endDate = day(2024, 3, 20)})
            .line({.billId = "AB-01", .begDate = day(2024, 2, 20), .endDate = day(2024, 3, 2)})
            .line({.billId = "XAB"})
            .line({.billId = "NOCHK"})
            .line({.billId = "CLOSED", .endFlag = 1})
            .line({.billId = "NULLFLAG", .endFlag = null()})
            .line({.billId = "NOSHOP"})
            .line({.billId = "NOART", .artId = 9})
            .line({.billId = "NOORDER"});
        // The end flag defaults to 0, the open state. P08 passes 1 and P09 null, and both stay out
        // of the list, so null does not count as open.
        auto bill = [&](int id, const char* proc, const char* billId, const char* sortId,
                        const char* center, Variant begin, Variant priority, Variant endFlag = 0) {
            rows.bill({.id = id,
                       .billId = billId,
                       .sortId = sortId,
                       .centerId = center,
                       .procId = proc,
                       .beginDate = begin,
                       .priority = priority,
                       .endFlag = endFlag});
        };
        Variant d1 = day(2024, 3, 1), d2 = day(2024, 3, 2), d3 = day(2024, 3, 3);
        // inserted out of order: the list is ordered by centre, begin date, priority
        bill(1, "P01", "AB", "1", "C1", d2, 2);
        bill(2, "P02", "AB", "1", "C1", d2, 1);
        // The bill for the field test. Its 7 comes back as FinishQty, while Qty is the 100 of the
        // order line; its own end, 4 March, is EndDate, and the line's end, 10 March, is OrdDate.
        rows.bill({.id = 3,
                   .billId = "AB",
                   .centerId = "C1",
                   .procId = "P03",
                   .procName = "Turning",
                   .beginDate = d1,
                   .priority = 5,
                   .qty = 7,
                   .endDate = day(2024, 3, 4),
                   .setupTime = num("0.5"),
                   .worktime = num("1.25"),
                   .memo = "m",
                   .arriveTime = 2,
                   .prevCenter = "C0",
                   .nextCenter = "C2"});
        bill(4, "P04", "AB", "2", "C2", d3, 1);
        bill(5, "P05", "AB-01", "1", "C1", d2, 3);
        bill(6, "P06", "XAB", "1", "C2", d2, 1);
        bill(7, "P07", "NOCHK", "1", "C1", d2, 1);
        bill(8, "P08", "AB", "1", "C1", d2, 1, 1);
        bill(9, "P09", "AB", "1", "C1", d2, 1, null());
        // Here the flag sits on the order line: the bill itself is open, yet a line flagged 1
        // (P10) or null (P11) drops it.
        bill(10, "P10", "CLOSED", "1", "C1", d2, 1);
        bill(11, "P11", "NULLFLAG", "1", "C1", d2, 1);
        bill(12, "P12", "AB", "1", "C9", d2, 1);
        bill(13, "P13", "NOLINE", "1", "C1", d2, 1);
        bill(14, "P14", "NOORDER", "1", "C1", d2, 1);
        bill(15, "P15", "NOSHOP", "1", "C1", d2, 1);
        bill(16, "P16", "NOART", "1", "C1", d2, 1);
        // With no begin date of its own, P17 can appear only where the line's date decides, as
        // under option 1; there its null sorts ahead of P03.
        bill(17, "P17", "AB", "1", "C1", null(), null());
        bill(18, "P18", "AB", "1", "C1", d2, null());
        // Option 1 lists this bill by its line's date, 1 March, but still sorts it by its own
        // begin date, after P06.
        bill(19, "P19", "AB", "1", "C2", day(2024, 3, 3, 8), 1);
    }
};

// An empty text switches a filter off, but blanks are matched as they stand and find nothing. The
// order number is matched from its start, and a % in it keeps its wildcard meaning, so "%AB"
// reaches XAB as well.
TEST_P(WorkCardTest, DateOptionsFiltersJoinsAndOrder) {
    bills();
    using Procs = std::vector<std::string>;
    // C1 comes first: P03 of 1 March, then the bills of 2 March by priority null, 1, 2, 3. C2
    // follows with P06 and P04.
    const Procs all = {"P03", "P18", "P02", "P01", "P05", "P06", "P04"};
    struct Case {
        const char* name;
        CardArgs args;
        Procs procs;
    } cases[] = {
        {"work bill's begin date, times of day ignored, a time after midnight on the last day "
         "outside; null priority first",
         {},
         all},
        {"option 3 is the work bill's begin date", {.option = 3}, all},
        {"option -1 is the work bill's begin date", {.option = -1}, all},
        {"option 1: the order line's begin date; a null begin date first",
         {.option = 1},
         {"P17", "P03", "P18", "P02", "P01", "P06", "P19"}},
        {"option 2: the order line's end date", {.option = 2}, {"P05"}},
        {"begin after end", {.begin = day(2024, 3, 3), .end = day(2024, 3, 1)}, {}},
        {"workshop of the centre, not of the order",
         {.shop = "S1"},
         {"P03", "P18", "P02", "P01", "P05"}},
        {"the other workshop", {.shop = "S2"}, {"P06", "P04"}},
        {"workshop of blanks", {.shop = " "}, {}},
        {"work centre", {.center = "C2"}, {"P06", "P04"}},
        {"work centre of blanks", {.center = "  "}, {}},
        {"order number prefix AB: AB and AB-01, not XAB",
         {.billId = "AB"},
         {"P03", "P18", "P02", "P01", "P05", "P04"}},
        {"order number prefix in other letter case", {.billId = "ab-"}, {"P05"}},
        {"a prefix is no contains", {.billId = "B"}, {}},
        {"a wildcard in the prefix", {.billId = "%AB"}, all},
        {"a statement in the prefix", {.billId = "AB'; DELETE FROM SF_WkBill;--"}, {}},
        {"10,000 characters", {.billId = std::string(10000, 'A')}, {}},
        {"filters together", {.shop = "S2", .center = "C2", .billId = "X"}, {"P06"}},
    };
    for (const auto& c : cases) EXPECT_EQ(rowsOf(query(c.args), {"ProcID"}), c.procs) << c.name;
    // P01 to P19 are all still there, so the statement given as an order number was matched as
    // text and not run.
    EXPECT_EQ(account->scalar("SELECT COUNT(*) FROM SF_WkBill").toInt32(), 19);
}

TEST_P(WorkCardTest, FieldsInOrderWithTheirSources) {
    bills();
    // Cut to 1 March, the period holds P03 alone, so one whole row can be compared.
    auto rs = query({.end = day(2024, 3, 1)});
    std::vector<std::string> fields = {
        "ShopID",   "ShopName",   "CenterID",   "CenterName", "ArtID",      "ArtCode",
        "ArtName",  "MeasID",     "BillID",     "SortID",     "ProcID",     "ProcName",
        "Qty",      "FinishQty",  "BeginDate",  "EndDate",    "OrdDate",    "SetupTime",
        "Worktime", "Memo",       "ArriveTime", "PrevCenter", "NextCenter", "Priority",
        "SerialNo", "DetailMemo", "InQty",      "MateDesc",   "ProcDesc"};
    EXPECT_EQ(fieldNames(rs), fields);
    // the centre is in workshop S1, the order in S2: the row shows the order's workshop
    EXPECT_EQ(rowsOf(rs, fields),
              std::vector<std::string>{"S2|Shop Two|C1|Lathe|1|AX-100|Bolt|PCS|AB|1|P03|Turning|"
                                       "100|7|2024-03-01|2024-03-04|2024-03-10|0.5|1.25|m|2|C0|"
                                       "C2|5|SN|dm|3|steel|turn"});
}

// bills() is not called, so the test writes no work bill; the caller must still get a recordset
// with the 29 columns of the field test.
TEST_P(WorkCardTest, EmptyResultKeepsItsFields) {
    auto rs = query({});
    EXPECT_EQ(rs->recordCount(), 0);
    EXPECT_EQ(rs->fieldCount(), 29u);
}

INSTANTIATE_TEST_SUITE_P(Backends, WorkCardTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test::reports1
