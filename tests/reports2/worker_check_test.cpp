// The worker check: each worker's lots of a period against the follow-on reports that took
// their material over.

#include "fixture.h"

namespace sf::test {
namespace {

class WorkerCheckTest : public ShopFloorTest {
  protected:
    void SetUp() override {
        ShopFloorTest::SetUp();
        center("C1", "Cutting");
        center("C2", "Welding");
        article(1, "A100", "Bolt");
        orderLine("B1", "1", 1, "100");
        wkBill(11, "B1", "1", "C1", "P10", "Cut");
        wkBill(12, "B1", "1", "C2", "P20", "Weld");
        employee("E01", "Ann");
        employee("E02", "Bob");

        // lot L1: two reports of one day add up; taken over at another centre, once inside
        // the period and once after it
        report({1, day(2003, 5, 2), "C1", 11, "E01", "6", "1", "L1"});
        report({2, day(2003, 5, 2), "C1", 11, "E01", "4", "0", "L1"});
        report({101, day(2003, 5, 3), "C2", 12, "E02", "6", "0", "M1", 11, "L1"});
        report({102, day(2003, 6, 15), "C2", 12, "E02", "3", "1", "M2", 11, "L1"});
        // the same lot again on another day, by another worker
        report({6, day(2003, 5, 9), "C1", 11, "E02", "2", "0", "L1"});
        // lot L2: nothing downstream yet
        report({3, day(2003, 5, 2), "C1", 11, "E01", "5", "0", "L2"});
        // lots L3 and L4 of one worker, day, centre and work bill with equal sums, taken over
        // in different quantities
        report({4, day(2003, 5, 4), "C1", 11, "E02", "7", "0", "L3"});
        report({5, day(2003, 5, 4), "C1", 11, "E02", "7", "0", "L4"});
        report({103, day(2003, 5, 5), "C2", 12, "E01", "7", "0", "M3", 11, "L3"});
        report({104, day(2003, 5, 5), "C2", 12, "E01", "2", "0", "M4", 11, "L4"});
        // no lot number: a report naming no earlier lot is no follow-on of it
        report({7, day(2003, 5, 6), "C1", 11, "E01", "4", "0", nullptr});
        report({105, day(2003, 5, 7), "C2", 12, "E01", "9", "0", "M5", 11, nullptr});
        // a crew of two matches no employee
        report({8, day(2003, 5, 8), "C1", 11, "E01/E02", "8", "0", "L6"});
        // before the period, and on a work bill that does not exist
        report({9, day(2003, 4, 30), "C1", 11, "E01", "3", "0", "L7"});
        report({10, day(2003, 5, 10), "C1", 99, "E01", "3", "0", "L8"});
    }

    RecordsetPtr check(Date begin, Date end, const std::string& centerId) {
        auto r = call(kDocket, "WorkerCheckRst", "reader",
                      {Variant(begin), Variant(end), str(centerId), str(db()), str("")});
        EXPECT_TRUE(r.ok()) << r.err();
        return r.recordset();
    }
};

const std::vector<std::string> kFields = {"Date",       "CenterID", "CenterName", "Worker",
                                          "WorkerName", "ArtCode",  "ProcID",     "Qty",
                                          "WsQty",      "CheckQty", "DiffQty"};

const std::vector<std::string> kCutting = {
    "2003-05-02|C1|Cutting|E01|Ann|A100|P10|10|1|10|0",
    "2003-05-02|C1|Cutting|E01|Ann|A100|P10|5|0|0|5",
    "2003-05-04|C1|Cutting|E02|Bob|A100|P10|7|0|7|0",
    "2003-05-04|C1|Cutting|E02|Bob|A100|P10|7|0|2|5",
    "2003-05-06|C1|Cutting|E01|Ann|A100|P10|4|0|0|4",
    "2003-05-08|C1|Cutting|E01/E02||A100|P10|8|0|0|8",
    "2003-05-09|C1|Cutting|E02|Bob|A100|P10|2|0|10|-8",
};
const std::vector<std::string> kWelding = {
    "2003-05-03|C2|Welding|E02|Bob|A100|P20|6|0|0|6",
    "2003-05-05|C2|Welding|E01|Ann|A100|P20|2|0|0|2",
    "2003-05-05|C2|Welding|E01|Ann|A100|P20|7|0|0|7",
    "2003-05-07|C2|Welding|E01|Ann|A100|P20|9|0|0|9",
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_P(WorkerCheckTest, ComparesEveryLotWithItsOwnFollowOnReports) {
    struct Case {
        const char* name;
        Date begin, end;
        std::string center;
        std::vector<std::string> rows;
    } cases[] = {
        {"one centre", day(2003, 5, 1), day(2003, 5, 31), "C1", kCutting},
        {"every centre", day(2003, 5, 1), day(2003, 5, 31), "", joined(kCutting, kWelding)},
        {"one day, times ignored",
         day(2003, 5, 4, 13, 0),
         day(2003, 5, 4, 8, 0),
         "",
         {kCutting[2], kCutting[3]}},
        {"blanks are a centre ID", day(2003, 5, 1), day(2003, 5, 31), " C1", {}},
        {"begin after end", day(2003, 5, 31), day(2003, 5, 1), "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rs = check(c.begin, c.end, c.center);
        ASSERT_TRUE(rs);
        EXPECT_EQ(sorted(rowsOf(rs, kFields)), sorted(c.rows));
    }
}

TEST_P(WorkerCheckTest, FieldsAndOrder) {
    auto rs = check(day(2003, 5, 1), day(2003, 5, 31), "");
    ASSERT_TRUE(rs);
    EXPECT_EQ(fieldNames(rs),
              (std::vector<std::string>{"Date", "CenterID", "CenterName", "Worker", "WorkerName",
                                        "ArtID", "ArtCode", "ArtName", "MeasID", "ProcID",
                                        "ProcName", "Qty", "WsQty", "CheckQty", "DiffQty"}));
    EXPECT_EQ(
        rowsOf(rs, {"Date", "CenterID", "Worker"}),
        (std::vector<std::string>{"2003-05-02|C1|E01", "2003-05-02|C1|E01", "2003-05-03|C2|E02",
                                  "2003-05-04|C1|E02", "2003-05-04|C1|E02", "2003-05-05|C2|E01",
                                  "2003-05-05|C2|E01", "2003-05-06|C1|E01", "2003-05-07|C2|E01",
                                  "2003-05-08|C1|E01/E02", "2003-05-09|C1|E02"}));
    rs->moveFirst();
    EXPECT_EQ(rs->value("ArtID").toInt32(), 1);
    EXPECT_EQ(rs->value("ArtName").toString(), "Bolt");
    EXPECT_EQ(rs->value("MeasID").toString(), "pcs");
    EXPECT_EQ(rs->value("ProcName").toString(), "Cut");
    EXPECT_FALSE(rs->value("CheckQty").isNull());
}

INSTANTIATE_TEST_SUITE_P(Backends, WorkerCheckTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
