/*
 * Builds a wage workload small enough to work out by hand, issues the component calls that change
 * it, and judges the table afterwards. seedWorkload has to run first, because the calls and
 * recordsets refer to the rows it inserts. A test then makes one or more calls, reads the table
 * with readRows and hands the rows to the checks, which work on that copy alone and never touch
 * the database.
 */
#include "reliability/wage_workload.h"

namespace sf::test {

using ado::Decimal;

void seedWorkload(Account& a) {
    a.exec("INSERT INTO SF_Center (ID, Name, PayMode, Price) VALUES ('T1', 'time', 0, 12.5)");
    a.exec("INSERT INTO SF_Center (ID, Name, PayMode, Price) VALUES ('P1', 'piece', 1, 0)");
    a.exec("INSERT INTO FD_Article (ID, ArtCode, Name) VALUES (1, 'A1', 'item')");
    a.exec("INSERT INTO FD_ArtPlan (ID, RouteID, Type) VALUES (1, 'R1', 2)");
    a.exec("INSERT INTO SF_Routing (ID, Name, BatchQty) VALUES ('R1', 'route', 100)");
    a.exec(
        "INSERT INTO SF_Process (RouteID, ProcID, ProcName, CenterID, Price) VALUES ('R1', 'P10', "
        "'p', 'P1', 0.8)");
    a.exec(
        "INSERT INTO MF_OrdDetail (BillID, SortID, ArtID, Qty, EndFlag) VALUES ('B1', '1', 1, 100, "
        "0)");
    a.exec(
        "INSERT INTO SF_WkBill (ID, BillID, SortID, CenterID, ProcID, ProcName) VALUES (1, 'B1', "
        "'1', 'P1', 'P10', 'p')");
    // Odd report IDs fall to T1 and even ones to P1. The day wraps after 28 (i = 28 is 1 January
    // again), so every report lies inside the January range that priceCall asks for.
    for (int i = 0; i < 40; ++i) {
        // Runs from 1.25 (i = 0) to 20.75 (i = 39). At T1's price of 12.5 every product has a
        // third decimal, such as 1.25 * 12.5 = 15.625, so the rounding of Amt is put to use.
        Decimal useTime = Decimal(125 + 50 * i, 2);
        Decimal qty = Decimal::fromInt(10 + i);
        a.exec(
            "INSERT INTO SF_WkDaily (ID, Date, CenterID, WkBillID, Qty, UseTime, Worker, TaxRate, "
            "PayMode, Price, Amt, TaxAmt) VALUES (?, ?, ?, 1, ?, ?, 'E01', 17, NULL, NULL, NULL, "
            "NULL)",
            {Variant(int32_t{i + 1}), Variant(day(2026, 1, 1 + i % 28)), str(i % 2 ? "P1" : "T1"),
             Variant(qty), Variant(useTime)});
    }
}

std::vector<WageRow> readRows(Account& a) {
    auto rs = a.query(
        "SELECT ID AS \"ID\", PayMode AS \"PayMode\", UseTime AS \"UseTime\", Qty AS \"Qty\", "
        "Price AS \"Price\", Amt AS \"Amt\", TaxAmt AS \"TaxAmt\", TaxRate AS \"TaxRate\", "
        "CenterID AS \"CenterID\" FROM SF_WkDaily ORDER BY ID");
    std::vector<WageRow> out;
    // A null turns into -1, which no edit price equals for k >= 0, so an unpriced row cannot pass
    // for an edited one.
    auto dec = [](const Variant& v) { return v.isNull() ? Decimal(-1, 0) : v.toDecimal(); };
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) {
        WageRow r;
        r.id = rs->value("ID").toInt64();
        r.payMode = rs->value("PayMode").isNull() ? -1 : rs->value("PayMode").toInt32();
        r.useTime = dec(rs->value("UseTime"));
        r.qty = dec(rs->value("Qty"));
        r.price = dec(rs->value("Price"));
        r.amt = dec(rs->value("Amt"));
        r.taxAmt = dec(rs->value("TaxAmt"));
        r.taxRate = dec(rs->value("TaxRate"));
        r.center = rs->value("CenterID").toString();
        out.push_back(r);
    }
    return out;
}

