// The audit trail of the update methods: one entry per call that changed rows, with each changed
// row's old and new values exactly; nothing for a call that changed nothing, was refused, failed
// or was rolled back; the registry value that turns it off; and the entries as people read them,
// filtered and held to the rights of the methods that wrote them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "db/schema_upgrade.h"
#include "frame/audit.h"
#include "frame/clock.h"
#include "frame/share_svc.h"
#include "platform/ado/decimal.h"
#include "platform/com/object.h"
#include "platform/usage_error.h"
#include "support/account.h"

namespace sf::test {
namespace {

constexpr const char* kDocketE = "SF_Docket_Svc.SF_DocketE";

// The parse result is dereferenced directly, so the text has to be a valid decimal literal.
Variant dec(const char* text) {
    return Variant(*ado::Decimal::parse(text));
}

// Normalizing drops differences of scale, so a value stored as 12.50 and one stored as 12.5 give
// the same text on both backends. A null becomes "NULL", which keeps it apart from zero.
std::string num(const Variant& v) {
    return v.isNull() ? "NULL" : v.toDecimal().normalized().toCanonicalString();
}

// The path the upgrade functions need, since they take a file and not an account name. It has to
// agree with where the fixture puts its SQLite databases.
std::string sqliteFile(const std::string& account) {
    return Environment::get().dir() + "/" + account + ".db";
}

// Calls an update method inside a root transaction of its own and votes to roll it back.
class Rollback {
  public:
    // The outcome of the inner call travels in vstrErr, "done" or the inner error text, because
    // Run itself returns true either way. A test must therefore look at the error argument to know
    // that the inner method succeeded.
    bool Run(const std::string& vstrMethod, const std::string& vstrDB, std::string& vstrErr) {
        auto& ctx = frame::requireContext();
        com::ObjectRef e = ctx.CreateInstance(kDocketE);
        std::vector<Variant> a{Variant(day(2003, 5, 1)),
                               Variant(day(2003, 5, 31)),
                               str(""),
                               str(""),
                               str(vstrDB),
                               str("")};
        // The six arguments above fit SetWkPrice. Other names get three: a filter text, the
        // database and the error slot, which is the shape of SetPriority and UpdateBomCost. The
        // last element is the error slot in both shapes, so a.back() works for either.
        if (vstrMethod != "SetWkPrice") a = {str(""), str(vstrDB), str("")};
        vstrErr = e.invoke(vstrMethod, a).toBool() ? "done" : a.back().toString();
        // Votes to abort only after the inner call has finished, so its changes and its audit
        // entry were both made within the transaction that is then undone.
        ctx.SetAbort();
        return true;
    }
};

// The class table outlives a single test while SetUp runs before each one, so the static flag
// makes the registration happen once per process.
void registerRollback() {
    static bool done = false;
    if (done) return;
    done = true;
    auto i = std::make_shared<com::InterfaceInfo>();
    i->name = "_Rollback";
    i->methods = {com::declare(1, "Run", &Rollback::Run, {"vstrMethod", "vstrDB", "vstrErr"})};
    // TxAttr::Required gives Run a transaction when its caller has none. The object it creates
    // through the context joins that transaction, which is what lets SetAbort undo the inner
    // method's work.
    com::registerClass({"Test.AuditRollback", "{A0}", "Rollback", com::TxAttr::Required, i,
                        [] { return std::make_shared<Rollback>(); }});
}

struct RecordIn {
    Variant id, payMode, price;
};

// Builds the detail recordset of EditWkPrice, one row per record in the given order. That order
// matters to the tests: it shows up in the logged arguments and decides which record is written
// before a later one fails.
RecordsetPtr wageRecords(const std::vector<RecordIn>& records) {
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("ID", ado::adInteger);
    rs->appendField("PayMode", ado::adInteger);
    rs->appendField("Price", ado::adNumeric);
    rs->open();
    for (const auto& r : records) {
        rs->addNew();
        rs->setValue("ID", r.id);
        rs->setValue("PayMode", r.payMode);
        rs->setValue("Price", r.price);
    }
    // addNew leaves the cursor on the last row added, so it goes back to the first for the
    // receiver. An empty recordset has no row to move to and is passed on as it is.
    if (!records.empty()) rs->moveFirst();
    return rs;
}

RecordsetPtr processPrices(const std::vector<std::vector<Variant>>& records) {
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("RouteID", ado::adVarWChar, 20);
    rs->appendField("ProcID", ado::adVarWChar, 20);
    rs->appendField("Price", ado::adNumeric);
    rs->open();
    for (const auto& r : records) {
        rs->addNew();
        // Fields are set by position, so each record needs three values in the order RouteID,
        // ProcID, Price.
        for (size_t f = 0; f < 3; ++f) rs->setValue(f, r[f]);
    }
    if (!records.empty()) rs->moveFirst();
    return rs;
}

// Shared fixture: seeds one small production order whose stored results are deliberately stale, so
// that each update method has something to change, and offers the helpers that call the methods
// and read the trail back as text.
class AuditTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        registerRollback();
        // The clock is fixed at 10 March 2024, because priorities by days left depend on the
        // current date. With an end date of 20 March the expected priority is 10.
        clock_ = std::make_unique<frame::ScopedClockForTesting>([] { return day(2024, 3, 10); });
        // A user with the rights of all the update methods together, for reading the whole trail.
        // The standard users each hold only a part of them.
        account->addUser("priceboss", "", {"SF10", "SF0801", "FD0132", "SF0201", "SF0202"});
        // T1 pays by time, P1 by piece; both compute priorities by days left (3) or arrival (0)
        account->exec(
            "INSERT INTO SF_Center (ID, Name, PayMode, Price, Priority, Labor, FixFee, VarFee) "
            "VALUES ('T1', 'T1', 0, 12.5, 3, 30, 10, 2), ('P1', 'P1', 1, 99, 0, 30, 0, 0)");
        account->exec("INSERT INTO SF_Routing (ID, Name, BatchQty) VALUES ('R1', 'R1', 100)");
        account->exec(
            "INSERT INTO SF_Process (RouteID, ProcID, CenterID, Price, EngNum, EmpNum, SetupTime,"
            " WorkTime) VALUES ('R1', 'P10', 'T1', 0.35, 1, 2, 0.5, 1.25)");
        account->exec("INSERT INTO FD_Article (ID, ArtCode, Name) VALUES (100, 'A100', 'A100')");
        account->exec("INSERT INTO FD_ArtPlan (ID, RouteID, Type) VALUES (100, 'R1', 2)");
        account->exec(
            "INSERT INTO FD_ArtCost (ID, SelfLabor, SelfOverhead) VALUES (100, 9.99, 8.88)");
        account->exec(
            "INSERT INTO MF_OrdDetail (BillID, SortID, ArtID, EndDate, EndFlag) VALUES ('B1', '1', "
            "100, ?, 0)",
            {day(2024, 3, 20)});
        // Priority 99 differs from the computed 10, so SetPriority finds a real change to record.
        account->exec(
            "INSERT INTO SF_WkBill (ID, BillID, SortID, ProcID, CenterID, Priority) VALUES "
            "(1, 'B1', '1', 'P10', 'T1', 99)");
        // report 1 by time (UseTime 3), report 2 by piece (Qty 10), report 3 in another month
        for (auto [id, centre, date] :
             {std::tuple{1, "T1", day(2003, 5, 1)}, std::tuple{2, "P1", day(2003, 5, 2)},
              std::tuple{3, "T1", day(2003, 6, 1)}})
            account->exec(
                "INSERT INTO SF_WkDaily (ID, Date, CenterID, WkBillID, UseTime, Qty, TaxRate, "
                "Worker, PayMode, Price, Amt, TaxAmt) VALUES (?, ?, ?, 1, 3, 10, 17, 'E01', 9, 1, "
                "1, 1)",
                {id, date, centre});
    }
    // The fixed clock is released before the base class drops the account, so it does not reach
    // into the next test.
    void TearDown() override {
        clock_.reset();
        DbTest::TearDown();
    }

