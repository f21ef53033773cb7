// The open work bills of checked production orders whose chosen date falls in a period, with
// the order, item, workshop and work-centre data of a dispatch list.

#include "db/helpers.h"
#include "frame/skeleton.h"

namespace sf::frame {
namespace {

// The date the period applies to: 1 the order line's begin date, 2 its end date, any other
// value the work bill's begin date.
const char* periodColumn(int32_t option) {
    // The returned name goes into the SQL text itself, so it has to be one of these fixed column
    // names, and its table must be joined in WorkCardRst. The option number stays out of the
    // statement.
    switch (option) {
        case 1:
            return "MF_OrdDetail.BegDate";
        case 2:
            return "MF_OrdDetail.EndDate";
        // An unknown option such as 0 or 3 raises no error and lists by the work bill's date.
        default:
            return "SF_WkBill.BeginDate";
    }
}

}  // namespace

// Gives one row per work bill as long as the joined keys are unique. The period, the check of the
// order and the two end flags apply to every call; workshop, centre and bill number narrow the
// list when given.
RecordsetPtr SF_Docket::WorkCardRst(int32_t vlngOption, Date vdtmBegin, Date vdtmEnd,
                                    const std::string& vstrShopID, const std::string& vstrCenterID,
                                    const std::string& vstrBillID, const std::string& vstrDB,
                                    std::string& vstrErr) {
    return runQuery(
        *this, "WorkCardRst", ReadRight::Reports, vstrDB, vstrErr, [&](CallConnection& call) {
            db::Select s(call.backend());
            // Similar names come from different tables: Qty is the order line's quantity and
            // FinishQty the work bill's, while EndDate is the work bill's date and OrdDate the
            // order line's end date.
            s.column("ShopID", "MF_Order.ShopID")
                .column("ShopName", "MF_Shop.Name")
                .column("CenterID", "SF_Center.ID")
                .column("CenterName", "SF_Center.Name")
                .column("ArtID", "FD_Article.ID")
                .column("ArtCode", "FD_Article.ArtCode")
                .column("ArtName", "FD_Article.Name")
                .column("MeasID", "FD_Article.MeasID")
                .column("BillID", "SF_WkBill.BillID")
                .column("SortID", "SF_WkBill.SortID")
                .column("ProcID", "SF_WkBill.ProcID")
                .column("ProcName", "SF_WkBill.ProcName")
                .column("Qty", "MF_OrdDetail.Qty")
                .column("FinishQty", "SF_WkBill.Qty")
                .column("BeginDate", "SF_WkBill.BeginDate")
                .column("EndDate", "SF_WkBill.EndDate")
                .column("OrdDate", "MF_OrdDetail.EndDate")
                .column("SetupTime", "SF_WkBill.SetupTime")
                .column("Worktime", "SF_WkBill.Worktime")
                .column("Memo", "SF_WkBill.Memo")
                .column("ArriveTime", "SF_WkBill.ArriveTime")
                .column("PrevCenter", "SF_WkBill.PrevCenter")
                .column("NextCenter", "SF_WkBill.NextCenter")
                .column("Priority", "SF_WkBill.Priority")
                .column("SerialNo", "MF_OrdDetail.SerialNo")
                .column("DetailMemo", "MF_OrdDetail.Memo")
                .column("InQty", "MF_OrdDetail.InQty")
                .column("MateDesc", "MF_OrdDetail.MateDesc")
                .column("ProcDesc", "MF_OrdDetail.ProcDesc");
            // A work bill belongs to one order line, so the join needs both BillID and SortID. On
            // BillID alone, an order of three lines with four work bills each would give 36 rows
            // instead of 12, each bill paired with the other lines' items.
            s.from(
                "SF_Center INNER JOIN SF_WkBill ON SF_Center.ID = SF_WkBill.CenterID"
                " INNER JOIN MF_OrdDetail ON SF_WkBill.BillID = MF_OrdDetail.BillID"
                " AND SF_WkBill.SortID = MF_OrdDetail.SortID"
                " INNER JOIN MF_Order ON MF_OrdDetail.BillID = MF_Order.BillID"
                " INNER JOIN MF_Shop ON MF_Order.ShopID = MF_Shop.ID"
                " INNER JOIN FD_Article ON MF_OrdDetail.ArtID = FD_Article.ID");
            // Both end flags must be 0: a finished order line hides its work bills even when they
            // are still open themselves. A Null flag fails the test too, so such a row is left
            // out.
            db::Conditions where;
            where.add(db::period(periodColumn(vlngOption), vdtmBegin, vdtmEnd))
                .add("MF_Order.Checker IS NOT NULL")
                .add("MF_OrdDetail.EndFlag = 0")
                .add("SF_WkBill.EndFlag = 0");
            // This compares the work centre's workshop, whereas the ShopID column shows the
            // order's.
            if (db::given(vstrShopID)) where.add(db::equals("SF_Center.ShopID", vstrShopID));
            if (db::given(vstrCenterID)) where.add(db::equals("SF_WkBill.CenterID", vstrCenterID));
            // Matched by its beginning, so the first characters of a bill number list all orders
            // that start with them.
            if (db::given(vstrBillID)) where.add(db::startsWith("MF_OrdDetail.BillID", vstrBillID));
            // Databases differ in where they sort Null, so its place is set explicitly: within a
            // centre, bills without a begin date come first, and among equal dates those without a
            // priority. The sort uses the work bill's begin date whichever date the option chose
            // for the period.
            s.where(where).orderBy("SF_Center.ID, " + db::nullsFirst("SF_WkBill.BeginDate") + ", " +
                                   db::nullsFirst("SF_WkBill.Priority"));
            return call.open(s.statement());
        });
}

}  // namespace sf::frame
