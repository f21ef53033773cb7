// The interface tables of both classes, in slot order. Dispatch, the command line, the host and
// the API listing all read these tables; each method is declared here once, its parameter kinds
// and directions taken from its C++ signature.

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "frame/sf_docket.h"
#include "frame/share_svc.h"
#include "platform/ado/provider.h"
#include "platform/com/object.h"

namespace sf::frame {
namespace {

using com::declare;
using D = SF_Docket;
using E = SF_DocketE;

// Marks the text filters of a method that the empty string switches off: the conditions its
// statement leaves out for an empty argument.
com::MethodInfo filters(com::MethodInfo m, std::initializer_list<std::string_view> names) {
    // Works on its own copy of the method's description and returns it, so the calls can be nested
    // around declare. A wrong name is found while the table is being built, during initialize, and
    // not when a client calls the method.
    for (std::string_view n : names) {
        auto p = std::find_if(m.params.begin(), m.params.end(),
                              [&](const com::ParamInfo& q) { return q.name == n; });
        // The end test stands first because the other two read through p. Output parameters are
        // refused too, since only a value passed in can act as a filter.
        if (p == m.params.end() || p->type != com::VType::String || p->dir != com::Dir::In)
            throw std::logic_error(m.name + " has no text parameter " + std::string(n));
        p->emptyMeansAll = true;
    }
    return m;
}

// A recordset handed in holds the columns of a report (the widest returns 29) with the fields
// the method reads among them; a field's text is at most as long as the widest text column of the
// account's tables (VARCHAR(200)), and a field the method compares with a column at most as long
// as that column.
constexpr size_t kRecordsetFields = 64;
constexpr size_t kWidestTextColumn = 200;

// Attaches the size limits to one recordset parameter. As in filters, a name that doesn't fit the
// signature raises logic_error while the table is built.
com::MethodInfo recordset(com::MethodInfo m, std::string_view name,
                          std::vector<std::pair<std::string, size_t>> widths) {
    auto p = std::find_if(m.params.begin(), m.params.end(),
                          [&](const com::ParamInfo& q) { return q.name == name; });
    if (p == m.params.end() || p->type != com::VType::Recordset)
        throw std::logic_error(m.name + " has no recordset parameter " + std::string(name));
    // The general limits apply to the whole recordset, and widths narrows single fields: for
    // updateProcPrice that means 64 fields, text up to 200, and RouteID and ProcID up to 20.
    p->recordset = {kRecordsetFields, kWidestTextColumn, std::move(widths)};
    return m;
}

// The records of EditWkPrice carry numbers alone (ID, PayMode, Price); those of UpdateProcPrice
// name a process by SF_Process.RouteID and ProcID, VARCHAR(20) each.
com::MethodInfo editWkPrice(com::MethodInfo m) {
    // The empty list sets no width for a single field, so only the general limits hold.
    return recordset(std::move(m), "vrstDetail", {});
}
// Both interface tables use this wrapper, so the method has the same limits in slot 22 of
// SF_Docket and slot 5 of SF_DocketE.
com::MethodInfo updateProcPrice(com::MethodInfo m) {
    return recordset(std::move(m), "vrstDetail", {{"RouteID", 20}, {"ProcID", 20}});
}

// Builds the table of SF_Docket. The member pointer supplies each parameter's kind and direction,
// while the list supplies only names, matched by position. Two text names in the wrong order would
// therefore pass every check here and mislabel the arguments, so a changed signature needs its
// list changed in the same way.
std::shared_ptr<const com::InterfaceInfo> docketInterface() {
    auto i = std::make_shared<com::InterfaceInfo>();
    i->name = "_SF_Docket";
    i->iid = "{4F1B8C20-7A3D-4E55-9B0E-5D2C1A6F3B01}";
    // The slots run from 1 to 25 without gaps, in the order of the list. A parameter is marked as
    // a filter only where it is named in the second list: CostAnalystRst takes vstrArtCode without
    // a mark, whereas WkDailyQueryRst has the same name marked.
    i->methods = {
        filters(declare(1, "WorkCardRst", &D::WorkCardRst,
                        {"vlngOption", "vdtmBegin", "vdtmEnd", "vstrShopID", "vstrCenterID",
                         "vstrBillID", "vstrDB", "vstrErr"}),
                {"vstrShopID", "vstrCenterID", "vstrBillID"}),
        declare(2, "ShopRst", &D::ShopRst, {"vstrDB", "vstrErr"}),
        declare(3, "CenterRst", &D::CenterRst, {"vstrDB", "vstrErr"}),
        declare(4, "CheckRight", &D::CheckRight, {"vblnRead", "vstrDB", "vstrErr"}),
        declare(5, "GetUserLang", &D::GetUserLang, {"vstrLang", "vstrDB", "vstrErr"}),
        filters(declare(6, "WkDailyQueryRst", &D::WkDailyQueryRst,
                        {"vdtmBegin", "vdtmEnd", "vstrCenterID", "vstrBillID", "vstrProcName",
                         "vstrArtCode", "vstrWorker", "vstrMaker", "vstrDB", "vstrErr"}),
                {"vstrCenterID", "vstrBillID", "vstrProcName", "vstrArtCode", "vstrWorker",
                 "vstrMaker"}),
        filters(declare(7, "WkSingleDetailRst", &D::WkSingleDetailRst,
                        {"vdtmBegin", "vdtmEnd", "vstrCenterID", "vstrWorker", "vstrArtName",
                         "vstrDB", "vstrErr"}),
                {"vstrCenterID", "vstrWorker", "vstrArtName"}),
        filters(declare(8, "WkSingleDateRst", &D::WkSingleDateRst,
                        {"vdtmBegin", "vdtmEnd", "vstrWorker", "vstrDB", "vstrErr"}),
                {"vstrWorker"}),
        filters(declare(9, "WkCenterDateRst", &D::WkCenterDateRst,
                        {"vdtmBegin", "vdtmEnd", "vstrCenterID", "vstrDB", "vstrErr"}),
                {"vstrCenterID"}),
        filters(declare(10, "WkSingleTotalRst", &D::WkSingleTotalRst,
                        {"vdtmBegin", "vdtmEnd", "vstrDeptID", "vstrDB", "vstrErr"}),
                {"vstrDeptID"}),
        filters(declare(11, "CenterQtyDiffRst", &D::CenterQtyDiffRst,
                        {"vdtmBegin", "vdtmEnd", "vstrCenterID", "vblnMore", "vstrDB", "vstrErr"}),
                {"vstrCenterID"}),
        filters(declare(12, "WorkerNumDiffRst", &D::WorkerNumDiffRst,
                        {"vdtmBegin", "vdtmEnd", "vstrCenterID", "vblnMore", "vstrDB", "vstrErr"}),
                {"vstrCenterID"}),
        declare(13, "CostAnalystRst", &D::CostAnalystRst, {"vstrArtCode", "vstrDB", "vstrErr"}),
        declare(14, "ArtBaseInfo", &D::ArtBaseInfo,
                {"vstrArtCode", "vlngArtID", "vstrArtName", "vstrMeasID", "vstrDB", "vstrErr"}),
        declare(15, "UpdateBomCost", &D::UpdateBomCost, {"vstrArtCode", "vstrDB", "vstrErr"}),
        declare(16, "SetWkPrice", &D::SetWkPrice,
                {"vdtmBegin", "vdtmEnd", "vstrCenterID", "vstrWorker", "vstrDB", "vstrErr"}),
        editWkPrice(
            declare(17, "EditWkPrice", &D::EditWkPrice, {"vrstDetail", "vstrDB", "vstrErr"})),
        declare(18, "PriceEditRight", &D::PriceEditRight, {"vblnEdit", "vstrDB", "vstrErr"}),
        filters(declare(19, "RoutingArticleRst", &D::RoutingArticleRst,
                        {"vstrBegID", "vstrEndID", "vstrDB", "vstrErr"}),
                {"vstrBegID", "vstrEndID"}),
        declare(20, "SetPriority", &D::SetPriority, {"vstrCenterID", "vstrDB", "vstrErr"}),
        filters(declare(21, "RoutingPriceRst", &D::RoutingPriceRst,
                        {"vstrCenterID", "vstrBegID", "vstrEndID", "vstrDB", "vstrErr"}),
                {"vstrCenterID", "vstrBegID", "vstrEndID"}),
        updateProcPrice(declare(22, "UpdateProcPrice", &D::UpdateProcPrice,
                                {"vrstDetail", "vstrDB", "vstrErr"})),
        declare(23, "ProcPriceEditRight", &D::ProcPriceEditRight,
                {"vblnRead", "vblnEdit", "vstrDB", "vstrErr"}),
        filters(declare(24, "WorkerCheckRst", &D::WorkerCheckRst,
                        {"vdtmBegin", "vdtmEnd", "vstrCenterID", "vstrDB", "vstrErr"}),
                {"vstrCenterID"}),
        filters(declare(25, "ArtProcessRst", &D::ArtProcessRst,
                        {"vstrArtCateID", "vstrArticle", "vstrDB", "vstrErr"}),
                {"vstrArtCateID", "vstrArticle"}),
    };
    return i;
}

// Builds the table of SF_DocketE, which holds update methods only. Five of them also exist in
// SF_Docket under other slot numbers, SetPriority for instance as 1 here and 20 there, so a slot
// number means nothing without its interface.
std::shared_ptr<const com::InterfaceInfo> docketEInterface() {
    auto i = std::make_shared<com::InterfaceInfo>();
    i->name = "_SF_DocketE";
    i->iid = "{4F1B8C20-7A3D-4E55-9B0E-5D2C1A6F3B02}";
    // The filter marks belong to the class as well as to the method. SetPriority, UpdateBomCost
    // and SetWkPrice have theirs marked here but not in docketInterface, so an entry can't simply
    // be copied from one table to the other.
    i->methods = {
        filters(declare(1, "SetPriority", &E::SetPriority, {"vstrCenterID", "vstrDB", "vstrErr"}),
                {"vstrCenterID"}),
        filters(
            declare(2, "UpdateBomCost", &E::UpdateBomCost, {"vstrArtCode", "vstrDB", "vstrErr"}),
            {"vstrArtCode"}),
        filters(
            declare(3, "SetWkPrice", &E::SetWkPrice,
                    {"vdtmBegin", "vdtmEnd", "vstrCenterID", "vstrWorker", "vstrDB", "vstrErr"}),
            {"vstrCenterID", "vstrWorker"}),
        editWkPrice(
            declare(4, "EditWkPrice", &E::EditWkPrice, {"vrstDetail", "vstrDB", "vstrErr"})),
        updateProcPrice(declare(5, "UpdateProcPrice", &E::UpdateProcPrice,
                                {"vrstDetail", "vstrDB", "vstrErr"})),
        declare(6, "UpdateProcWkTime", &E::UpdateProcWkTime, {"vstrDB", "vstrErr"}),
    };
    return i;
}

}  // namespace

// Registers the providers and both classes once per process. Threads that arrive during the first
// run wait for it to end, and later calls do nothing. If the body throws, for example on a wrong
// name in a table, the flag stays unset and the next call runs the whole body again.
void initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        ado::registerBuiltinProviders();
        // Supported means that an object joins the caller's transaction if there is one and
        // otherwise runs without. The identifier here names the class and differs from the
        // interface's own in docketInterface.
        com::registerClass({"SF_Docket_Svc.SF_Docket", "{4F1B8C20-7A3D-4E55-9B0E-5D2C1A6F3A01}",
                            "SF_Docket", com::TxAttr::Supported, docketInterface(),
                            [] { return std::make_shared<SF_Docket>(); }});
        // Required means that an object joins the caller's transaction or gets a new one, so the
        // updates of this class have a transaction in either case.
        com::registerClass({"SF_Docket_Svc.SF_DocketE", "{4F1B8C20-7A3D-4E55-9B0E-5D2C1A6F3A02}",
                            "SF_DocketE", com::TxAttr::Required, docketEInterface(),
                            [] { return std::make_shared<SF_DocketE>(); }});
        // A commit comes after the method's own code has finished, too late for the method to log
        // its failure. This handler logs it instead.
        com::setCommitFailureHandler(
            [](const com::ClassInfo&, const com::MethodInfo& m, const com::ErrorInfo& e) {
                // The logged source has no class name, so a failed commit of SetPriority reads
                // SF_Docket_Svc.SetPriority for both classes. The result of LogErrInfo goes back
                // to the caller of the handler.
                return LogErrInfo("SF_Docket_Svc." + m.name, e);
            });
    });
}

}  // namespace sf::frame
