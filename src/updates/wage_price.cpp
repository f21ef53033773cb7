// Wage pricing of the daily work reports of a period from master data: reports of centres paid
// by time take the centre's price per unit of time, reports of centres paid by piece the piece
// price of their process in the routing of the order line's item. Two set-based statements over
// the same reports, in the call's transaction, so that both take effect or neither does.

#include "db/dialect.h"
#include "db/helpers.h"
#include "frame/skeleton.h"

namespace sf::frame {
namespace {

// Pay mode, price, wage amount and tax amount from a price and the quantity it is paid on. The
// tax is taken from the already rounded wage amount; TaxRate is a percentage.
void setWage(db::Update& u, ado::Backend b, const char* payMode, const std::string& price,
             const std::string& base) {
    std::string amt = db::round(b, db::times(b, base, price), 2);
    u.set("PayMode", payMode)
        .set("Price", price)
        .set("Amt", amt)
        .set("TaxAmt",
             db::round(b, db::divide(b, db::times(b, amt, "SF_WkDaily.TaxRate"), "100"), 2));
}

// Reports of centres paid by time: UseTime x the centre's price.
db::Update byTime(ado::Backend b, const db::Conditions& reports) {
    db::Update u(b, "SF_WkDaily");
    setWage(u, b, "0", "SF_Center.Price", "SF_WkDaily.UseTime");
    u.from("SF_Center")
        .where("SF_WkDaily.CenterID = SF_Center.ID AND SF_Center.PayMode = 0")
        .where(reports);
    return u;
}

// Reports of centres paid by piece: Qty x the piece price of the work bill's process in the
// routing of the order line's item. A report whose process is not in that routing is left as
// it is.
db::Update byPiece(ado::Backend b, const db::Conditions& reports) {
    db::Update u(b, "SF_WkDaily");
    setWage(u, b, "1", "SF_Process.Price", "SF_WkDaily.Qty");
    u.from(
         "SF_WkBill"
         " INNER JOIN MF_OrdDetail ON SF_WkBill.BillID = MF_OrdDetail.BillID"
         " AND SF_WkBill.SortID = MF_OrdDetail.SortID"
         " INNER JOIN FD_ArtPlan ON MF_OrdDetail.ArtID = FD_ArtPlan.ID"
         " INNER JOIN SF_Process ON FD_ArtPlan.RouteID = SF_Process.RouteID"
         " AND SF_WkBill.ProcID = SF_Process.ProcID")
        .where(
            "SF_WkDaily.WkBillID = SF_WkBill.ID AND SF_WkDaily.CenterID IN"
            " (SELECT SF_Center.ID FROM SF_Center WHERE SF_Center.PayMode = 1)")
        .where(reports);
    return u;
}

}  // namespace

bool SF_DocketE::SetWkPrice(Date vdtmBegin, Date vdtmEnd, const std::string& vstrCenterID,
                            const std::string& vstrWorker, const std::string& vstrDB,
                            std::string& vstrErr) {
    return runUpdate(*this, "SetWkPrice", EditRight::WagePrice, nullptr, vstrDB, vstrErr,
                     [&](UpdateCall& call) {
                         db::Conditions reports;
                         reports.add(db::period("SF_WkDaily.Date", vdtmBegin, vdtmEnd));
                         if (db::given(vstrCenterID))
                             reports.add(db::equals("SF_WkDaily.CenterID", vstrCenterID));
                         if (db::given(vstrWorker))
                             reports.add(db::workerMatch("SF_WkDaily.Worker", vstrWorker));
                         call.arguments()
                             .add("vdtmBegin", vdtmBegin)
                             .add("vdtmEnd", vdtmEnd)
                             .add("vstrCenterID", vstrCenterID)
                             .add("vstrWorker", vstrWorker);
                         ado::Backend b = call.backend();
                         // every report of the period is locked first, in the order of its ID,
                         // as every writer of the daily reports locks them
                         if (auto lock = db::lockInKeyOrder(b, "SF_WkDaily", reports))
                             call.execute(*lock);
                         call.execute(byTime(b, reports));
                         call.execute(byPiece(b, reports));
                         return Outcome::Done;
                     });
}

}  // namespace sf::frame
