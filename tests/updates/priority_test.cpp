// Work-bill priority: each centre's method over its open bills, the calculation day taken once
// from the machine's clock, and every centre of a call standing or falling together.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "frame/clock.h"
#include "support/account.h"

namespace sf::test {
namespace {

constexpr const char* kDocketE = "SF_Docket_Svc.SF_DocketE";
constexpr const char* kInvalid = "非法的工作中心优先级计算方法！";
// Stored in each bill before a call. No priority computed in these tests comes to 99, so a bill
// that still reads 99 has kept its old value.
constexpr int kUntouched = 99;

// An exact number as text without trailing zeros ("2.5", "-1"), whatever its stored scale.
std::string num(const Variant& v) {
    return v.isNull() ? "NULL" : v.toDecimal().normalized().toCanonicalString();
}

// Builds the rows a calculation needs and reads the result back. A bill is tied to its centre by
// CenterID and to its order line by BillID and SortID, which is '1' throughout.
class PriorityTest : public DbTest {
  protected:
    // The clock stands at 10 March 2024, which makes the expected day counts fixed: an end date of
    // 20 March leaves 10 days. Tests that need another time set a second clock of their own.
    void SetUp() override {
        DbTest::SetUp();
        clock_ = std::make_unique<frame::ScopedClockForTesting>([] { return day(2024, 3, 10); });
    }
    void TearDown() override {
        clock_.reset();
        DbTest::TearDown();
    }

    // The method is a Variant so that a test can store a null one too.
    void centre(const std::string& id, const Variant& method) {
        account->exec("INSERT INTO SF_Center (ID, Name, Priority) VALUES (?, ?, ?)",
                      {id, id, method});
    }
    // An order line; endFlag Null means no line at all.
    void line(const std::string& billId, const Variant& endDate, int endFlag) {
        // The insert happens on each call; a test that wants no order line simply does not call
        // this. 0 is an open line, 1 a closed one.
        account->exec(
            "INSERT INTO MF_OrdDetail (BillID, SortID, EndDate, EndFlag) VALUES (?, '1', ?, ?)",
            {billId, endDate, endFlag});
    }
    // A work bill on the order line billId/1, its priority set to kUntouched.
    void bill(int id, const std::string& centreId, const std::string& billId, const Variant& arrive,
              const Variant& procTime, const Variant& procCount) {
        account->exec(
            "INSERT INTO SF_WkBill (ID, BillID, SortID, CenterID, ArriveTime, ProcTime, ProcCount,"
            " Priority) VALUES (?, ?, '1', ?, ?, ?, ?, ?)",
            {id, billId, centreId, arrive, procTime, procCount, kUntouched});
    }
    // Takes the number in SF_WkBill.ID, not the BillID text that leads to the order line.
    std::string priority(int billId) {
        return num(account->scalar("SELECT Priority FROM SF_WkBill WHERE ID = ?", {billId}));
    }
    // An empty centreId covers all centres. The last argument is only a place for the error text,
    // read back through err().
    CallResult setPriority(const std::string& user, const std::string& centreId) {
        return call(kDocketE, "SetPriority", user, {str(centreId), str(db()), str("")});
    }

