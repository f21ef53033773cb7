// The daily work reports of a period with their work bill, order line, item and work centre,
// narrowed by up to six optional filters.

#include "db/helpers.h"
#include "frame/skeleton.h"

namespace sf::frame {

// Returns single reports, without summing. The period is always a condition; each of the six text
// filters is added only if db::given accepts it, so leaving them all out lists every report of the
// period that the joins keep.
RecordsetPtr SF_Docket::WkDailyQueryRst(
    Date vdtmBegin, Date vdtmEnd, const std::string& vstrCenterID, const std::string& vstrBillID,
    const std::string& vstrProcName, const std::string& vstrArtCode, const std::string& vstrWorker,
    const std::string& vstrMaker, const std::string& vstrDB, std::string& vstrErr) {
    return runQuery(
        *this, "WkDailyQueryRst", ReadRight::Reports, vstrDB, vstrErr, [&](CallConnection& call) {
            // The builder takes the backend of this call's connection, the same one that
            // PlanTime's sum is written for below.
            db::Select s(call.backend());
            // Two quantities stand side by side: Qty comes from the order line, WorkQty from the
            // daily report. Likewise PlanTime is computed from the work bill's setup and work
            // times, while UseTime is the time entered in the report.
            s.column("Date", "SF_WkDaily.Date")
                .column("BillID", "SF_WkBill.BillID")
                .column("SortID", "SF_WkBill.SortID")
                .column("ProcID", "SF_WkBill.ProcID")
                .column("ProcName", "SF_WkBill.ProcName")
                .column("ID", "SF_WkDaily.ID")
                .column("ArtID", "MF_OrdDetail.ArtID")
                .column("ArtCode", "FD_Article.ArtCode")
                .column("ArtName", "FD_Article.Name")
                .column("MeasID", "FD_Article.MeasID")
                .column("SerialNo", "MF_OrdDetail.SerialNo")
                .column("Qty", "MF_OrdDetail.Qty")
                .column("WorkQty", "SF_WkDaily.Qty")
                .column("CenterID", "SF_WkDaily.CenterID")
                .column("CenterName", "SF_Center.Name")
                .column("PlanTime",
                        db::plus(call.backend(), "SF_WkBill.SetupTime", "SF_WkBill.Worktime"),
                        ado::adNumeric)
                .column("UseTime", "SF_WkDaily.UseTime")
                .column("Worker", "SF_WkDaily.Worker")
                .column("Memo", "SF_WkDaily.Memo")
                .column("Checker", "SF_WkDaily.Checker")
                .column("WsQty", "SF_WkDaily.WsQty")
                .column("MakerName", "SF_WkDaily.MakerName");
            // This join has to supply SF_WkDaily, SF_WkBill, MF_OrdDetail, FD_Article and
            // SF_Center, since the columns and filters here name all five.
            s.from(db::kWkDailyWithBill);
            db::Conditions where;
            where.add(db::period("SF_WkDaily.Date", vdtmBegin, vdtmEnd));
            // The centre and the maker are compared with db::equals; worker, bill, operation name
            // and item code go through db::contains, so a part of the text is enough for them.
            if (db::given(vstrCenterID)) where.add(db::equals("SF_WkDaily.CenterID", vstrCenterID));
            if (db::given(vstrWorker)) where.add(db::contains("SF_WkDaily.Worker", vstrWorker));
            if (db::given(vstrBillID)) where.add(db::contains("SF_WkBill.BillID", vstrBillID));
            if (db::given(vstrProcName))
                where.add(db::contains("SF_WkBill.ProcName", vstrProcName));
            if (db::given(vstrArtCode)) where.add(db::contains("FD_Article.ArtCode", vstrArtCode));
            if (db::given(vstrMaker)) where.add(db::equals("SF_WkDaily.MakerName", vstrMaker));
            // Within one day the reports come in the order of their ID.
            s.where(where).orderBy("SF_WkDaily.Date, SF_WkDaily.ID");
            return call.open(s.statement());
        });
}

}  // namespace sf::frame
