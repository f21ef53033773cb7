/*
 * Writes the rows that the report tests read, as SQL inserts on the account of the running test. A
 * test class derives from ShopFloorTest and calls the helpers before it calls a report through
 * kDocket. Numbers are given as text and pass through num, so they are handed over as exact
 * decimals and an empty text becomes null; text does the same for a null pointer. The helpers
 * check no references, so a test can name a centre or routing it has not written and see what the
 * joins make of it.
 */
#pragma once
// A small shop floor for the report tests: rows are written naming only the columns a case
// needs, every value bound.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ado/decimal.h"
#include "support/account.h"

namespace sf::test {

inline const char* const kDocket = "SF_Docket_Svc.SF_Docket";

// An exact number for a DECIMAL column; null for "".
inline Variant num(const std::string& text) {
    if (text.empty()) return Variant::null();
    // The text must be a valid number, because the parse result is dereferenced as it is.
    return Variant(*ado::Decimal::parse(text));
}

// A text that may be null (nullptr).
inline Variant text(const char* s) {
    // The pointer is tested first because a std::string must not be built from a null one.
    return s ? Variant(std::string(s)) : Variant::null();
}

class ShopFloorTest : public DbTest {
  protected:
    // Rates left out are passed as null, not 0, while a shop left out is passed as an empty text.
    void center(const std::string& id, const std::string& name, const std::string& labor = "",
                const std::string& fixFee = "", const std::string& varFee = "",
                const std::string& shop = "") {
        account->exec(
            "INSERT INTO SF_Center (ID, Name, ShopID, Labor, FixFee, VarFee) VALUES (?, ?, ?, ?, "
            "?, ?)",
            {id, name, shop, num(labor), num(fixFee), num(varFee)});
    }
    void article(int32_t id, const std::string& code, const std::string& name,
                 const std::string& meas = "pcs", const std::string& cate = "") {
        account->exec(
            "INSERT INTO FD_Article (ID, ArtCode, Name, MeasID, CateID) VALUES (?, ?, ?, ?, ?)",
            {id, code, name, meas, cate});
    }
    void orderLine(const std::string& bill, const std::string& sort, int32_t art,
                   const std::string& qty, const std::string& serial = "") {
        account->exec(
            "INSERT INTO MF_OrdDetail (BillID, SortID, ArtID, Qty, SerialNo) VALUES (?, ?, ?, ?, "
            "?)",
            {bill, sort, art, num(qty), serial});
    }
    void wkBill(int32_t id, const std::string& bill, const std::string& sort,
                const std::string& centerId, const std::string& proc, const std::string& procName) {
        account->exec(
            "INSERT INTO SF_WkBill (ID, BillID, SortID, CenterID, ProcID, ProcName) VALUES (?, ?, "
            "?, ?, ?, ?)",
            {id, bill, sort, centerId, proc, procName});
    }
    void employee(const std::string& id, const std::string& name) {
        account->exec("INSERT INTO HR_EmpBase (ID, Name) VALUES (?, ?)", {id, name});
    }

    // Quantities left out become null through num. The text members are plain pointers, so what
    // they point to must last until report() has run, as literals do.
    struct Report {
        int32_t id;
        Date date;
        const char* center;
        int32_t wkBill;
        const char* worker = "E01";
        const char* qty = "";
        const char* wsQty = "";
        const char* lot = nullptr;
        int32_t lastWk = 0;  // 0: no earlier report
        const char* lastLot = nullptr;
    };
    // A lastWk of 0 is written as null, so an earlier report with the ID 0 cannot be referred to.
    void report(const Report& r) {
        account->exec(
            "INSERT INTO SF_WkDaily (ID, Date, CenterID, WkBillID, Worker, Qty, WsQty, LotNo, "
            "LastWkID, LastLotNo) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {r.id, r.date, r.center, r.wkBill, r.worker, num(r.qty), num(r.wsQty), text(r.lot),
             r.lastWk ? Variant(r.lastWk) : Variant::null(), text(r.lastLot)});
    }

    void routing(const std::string& id, const std::string& name, const std::string& batch = "1") {
        account->exec("INSERT INTO SF_Routing (ID, Name, BatchQty) VALUES (?, ?, ?)",
                      {id, name, num(batch)});
    }
    // The defaults give a step with no time, multipliers of 1 and a null price. The cost tests
    // fill it by position, so members moved around would send values to the wrong columns without
    // a compile error.
    struct Process {
        const char* route;
        const char* proc;
        const char* name;
        const char* center;
        const char* setup = "0";
        const char* work = "0";
        const char* eng = "1";
        const char* emp = "1";
        const char* price = "";
    };
    void process(const Process& p) {
        account->exec(
            "INSERT INTO SF_Process (RouteID, ProcID, ProcName, CenterID, SetupTime, WorkTime, "
            "EngNum, EmpNum, Price) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {p.route, p.proc, p.name, p.center, num(p.setup), num(p.work), num(p.eng), num(p.emp),
             num(p.price)});
    }
    // The ID is that of the item: the cost tests pair artPlan(1, ...) with article(1, ...).
    void artPlan(int32_t id, const std::string& route, int32_t type = 2) {
        account->exec("INSERT INTO FD_ArtPlan (ID, RouteID, Type) VALUES (?, ?, ?)",
                      {id, route, type});
    }

    // The field names of a recordset, in order.
    static std::vector<std::string> fieldNames(const RecordsetPtr& rs) {
        std::vector<std::string> out;
        for (const auto& f : rs->fields()) out.push_back(f.name);
        return out;
    }
};

// Takes the list by value, so the caller's own order is left as it was.
inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace sf::test
