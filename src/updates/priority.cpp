// Work-bill priority: every open work bill of a work centre gets the priority that the centre's
// priority method computes from its due day, its arrival time and its process time and count.
// One set-based update per centre, centres in ascending ID; all of them stand or fall together.

#include <optional>

#include "db/dialect.h"
#include "db/helpers.h"
#include "frame/clock.h"
#include "frame/skeleton.h"

namespace sf::frame {
namespace {

// The centre's priority method, 0 to 3; nothing for any other value (Null included).
std::optional<int> priorityMethod(const ado::Variant& v) {
    if (!v.isNumeric() || v.kind() == ado::Variant::Kind::Bool) return std::nullopt;
    double d = v.toDouble();
    for (int m = 0; m <= 3; ++m)
        if (d == m) return m;
    return std::nullopt;
}

// New priority of a bill under a method; `?` is the calculation day. Days left run from that
// day to the order line's end date and turn negative once it has passed.
std::string priorityFormula(ado::Backend b, int method) {
    const std::string daysLeft = db::dayDiff(b, "?", "MF_OrdDetail.EndDate");
    switch (method) {
        case 0:
            return "SF_WkBill.ArriveTime";
        case 1:
            return "CASE WHEN " + db::compare(b, "SF_WkBill.ProcTime", "=", "0") + " THEN 0 ELSE " +
                   db::divide(b, daysLeft, "SF_WkBill.ProcTime") + " END";
        case 2:
            // no guard: a process count of 0 fails the statement, as division by zero does
            return db::divide(b, db::minus(b, daysLeft, "SF_WkBill.ProcTime"),
                              "SF_WkBill.ProcCount");
        default:
            return daysLeft;
    }
}

}  // namespace

bool SF_DocketE::SetPriority(const std::string& vstrCenterID, const std::string& vstrDB,
                             std::string& vstrErr) {
    return runUpdate(
        *this, "SetPriority", EditRight::Reports, "SF_WkBill", vstrDB, vstrErr,
        [&](UpdateCall& call) -> Outcome {
            call.arguments().add("vstrCenterID", vstrCenterID);
            ado::Backend b = call.backend();
            db::Select centres(b);
            centres.column("ID", "SF_Center.ID").column("Priority", "SF_Center.Priority");
            centres.from("SF_Center");
            if (db::given(vstrCenterID)) {
                db::Fragment one = db::equals("SF_Center.ID", vstrCenterID);
                centres.where(one.text, one.params);
            }
            centres.orderBy("SF_Center.ID");
            RecordsetPtr rs = call.open(centres.statement());

            // one calculation day for every centre, even when the call runs across midnight
            const ado::Variant calcDay(today());

            int64_t count = rs->recordCount();
            if (count > 0) rs->moveFirst();
            for (int64_t i = 0; i < count; ++i) {
                std::optional<int> method = priorityMethod(rs->value("Priority"));
                if (!method) return call.refuse("非法的工作中心优先级计算方法！");
                db::Update u(b, "SF_WkBill");
                u.set("Priority", priorityFormula(b, *method),
                      *method == 0 ? std::vector<ado::Variant>{}
                                   : std::vector<ado::Variant>{calcDay});
                db::Conditions where;
                where.add("SF_WkBill.BillID = MF_OrdDetail.BillID")
                    .add("SF_WkBill.SortID = MF_OrdDetail.SortID")
                    .add("MF_OrdDetail.EndFlag = 0")
                    .add(db::equals("SF_WkBill.CenterID", rs->value("ID")));
                u.from("MF_OrdDetail").where(where);
                call.execute(u);
                rs->moveNext();
            }
            rs->close();
            return Outcome::Done;
        });
}

}  // namespace sf::frame