    // The default period is May 2003, which covers reports 1 and 2 but not report 3 of 1 June.
    // Another end date narrows or widens it: 30 April lies before the start and matches nothing,
    // 30 June takes in report 3.
    CallResult setWkPrice(const std::string& user = "clerk", Date end = day(2003, 5, 31)) {
        return call(kDocketE, "SetWkPrice", user,
                    {Variant(day(2003, 5, 1)), Variant(end), str(""), str(""), str(db()), str("")});
    }
    CallResult editWkPrice(const RecordsetPtr& rs, const std::string& user = "clerk") {
        return call(kDocketE, "EditWkPrice", user, {Variant(rs), str(db()), str("")});
    }

    // Every kept row as "Method|User|Table|Key|Column:old>new ...", in entry order; only the
    // columns with a value on either side are shown.
    std::vector<std::string> trail() {
        std::string columns;
        // The column list comes from the schema code, so a newly audited column shows up here
        // without a change to the helper. Each column adds an old and new pair after the six fixed
        // fields.
        for (const std::string& c : db::audit::columns())
            columns += ", SF_AuditRow.Old" + c + ", SF_AuditRow.New" + c;
        auto rs = account->query(
            "SELECT SF_AuditEntry.Method, SF_AuditEntry.UserID, SF_AuditRow.TableName,"
            " SF_AuditRow.KeyID, SF_AuditRow.RouteID, SF_AuditRow.ProcID" +
            columns +
            " FROM SF_AuditEntry INNER JOIN SF_AuditRow ON SF_AuditRow.EntryID = SF_AuditEntry.ID"
            " ORDER BY SF_AuditEntry.ID, SF_AuditRow.KeyID, SF_AuditRow.ProcID");
        std::vector<std::string> out;
        for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
            std::string line = rs->value(size_t{0}).toString() + "|" +
                               rs->value(size_t{1}).toString() + "|" +
                               rs->value(size_t{2}).toString() + "|";
            // Tables with a numeric key fill KeyID. SF_Process is keyed by route and process
            // instead, so a null KeyID prints as RouteID/ProcID, for example R1/P10.
            line += rs->value(size_t{3}).isNull()
                        ? rs->value(size_t{4}).toString() + "/" + rs->value(size_t{5}).toString()
                        : num(rs->value(size_t{3}));
            line += "|";
            const auto& kept = db::audit::columns();
            for (size_t c = 0; c < kept.size(); ++c) {
                // Pairs start at index 6: column 0 is read from 6 and 7, column 1 from 8 and 9,
                // and so on.
                const Variant& o = rs->value(6 + 2 * c);
                const Variant& n = rs->value(7 + 2 * c);
                // Both sides null means the column does not belong to this row's table or was not
                // recorded. A null on one side only is kept and shown as NULL.
                if (o.isNull() && n.isNull()) continue;
                line += (line.back() == '|' ? "" : " ") + kept[c] + ":" + num(o) + ">" + num(n);
            }
            out.push_back(line);
        }
        return out;
    }
    // Counts the entry table directly, because trail() uses an inner join and would not show an
    // entry without rows.
    int64_t entries() { return account->scalar("SELECT COUNT(*) FROM SF_AuditEntry").toInt64(); }
    // Likewise finds rows whose entry is gone, which the join in trail() would hide.
    int64_t rows() { return account->scalar("SELECT COUNT(*) FROM SF_AuditRow").toInt64(); }

    std::unique_ptr<frame::ScopedClockForTesting> clock_;
};

