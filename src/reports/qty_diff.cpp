// The reported quantity of a period per order line and process against the ordered quantity:
// the lines reported above it, or every line whose total differs from it.

#include "db/helpers.h"
#include "frame/skeleton.h"

namespace sf::frame {

RecordsetPtr SF_Docket::CenterQtyDiffRst(Date vdtmBegin, Date vdtmEnd,
                                         const std::string& vstrCenterID, VARIANT_BOOL vblnMore,
                                         const std::string& vstrDB, std::string& vstrErr) {
    return runQuery(
        *this, "CenterQtyDiffRst", ReadRight::Reports, vstrDB, vstrErr, [&](CallConnection& call) {
            db::Select s(call.backend());
            s.column("BillID", "SF_WkBill.BillID")
                .column("SortID", "SF_WkBill.SortID")
                .column("ProcID", "SF_WkBill.ProcID")
                .column("ProcName", "SF_WkBill.ProcName")
                .column("ArtID", "MF_OrdDetail.ArtID")
                .column("ArtCode", "FD_Article.ArtCode")
                .column("ArtName", "FD_Article.Name")
                .column("MeasID", "FD_Article.MeasID")
                .column("SerialNo", "MF_OrdDetail.SerialNo")
                .column("Qty", "MF_OrdDetail.Qty")
                .column("WorkQty", "SUM(SF_WkDaily.Qty)", ado::adNumeric)
                .column("DiffQty",
                        db::minus(call.backend(), "SUM(SF_WkDaily.Qty)", "MF_OrdDetail.Qty"),
                        ado::adNumeric)
                .column("WkCount", "COUNT(*)", ado::adInteger);
            s.from(db::kWkDailyBillItem);
            db::Conditions where;
            where.add(db::period("SF_WkDaily.Date", vdtmBegin, vdtmEnd));
            if (db::given(vstrCenterID)) where.add(db::equals("SF_WkDaily.CenterID", vstrCenterID));
            s.where(where)
                .groupBy(
                    "SF_WkBill.BillID, SF_WkBill.SortID, SF_WkBill.ProcID, SF_WkBill.ProcName, "
                    "MF_OrdDetail.ArtID, FD_Article.ArtCode, FD_Article.Name, FD_Article.MeasID, "
                    "MF_OrdDetail.SerialNo, MF_OrdDetail.Qty")
                // only the COM true value asks for the totals above the order; any other value
                // lists every difference
                .having(db::compare(call.backend(), "SUM(SF_WkDaily.Qty)",
                                    vblnMore == ado::VARIANT_TRUE ? ">" : "<>", "MF_OrdDetail.Qty"))
                .orderBy("SF_WkBill.BillID, SF_WkBill.SortID, SF_WkBill.ProcID");
            return call.open(s.statement());
        });
}

}  // namespace sf::frame
