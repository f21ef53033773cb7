// The operations of an item's routing with their standard times and the cost rates of the
// work centres that perform them.

#include "db/dialect.h"
#include "db/helpers.h"
#include "db/shapes.h"
#include "frame/skeleton.h"

namespace sf::frame {

RecordsetPtr SF_Docket::CostAnalystRst(const std::string& vstrArtCode, const std::string& vstrDB,
                                       std::string& vstrErr) {
    // one shape: the code is always applied, the empty code included
    static db::StatementShapes shapes;
    return runQuery(
        *this, "CostAnalystRst", ReadRight::Reports, vstrDB, vstrErr, [&](CallConnection& call) {
            ado::Backend b = call.backend();
            return call.open(shapes.statement(b, 0, {ado::Variant(vstrArtCode)}, [&] {
                const std::string time = db::plus(b, "SF_Process.SetupTime", "SF_Process.WorkTime");
                db::Select s(b);
                s.column("ProcID", "SF_Process.ProcID")
                    .column("ProcName", "SF_Process.ProcName")
                    .column("EngTime", db::round(b, db::times(b, "SF_Process.EngNum", time), 4),
                            ado::adNumeric)
                    .column("EmpTime", db::round(b, db::times(b, "SF_Process.EmpNum", time), 4),
                            ado::adNumeric)
                    .column("Labor", "SF_Center.Labor")
                    .column("FixFee", "SF_Center.FixFee")
                    .column("VarFee", "SF_Center.VarFee")
                    .column("BatchQty", "SF_Routing.BatchQty");
                s.from(
                    "SF_Process INNER JOIN SF_Routing ON SF_Process.RouteID = SF_Routing.ID"
                    " INNER JOIN FD_ArtPlan ON SF_Routing.ID = FD_ArtPlan.RouteID"
                    " INNER JOIN SF_Center ON SF_Process.CenterID = SF_Center.ID"
                    " INNER JOIN FD_Article ON FD_ArtPlan.ID = FD_Article.ID");
                s.where(db::Conditions().add(db::equals("FD_Article.ArtCode", vstrArtCode)))
                    .orderBy("SF_Process.ProcID");
                return s.statement();
            }));
        });
}

}  // namespace sf::frame