// The cases run in order on one account and build on each other: the hand-set price sees the
// values the pricing stored, and the standard times use the price set just before. Reordering them
// changes the expected old and new values.
TEST_P(AuditTest, EachUpdateKeepsItsChangedRowsWithOldAndNewValues) {
    struct Case {
        const char* what;
        std::function<CallResult()> run;
        std::vector<std::string> kept;
        const char* arguments;
    } cases[] = {
        {"wage pricing of May",
         [&] { return setWkPrice("clerk"); },
         {"SetWkPrice|clerk|SF_WkDaily|1|PayMode:9>0 Price:1>12.5 Amt:1>37.5 TaxAmt:1>6.38",
          "SetWkPrice|clerk|SF_WkDaily|2|PayMode:9>1 Price:1>0.35 Amt:1>3.5 TaxAmt:1>0.6"},
         R"({"vdtmBegin":"2003-05-01 00:00:00","vdtmEnd":"2003-05-31 00:00:00",)"
         R"("vstrCenterID":"","vstrWorker":""})"},
        {"a wage price set by hand, a record that matches no report, an unchanged one",
         [&] {
             // Report 1 is paid by time: 2.5 x 3 = 7.5, with 17% tax 1.275, kept as 1.28. Report 3
             // by piece: the price is kept to six places, 0.123457, x 10 gives 1.23 and tax 0.21.
             // Record 999 matches nothing and record 2 already has its values, so neither leaves a
             // row, yet both IDs appear in the logged arguments.
             return editWkPrice(wageRecords({{1, 0, dec("2.5")},
                                             {999, 0, dec("7")},
                                             {2, 1, dec("0.35")},
                                             {3, 1, dec("0.1234567")}}));
         },
         {"EditWkPrice|clerk|SF_WkDaily|1|PayMode:0>0 Price:12.5>2.5 Amt:37.5>7.5 TaxAmt:6.38>1.28",
          "EditWkPrice|clerk|SF_WkDaily|3|PayMode:9>1 Price:1>0.123457 Amt:1>1.23 TaxAmt:1>0.21"},
         R"({"vrstDetail":[1,999,2,3]})"},
        {"priorities by days left",
         [&] {
             // The end date of the order line is ten days after the fixed clock, hence 99 to 10.
             return call(kDocketE, "SetPriority", "reader", {str(""), str(db()), str("")});
         },
         {"SetPriority|reader|SF_WkBill|1|Priority:99>10"},
         R"({"vstrCenterID":""})"},
        {"labour and overhead roll-up",
         [&] {
             // The expected figures agree with the seeded times: (0.5 + 1.25) / 100 = 0.0175 per
             // piece, x 2 workers x 30 = 1.05 for labour and x (10 + 2) = 0.21 for overhead. The
             // case has to come before the standard times are rewritten, since it relies on
             // WorkTime 1.25.
             return call(kDocketE, "UpdateBomCost", "costs", {str("A100"), str(db()), str("")});
         },
         {"UpdateBomCost|costs|FD_ArtCost|100|SelfLabor:9.99>1.05 SelfOverhead:8.88>0.21"},
         R"({"vstrArtCode":"A100"})"},
        {"process prices",
         [&] {
             // The recordset argument is logged by its keys only, here the route and process pair;
             // the new price appears in the row's values instead.
             return call(kDocketE, "UpdateProcPrice", "router",
                         {Variant(processPrices({{str("R1"), str("P10"), dec("0.4")}})), str(db()),
                          str("")});
         },
         {"UpdateProcPrice|router|SF_Process|R1/P10|Price:0.35>0.4"},
         R"({"vrstDetail":[["R1","P10"]]})"},
        {"standard times from the prices: 0.4 x 100 / 30 / 2",
         [&] {
             // Depends on the 0.4 stored by the previous case. From the seeded price of 0.35 the
             // result would be 0.583333, not 0.666667.
             return call(kDocketE, "UpdateProcWkTime", "router", {str(db()), str("")});
         },
         {"UpdateProcWkTime|router|SF_Process|R1/P10|WorkTime:1.25>0.666667"},
         "{}"},
    };
    std::vector<std::string> expected;
    int64_t entry = 0;
    for (const auto& c : cases) {
        const Date before = frame::now();
        auto r = c.run();
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.err();
        ++entry;
        // The expectation grows with each case, so comparing the full trail also shows that
        // earlier entries stay untouched.
        expected.insert(expected.end(), c.kept.begin(), c.kept.end());
        EXPECT_EQ(trail(), expected) << c.what;
        // The newest entry is the one with the highest ID. Its logged arguments leave out the
        // database name and the error slot; the account has a column of its own.
        auto e = account->query(
            "SELECT Account, Arguments, Time FROM SF_AuditEntry WHERE ID = (SELECT MAX(ID) FROM "
            "SF_AuditEntry)");
        ASSERT_EQ(e->recordCount(), 1) << c.what;
        EXPECT_EQ(entries(), entry) << c.what;
        EXPECT_EQ(e->value(size_t{0}).toString(), db()) << c.what;
        EXPECT_EQ(e->value(size_t{1}).toString(), c.arguments) << c.what;
        const Date at = e->value(size_t{2}).toDate();
        // Both bounds are inclusive, so the check holds whether the clock stands still or moves
        // during the call.
        EXPECT_GE(at, before) << c.what;
        EXPECT_LE(at, frame::now()) << c.what;
    }
}