    // Held by pointer so that it can start in SetUp and end in TearDown, before the account is
    // torn down.
    std::unique_ptr<frame::ScopedClockForTesting> clock_;
};

// Each case has a centre, bill and order line of its own, so one call runs all methods side by
// side. With 10 days left, method 1 gives 10 / 4 = 2.5 and method 2 gives (10 - 4) / 3 = 2; under
// method 3, 2 April is 21 + 2 = 23 days away.
TEST_P(PriorityTest, EachMethodOverTheOpenBillsOfItsCentre) {
    enum LineState { Open, Closed, Missing };
    struct Case {
        const char* what;
        int method;
        LineState state;
        Date end;
        double arrive, procTime, procCount;
        const char* expected;
    } cases[] = {
        {"arrival time", 0, Open, day(2024, 3, 20), 7.25, 4, 3, "7.25"},
        {"days left / process time keeps its fraction", 1, Open, day(2024, 3, 20), 0, 4, 3, "2.5"},
        {"process time 0 gives 0", 1, Open, day(2024, 3, 20), 0, 0, 3, "0"},
        {"process time 0 whatever the end date", 1, Open, day(2023, 1, 1), 0, 0, 3, "0"},
        {"(days left - process time) / count", 2, Open, day(2024, 3, 20), 0, 4, 3, "2"},
        {"days left over a month end", 3, Open, day(2024, 4, 2), 0, 4, 3, "23"},
        {"due today, later in the day", 3, Open, day(2024, 3, 10, 17, 45), 0, 4, 3, "0"},
        {"overdue by one day", 3, Open, day(2024, 3, 9, 8, 0), 0, 4, 3, "-1"},
        {"closed line", 3, Closed, day(2024, 3, 20), 0, 4, 3, "99"},
        {"closed line, method 0", 0, Closed, day(2024, 3, 20), 5, 4, 3, "99"},
        {"no order line", 0, Missing, day(2024, 3, 20), 5, 4, 3, "99"},
    };
    int id = 0;
    for (const auto& c : cases) {
        ++id;
        std::string centreId = "K" + std::to_string(id), billId = "B" + std::to_string(id);
        centre(centreId, c.method);
        if (c.state != Missing) line(billId, c.end, c.state == Closed ? 1 : 0);
        bill(id, centreId, billId, c.arrive, c.procTime, c.procCount);
    }
    auto r = setPriority("reader", "");
    ASSERT_TRUE(r.ok()) << r.err();
    EXPECT_EQ(r.err(), "");
    // Counts from 1 again, so that each case meets the bill stored for it above.
    id = 0;
    for (const auto& c : cases) EXPECT_EQ(priority(++id), c.expected) << c.what;
}

// The time of day counts on neither side: the line ends at 16:00, yet 23:59:59 on that day still
// gives 0, and midnight right after it gives -1.
TEST_P(PriorityTest, TheDueDayGivesZeroAndTheDayAfterMinusOne) {
    centre("K1", 3);
    line("B1", day(2024, 5, 31, 16, 0), 0);
    bill(1, "K1", "B1", 0, 1, 1);
    struct Case {
        Date clock;
        const char* expected;
    } cases[] = {
        {day(2024, 5, 31), "0"},
        {day(2024, 5, 31, 23, 59, 59), "0"},
        {day(2024, 6, 1), "-1"},
        {day(2024, 6, 1, 0, 0, 1), "-1"},
    };
    // The bill is not set back to 99 between passes; each call writes over the priority of the one
    // before.
    for (const auto& c : cases) {
        frame::ScopedClockForTesting fixed([&] { return c.clock; });
        auto r = setPriority("reader", "K1");
        ASSERT_TRUE(r.ok()) << r.err();
        EXPECT_EQ(priority(1), c.expected) << c.clock.toSql();
    }
}

TEST_P(PriorityTest, OneCalculationDayForEveryCentreOfTheCall) {
    // a clock that moves on a day each time it is read: a call across midnight
    int reads = 0;
    // The first read gives 10 March, the next 11 March. Were the clock read once per centre, the
    // bills would get 10, 9 and 8 instead of 10 each.
    frame::ScopedClockForTesting moving([&] { return day(2024, 3, 10 + reads++); });
    for (int i = 1; i <= 3; ++i) {
        std::string n = std::to_string(i);
        centre("K" + n, 3);
        line("B" + n, day(2024, 3, 20), 0);
        bill(i, "K" + n, "B" + n, 0, 1, 1);
    }
    auto r = setPriority("reader", "");
    ASSERT_TRUE(r.ok()) << r.err();
    // Fails too when anything else in the call reads this clock.
    EXPECT_EQ(reads, 1);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(priority(i), "10") << i;
}

TEST_P(PriorityTest, TheCentreArgumentNarrowsToThatCentre) {
    centre("K1", 3);
    centre("K2", 3);
    line("B1", day(2024, 3, 15), 0);
    bill(1, "K1", "B1", 0, 1, 1);
    bill(2, "K2", "B1", 0, 1, 1);  // the same open order line, another centre
    // The order of the cases matters, since priorities carry over from one to the next: the first
    // bill must stay at 99 until the empty argument reaches both centres. 15 March is 5 days away.
    struct Case {
        const char* centre;
        const char* first;
        const char* second;
    } cases[] = {
        {"NoSuchCentre", "99", "99"},
        {"k2", "99", "5"},  // text compares without regard to case
        {"", "5", "5"},
    };
    for (const auto& c : cases) {
        auto r = setPriority("reader", c.centre);
        ASSERT_TRUE(r.ok()) << c.centre << r.err();
        EXPECT_EQ(priority(1), c.first) << c.centre;
        EXPECT_EQ(priority(2), c.second) << c.centre;
    }
}

TEST_P(PriorityTest, AnInvalidMethodUndoesTheCentresBeforeIt) {
    // The other tests use methods 0 to 3, so 4 and -1 lie just outside that range on either side.
    for (const Variant& bad : {Variant(4), Variant::null(), Variant(-1)}) {
        // Each pass stores the same IDs again, so the rows of the pass before must go first.
        account->exec("DELETE FROM SF_Center");
        account->exec("DELETE FROM SF_WkBill");
        account->exec("DELETE FROM MF_OrdDetail");
        // processed in ID order: A and B first, then the invalid C, and D never
        centre("D", 0);
        centre("C", bad);
        centre("B", 3);
        centre("A", 0);
        line("B1", day(2024, 3, 20), 0);
        bill(1, "A", "B1", 5, 1, 1);
        bill(2, "B", "B1", 5, 1, 1);
        bill(3, "C", "B1", 5, 1, 1);
        bill(4, "D", "B1", 5, 1, 1);
        auto r = setPriority("reader", "");
        EXPECT_EQ(r.result.toBool(), false) << bad.toString();
        EXPECT_EQ(r.err(), kInvalid);
        // On their own, the bills of A and B would get 5 (the arrival time) and 10 (the days
        // left); 99 on all four shows that nothing of the call stayed.
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(priority(i), "99") << bad.toString() << " " << i;
    }
    // An invalid method is answered with its text alone and leaves no event-log entry, unlike the
    // division by zero in the next test.
    EXPECT_TRUE(Environment::get().takeEventLog().empty());
}

// Bills 1 and 2 have valid results, 10 and (10 - 4) / 3 = 2, but the count of 0 in bill 3 fails
// the call, and centre A, which has no fault of its own, must be undone with B.
TEST_P(PriorityTest, ProcessCountZeroUnderMethodTwoFailsAndKeepsNothing) {
    centre("A", 3);
    centre("B", 2);
    line("B1", day(2024, 3, 20), 0);
    bill(1, "A", "B1", 0, 1, 1);
    bill(2, "B", "B1", 0, 4, 3);
    bill(3, "B", "B1", 0, 4, 0);
    auto r = setPriority("reader", "");
    EXPECT_EQ(r.result.toBool(), false);
    EXPECT_NE(r.err().find("by zero"), std::string::npos) << r.err();
    EXPECT_NE(r.err().find("SF_Docket_Svc.SetPriority"), std::string::npos) << r.err();
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(priority(i), "99") << i;
    auto log = Environment::get().takeEventLog();
    // An ASSERT, because log[0] below needs an entry to exist.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("SF_Docket_Svc.SetPriority"), std::string::npos);
}

TEST_P(PriorityTest, RefusalsComeInTheCallersLanguage) {
    centre("K1", 3);
    line("B1", day(2024, 3, 20), 0);
    bill(1, "K1", "B1", 0, 1, 1);
    // The fixture's "tw" holds SF10, the one right "reader" has and gets through with, so a
    // refusal in language "T" needs a user without rights.
    account->addUser("twnone", "T", {});
    auto r = setPriority("nobody", "");
    EXPECT_EQ(r.result.toBool(), false);
    EXPECT_EQ(r.err(), "没有生产报表的读权限！");
    r = setPriority("twnone", "");
    EXPECT_EQ(r.err(), "沒有生產報表的讀權限！");

    std::string path = Environment::get().dir() + "/catalog_priority.ini";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // calls below.
    std::ofstream(path) << "[SF_Docket_Svc.SF_DocketE]\nTransaction=NotSupported\n";
    ::setenv("SF_DOCKET_CATALOG", path.c_str(), 1);
    // Both users have the right, so they get past the refusal tested above and meet the one about
    // the transaction. Both results are taken while the variable is set; it is removed before the
    // checks so that later tests in this process do not see it.
    auto simplified = setPriority("reader", "");
    auto traditional = setPriority("tw", "");
    ::unsetenv("SF_DOCKET_CATALOG");
    EXPECT_EQ(simplified.result.toBool(), false);
    EXPECT_EQ(simplified.err(), "对象没有运行在事务中，请与管理员联系！");
    EXPECT_EQ(traditional.result.toBool(), false);
    EXPECT_EQ(traditional.err(), "對象沒有運行在事務中，請與管理員聯繫！");
    EXPECT_EQ(priority(1), "99");
}

// The tests above run only through this line, once for each backend that backends() returns.
INSTANTIATE_TEST_SUITE_P(Backends, PriorityTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
