// Process cost analysis: the operations of an item's routing with times rounded to 4 places in
// the database and the rates of their work centres.

#include "fixture.h"

namespace sf::test {
namespace {

class CostAnalysisTest : public ShopFloorTest {
  protected:
    void SetUp() override {
        ShopFloorTest::SetUp();
        center("C1", "Cutting", "10", "2", "3");
        center("C2", "Welding", "20", "1", "0.5");
        routing("R1", "Bolts", "10");
        routing("R2", "Fine", "1");
        // After the centre come set-up time, work time and the two multipliers. (0.125 + 0.33333)
        // x 2 = 0.91666 gives EngTime 0.9167, and x 1 gives EmpTime 0.4583. Rounding follows the
        // product: 0.4583 x 2 would give 0.9166.
        process({"R1", "P10", "Cut", "C1", "0.125", "0.33333", "2", "1"});
        process({"R1", "P20", "Weld", "C2", "1", "0.5", "1", "3"});
        process({"R1", "P30", "Paint", "C9", "1", "1", "1", "1"});  // centre missing
        // halves round away from zero: 0.00005 -> 0.0001, 3 x 0.00005 -> 0.0002
        process({"R2", "P10", "Polish", "C1", "0.00005", "0", "1", "3"});
        article(1, "A100", "Bolt");
        // The empty code is a code like any other: asking for "" must find this item and its
        // routing R2, not list every item.
        article(2, "", "Unnamed");
        article(3, "A300", "No plan");
        article(4, "A400", "Lost routing");
        artPlan(1, "R1", 1);  // the plan type is not restricted here
        artPlan(2, "R2");
        // R9 is not written, so A400 gives no rows and no error, just as A300 does without a plan.
        artPlan(4, "R9");
    }
};

// An item without operations still succeeds, with all eight columns. P30 is absent from A100
// because its centre C9 has no row.
TEST_P(CostAnalysisTest, OperationsOfTheItemsRouting) {
    struct Case {
        std::string code;
        std::vector<std::string> rows;
    } cases[] = {
        {"A100", {"P10|Cut|0.9167|0.4583|10|2|3|10", "P20|Weld|1.5|4.5|20|1|0.5|10"}},
        {"", {"P10|Polish|0.0001|0.0002|10|2|3|1"}},
        {"A300", {}},
        {"A400", {}},
        {"NOPE", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("code \"" + c.code + "\"");
        auto r = call(kDocket, "CostAnalystRst", "reader", {str(c.code), str(db()), str("")});
        ASSERT_TRUE(r.ok()) << r.err();
        auto rs = r.recordset();
        EXPECT_EQ(fieldNames(rs),
                  (std::vector<std::string>{"ProcID", "ProcName", "EngTime", "EmpTime", "Labor",
                                            "FixFee", "VarFee", "BatchQty"}));
        EXPECT_EQ(rowsOf(rs, fieldNames(rs)), c.rows);
    }
}

TEST_P(CostAnalysisTest, TimesAreExactDecimals) {
    auto r = call(kDocket, "CostAnalystRst", "reader", {str("A100"), str(db()), str("")});
    ASSERT_TRUE(r.ok()) << r.err();
    auto rs = r.recordset();
    rs->moveFirst();
    EXPECT_EQ(rs->field(rs->fieldIndex("EngTime")).type, ado::adNumeric);
    // After moveFirst the cursor is on P10. Comparing decimals instead of text also catches a
    // value that only prints as 0.9167.
    EXPECT_EQ(rs->value("EngTime").toDecimal(), *ado::Decimal::parse("0.9167"));
}

INSTANTIATE_TEST_SUITE_P(Backends, CostAnalysisTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