// One successful pricing gives a baseline of one entry with two rows. After each further call the
// trail, the entry count and the stored wages must equal that baseline, whether the call succeeded
// or not.
TEST_P(AuditTest, NoEntryForACallThatChangesNothingIsRefusedFailsOrIsRolledBack) {
    ASSERT_TRUE(setWkPrice().ok());
    const auto kept = trail();
    ASSERT_EQ(kept.size(), 2u);
    const auto wages = [&] {
        return rowsOf(account->query("SELECT ID, PayMode, Price, Amt, TaxAmt FROM SF_WkDaily "
                                     "ORDER BY ID"),
                      {"ID", "PayMode", "Price", "Amt", "TaxAmt"});
    };
    const auto stored = wages();
    // Installed after the baseline so as not to disturb it. Only updates of report 3 fail, so
    // calls limited to May still work.
    account->failWkDailyUpdatesWhen("NEW.ID = 3");
    struct Case {
        const char* what;
        std::function<CallResult()> run;
        bool succeeds;
    } cases[] = {
        {"the same pricing again: every value as it is", [&] { return setWkPrice(); }, true},
        {"a period without reports", [&] { return setWkPrice("clerk", day(2003, 4, 30)); }, true},
        {"no right", [&] { return setWkPrice("reader"); }, false},
        {"a record refused after one that was written",
         [&] {
             // Pay mode 5 is refused on the second record, after report 1 was already given a new
             // price. The whole call must be undone, both the price and its audit row.
             return editWkPrice(wageRecords({{1, 0, dec("3")}, {2, 5, dec("1")}}));
         },
         false},
        {"a statement failed by a trigger after one that was written",
         [&] {
             // The same with a database error in place of a refusal: report 1 is written first,
             // then the trigger stops report 3.
             return editWkPrice(wageRecords({{1, 0, dec("3")}, {3, 0, dec("1")}}));
         },
         false},
        {"pricing that reaches the report the trigger fails",
         [&] { return setWkPrice("clerk", day(2003, 6, 30)); }, false},
        {"an empty recordset", [&] { return editWkPrice(wageRecords({})); }, true},
    };
    for (const auto& c : cases) {
        auto r = c.run();
        EXPECT_EQ(r.ok(), c.succeeds) << c.what << ": " << r.err();
        EXPECT_EQ(trail(), kept) << c.what;
        EXPECT_EQ(entries(), 1) << c.what;
        // Unchanged wages prove that the failed calls were really rolled back. Without this check,
        // a kept change with no audit entry would pass.
        EXPECT_EQ(wages(), stored) << c.what;
    }
    // Empties the event log of what these calls wrote, so that a later reader of the log does not
    // pick it up.
    Environment::get().takeEventLog();

    // a call that changed rows inside a transaction that its caller rolls back
    account->exec("DROP TRIGGER forced_failure" +
                  std::string(account->backend() == Backend::Sqlite ? "" : " ON SF_WkDaily"));
    // Priority 5 makes sure SetPriority has a change to make, 5 to 10. Otherwise the missing entry
    // could simply mean that nothing had changed.
    account->exec("UPDATE SF_WkBill SET Priority = 5");
    auto r = call("Test.AuditRollback", "Run", "reader", {str("SetPriority"), str(db()), str("")});
    ASSERT_TRUE(r.ok());
    // Run returns true in any case, so "done" is the evidence that SetPriority succeeded before
    // the abort.
    EXPECT_EQ(r.err(), "done");
    // Still 5 and not 10: the update was undone together with its entry.
    EXPECT_EQ(num(account->scalar("SELECT Priority FROM SF_WkBill WHERE ID = 1")), "5");
    EXPECT_EQ(trail(), kept);
    // Counted directly, because audit rows left behind without their entry would not show in
    // trail().
    EXPECT_EQ(rows(), 2);
}

