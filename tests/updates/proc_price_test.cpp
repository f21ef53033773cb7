// Process prices from the caller's recordset, walked from where it stands, and the standard run
// time of every process derived from its price, both behind the two routing rights.

#include <gtest/gtest.h>

#include "support/account.h"

namespace sf::test {
namespace {

constexpr const char* kDocketE = "SF_Docket_Svc.SF_DocketE";
constexpr const char* kNoRight = "没有工艺路线的维护权限！";
constexpr const char* kNoRightT = "沒有工藝路綫的維護權限！";
// The two texts end in different exclamation marks, full-width here and ASCII in the Traditional
// one below. The tests compare the whole string, so the marks have to stay as they are.
constexpr const char* kNothing = "没有需要更新的记录！";
constexpr const char* kNothingT = "沒有需要更新的記錄!";

// Null gets a text of its own, so a missing value can never pass for a price of 0. Numbers are
// normalized first, so expectations can be written in their shortest form, such as 4.125.
std::string num(const Variant& v) {
    return v.isNull() ? "NULL" : v.toDecimal().normalized().toCanonicalString();
}

// Variants rather than strings and decimals, so that a test can put Null or an unset value into a
// field.
struct Record {
    Variant route, proc, price;
};

// A recordset shaped like the routing price list: the three fields read and one that is not.
RecordsetPtr detail(const std::vector<Record>& records) {
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("RouteID", ado::adVarWChar, 20);
    rs->appendField("ProcID", ado::adVarWChar, 20);
    rs->appendField("ProcName", ado::adVarWChar, 40);
    rs->appendField("Price", ado::adNumeric);
    rs->open();
    for (const auto& r : records) {
        rs->addNew();
        rs->setValue("RouteID", r.route);
        rs->setValue("ProcID", r.proc);
        rs->setValue("ProcName", "ignored");
        rs->setValue("Price", r.price);
    }
    // UpdateProcPrice starts at the current record, so the recordset has to be put back on its
    // first one after the records are added. An empty one has no first record to move to.
    if (!records.empty()) rs->moveFirst();
    return rs;
}

// The parse result is used without a check, so text has to be a well-formed decimal. Going through
// Decimal keeps prices such as 1.2 out of binary floating point.
Variant dec(const char* text) {
    return Variant(*ado::Decimal::parse(text));
}

class ProcPriceTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        // The user twrouter holds both routing rights and gets Traditional texts. The other two
        // hold one right each, to show that neither is enough alone.
        account->addUser("twrouter", "T", {"SF0201", "SF0202"});
        account->addUser("only0201", "", {"SF10", "SF0201"});
        account->addUser("only0202", "", {"SF10", "SF0202"});
    }
    // SetupTime 0.75 and WorkTime 7 are markers: a process that still shows 7 after
    // UpdateProcWkTime was skipped by it.
    void process(const std::string& route, const std::string& proc, const std::string& centreId,
                 const Variant& price, const Variant& empNum) {
        account->exec(
            "INSERT INTO SF_Process (RouteID, ProcID, ProcName, CenterID, Price, EmpNum, "
            "SetupTime, WorkTime) VALUES (?, ?, ?, ?, ?, ?, 0.75, 7)",
            {route, proc, proc, centreId, price, empNum});
    }
    // A column name cannot be bound as a parameter, so col is joined into the statement and must
    // come from the test itself. The key values are bound.
    std::string column(const std::string& col, const std::string& route, const std::string& proc) {
        return num(account->scalar(
            "SELECT " + col + " FROM SF_Process WHERE RouteID = ? AND ProcID = ?", {route, proc}));
    }
    std::string price(const std::string& route, const std::string& proc) {
        return column("Price", route, proc);
    }
    // A null rs is passed as an empty Variant, which the method refuses as nothing to update. That
    // differs from a recordset without records, which succeeds.
    CallResult updatePrices(const std::string& user, const RecordsetPtr& rs) {
        return call(kDocketE, "UpdateProcPrice", user,
                    {rs ? Variant(rs) : Variant(), str(db()), str("")});
    }
    CallResult updateTimes(const std::string& user) {
        return call(kDocketE, "UpdateProcWkTime", user, {str(db()), str("")});
    }
    // Process 10 exists in both R1 and R2, so an update that matched on only one half of the key
    // would show up as a wrong price. The last process has empty text as its routing.
    void fourProcesses() {
        process("R1", "10", "C1", 1, 1);
        process("R1", "20", "C1", 1, 1);
        process("R2", "10", "C1", 1, 1);
        process("", "30", "C1", 1, 1);
    }
    bool allPricesOne() {
        return price("R1", "10") == "1" && price("R1", "20") == "1" && price("R2", "10") == "1" &&
               price("", "30") == "1";
    }
};

