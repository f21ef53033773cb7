// Process prices and standard times: new piece prices stored process by process from the
// caller's recordset, and the standard run time of every process derived from its piece price.

#include "db/dialect.h"
#include "db/helpers.h"
#include "frame/skeleton.h"
#include "platform/com/error.h"

namespace sf::frame {
namespace {

constexpr int32_t kInvalidUseOfNull = 94;

// A record's price as it is stored; a record without one cannot be written.
ado::Variant priceOf(const ado::Recordset& rs) {
    const ado::Variant& v = rs.value("Price");
    if (v.isNull() || v.isEmpty())
        throw com::ComError(kInvalidUseOfNull, "Invalid use of Null", "SF_Docket_Svc");
    return ado::Variant(v.toDecimal());
}

}  // namespace

bool SF_DocketE::UpdateProcPrice(const RecordsetPtr& vrstDetail, const std::string& vstrDB,
                                 std::string& vstrErr) {
    return runUpdate(*this, "UpdateProcPrice", EditRight::Routing, "SF_Process", vstrDB, vstrErr,
                     [&](UpdateCall& call) -> Outcome {
                         if (!vrstDetail) return call.refuse(10140);
                         const ado::Backend b = call.backend();
                         std::vector<std::vector<ado::Variant>> keys;
                         // one statement text for every record, so the provider prepares it once;
                         // the walk starts on the record where the caller's recordset stands
                         const int64_t count = vrstDetail->recordCount();
                         for (int64_t i = 0; i < count; ++i) {
                             ado::Variant route(vrstDetail->value("RouteID").toString());
                             ado::Variant proc(vrstDetail->value("ProcID").toString());
                             db::Update u(b, "SF_Process");
                             u.set("Price", "?", {priceOf(*vrstDetail)})
                                 .where("SF_Process.RouteID = ?", {route})
                                 .where("SF_Process.ProcID = ?", {proc});
                             call.execute(u);
                             keys.push_back({std::move(route), std::move(proc)});
                             vrstDetail->moveNext();
                         }
                         call.arguments().keys("vrstDetail", keys);
                         return Outcome::Done;
                     });
}

bool SF_DocketE::UpdateProcWkTime(const std::string& vstrDB, std::string& vstrErr) {
    return runUpdate(*this, "UpdateProcWkTime", EditRight::Routing, "SF_Process", vstrDB, vstrErr,
                     [&](UpdateCall& call) -> Outcome {
                         ado::Backend b = call.backend();
                         // (price x batch) / labour rate / workers, in that order, unrounded:
                         // EmpNum x WorkTime x Labor / BatchQty then gives the price back
                         std::string perBatch =
                             db::divide(b, db::times(b, "SF_Process.Price", "SF_Routing.BatchQty"),
                                        "SF_Center.Labor");
                         db::Update u(b, "SF_Process");
                         u.set("WorkTime", db::divide(b, perBatch, "SF_Process.EmpNum"))
                             .from("SF_Center, SF_Routing")
                             .where("SF_Process.CenterID = SF_Center.ID")
                             .where("SF_Process.RouteID = SF_Routing.ID")
                             .where(db::compare(b, "SF_Process.EmpNum", "<>", "0"))
                             .where(db::compare(b, "SF_Center.Labor", "<>", "0"));
                         call.execute(u);
                         return Outcome::Done;
                     });
}

}  // namespace sf::frame