// Turning the trail off must not affect the update itself, so the computed amount is checked
// before the empty audit tables.
TEST_P(AuditTest, TheRegistryValueTurnsItOffForTheAccount) {
    Environment::get().setAccountValue(db(), "AuditTrail", "0");
    ASSERT_TRUE(setWkPrice().ok());
    EXPECT_EQ(num(account->scalar("SELECT Amt FROM SF_WkDaily WHERE ID = 1")), "37.5");
    EXPECT_EQ(entries(), 0);
    EXPECT_EQ(rows(), 0);
    // any other value leaves it on
    Environment::get().setAccountValue(db(), "AuditTrail", "1");
    // Makes the amounts stale again; a second pricing of unchanged values would leave no entry
    // even with the trail on. Report 3 is changed too but lies outside May, so two rows are
    // expected.
    account->exec("UPDATE SF_WkDaily SET Amt = 2");
    ASSERT_TRUE(setWkPrice().ok());
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(rows(), 2);
}

// IDs 1001 to 21000 give 10,000 even reports that already hold the results of pricing (0, 12.5,
// 37.5, 6.38) and 10,000 odd ones that hold the stale values. Only the odd ones may appear in the
// trail.
TEST_P(AuditTest, ALargeCallKeepsEveryRowItChangesAndNoOther) {
    // 20,000 more reports by time in May: the even ones priced already, the odd ones not
    account->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1001 UNION ALL SELECT i + 1 FROM n WHERE i < 21000) "
        "INSERT INTO SF_WkDaily (ID, Date, CenterID, WkBillID, UseTime, Qty, TaxRate, Worker, "
        "PayMode, Price, Amt, TaxAmt) SELECT i, ?, 'T1', 1, 3, 10, 17, 'E01', "
        "CASE WHEN i % 2 = 0 THEN 0 ELSE 9 END, CASE WHEN i % 2 = 0 THEN 12.5 ELSE 1 END, "
        "CASE WHEN i % 2 = 0 THEN 37.5 ELSE 1 END, CASE WHEN i % 2 = 0 THEN 6.38 ELSE 1 END "
        "FROM n",
        {day(2003, 5, 20)});
    const bool sqlite = account->backend() == Backend::Sqlite;
    if (sqlite) {
        // another program's trigger sees every row written
        account->exec("CREATE TABLE written (ID INTEGER)");
        // The trigger fires for each row an UPDATE touches, even when the values stay equal, so
        // the table counts physical writes and not just changes.
        account->exec(
            "CREATE TRIGGER written_rows AFTER UPDATE ON SF_WkDaily "
            "BEGIN INSERT INTO written (ID) VALUES (NEW.ID); END");
    }
    ASSERT_TRUE(setWkPrice().ok());
    // the odd ones and reports 1 and 2, each once, from the values they had to those they have
    const int64_t changed = 10000 + 2;
    EXPECT_EQ(entries(), 1);
    EXPECT_EQ(rows(), changed);
    // Together with the row count this rules out a report recorded twice while another is missing.
    EXPECT_EQ(account->scalar("SELECT COUNT(DISTINCT KeyID) FROM SF_AuditRow").toInt64(), changed);
    // The old values must be the seeded ones and the new values must equal what the table holds
    // now, so a row recorded from a wrong or intermediate state is not counted.
    EXPECT_EQ(
        account
            ->scalar("SELECT COUNT(*) FROM SF_AuditRow INNER JOIN SF_WkDaily"
                     " ON SF_WkDaily.ID = SF_AuditRow.KeyID WHERE SF_AuditRow.TableName ="
                     " 'SF_WkDaily' AND SF_AuditRow.OldPayMode = 9 AND SF_AuditRow.OldPrice = 1"
                     " AND SF_AuditRow.OldAmt = 1 AND SF_AuditRow.OldTaxAmt = 1"
                     " AND SF_AuditRow.NewPayMode = SF_WkDaily.PayMode"
                     " AND SF_AuditRow.NewPrice = SF_WkDaily.Price"
                     " AND SF_AuditRow.NewAmt = SF_WkDaily.Amt"
                     " AND SF_AuditRow.NewTaxAmt = SF_WkDaily.TaxAmt")
            .toInt64(),
        changed);
    // 10,000 odd reports x 37.5 = 375,000. The condition on KeyID leaves out reports 1 and 2.
    EXPECT_EQ(num(account->scalar("SELECT SUM(NewAmt) FROM SF_AuditRow WHERE KeyID > 1000")),
              "375000");
    if (sqlite) {
        // the rows whose values stay as they are are not written
        EXPECT_EQ(account->scalar("SELECT COUNT(*) FROM written").toInt64(), changed);
        // Everything is priced by now, so a second run must neither write a row nor add an entry.
        ASSERT_TRUE(setWkPrice().ok());
        EXPECT_EQ(account->scalar("SELECT COUNT(*) FROM written").toInt64(), changed);
        EXPECT_EQ(entries(), 1);
    }
}