Decimal editPrice(int k) {
    // k counts hundredths: k = 6 gives 0.06. The remainder keeps the price below 1000, so k and k
    // + 100000 give the same one.
    return Decimal(k % 100000, 2);
}
int editPayMode(int k) {
    // The mode changes every second k: 0 and 1 give 0, 2 and 3 give 1, and 6 gives 3 % 2 = 1.
    return (k / 2) % 2;
}

RecordsetPtr editRecordset(Account& a, int k) {
    auto ids = a.query("SELECT ID AS \"ID\" FROM SF_WkDaily ORDER BY ID");
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("ID", ado::adInteger);
    rs->appendField("PayMode", ado::adInteger);
    rs->appendField("Price", ado::adCurrency);
    rs->open();
    for (ids->moveFirst(); !ids->eof(); ids->moveNext()) {
        rs->addNew();
        rs->setValue("ID", ids->value("ID"));
        rs->setValue("PayMode", Variant(int32_t{editPayMode(k)}));
        rs->setValue("Price", Variant(ado::Currency::fromDecimal(editPrice(k))));
    }
    rs->moveFirst();
    return rs;
}

void expectWageInvariants(const std::vector<WageRow>& rows) {
    for (const auto& r : rows) {
        if (r.payMode < 0) continue;  // never priced
        Decimal base = r.payMode == 0 ? r.useTime : r.qty;
        // Tax is taken from the rounded amount, not the raw product. Report 2 at 0.8: 11 * 0.8 =
        // 8.80, and 8.80 * 17 / 100 = 1.496, which is stored as 1.50.
        Decimal amt = (base * r.price).rounded(2);
        EXPECT_EQ(r.amt, amt) << "report " << r.id;
        EXPECT_EQ(r.taxAmt, Decimal::divide(amt * r.taxRate, Decimal::fromInt(100), 2))
            << "report " << r.id;
    }
}

bool isEditState(const std::vector<WageRow>& rows, int k) {
    for (const auto& r : rows)
        if (r.payMode != editPayMode(k) || r.price != editPrice(k)) return false;
    // An empty list is no match, so a read that found nothing cannot pass the check.
    return !rows.empty();
}

bool isPricedState(const std::vector<WageRow>& rows, const Decimal& processPrice) {
    for (const auto& r : rows) {
        // 12.5 is the price seedWorkload gives centre T1; change the two together.
        if (r.center == "T1" && (r.payMode != 0 || r.price != Decimal(125, 1))) return false;
        if (r.center == "P1" && (r.payMode != 1 || r.price != processPrice)) return false;
    }
    return !rows.empty();
}

CallResult editCall(Account& a, int k) {
    return call("SF_Docket_Svc.SF_DocketE", "EditWkPrice", "clerk",
                {Variant(editRecordset(a, k)), str(a.name()), str("")});
}

CallResult priceCall(Account& a) {
    return call("SF_Docket_Svc.SF_DocketE", "SetWkPrice", "clerk",
                {Variant(day(2026, 1, 1)), Variant(day(2026, 1, 31)), str(""), str(""),
                 str(a.name()), str("")});
}

// Reprices the one seeded process, P10 on route R1. Once pricing has run on the new value,
// isPricedState needs that same price.
CallResult processPriceCall(Account& a, const Decimal& price) {
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("RouteID", ado::adVarWChar, 20);
    rs->appendField("ProcID", ado::adVarWChar, 20);
    rs->appendField("Price", ado::adNumeric);
    rs->open();
    rs->addNew();
    rs->setValue("RouteID", str("R1"));
    rs->setValue("ProcID", str("P10"));
    rs->setValue("Price", Variant(price));
    rs->moveFirst();
    return call("SF_Docket_Svc.SF_DocketE", "UpdateProcPrice", "router",
                {Variant(rs), str(a.name()), str("")});
}

}  // namespace sf::test
