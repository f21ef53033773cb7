// The quantity difference: reported totals of a period per order line and process against the
// ordered quantity.

#include "fixture.h"

namespace sf::test {
namespace {

class QtyDiffTest : public ShopFloorTest {
  protected:
    // Builds one order line per situation, so that a wrong rule shows up as one extra, missing or
    // changed row. The work bills link a report to its order line and process: the report names
    // the bill number, the bill names line, centre and process.
    void SetUp() override {
        ShopFloorTest::SetUp();
        center("C1", "Cutting");
        center("C2", "Welding");
        article(1, "A100", "Bolt", "pcs");
        article(2, "A200", "Nut", "kg");
        // The one line with a serial number; Fields expects S1 here and an empty text, not NULL,
        // for B2.
        orderLine("B1", "1", 1, "100", "S1");
        orderLine("B1", "2", 1, "100");
        orderLine("B2", "1", 2, "100");
        orderLine("B3", "1", 2, "");  // no ordered quantity
        orderLine("B4", "1", 1, "50");
        // Item 9 is never created. Its 500 reported against 1 ordered would be a large excess, yet
        // no expected list holds the line.
        orderLine("B5", "1", 9, "1");  // item row missing
        wkBill(21, "B1", "1", "C1", "P10", "Cut");
        wkBill(22, "B1", "1", "C1", "P20", "Weld");
        wkBill(23, "B1", "2", "C1", "P10", "Cut");
        wkBill(24, "B2", "1", "C1", "P10", "Cut");
        wkBill(25, "B3", "1", "C1", "P10", "Cut");
        wkBill(26, "B4", "1", "C1", "P10", "Cut");
        wkBill(27, "B4", "1", "C2", "P10", "Cut");  // the same process at another centre
        wkBill(28, "B5", "1", "C1", "P10", "Cut");

        // over: 60 + 50 against 100
        report({1, day(2003, 5, 2), "C1", 21, "E01", "60"});
        // Total 110 in two reports, so the row reads difference 10 and count 2.
        report({2, day(2003, 5, 3), "C1", 21, "E01", "50"});
        // under: 60 + 30 on the second process of the same line
        report({3, day(2003, 5, 2), "C1", 22, "E01", "60"});
        // 90 - 100 = -10: listed when every difference is asked for, left out when just the excess
        // is.
        report({4, day(2003, 5, 3), "C1", 22, "E01", "30"});
        // exactly the ordered quantity in the period, more with a report before it
        report({5, day(2003, 5, 2), "C1", 23, "E01", "70"});
        // Dated on the last day of the period: were that day cut off, the total would be 70 and
        // the line would appear with -30.
        report({6, day(2003, 5, 31), "C1", 23, "E01", "30"});
        // Counted into May it would make 140 and list the line; alone in April it gives 40 - 100 =
        // -60.
        report({7, day(2003, 4, 20), "C1", 23, "E01", "40"});
        // a report without a quantity counts but adds nothing
        report({8, day(2003, 5, 2), "C1", 24, "E01", "120"});
        // The total of B2 stays 120 while its count becomes 2.
        report({9, day(2003, 5, 2), "C1", 24, "E01", ""});
        // a line without an ordered quantity is never compared
        report({10, day(2003, 5, 2), "C1", 25, "E01", "10"});
        // one line and process reported at two centres
        report({11, day(2003, 5, 2), "C1", 26, "E01", "30"});
        // 30 + 40 = 70 exceeds the 50 ordered, but neither centre does so alone: the centre filter
        // acts before the sum, giving -20 at C1 and -10 at C2.
        report({12, day(2003, 5, 2), "C2", 27, "E01", "40"});
        // no item row
        report({13, day(2003, 5, 2), "C1", 28, "E01", "500"});
    }