// Recreates an account of schema version 1 by dropping the trail tables and setting the version
// back, then upgrades it and checks that the trail works.
TEST_P(AuditTest, AnAccountOfTheSchemaBeforeGetsTheTablesFromTheUpgrade) {
    // the account as schema version 1 made it: no trail tables
    for (const char* t : {"SF_AuditRow", "SF_AuditEntry"})
        account->exec(std::string("DROP TABLE ") + t);
    const bool sqlite = account->backend() == Backend::Sqlite;
    // SQLite keeps the version in the file header through user_version, PostgreSQL in a table of
    // its own.
    account->exec(sqlite ? "PRAGMA user_version = 1" : "UPDATE SF_SchemaVersion SET Version = 1");
    db::Upgraded u = sqlite
                         ? db::upgradeSqliteAccount(sqliteFile(db()))
                         : db::upgradePostgresAccount(pgDataSource(), pgUser(), pgPassword(), db());
    EXPECT_EQ(u.from, 1);
    EXPECT_EQ(u.to, db::currentSchemaVersion());
    // The SQLite upgrade names a copy of the database file in its result; it is removed so that
    // the test leaves no stray file.
    if (sqlite) ::unlink(u.copy.c_str());
    // the tables as a new account has them, and the trail kept in them
    ASSERT_TRUE(setWkPrice().ok());
    EXPECT_EQ(trail().size(), 2u);
    EXPECT_EQ(entries(), 1);
    if (sqlite) {
        // sqlite_master keeps the text of each CREATE statement, so this comparison requires the
        // upgraded tables and indexes to match those of a new account down to the wording.
        auto fresh = Account::create(Backend::Sqlite);
        const std::string schema =
            "SELECT name, sql FROM sqlite_master WHERE name LIKE '%Audit%' ORDER BY name";
        EXPECT_EQ(rowsOf(account->query(schema), {"name", "sql"}),
                  rowsOf(fresh->query(schema), {"name", "sql"}));
    }
    // upgrading again changes nothing
    u = sqlite ? db::upgradeSqliteAccount(sqliteFile(db()))
               : db::upgradePostgresAccount(pgDataSource(), pgUser(), pgPassword(), db());
    // An equal start and end version means there was nothing to do, and the entry written in
    // between is still there.
    EXPECT_EQ(u.from, u.to);
    EXPECT_EQ(entries(), 1);
}

// PostgreSQL gives up a call's transaction for a serialization failure once; the call runs again
// whole, and only the run that committed leaves its entry.
class AuditRetryTest : public AuditTest {};

