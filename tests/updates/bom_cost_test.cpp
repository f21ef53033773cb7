// Labour and overhead roll-up into item cost: two-stage rounding per process, only items of plan
// type 2, only existing cost records, and a zero batch quantity failing the whole statement.

#include <gtest/gtest.h>

#include "support/account.h"

namespace sf::test {
namespace {

constexpr const char* kDocketE = "SF_Docket_Svc.SF_DocketE";

std::string num(const Variant& v) {
    return v.isNull() ? "NULL" : v.toDecimal().normalized().toCanonicalString();
}

class BomCostTest : public DbTest {
  protected:
    void centre(const std::string& id, double labor, double fixFee, double varFee) {
        account->exec(
            "INSERT INTO SF_Center (ID, Name, Labor, FixFee, VarFee) VALUES (?, ?, ?, ?, ?)",
            {id, id, labor, fixFee, varFee});
    }
    void routing(const std::string& id, double batchQty) {
        account->exec("INSERT INTO SF_Routing (ID, Name, BatchQty) VALUES (?, ?, ?)",
                      {id, id, batchQty});
    }
    void process(const std::string& route, const std::string& proc, const std::string& centreId,
                 double engNum, double empNum, double setup, double work) {
        account->exec(
            "INSERT INTO SF_Process (RouteID, ProcID, CenterID, EngNum, EmpNum, SetupTime, "
            "WorkTime) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {route, proc, centreId, engNum, empNum, setup, work});
    }
    // An item with its plan record and, when withCost, a cost record of 9.99 / 8.88.
    void item(int id, const std::string& code, const std::string& route, int type,
              bool withCost = true) {
        account->exec("INSERT INTO FD_Article (ID, ArtCode, Name) VALUES (?, ?, ?)",
                      {id, code, code});
        account->exec("INSERT INTO FD_ArtPlan (ID, RouteID, Type) VALUES (?, ?, ?)",
                      {id, route, type});
        if (withCost)
            account->exec(
                "INSERT INTO FD_ArtCost (ID, SelfLabor, SelfOverhead) VALUES (?, 9.99, 8.88)",
                {id});
    }
    // "labour|overhead" of an item's cost record, or "none".
    std::string cost(int id) {
        auto rs = account->query(
            "SELECT SelfLabor AS \"L\", SelfOverhead AS \"O\" FROM FD_ArtCost WHERE ID = ?", {id});
        if (rs->recordCount() == 0) return "none";
        return num(rs->value("L")) + "|" + num(rs->value("O"));
    }
    CallResult rollUp(const std::string& user, const std::string& code) {
        return call(kDocketE, "UpdateBomCost", user, {str(code), str(db()), str("")});
    }

    // Items 1 to 6, each showing one rule of the roll-up.
    void standardItems() {
        centre("C1", 30, 10, 2);
        centre("C2", 1, 0.1, 0.3);
        centre("C3", 10000, 0, 0);
        routing("R1", 100);
        routing("R2", 100);
        routing("R3", 1);
        routing("R4", 100);
        routing("R5", 100);
        routing("R6", 50);
        // 1: labour time 2 x (0.5 + 1.25) = 3.5 at 30 per 100: 1.05; fee time 1.75 at 12: 0.21
        process("R1", "10", "C1", 1, 2, 0.5, 1.25);
        // 2: two processes whose labour shares are 0.004 each, fees 0.0016 each
        process("R2", "10", "C2", 1, 1, 0, 0.4);
        process("R2", "20", "C2", 1, 1, 0.1, 0.3);
        // 3: time 1.00005 rounds to 1.0001 before the rate applies: 10001, not 10000.50
        process("R3", "10", "C3", 0, 1, 0, 1.00005);
        // 4: a routing without processes; 5: processes in a centre that does not exist
        process("R5", "10", "NoCentre", 1, 1, 1, 1);
        // 6: shares 0.1 and 0.2 summed to 0.3
        process("R6", "10", "C1", 0, 1, 0, 0.16667);
        process("R6", "20", "C1", 0, 1, 0.1, 0.23333);
        item(1, "A1", "R1", 2);
        item(2, "A2", "R2", 2);
        item(3, "A3", "R3", 2);
        item(4, "A4", "R4", 2);
        item(5, "A5", "R5", 2);
        item(6, "A6", "R6", 2);
    }
};

TEST_P(BomCostTest, RollsUpEveryItemOfPlanTypeTwo) {
    standardItems();
    // an item of another plan type, using the routing of item 1
    item(7, "A7", "R1", 1);
    // an item of type 2 without a cost record
    item(8, "A8", "R1", 2, false);
    auto r = rollUp("costs", "");
    ASSERT_TRUE(r.ok()) << r.err();
    EXPECT_EQ(r.err(), "");
    struct Case {
        int id;
        const char* expected;
        const char* why;
    } cases[] = {
        {1, "1.05|0.21", "3.5 x 30 / 100"},
        {2, "0|0", "each share rounded to 0.00 before the sum"},
        {3, "10001|0", "the process time rounded to 4 places first"},
        {4, "9.99|8.88", "no processes: no sums row, the old cost stays"},
        {5, "9.99|8.88", "the processes' centre is missing"},
        {6, "0.3|0", "0.1 + 0.2"},
        {7, "9.99|8.88", "plan type 1"},
        {8, "none", "nothing is inserted"},
    };
    for (const auto& c : cases) EXPECT_EQ(cost(c.id), c.expected) << c.id << ": " << c.why;
    EXPECT_EQ(num(account->scalar("SELECT COUNT(*) FROM FD_ArtCost")), "7");
}

TEST_P(BomCostTest, StoredCostsAreExactDecimals) {
    standardItems();
    // 9: labour time 1234567890123.125 at 100 per 100: 1234567890123.13
    centre("C9", 100, 0, 0);
    routing("R9", 100);
    account->exec(
        "INSERT INTO SF_Process (RouteID, ProcID, CenterID, EngNum, EmpNum, SetupTime, WorkTime) "
        "VALUES ('R9', '10', 'C9', 0, 1, 0, ?)",
        {Variant(*ado::Decimal::parse("1234567890123.125"))});
    item(9, "A9", "R9", 2);
    auto r = rollUp("costs", "");
    ASSERT_TRUE(r.ok()) << r.err();
    // compared in the database, as stored: 0.1 + 0.2 is 0.3, not a binary neighbour of it
    struct Case {
        int id;
        const char* labor;
    } cases[] = {{6, "0.3"}, {9, "1234567890123.13"}};
    for (const auto& c : cases)
        EXPECT_EQ(account
                      ->scalar("SELECT COUNT(*) FROM FD_ArtCost WHERE ID = ? AND SelfLabor = ?",
                               {c.id, Variant(*ado::Decimal::parse(c.labor))})
                      .toInt64(),
                  1)
            << c.id << ": " << cost(c.id);
}

TEST_P(BomCostTest, TheCodeNarrowsToThatItem) {
    standardItems();
    item(7, "A7", "R1", 1);
    struct Case {
        const char* code;
        int changed;  // the one item whose cost changes; 0 for none
    } cases[] = {{"A7", 0}, {"NoSuchItem", 0}, {"A1%", 0}, {"a1", 1}};
    for (const auto& c : cases) {
        auto r = rollUp("costs", c.code);
        ASSERT_TRUE(r.ok()) << c.code << r.err();
        for (int id = 1; id <= 7; ++id) {
            const char* expected = id == c.changed ? "1.05|0.21" : "9.99|8.88";
            EXPECT_EQ(cost(id), expected) << c.code << " " << id;
        }
    }
}

TEST_P(BomCostTest, AZeroBatchQuantityFailsTheCallAndStoresNothing) {
    standardItems();
    routing("R0", 0);
    process("R0", "10", "C1", 1, 1, 1, 1);
    item(9, "A9", "R0", 2);
    auto r = rollUp("costs", "");
    EXPECT_EQ(r.result.toBool(), false);
    EXPECT_NE(r.err().find("by zero"), std::string::npos) << r.err();
    EXPECT_NE(r.err().find("SF_Docket_Svc.UpdateBomCost"), std::string::npos) << r.err();
    for (int id : {1, 2, 3, 9}) EXPECT_EQ(cost(id), "9.99|8.88") << id;
    EXPECT_EQ(Environment::get().takeEventLog().size(), 1u);
    // the other items can still be rolled up one by one
    r = rollUp("costs", "A1");
    ASSERT_TRUE(r.ok()) << r.err();
    EXPECT_EQ(cost(1), "1.05|0.21");
}

TEST_P(BomCostTest, WithoutTheCostRightTheFixedTextRefuses) {
    standardItems();
    for (const char* user : {"reader", "tw"}) {
        auto r = rollUp(user, "");
        EXPECT_EQ(r.result.toBool(), false) << user;
        EXPECT_EQ(r.err(), "没有物品主文档的成本维护权限，不能更新本层人工及本层费用！") << user;
    }
    EXPECT_EQ(cost(1), "9.99|8.88");
}

INSTANTIATE_TEST_SUITE_P(Backends, BomCostTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
