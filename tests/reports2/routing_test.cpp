// Routing queries: the items of each routing, the processes with their piece prices by routing
// range and centre, and the processes of items by category, code or name.

#include "fixture.h"

namespace sf::test {
namespace {

class RoutingTest : public ShopFloorTest {
  protected:
    // Sets up routings that each lack something different, and items whose categories, codes and
    // names nearly match the search texts used below, so that a match at the wrong place adds a
    // row.
    void SetUp() override {
        ShopFloorTest::SetUp();
        center("C1", "Cutting");
        center("C2", "Welding");
        routing("R001", "Bolts");
        routing("R002", "Nuts");
        // The lower-case ID tells a comparison that ignores case from one by character code: it
        // must sort between R002 and R005, whereas by code it would come after R010.
        routing("r003", "Paint");  // every process in a missing centre
        // Has neither processes nor items, so it appears in the item list with NULL item columns
        // and in no price list.
        routing("R005", "Unused");
        routing("R010", "Big");
        process({.route = "R001", .proc = "P10", .name = "Cut", .center = "C1", .price = "1.5"});
        process({.route = "R001", .proc = "P20", .name = "Weld", .center = "C2", .price = "2.25"});
        process({.route = "R002", .proc = "P10", .name = "Cut", .center = "C2", .price = "3"});
        // C9 is never created, so this process is missing from the price list, even when C9 itself
        // is asked for.
        process({.route = "r003", .proc = "P10", .name = "Paint", .center = "C9", .price = "1"});
        process({.route = "R010", .proc = "P10", .name = "Drill", .center = "C1", .price = "4"});
        article(1, "A100", "Bolt M8", "pcs", "0101");
        article(2, "A101", "Bolt M10", "pcs", "01");
        article(3, "B200", "Nut A1", "pcs", "02");
        article(4, "C300", "Washer", "pcs", "0102");  // no plan record
        // Category 011 starts with 01 and is found by it. The code XA1 contains A1 but does not
        // start with it, so a search for A1 must pass it over.
        article(5, "XA1", "Spacer", "pcs", "011");
        // Category 101 contains 01, but not at its start, so the category search for 01 must leave
        // it out.
        article(6, "D400", "Disc", "pcs", "101");
        artPlan(1, "R001");
        artPlan(2, "R001");
        artPlan(3, "R002");
        artPlan(5, "R010");
        artPlan(6, "R002");
        account->addUser("pread", "", {"SF0201"});  // may read process prices, not edit them
    }
};

TEST_P(RoutingTest, ArticlesOfEveryRoutingInRange) {
    // A routing without items still gives one row, its item columns NULL, which rowsOf writes as
    // the word NULL.
    const std::string a100 = "R001|Bolts|1|A100|Bolt M8", a101 = "R001|Bolts|2|A101|Bolt M10",
                      b200 = "R002|Nuts|3|B200|Nut A1", d400 = "R002|Nuts|6|D400|Disc",
                      paint = "r003|Paint|NULL|NULL|NULL", unused = "R005|Unused|NULL|NULL|NULL",
                      big = "R010|Big|5|XA1|Spacer";
    // An empty bound leaves that side open, and both bounds belong to the range: R005 to R005
    // finds R005. A range whose begin lies after its end is empty, not an error.
    struct Case {
        std::string beg, end;
        std::vector<std::string> rows;
    } cases[] = {
        {"", "", {a100, a101, b200, d400, paint, unused, big}},
        {"R002", "", {b200, d400, paint, unused, big}},
        {"", "R002", {a100, a101, b200, d400}},
        {"R002", "R005", {b200, d400, paint, unused}},
        {"R005", "R005", {unused}},
        {"R010", "R001", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.beg + ".." + c.end);
        auto r = call(kDocket, "RoutingArticleRst", "reader",
                      {str(c.beg), str(c.end), str(db()), str("")});
        ASSERT_TRUE(r.ok()) << r.err();
        auto rs = r.recordset();
        EXPECT_EQ(fieldNames(rs),
                  (std::vector<std::string>{"ID", "Name", "ArtID", "ArtCode", "ArtName"}));
        // The order of items within one routing is left open, so the full rows are compared as a
        // sorted set; the order of the routings is checked separately below.
        EXPECT_EQ(sorted(rowsOf(rs, fieldNames(rs))), sorted(c.rows));
        // ordered by routing
        std::vector<std::string> ids;
        // The routing ID is the text before the first bar, so R001|Bolts|1|A100|Bolt M8 gives
        // R001, once per item row.
        for (const auto& row : c.rows) ids.push_back(row.substr(0, row.find('|')));
        EXPECT_EQ(rowsOf(rs, {"ID"}), ids);
    }
}

TEST_P(RoutingTest, ProcessPricesByRangeAndCentre) {
    const std::string r1p10 = "R001|Bolts|P10|Cut|C1|Cutting|1.5",
                      r1p20 = "R001|Bolts|P20|Weld|C2|Welding|2.25",
                      r2p10 = "R002|Nuts|P10|Cut|C2|Welding|3",
                      r10p10 = "R010|Big|P10|Drill|C1|Cutting|4";
    // Centre and range apply together: C1 up to R005 leaves the Cut process of R001, because the
    // Drill process of R010, also at C1, lies beyond the end.
    struct Case {
        std::string center, beg, end;
        std::vector<std::string> rows;
    } cases[] = {
        {"", "", "", {r1p10, r1p20, r2p10, r10p10}},
        {"C2", "", "", {r1p20, r2p10}},
        {"", "R002", "", {r2p10, r10p10}},
        {"C1", "", "R005", {r1p10}},
        {"", "R010", "R001", {}},
        {"C9", "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.center + " " + c.beg + ".." + c.end);
        auto r = call(kDocket, "RoutingPriceRst", "router",
                      {str(c.center), str(c.beg), str(c.end), str(db()), str("")});
        ASSERT_TRUE(r.ok()) << r.err();
        auto rs = r.recordset();
        EXPECT_EQ(fieldNames(rs),
                  (std::vector<std::string>{"RouteID", "RouteName", "ProcID", "ProcName",
                                            "CenterID", "CenterName", "Price"}));
        // Compared unsorted: rows must come by routing and then by process.
        EXPECT_EQ(rowsOf(rs, fieldNames(rs)), c.rows);
    }
}

TEST_P(RoutingTest, ProcessPricesNeedOnlyTheReadFlagOfTheProcessPriceRight) {
    struct Case {
        const char* user;
        // pread holds SF0201 without SF10 and is let in, while reader holds SF10 without SF0201
        // and is refused, so the general report right neither suffices nor is needed here.
        bool listed;
    } cases[] = {{"router", true}, {"pread", true}, {"reader", false}, {"nobody", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        auto r = call(kDocket, "RoutingPriceRst", c.user,
                      {str(""), str(""), str(""), str(db()), str("")});
        EXPECT_EQ(r.ok(), c.listed);
        // The refusal has the same wording as that of the other report queries, although a
        // different right is asked.
        EXPECT_EQ(r.err(), c.listed ? "" : "没有生产报表的读权限！");
    }
}

TEST_P(RoutingTest, ProcessesOfItemsByCategoryCodeOrName) {
    const std::string a100 = "1|A100|Bolt M8|P10|Cut|C1|Cutting|1.5",
                      a100w = "1|A100|Bolt M8|P20|Weld|C2|Welding|2.25",
                      a101 = "2|A101|Bolt M10|P10|Cut|C1|Cutting|1.5",
                      a101w = "2|A101|Bolt M10|P20|Weld|C2|Welding|2.25",
                      b200 = "3|B200|Nut A1|P10|Cut|C2|Welding|3",
                      d400 = "6|D400|Disc|P10|Cut|C2|Welding|3",
                      xa1 = "5|XA1|Spacer|P10|Drill|C1|Cutting|4";
    // The category matches from its start. The article text matches the start of a code or a part
    // of a name, in either case: A1 finds A100 and A101 by code and B200 by its name Nut A1. With
    // both filters given an item must meet both, which drops B200 for category 01.
    struct Case {
        std::string cate, article;
        std::vector<std::string> rows;
    } cases[] = {
        {"", "", {a100, a100w, a101, a101w, b200, d400, xa1}},
        {"01", "", {a100, a100w, a101, a101w, xa1}},
        {"", "A1", {a100, a100w, a101, a101w, b200}},
        {"", "a1", {a100, a100w, a101, a101w, b200}},
        {"01", "A1", {a100, a100w, a101, a101w}},
        {"0102", "", {}},  // the only item of that category has no plan record
        {"", "Disc", {d400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("category \"" + c.cate + "\", article \"" + c.article + "\"");
        // The reader user holds SF10 alone and still gets the Price column here, unlike in
        // RoutingPriceRst.
        auto r = call(kDocket, "ArtProcessRst", "reader",
                      {str(c.cate), str(c.article), str(db()), str("")});
        ASSERT_TRUE(r.ok()) << r.err();
        auto rs = r.recordset();
        EXPECT_EQ(fieldNames(rs),
                  (std::vector<std::string>{"ArtID", "ArtCode", "ArtName", "ProcID", "ProcName",
                                            "CenterID", "CenterName", "Price"}));
        // The expected order is by item code and then process, not by item ID: D400 with ID 6
        // comes before XA1 with ID 5.
        EXPECT_EQ(rowsOf(rs, fieldNames(rs)), c.rows);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, RoutingTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