    // A failed call is recorded but does not stop the test, so callers assert the returned
    // recordset before using it.
    RecordsetPtr diff(Date begin, Date end, const std::string& centerId, Variant more) {
        auto r = call(kDocket, "CenterQtyDiffRst", "reader",
                      {Variant(begin), Variant(end), str(centerId), more, str(db()), str("")});
        EXPECT_TRUE(r.ok()) << r.err();
        return r.recordset();
    }
};

TEST_P(QtyDiffTest, TotalsAboveOrDifferentFromTheOrder) {
    // The end carries a time of day, which must not change which reports of that day are counted.
    const Date may1 = day(2003, 5, 1), may31 = day(2003, 5, 31, 17, 30);
    // The columns are bill, line, process, ordered, reported, difference and number of reports,
    // the difference being reported minus ordered: 110 - 100 = 10.
    const std::string over1 = "B1|1|P10|100|110|10|2", under1 = "B1|1|P20|100|90|-10|2",
                      over2 = "B2|1|P10|100|120|20|2", bothCentres = "B4|1|P10|50|70|20|2";
    struct Case {
        const char* name;
        Date begin, end;
        std::string center;
        // A Variant rather than a bool, because the kind of value matters: true and the integer -1
        // restrict the list to excesses, while false and the integer 1 list shortfalls too.
        Variant more;
        std::vector<std::string> rows;
    } cases[] = {
        {"more: COM true", may1, may31, "", Variant(true), {over1, over2, bothCentres}},
        {"more: -1", may1, may31, "", Variant(int32_t{-1}), {over1, over2, bothCentres}},
        {"every difference", may1, may31, "", Variant(false), {over1, under1, over2, bothCentres}},
        {"1 is not the COM true value",
         may1,
         may31,
         "",
         Variant(int32_t{1}),
         {over1, under1, over2, bothCentres}},
        {"one centre, more", may1, may31, "C1", Variant(true), {over1, over2}},
        {"one centre, every difference",
         may1,
         may31,
         "C1",
         Variant(false),
         {over1, under1, over2, "B4|1|P10|50|30|-20|1"}},
        {"the other centre", may1, may31, "C2", Variant(false), {"B4|1|P10|50|40|-10|1"}},
        {"earlier period, more", day(2003, 4, 1), day(2003, 4, 30), "", Variant(true), {}},
        {"earlier period, every difference",
         day(2003, 4, 1),
         day(2003, 4, 30),
         "",
         Variant(false),
         {"B1|2|P10|100|40|-60|1"}},
        {"begin after end", may31, may1, "", Variant(false), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rs = diff(c.begin, c.end, c.center, c.more);
        ASSERT_TRUE(rs);
        // Compared without sorting, so the order by bill, line and process is checked as well.
        EXPECT_EQ(
            rowsOf(rs, {"BillID", "SortID", "ProcID", "Qty", "WorkQty", "DiffQty", "WkCount"}),
            c.rows);
    }
}

TEST_P(QtyDiffTest, ReportsAddingUpExactlyToTheOrderAreNotListed) {
    // In binary floating point 0.1 + 0.2 is slightly more than 0.3, so a sum taken that way would
    // list B6 with a tiny difference. Centre C2 otherwise holds just B4, with 40 against 50.
    orderLine("B6", "1", 1, "0.3");
    wkBill(29, "B6", "1", "C2", "P10", "Cut");
    report({14, day(2003, 5, 2), "C2", 29, "E01", "0.1"});
    report({15, day(2003, 5, 3), "C2", 29, "E01", "0.2"});
    auto rs = diff(day(2003, 5, 1), day(2003, 5, 31), "C2", Variant(false));
    ASSERT_TRUE(rs);
    EXPECT_EQ(rowsOf(rs, {"BillID", "WorkQty", "DiffQty"}), std::vector<std::string>{"B4|40|-10"});
}

TEST_P(QtyDiffTest, Fields) {
    // At C1 the excess alone leaves two rows, B1 with process P10 and B2; B4 reaches only 30 of 50
    // there.
    auto rs = diff(day(2003, 5, 1), day(2003, 5, 31), "C1", Variant(true));
    ASSERT_TRUE(rs);
    EXPECT_EQ(fieldNames(rs),
              (std::vector<std::string>{"BillID", "SortID", "ProcID", "ProcName", "ArtID",
                                        "ArtCode", "ArtName", "MeasID", "SerialNo", "Qty",
                                        "WorkQty", "DiffQty", "WkCount"}));
    EXPECT_EQ(rowsOf(rs, {"ProcName", "ArtID", "ArtCode", "ArtName", "MeasID", "SerialNo"}),
              (std::vector<std::string>{"Cut|1|A100|Bolt|pcs|S1", "Cut|2|A200|Nut|kg|"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, QtyDiffTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