// Records are applied in order, so R1/10 becomes 3 and then 4.125. The record for R2/99 matches no
// process and does not stop the walk.
TEST_P(ProcPriceTest, StoresEachRecordsPriceOnItsProcess) {
    fourProcesses();
    auto rs = detail({
        {"R1", "10", dec("3")},
        {"R2", "99", dec("5")},             // no such process: nothing changes for it
        {"R1", "10", dec("4.125")},         // the later record for R1/10 wins
        {Variant::null(), "30", dec("7")},  // a Null routing is empty text
        {"R1", "20", dec("-2")},            // stored as it comes
        {"r2", "10", dec("0")},
    });
    auto r = updatePrices("router", rs);
    ASSERT_TRUE(r.ok()) << r.err();
    EXPECT_EQ(r.err(), "");
    EXPECT_EQ(price("R1", "10"), "4.125");
    EXPECT_EQ(price("R1", "20"), "-2");
    // The record said r2, so the routing is matched without regard to case.
    EXPECT_EQ(price("R2", "10"), "0");
    EXPECT_EQ(price("", "30"), "7");
    // Still the four processes from the start: the unmatched R2/99 was not inserted.
    EXPECT_EQ(num(account->scalar("SELECT COUNT(*) FROM SF_Process")), "4");
    EXPECT_TRUE(rs->eof());  // the walk moved the caller's recordset on
}

TEST_P(ProcPriceTest, AFailingRecordLeavesEveryPriceAsItWas) {
    fourProcesses();
    // Each case has to fail with a message that starts with number and names the method. A failed
    // call stores nothing, so the cases can share the four processes without a reset.
    struct Case {
        const char* what;
        RecordsetPtr rs;
        const char* number;
    } cases[] = {
        {"a Null price in the third record",
         detail({{"R1", "10", dec("3")}, {"R1", "20", dec("3")}, {"R2", "10", Variant::null()}}),
         "94-"},
        {"a record without a price", detail({{"R1", "10", dec("3")}, {"R2", "10", Variant()}}),
         "94-"},
        {"standing on the third of five records",
         detail({{"R1", "10", dec("3")},
                 {"R1", "20", dec("3")},
                 {"R2", "10", dec("3")},
                 {"", "30", dec("3")},
                 {"R1", "10", dec("3")}}),
         "3021-"},
    };
    // The index relies on the last case staying third in the list. Two moves leave three of its
    // five records ahead, and the call has to fail instead of pricing just those three.
    cases[2].rs->moveNext();
    cases[2].rs->moveNext();
    for (auto& c : cases) {
        auto r = updatePrices("router", c.rs);
        EXPECT_EQ(r.result.toBool(), false) << c.what;
        EXPECT_EQ(r.err().rfind(c.number, 0), 0u) << c.what << ": " << r.err();
        EXPECT_NE(r.err().find("SF_Docket_Svc.UpdateProcPrice"), std::string::npos) << r.err();
        // In the first case R1/10 and R1/20 come before the bad record with a price of 3, so
        // finding 1 here means that the earlier updates were undone.
        EXPECT_TRUE(allPricesOne()) << c.what;
    }
}

TEST_P(ProcPriceTest, AnEmptyRecordsetIsSuccessWithoutAMessage) {
    fourProcesses();
    auto r = updatePrices("router", detail({}));
    ASSERT_TRUE(r.ok()) << r.err();
    EXPECT_EQ(r.err(), "");
    EXPECT_TRUE(allPricesOne());
}

