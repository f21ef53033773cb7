// The daily work reports of a period summed per work centre and report day: quantities and
// time by pay mode, the number of reports and the two wage amounts.

#include "db/helpers.h"
#include "frame/skeleton.h"

namespace sf::frame {

RecordsetPtr SF_Docket::WkCenterDateRst(Date vdtmBegin, Date vdtmEnd,
                                        const std::string& vstrCenterID, const std::string& vstrDB,
                                        std::string& vstrErr) {
    return runQuery(
        *this, "WkCenterDateRst", ReadRight::Reports, vstrDB, vstrErr, [&](CallConnection& call) {
            db::Select s(call.backend());
            s.column("CenterID", "SF_WkDaily.CenterID")
                .column("CenterName", "SF_Center.Name")
                .column("Date", "SF_WkDaily.Date");
            db::wageSummaryColumns(s);
            s.from("SF_WkDaily INNER JOIN SF_Center ON SF_WkDaily.CenterID = SF_Center.ID");
            db::Conditions where;
            where.add(db::period("SF_WkDaily.Date", vdtmBegin, vdtmEnd));
            if (db::given(vstrCenterID)) where.add(db::equals("SF_WkDaily.CenterID", vstrCenterID));
            s.where(where)
                .groupBy("SF_WkDaily.CenterID, SF_Center.Name, SF_WkDaily.Date")
                .orderBy("SF_WkDaily.CenterID, SF_WkDaily.Date");
            return call.open(s.statement());
        });
}

}  // namespace sf::frame
