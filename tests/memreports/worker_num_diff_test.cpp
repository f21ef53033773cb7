// Worker-count difference: worker entries per order-line process against the plan of the work
// bill, folded in memory by (BillID, SortID, ProcID), pruned by the caller's choice.

#include <gtest/gtest.h>

#include <optional>

#include "support/account.h"

namespace sf::test {
namespace {

constexpr const char* kDocket = "SF_Docket_Svc.SF_Docket";
// Column order of the compact rows the tests compare. "MO1|1|P1|2|6|4|3" reads as a plan of 2, 6
// worker entries, a difference of 6 - 2 = 4, and 3 reports.
const std::vector<std::string> kCounts = {"BillID", "SortID",  "ProcID", "PlanEmpNum",
                                          "EmpNum", "DiffNum", "WkCount"};

// The plan is a Variant, not an int, so that a case can store a Null plan.
struct Bill {
    int32_t id;
    const char* billId;
    const char* sortId;
    const char* procId;
    const char* procName;
    Variant plan;
};

// The bill number goes into WkBillID and refers to Bill::id; a case may name a bill that was not
// added. The default date lies inside the default period of diff(), so a report that names no date
// is counted.
struct Report {
    int32_t bill;
    std::optional<std::string> worker;  // nullopt: a Null Worker
    const char* center = "C1";
    Date date = day(2024, 5, 10);
};

// COM's True is -1, all bits set, not 1. The tests pass the flag as such an integer unless the
// type itself is under test.
const Variant kTrue = Variant(int32_t{-1});
const Variant kFalse = Variant(int32_t{0});

// SetUp() stores the articles and order lines once per test, add() puts bills and reports on top,
// and diff() calls the method under test. A test that runs several data sets must call clear()
// between them, or the counts of one set run into the next.
class WorkerNumDiffTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        account->exec(
            "INSERT INTO FD_Article (ID, ArtCode, Name, MeasID) VALUES (1, 'ART-1', 'Bolt', "
            "'pc'), (2, 'ART-2', 'Nut', 'kg')");
        // The gaps matter: MO3 points to article 7, which does not exist, and MO9 has no order
        // line at all. The case about reports that are left out depends on both.
        account->exec(
            "INSERT INTO MF_OrdDetail (BillID, SortID, ArtID, SerialNo) VALUES ('MO1', '1', 1, "
            "'SN1'), ('MO1', '2', 2, 'SN2'), ('MO2', '1', 1, 'SN3'), ('MO3', '1', 7, 'SN4')");
    }

