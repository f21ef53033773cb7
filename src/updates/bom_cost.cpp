// Labour and overhead roll-up: the unit labour and overhead that an item's own routing adds are
// summed over the routing's processes and stored in the item's cost record, for one item or for
// every item of plan type 2, in one set-based statement.

#include "db/dialect.h"
#include "db/helpers.h"
#include "frame/skeleton.h"

namespace sf::frame {
namespace {

// One process's share of a unit: its time (count x (setup + run), to 4 places) at the centre's
// rate, per unit of the routing's batch, to 2 places. A batch quantity of 0 fails the statement.
std::string unitShare(ado::Backend b, std::string_view count, std::string_view rate) {
    std::string time = db::round(
        b, db::times(b, count, db::plus(b, "SF_Process.SetupTime", "SF_Process.WorkTime")), 4);
    return db::round(b, db::divide(b, db::times(b, time, rate), "SF_Routing.BatchQty"), 2);
}

std::string sumOfShares(ado::Backend b, std::string_view count, std::string_view rate) {
    return "SUM(" + unitShare(b, count, rate) + ")";
}

}  // namespace

bool SF_DocketE::UpdateBomCost(const std::string& vstrArtCode, const std::string& vstrDB,
                               std::string& vstrErr) {
    return runUpdate(
        *this, "UpdateBomCost", EditRight::Cost, "FD_ArtCost", vstrDB, vstrErr,
        [&](UpdateCall& call) -> Outcome {
            ado::Backend b = call.backend();
            db::Select sums(b);
            sums.column("ID", "FD_Article.ID")
                .column("FeeAmt",
                        sumOfShares(b, "SF_Process.EngNum",
                                    db::plus(b, "SF_Center.FixFee", "SF_Center.VarFee")),
                        ado::adNumeric)
                .column("LaborAmt", sumOfShares(b, "SF_Process.EmpNum", "SF_Center.Labor"),
                        ado::adNumeric);
            sums.from(
                "SF_Process INNER JOIN SF_Routing ON SF_Process.RouteID = SF_Routing.ID"
                " INNER JOIN FD_ArtPlan ON SF_Routing.ID = FD_ArtPlan.RouteID"
                " INNER JOIN SF_Center ON SF_Process.CenterID = SF_Center.ID"
                " INNER JOIN FD_Article ON FD_ArtPlan.ID = FD_Article.ID");
            db::Conditions where;
            where.add("FD_ArtPlan.Type = 2");
            if (db::given(vstrArtCode)) where.add(db::equals("FD_Article.ArtCode", vstrArtCode));
            sums.where(where).groupBy("FD_Article.ID");
            db::Fragment derived = sums.fragment();

            db::Update u(b, "FD_ArtCost");
            u.set("SelfLabor", "s.\"LaborAmt\"")
                .set("SelfOverhead", "s.\"FeeAmt\"")
                .from("(" + derived.text + ") s", std::move(derived.params))
                .where("FD_ArtCost.ID = s.\"ID\"");
            call.arguments().add("vstrArtCode", vstrArtCode);
            call.execute(u);
            return Outcome::Done;
        });
}

}  // namespace sf::frame