// nextval is not undone by a rollback, which makes the conflict happen exactly once: the first
// update draws 1 and fails, the repeated call draws 2 or more and passes.
TEST_P(AuditRetryTest, ACallRunAgainAfterASerializationFailureLeavesOneEntry) {
    account->exec("CREATE SEQUENCE conflict_once");
    account->exec(
        "CREATE FUNCTION conflict_once() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF nextval('conflict_once') = 1 THEN RAISE EXCEPTION 'a conflict, once' USING ERRCODE = "
        "'serialization_failure'; END IF; RETURN NEW; END $$");
    account->exec(
        "CREATE TRIGGER conflict_once BEFORE UPDATE ON SF_WkDaily FOR EACH ROW EXECUTE FUNCTION "
        "conflict_once()");
    struct Case {
        const char* what;
        std::function<CallResult()> run;
        std::vector<std::string> kept;
    } cases[] = {
        {"wage pricing",
         [&] { return setWkPrice(); },
         {"SetWkPrice|clerk|SF_WkDaily|1|PayMode:9>0 Price:1>12.5 Amt:1>37.5 TaxAmt:1>6.38",
          "SetWkPrice|clerk|SF_WkDaily|2|PayMode:9>1 Price:1>0.35 Amt:1>3.5 TaxAmt:1>0.6"}},
        {"a wage price set by hand",
         [&] {
             // Report 3 by time: 2 x 3 = 6, with 17% tax 1.02.
             return editWkPrice(wageRecords({{3, 0, dec("2")}}));
         },
         {"EditWkPrice|clerk|SF_WkDaily|3|PayMode:9>0 Price:1>2 Amt:1>6 TaxAmt:1>1.02"}},
    };
    std::vector<std::string> expected;
    int64_t entry = 0;
    for (const auto& c : cases) {
        // With false as the last argument the next nextval returns 1 again, which arms the
        // conflict anew for each case.
        account->exec("SELECT setval('conflict_once', 1, false)");
        auto r = c.run();
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.err();
        // the first run met the failure: the sequence moved on past it
        EXPECT_GE(account->scalar("SELECT last_value FROM conflict_once").toInt64(), 2) << c.what;
        expected.insert(expected.end(), c.kept.begin(), c.kept.end());
        EXPECT_EQ(trail(), expected) << c.what;
        // A count of one more per case shows that the failed first run left no entry, not even one
        // without rows.
        EXPECT_EQ(entries(), ++entry) << c.what;
    }
    // the retries are in the event log
    bool logged = false;
    for (const std::string& e : Environment::get().takeEventLog())
        logged = logged || e.find("runs again") != std::string::npos;
    EXPECT_TRUE(logged);
}

// The reading of the trail, as the command line and the host ask for it.
class AuditReadTest : public AuditTest {
  protected:
    // Lays down four entries by four users, in an order the tests rely on. The edit by tw takes
    // report 1 from 0, 12.5, 37.5 and 6.38 to mode 1 at 0.5: 0.5 x 10 = 5, with tax 0.85.
    void SetUp() override {
        AuditTest::SetUp();
        ASSERT_TRUE(setWkPrice("clerk").ok());
        ASSERT_TRUE(editWkPrice(wageRecords({{1, 1, dec("0.5")}}), "tw").ok());
        ASSERT_TRUE(call(kDocketE, "UpdateBomCost", "costs", {str(""), str(db()), str("")}).ok());
        ASSERT_TRUE(call(kDocketE, "SetPriority", "reader", {str(""), str(db()), str("")}).ok());
    }
    // "Method|User|Key|Column|old>new" of what `user` reads with `filter`.
    std::vector<std::string> read(const std::string& user, const db::audit::Filter& filter) {
        // The caller scope sets the user whose rights readAudit applies; it ends with the
        // function, so each read stands on its own.
        com::CallerScope caller(user);
        auto rs = frame::readAudit(db(), filter);
        std::vector<std::string> out;
        for (size_t i = 0; i < rs->visibleCount(); ++i) {
            const auto& row = rs->visibleRow(i);
            // readAudit returns one row per changed column, where trail() joins a row's columns on
            // one line. The fields are taken by position, so a change to its column order has to
            // be followed here.
            out.push_back(row[3].toString() + "|" + row[2].toString() + "|" + num(row[6]) + "|" +
                          row[9].toString() + "|" + num(row[10]) + ">" + num(row[11]));
        }
        return out;
    }
};

