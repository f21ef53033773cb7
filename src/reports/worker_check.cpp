// Each worker's reported lots against what the following operations reported taking over:
// one statement in three stages, each inner stage a derived table of the next.

#include "db/dialect.h"
#include "db/helpers.h"
#include "frame/skeleton.h"

namespace sf::frame {

RecordsetPtr SF_Docket::WorkerCheckRst(Date vdtmBegin, Date vdtmEnd,
                                       const std::string& vstrCenterID, const std::string& vstrDB,
                                       std::string& vstrErr) {
    return runQuery(
        *this, "WorkerCheckRst", ReadRight::Reports, vstrDB, vstrErr, [&](CallConnection& call) {
            ado::Backend b = call.backend();

            // Lot totals: what each worker reported per day, centre, work bill and lot. The
            // period and the centre apply here only.
            db::Select lots(b);
            lots.column("Date", "SF_WkDaily.Date")
                .column("CenterID", "SF_WkDaily.CenterID")
                .column("Worker", "SF_WkDaily.Worker")
                .column("WkBillID", "SF_WkDaily.WkBillID")
                .column("LotNo", "SF_WkDaily.LotNo")
                .column("Qty", "SUM(SF_WkDaily.Qty)")
                .column("WsQty", "SUM(SF_WkDaily.WsQty)");
            lots.from("SF_WkDaily");
            db::Conditions where;
            where.add(db::period("SF_WkDaily.Date", vdtmBegin, vdtmEnd));
            if (db::given(vstrCenterID)) where.add(db::equals("SF_WkDaily.CenterID", vstrCenterID));
            lots.where(where).groupBy(
                "SF_WkDaily.Date, SF_WkDaily.CenterID, SF_WkDaily.Worker, SF_WkDaily.WkBillID, "
                "SF_WkDaily.LotNo");

            // Follow-on quantities: every report, of any day, centre or worker, whose material
            // came from the lot. The lot stays a grouping key, so that two lots whose sums
            // happen to be equal are each compared with their own follow-on reports.
            db::Select checked(b);
            checked.column("Date", "a.\"Date\"")
                .column("CenterID", "a.\"CenterID\"")
                .column("Worker", "a.\"Worker\"")
                .column("WkBillID", "a.\"WkBillID\"")
                .column("Qty", "a.\"Qty\"")
                .column("WsQty", "a.\"WsQty\"")
                .column("CheckQty", "SUM(" +
                                        db::plus(b, db::ifNull(b, "L.Qty", "0"),
                                                 db::ifNull(b, "L.WsQty", "0")) +
                                        ")");
            checked.fromDerived(lots, "a")
                .join(
                    "LEFT OUTER JOIN SF_WkDaily L ON a.\"WkBillID\" = L.LastWkID"
                    " AND a.\"LotNo\" = L.LastLotNo")
                .groupBy(
                    "a.\"Date\", a.\"CenterID\", a.\"Worker\", a.\"WkBillID\", a.\"LotNo\", "
                    "a.\"Qty\", a.\"WsQty\"");

            db::Select s(b);
            s.column("Date", "b.\"Date\"", ado::adDBTimeStamp)
                .column("CenterID", "b.\"CenterID\"")
                .column("CenterName", "SF_Center.Name")
                .column("Worker", "b.\"Worker\"")
                .column("WorkerName", db::ifNull(b, "HR_EmpBase.Name", "''"), ado::adVarWChar)
                .column("ArtID", "MF_OrdDetail.ArtID")
                .column("ArtCode", "FD_Article.ArtCode")
                .column("ArtName", "FD_Article.Name")
                .column("MeasID", "FD_Article.MeasID")
                .column("ProcID", "SF_WkBill.ProcID")
                .column("ProcName", "SF_WkBill.ProcName")
                .column("Qty", "b.\"Qty\"", ado::adNumeric)
                .column("WsQty", "b.\"WsQty\"", ado::adNumeric)
                .column("CheckQty", "b.\"CheckQty\"", ado::adNumeric)
                .column("DiffQty", db::minus(b, "b.\"Qty\"", "b.\"CheckQty\""), ado::adNumeric);
            s.fromDerived(checked, "b")
                .join(
                    "INNER JOIN SF_WkBill ON b.\"WkBillID\" = SF_WkBill.ID"
                    " INNER JOIN MF_OrdDetail ON SF_WkBill.BillID = MF_OrdDetail.BillID"
                    " AND SF_WkBill.SortID = MF_OrdDetail.SortID"
                    " INNER JOIN SF_Center ON b.\"CenterID\" = SF_Center.ID"
                    " INNER JOIN FD_Article ON MF_OrdDetail.ArtID = FD_Article.ID"
                    " LEFT OUTER JOIN HR_EmpBase ON b.\"Worker\" = HR_EmpBase.ID")
                .orderBy(
                    "b.\"Date\", b.\"CenterID\", b.\"Worker\", FD_Article.ArtCode, "
                    "SF_WkBill.ProcID");
            return call.open(s.statement());
        });
}

}  // namespace sf::frame
