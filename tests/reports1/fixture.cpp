/*
 * Writes shop-floor rows straight into an account database and turns the result of a report call
 * into a recordset that tests can examine. Each Rows method runs one insert through the borrowed
 * Account, which must outlive the Rows object, and returns the same object so that calls can be
 * chained. Values bind to their markers by position, so a column list and its value list must
 * change together. Parent rows are not checked, which lets a test insert a report whose centre
 * does not exist.
 */
#include "reports1/fixture.h"

#include <stdexcept>

namespace sf::test::reports1 {

// Parsing the text avoids a double, in which 2.675 is slightly less than 2.675 and could round
// down. Text that is no number throws, so a typing slip stops the test.
Variant num(const char* text) {
    auto d = ado::Decimal::parse(text);
    if (!d) throw std::invalid_argument(std::string("not a number: ") + text);
    return Variant(*d);
}

Rows& Rows::shop(const std::string& id, const std::string& name) {
    a_.exec("INSERT INTO MF_Shop (ID, Name) VALUES (?, ?)", {id, name});
    return *this;
}

Rows& Rows::center(const std::string& id, const std::string& name, Variant shopId) {
    a_.exec("INSERT INTO SF_Center (ID, Name, ShopID) VALUES (?, ?, ?)", {id, name, shopId});
    return *this;
}

Rows& Rows::article(int32_t id, const std::string& code, const std::string& name, Variant measId) {
    a_.exec("INSERT INTO FD_Article (ID, ArtCode, Name, MeasID) VALUES (?, ?, ?, ?)",
            {id, code, name, measId});
    return *this;
}

Rows& Rows::order(const std::string& billId, Variant shopId, Variant checker) {
    a_.exec("INSERT INTO MF_Order (BillID, ShopID, Checker) VALUES (?, ?, ?)",
            {billId, shopId, checker});
    return *this;
}

Rows& Rows::line(const Line& l) {
    a_.exec(
        "INSERT INTO MF_OrdDetail (BillID, SortID, ArtID, Qty, BegDate, EndDate, EndFlag, "
        "SerialNo, Memo, InQty, MateDesc, ProcDesc) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {l.billId, l.sortId, l.artId, l.qty, l.begDate, l.endDate, l.endFlag, l.serialNo, l.memo,
         l.inQty, l.mateDesc, l.procDesc});
    return *this;
}

Rows& Rows::bill(const Bill& b) {
    a_.exec(
        "INSERT INTO SF_WkBill (ID, BillID, SortID, CenterID, ProcID, ProcName, BeginDate, "
        "Priority, EndFlag, Qty, EndDate, SetupTime, Worktime, Memo, ArriveTime, PrevCenter, "
        "NextCenter) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {b.id, b.billId, b.sortId, b.centerId, b.procId, b.procName, b.beginDate, b.priority,
         b.endFlag, b.qty, b.endDate, b.setupTime, b.worktime, b.memo, b.arriveTime, b.prevCenter,
         b.nextCenter});
    return *this;
}

// Amt is not written, so the amounts in a report have to be worked out from price and time or
// quantity.
Rows& Rows::daily(const Daily& d) {
    a_.exec(
        "INSERT INTO SF_WkDaily (ID, Date, CenterID, WkBillID, Worker, PayMode, Qty, UseTime, "
        "Price, MakerName, Memo, Checker, WsQty) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {d.id, d.date, d.centerId, d.wkBillId, d.worker, d.payMode, d.qty, d.useTime, d.price,
         d.makerName, d.memo, d.checker, d.wsQty});
    return *this;
}

std::vector<std::string> fieldNames(const RecordsetPtr& rs) {
    std::vector<std::string> out;
    // A failed call then shows up as a mismatch of names and not as a crash.
    if (!rs) return out;
    for (const auto& f : rs->fields()) out.push_back(f.name);
    return out;
}

// The kind is tested before the recordset is taken out. EXPECT does not stop the test, so after a
// failed call the caller receives null and has to cope with it.
RecordsetPtr rowsetOf(const CallResult& r) {
    RecordsetPtr rs = r.result.kind() == Variant::Kind::Recordset ? r.recordset() : nullptr;
    EXPECT_TRUE(rs) << "the call failed: " << r.err();
    if (rs) {
        EXPECT_EQ(rs->state(), ado::adStateOpen);
        // The recordset must be detached from its connection, so that its rows stay readable once
        // the component has finished.
        EXPECT_EQ(rs->activeConnection(), nullptr);
    }
    return rs;
}

}  // namespace sf::test::reports1