// The users nobody and only0201 also call without a recordset and still get the text about the
// right, which proves the order of the two checks. A user with both rights gets the text about
// nothing to update.
TEST_P(ProcPriceTest, RightsAreCheckedBeforeTheRecordset) {
    fourProcesses();
    auto rs = detail({{"R1", "10", dec("3")}});
    struct Case {
        const char* user;
        bool withRecordset;
        const char* expected;
    } cases[] = {
        {"router", false, kNothing},  {"twrouter", false, kNothingT}, {"nobody", false, kNoRight},
        {"only0201", true, kNoRight}, {"only0202", true, kNoRight},   {"only0201", false, kNoRight},
        {"tw", true, kNoRightT},
    };
    // The cases share one recordset, so its position after the loop covers every refused call that
    // was given it.
    for (const auto& c : cases) {
        auto r = updatePrices(c.user, c.withRecordset ? rs : nullptr);
        EXPECT_EQ(r.result.toBool(), false) << c.user;
        EXPECT_EQ(r.err(), c.expected) << c.user << " " << c.withRecordset;
    }
    EXPECT_TRUE(allPricesOne());
    EXPECT_EQ(rs->absolutePosition(), 1);  // a refused call leaves the recordset where it was
    // The run time method needs the same two rights, and a refusal has to leave the marker 7 in
    // WorkTime.
    for (const char* user : {"only0201", "only0202"}) {
        auto r = updateTimes(user);
        EXPECT_EQ(r.result.toBool(), false) << user;
        EXPECT_EQ(r.err(), kNoRight) << user;
    }
    EXPECT_EQ(column("WorkTime", "R1", "10"), "7");
}

// One call covers the whole table. The time is Price x BatchQty / Labor / EmpNum: 1.2 x 100 = 120,
// / 24 = 5, / 2 = 2.5.
TEST_P(ProcPriceTest, StandardTimeFromPriceBatchLabourAndWorkers) {
    account->exec(
        "INSERT INTO SF_Center (ID, Name, Labor) VALUES ('C24', 'C24', 24), ('C0', 'C0', 0)");
    account->exec(
        "INSERT INTO SF_Routing (ID, Name, BatchQty) VALUES ('R1', 'R1', 100), ('R0', 'R0', 0)");
    // A zero or unknown divisor, or a missing centre or routing, keeps the old 7. A batch of 0 is
    // no such case: it is only multiplied, so the result 0 is stored.
    struct Case {
        const char* route;
        const char* proc;
        const char* centre;
        Variant empNum;
        const char* expected;
        const char* why;
    } cases[] = {
        {"R1", "10", "C24", 2, "2.5", "1.2 x 100 / 24 / 2"},
        {"R1", "20", "C24", 0, "7", "no workers"},
        {"R1", "30", "C24", Variant::null(), "7", "workers unknown"},
        {"R1", "40", "C0", 2, "7", "no labour rate"},
        {"R0", "10", "C24", 2, "0", "a batch of 0"},
        {"R1", "50", "NoCentre", 2, "7", "the centre is missing"},
        {"NoRoute", "10", "C24", 2, "7", "the routing is missing"},
    };
    for (const auto& c : cases) process(c.route, c.proc, c.centre, dec("1.2"), c.empNum);
    auto r = updateTimes("router");
    ASSERT_TRUE(r.ok()) << r.err();
    EXPECT_EQ(r.err(), "");
    for (const auto& c : cases) {
        EXPECT_EQ(column("WorkTime", c.route, c.proc), c.expected) << c.why;
        // Only WorkTime may change, so the setup time and the price are checked for the skipped
        // processes as well as the computed ones.
        EXPECT_EQ(column("SetupTime", c.route, c.proc), "0.75") << c.why;
        EXPECT_EQ(column("Price", c.route, c.proc), "1.2") << c.why;
    }
}

// Each test runs once per entry of backends(), so the SQL above has to be valid on each of them.
INSTANTIATE_TEST_SUITE_P(Backends, ProcPriceTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