TEST_P(AuditReadTest, FiltersAndRights) {
    // Twelve lines in entry order: 0 to 3 are report 1 and 4 to 7 report 2 of clerk's pricing, 8
    // to 11 are tw's edit. The cases below cut their expectations out by these positions.
    const std::vector<std::string> wages = {
        "SetWkPrice|clerk|1|PayMode|9>0", "SetWkPrice|clerk|1|Price|1>12.5",
        "SetWkPrice|clerk|1|Amt|1>37.5",  "SetWkPrice|clerk|1|TaxAmt|1>6.38",
        "SetWkPrice|clerk|2|PayMode|9>1", "SetWkPrice|clerk|2|Price|1>0.35",
        "SetWkPrice|clerk|2|Amt|1>3.5",   "SetWkPrice|clerk|2|TaxAmt|1>0.6",
        "EditWkPrice|tw|1|PayMode|0>1",   "EditWkPrice|tw|1|Price|12.5>0.5",
        "EditWkPrice|tw|1|Amt|37.5>5",    "EditWkPrice|tw|1|TaxAmt|6.38>0.85",
    };
    const std::vector<std::string> cost = {"UpdateBomCost|costs|100|SelfLabor|9.99>1.05",
                                           "UpdateBomCost|costs|100|SelfOverhead|8.88>0.21"};
    const std::vector<std::string> priority = {"SetPriority|reader|1|Priority|99>10"};
    // Joins the expected groups in the order given, which has to be the order of the entries:
    // wages, cost, priority.
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Date now = frame::now();
    // Date values count in days, so 1 is a day and -1.0 / 24 an hour.
    auto shifted = [&](double days) { return Date{now.value + days}; };
    using Filter = db::audit::Filter;
    // Starts from an empty filter and sets only the fields a case names, which leaves the other
    // conditions open.
    auto by = [](std::function<void(Filter&)> set) {
        Filter f;
        set(f);
        return f;
    };
    // The first four cases use no filter and differ only in the user, so they show the effect of
    // rights alone: entries of methods the user may not call are left out silently. The later
    // cases combine filters with a user who may read what they select.
    struct Case {
        const char* what;
        const char* user;
        db::audit::Filter filter;
        std::vector<std::string> rows;
    } cases[] = {
        {"every right", "priceboss", {}, join({wages, cost, priority})},
        {"wage prices and priorities", "tw", {}, join({wages, priority})},
        {"priorities only", "reader", {}, priority},
        {"costs and priorities", "costs", {}, join({cost, priority})},
        {"one user, any letter case",
         "priceboss",
         by([](Filter& f) { f.user = "TW"; }),
         {wages.begin() + 8, wages.end()}},
        {"one method", "priceboss", by([](Filter& f) { f.method = "UpdateBomCost"; }), cost},
        {"one report",
         "priceboss",
         by([](Filter& f) { f.report = 2; }),
         {wages.begin() + 4, wages.begin() + 8}},
        {"a report no entry names", "priceboss", by([](Filter& f) { f.report = 3; }), {}},
        {"since an hour ago", "priceboss", by([&](Filter& f) { f.since = shifted(-1.0 / 24); }),
         join({wages, cost, priority})},
        {"since tomorrow", "priceboss", by([&](Filter& f) { f.since = shifted(1); }), {}},
        {"until yesterday", "priceboss", by([&](Filter& f) { f.until = shifted(-1); }), {}},
        {"until tomorrow, one user",
         "clerk",
         by([&](Filter& f) {
             f.until = shifted(1);
             f.user = "clerk";
         }),
         {wages.begin(), wages.begin() + 8}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.user, c.filter), c.rows) << c.what;

    // Unlike the silent narrowing above, these reads are refused with an error: no relevant right
    // at all, a named method the user has no right to, a method that keeps no entries, and an
    // unknown user.
    struct Refusal {
        const char* user;
        db::audit::Filter filter;
        const char* says;
    } refusals[] = {
        {"nobody", {}, "holds none of the rights"},
        {"router", by([](Filter& f) { f.method = "SetWkPrice"; }),
         "does not hold the right to read the audit entries "
         "of SetWkPrice"},
        {"priceboss", by([](Filter& f) { f.method = "WorkCardRst"; }), "writes no audit entries"},
        {"stranger", {}, "No audit entries can be read"},
    };
    for (const auto& r : refusals) {
        try {
            read(r.user, r.filter);
            // Reached only when the read was not refused; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << r.user << " read entries";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << e.what();
        }
    }
    Environment::get().takeEventLog();
}

// A derived fixture does not take over the tests of its base, so each of the three suites needs an
// instantiation of its own to run.
INSTANTIATE_TEST_SUITE_P(Backends, AuditTest, testing::ValuesIn(backends()), backendName);
INSTANTIATE_TEST_SUITE_P(Backends, AuditReadTest, testing::ValuesIn(backends()), backendName);
// SQLite runs no call again: a writer waits for the file's write lock instead
INSTANTIATE_TEST_SUITE_P(Backends, AuditRetryTest, testing::Values(Backend::Postgres), backendName);

}  // namespace
}  // namespace sf::test
