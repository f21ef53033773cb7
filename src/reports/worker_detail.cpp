// One worker's daily work reports over a period: one by one with the wage of each, and summed
// per report day. The worker is found as a whole member of each report's worker list.

#include "db/dialect.h"
#include "db/helpers.h"
#include "frame/skeleton.h"

namespace sf::frame {

// Lists single reports without grouping. Centre, worker and item name each narrow the list when
// given; without a worker, the reports of all workers in the period are listed.
RecordsetPtr SF_Docket::WkSingleDetailRst(Date vdtmBegin, Date vdtmEnd,
                                          const std::string& vstrCenterID,
                                          const std::string& vstrWorker,
                                          const std::string& vstrArtName, const std::string& vstrDB,
                                          std::string& vstrErr) {
    return runQuery(
        *this, "WkSingleDetailRst", ReadRight::Reports, vstrDB, vstrErr, [&](CallConnection& call) {
            db::Select s(call.backend());
            // Qty is the ordered quantity of the line and repeats on each of its reports, so
            // WorkQty is the one to add up. Amt is rounded per report, so a total of the rows can
            // differ from a rounded total: two wages of 1.004 show as 1.00 each and add up to
            // 2.00, while their sum 2.008 rounds to 2.01.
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
                .column("CenterID", "SF_WkDaily.CenterID")
                .column("CenterName", "SF_Center.Name")
                .column("Qty", "MF_OrdDetail.Qty")
                .column("WorkQty", "SF_WkDaily.Qty")
                .column("PlanTime",
                        db::plus(call.backend(), "SF_WkBill.SetupTime", "SF_WkBill.Worktime"),
                        ado::adNumeric)
                .column("UseTime", "SF_WkDaily.UseTime")
                .column("Worker", "SF_WkDaily.Worker")
                .column("PayMode", "SF_WkDaily.PayMode")
                .column("Price", "SF_WkDaily.Price")
                .column("Memo", "SF_WkDaily.Memo")
                .column("Amt", db::round(s.backend(), db::reportWage(s.backend()), 2),
                        ado::adNumeric);
            // The shared join text has to supply every table named in the columns and conditions
            // here, including FD_Article for the name search and SF_Center for the centre name.
            s.from(db::kWkDailyWithBill);
            db::Conditions where;
            where.add(db::period("SF_WkDaily.Date", vdtmBegin, vdtmEnd));
            if (db::given(vstrCenterID)) where.add(db::equals("SF_WkDaily.CenterID", vstrCenterID));
            // Whole members count, not parts of the text: worker "12" is found in "7/12" but not
            // in "112/7". The Worker column still shows the full list.
            if (db::given(vstrWorker)) where.add(db::workerMatch("SF_WkDaily.Worker", vstrWorker));
            if (db::given(vstrArtName)) where.add(db::contains("FD_Article.Name", vstrArtName));
            // The report ID settles the order of reports with the same date.
            s.where(where).orderBy("SF_WkDaily.Date, SF_WkDaily.ID");
            return call.open(s.statement());
        });
}

// Reads the reports alone, with no join that could repeat a report and inflate the day's sums.
RecordsetPtr SF_Docket::WkSingleDateRst(Date vdtmBegin, Date vdtmEnd, const std::string& vstrWorker,
                                        const std::string& vstrDB, std::string& vstrErr) {
    return runQuery(*this, "WkSingleDateRst", ReadRight::Reports, vstrDB, vstrErr,
                    [&](CallConnection& call) {
                        db::Select s(call.backend());
                        s.column("Date", "SF_WkDaily.Date");
                        // Date is the sole grouping key, so the columns added here must be
                        // aggregates over SF_WkDaily. A further plain column would also have to go
                        // into groupBy below.
                        db::wageSummaryColumns(s);
                        s.from("SF_WkDaily");
                        db::Conditions where;
                        where.add(db::period("SF_WkDaily.Date", vdtmBegin, vdtmEnd));
                        // A report shared by several workers is one row, so it counts once in its
                        // day, whichever of its members is asked for.
                        if (db::given(vstrWorker))
                            where.add(db::workerMatch("SF_WkDaily.Worker", vstrWorker));
                        // A date without matching reports gives no row, so the result can have
                        // gaps within the period.
                        s.where(where).groupBy("SF_WkDaily.Date").orderBy("SF_WkDaily.Date");
                        return call.open(s.statement());
                    });
}

}  // namespace sf::frame