    // Report IDs run on through lastId_, so several calls in one test do not collide. Bill IDs
    // come from the caller and must be unique until clear().
    void add(const std::vector<Bill>& bills, const std::vector<Report>& reports) {
        for (const auto& b : bills)
            account->exec(
                "INSERT INTO SF_WkBill (ID, BillID, SortID, ProcID, ProcName, PlanEmpNum) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                {Variant(b.id), b.billId, b.sortId, b.procId, b.procName, b.plan});
        for (const auto& r : reports)
            account->exec(
                "INSERT INTO SF_WkDaily (ID, Date, CenterID, WkBillID, Worker) "
                "VALUES (?, ?, ?, ?, ?)",
                {Variant(++lastId_), r.date, r.center, Variant(r.bill),
                 r.worker ? Variant(*r.worker) : Variant::null()});
    }

    // Articles and order lines stay, since add() does not store them again.
    void clear() {
        account->exec("DELETE FROM SF_WkDaily");
        account->exec("DELETE FROM SF_WkBill");
    }

    // An empty centre means all work centres. The flag stays a Variant so that a test can pass a
    // boolean or an integer as it is.
    CallResult diff(Variant more, const std::string& center = "", Date begin = day(2024, 5, 1),
                    Date end = day(2024, 5, 31)) {
        return call(kDocket, "WorkerNumDiffRst", "reader",
                    {begin, end, str(center), std::move(more), str(db()), str("")});
    }

  private:
    int32_t lastId_ = 0;
};

TEST_P(WorkerNumDiffTest, CountsWorkerEntriesAgainstThePlan) {
    struct Case {
        const char* what;
        std::vector<Bill> bills;
        std::vector<Report> reports;
        const char* center;
        // Without the flag a row is listed when its difference is not zero, with it only when the
        // difference is above zero. One worker against a plan of 2 gives -1 and so appears here
        // but not in the other list. A Null difference passes both.
        std::vector<std::string> differing;  // vblnMore false
        std::vector<std::string> above;      // vblnMore true
    } cases[] = {
        {"three reports by A01/A07 against a plan of 2",
         {{1, "MO1", "1", "P1", "Cut", 2}},
         {{1, "A01/A07"}, {1, "A01/A07"}, {1, "A01/A07"}},
         "",
         {"MO1|1|P1|2|6|4|3"},
         {"MO1|1|P1|2|6|4|3"}},
        {"A01 alone against a plan of 2",
         {{1, "MO1", "1", "P1", "Cut", 2}},
         {{1, "A01"}},
         "",
         {"MO1|1|P1|2|1|-1|1"},
         {}},
        {"A01/A07 and A09 against a plan of 3 match it",
         {{1, "MO1", "1", "P1", "Cut", 3}},
         {{1, "A01/A07"}, {1, "A09"}},
         "",
         {},
         {}},
        {"entries, not distinct workers: repeated codes and empty entries count",
         {{1, "MO1", "1", "P1", "Cut", 1}},
         {{1, "A01/A01"}, {1, "A01/"}, {1, ""}, {1, "A01"}},
         "",
         {"MO1|1|P1|1|5|4|4"},
         {"MO1|1|P1|1|5|4|4"}},
        {"one row per process, in key order, deletions keep the order of the rest",
         {{1, "MO1", "1", "P1", "Cut", 1},
          {2, "MO1", "1", "P2", "Drill", 1},
          {3, "MO1", "2", "P1", "Cut", 2},
          {4, "MO2", "1", "P1", "Cut", 0}},
         {{4, "A01/A07"}, {3, "A01"}, {2, "A01/A07"}, {1, "A01"}},
         "",
         {"MO1|1|P2|1|2|1|1", "MO1|2|P1|2|1|-1|1", "MO2|1|P1|0|2|2|1"},
         {"MO1|1|P2|1|2|1|1", "MO2|1|P1|0|2|2|1"}},
        {"a work centre keeps only its reports; the period bounds are calendar days",
         {{1, "MO1", "1", "P1", "Cut", 0}},
         {{1, "A01", "C1", day(2024, 5, 31)},
          {1, "A07", "C2"},
          {1, "A09", "C1", day(2024, 5, 31, 0, 0, 1)},
          {1, "A10", "C1", day(2024, 4, 30)}},
         "C1",
         {"MO1|1|P1|0|1|1|1"},
         {"MO1|1|P1|0|1|1|1"}},
        {"blanks are a work centre too",
         {{1, "MO1", "1", "P1", "Cut", 0}},
         {{1, "A01"}},
         " ",
         {},
         {}},
        {"reports without a work bill, order line or item are left out",
         {{1, "MO1", "1", "P1", "Cut", 0},
          {2, "MO9", "1", "P1", "Cut", 0},
          {3, "MO3", "1", "P1", "Cut", 0}},
         {{1, "A01"}, {2, "A01"}, {3, "A01"}, {99, "A01"}},
         "",
         {"MO1|1|P1|0|1|1|1"},
         {"MO1|1|P1|0|1|1|1"}},
        {"a Null plan is stored as Null, its difference is Null and the row stays",
         {{1, "MO1", "1", "P1", "Cut", Variant::null()}},
         {{1, "A01"}},
         "",
         {"MO1|1|P1|NULL|1|NULL|1"},
         {"MO1|1|P1|NULL|1|NULL|1"}},
    };
    // An entry is what stands between slashes, so "A01/A01" and "A01/" count 2 each, "" counts 0
    // and "A01" counts 1. That makes 5 entries, yet all 4 reports go into WkCount.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        add(c.bills, c.reports);
        // Both settings run on the same stored rows, so a deviation between them comes from the
        // pruning alone.
        for (bool more : {false, true}) {
            auto r = diff(more ? kTrue : kFalse, c.center);
            ASSERT_TRUE(r.ok()) << r.err();
            EXPECT_EQ(rowsOf(r.recordset(), kCounts), more ? c.above : c.differing)
                << "vblnMore " << more;
        }
    }
}

TEST_P(WorkerNumDiffTest, OnlyTheComTrueValueAsksForCountsAbovePlan) {
    // The difference is 1 - 2 = -1, so the row's presence shows which way the flag was read. The
    // integer 1 is not COM's True and behaves like False.
    add({{1, "MO1", "1", "P1", "Cut", 2}}, {{1, "A01"}});  // one below the plan
    struct Case {
        Variant more;
        bool listed;
    } cases[] = {
        {kTrue, false},
        {Variant(true), false},
        {kFalse, true},
        {Variant(int32_t{1}), true},
    };
    for (const auto& c : cases) {
        auto r = diff(c.more);
        ASSERT_TRUE(r.ok()) << r.err();
        EXPECT_EQ(r.recordset()->recordCount(), c.listed ? 1 : 0) << c.more.toString();
    }
}

TEST_P(WorkerNumDiffTest, SeveralBillsOfOneKeyFoldIntoOneRowOfOneBill) {
    // The reports of the two bills alternate on purpose. Their entries are 2 + 1 + 1 + 2 = 6 from
    // 4 reports. The plans are not added up, so the difference is 6 - 1 = 5 or 6 - 5 = 1.
    add({{1, "MO1", "1", "P1", "Cut", 1}, {2, "MO1", "1", "P1", "Cut again", 5}},
        {{1, "A01/A07"}, {2, "A09"}, {2, "A09"}, {1, "A01/A07"}});
    auto r = diff(kFalse);
    ASSERT_TRUE(r.ok()) << r.err();
    auto rows = rowsOf(r.recordset(),
                       {"BillID", "SortID", "ProcID", "ProcName", "ArtID", "ArtCode", "ArtName",
                        "MeasID", "SerialNo", "PlanEmpNum", "EmpNum", "DiffNum", "WkCount"});
    ASSERT_EQ(rows.size(), 1u);
    // the descriptive fields and the plan come whole from the first statement row of the key,
    // whichever of the two bills the database returns first; the counts are of both
    EXPECT_TRUE(rows[0] == "MO1|1|P1|Cut|1|ART-1|Bolt|pc|SN1|1|6|5|4" ||
                rows[0] == "MO1|1|P1|Cut again|1|ART-1|Bolt|pc|SN1|5|6|1|4")
        << rows[0];
}

TEST_P(WorkerNumDiffTest, ReturnsTheThirteenFieldsPositionedOnTheFirstRow) {
    // The bills are added against the key order: SortID 2 comes first here but must come second in
    // the result.
    add({{1, "MO1", "2", "P1", "Weld", 0}, {2, "MO1", "1", "P9", "Cut", 0}},
        {{1, "A01"}, {2, "A01"}});
    auto r = diff(kFalse, "", day(2024, 5, 1, 12, 0), day(2024, 5, 31, 23, 0));
    ASSERT_TRUE(r.ok()) << r.err();
    auto rs = r.recordset();
    // No connection is attached, so the caller can use the rows after the method has finished.
    EXPECT_EQ(rs->activeConnection(), nullptr);
    struct Expected {
        const char* name;
        int type;
        int32_t size;
    } expected[] = {
        {"BillID", ado::adVarWChar, 12},   {"SortID", ado::adVarWChar, 4},
        {"ProcID", ado::adVarWChar, 4},    {"ProcName", ado::adVarWChar, 20},
        {"ArtID", ado::adInteger, 0},      {"ArtCode", ado::adVarWChar, 20},
        {"ArtName", ado::adVarWChar, 40},  {"MeasID", ado::adVarWChar, 3},
        {"SerialNo", ado::adVarWChar, 20}, {"PlanEmpNum", ado::adInteger, 0},
        {"EmpNum", ado::adInteger, 0},     {"DiffNum", ado::adInteger, 0},
        {"WkCount", ado::adInteger, 0},
    };
    // This has to stop the test on a mismatch, because the loop below indexes the expected array
    // by the result's field count.
    ASSERT_EQ(rs->fieldCount(), std::size(expected));
    for (size_t i = 0; i < rs->fieldCount(); ++i) {
        EXPECT_EQ(rs->field(i).name, expected[i].name);
        EXPECT_EQ(rs->field(i).type, expected[i].type) << expected[i].name;
        EXPECT_EQ(rs->field(i).definedSize, expected[i].size) << expected[i].name;
    }
    EXPECT_EQ(rowsOf(rs, {"BillID", "SortID", "ProcID", "ProcName", "ArtID", "ArtCode", "ArtName",
                          "MeasID", "SerialNo", "DiffNum"}),
              (std::vector<std::string>{"MO1|1|P9|Cut|1|ART-1|Bolt|pc|SN1|1",
                                        "MO1|2|P1|Weld|2|ART-2|Nut|kg|SN2|1"}));
    // The position is read after rowsOf() has been through the rows, so this also needs rowsOf()
    // to leave the cursor on the first one.
    EXPECT_EQ(rs->absolutePosition(), 1);
    EXPECT_EQ(rs->value("ProcID").toString(), "P9");
    EXPECT_EQ(rs->value("DiffNum").kind(), Variant::Kind::I4);
}

TEST_P(WorkerNumDiffTest, EmptyPeriodGivesAnOpenEmptyResult) {
    add({{1, "MO1", "1", "P1", "Cut", 0}}, {{1, "A01"}});
    // The period begins after it ends, so no report can match. That is no error: the caller still
    // gets an open recordset with its fields and can loop over it without a special case.
    auto r = diff(kFalse, "", day(2024, 5, 31), day(2024, 5, 1));
    ASSERT_TRUE(r.ok()) << r.err();
    EXPECT_EQ(r.recordset()->state(), ado::adStateOpen);
    EXPECT_EQ(r.recordset()->fieldCount(), 13u);
    EXPECT_EQ(r.recordset()->recordCount(), 0);
}

TEST_P(WorkerNumDiffTest, NullWorkerFailsWithNoPartialResult) {
    // The report of MO1 is valid and could be counted on its own. The Null in MO2 must still fail
    // the whole call.
    add({{1, "MO1", "1", "P1", "Cut", 0}, {2, "MO2", "1", "P1", "Cut", 0}},
        {{1, "A01"}, {2, std::nullopt}});
    auto r = diff(kFalse);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.result.toRecordset(), nullptr);
    // Error 94 is Visual Basic's number for a Null used where a value is needed. The message
    // starts with it and ends with the method's name.
    EXPECT_EQ(r.err().rfind("94-Invalid use of Null", 0), 0u) << r.err();
    EXPECT_TRUE(r.err().ends_with("-SF_Docket_Svc.WorkerNumDiffRst")) << r.err();
    EXPECT_EQ(Environment::get().takeEventLog().size(), 1u);
}

// Runs each test of the suite once for every backend that backends() returns.
INSTANTIATE_TEST_SUITE_P(Backends, WorkerNumDiffTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
