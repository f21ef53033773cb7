// Workshop, work-centre and item lookups forwarded to the sibling components. Each sibling is
// created through the object context, so that it runs for the same caller and in the caller's
// transaction; what it answers is handed back as it is. No language, right or connection of
// this component is involved.

#include "frame/sf_docket.h"
#include "frame/share_svc.h"
#include "siblings/prog_ids.h"

namespace sf::frame {
namespace {

using ado::Variant;

using siblings::kArticleProgId;
using siblings::kCenterProgId;
using siblings::kShopProgId;

// Asks a sibling for its list: the recordset exactly as delivered and SetComplete, or nothing
// and SetAbort when the sibling answers nothing or fails.
RecordsetPtr forwardList(const char* method, const char* progId, const char* operation,
                         const std::string& vstrDB, std::string& vstrErr) {
    com::ObjectContext* ctx = com::GetObjectContext();
    RecordsetPtr rs;
    try {
        com::ObjectRef sibling = requireContext().CreateInstance(progId);
        std::vector<Variant> args{Variant(vstrDB), Variant(vstrErr)};
        rs = sibling.invoke(operation, args).toRecordset();
        vstrErr = args[1].toString();
        if (rs) {
            ctx->SetComplete();
            return rs;
        }
    } catch (...) {
        vstrErr = LogErrInfo(std::string("SF_Docket_Svc.") + method, com::currentError());
        if (rs && rs->state() == ado::adStateOpen) rs->close();
        rs.reset();
    }
    if (ctx) ctx->SetAbort();
    return nullptr;
}

}  // namespace

RecordsetPtr SF_Docket::ShopRst(const std::string& vstrDB, std::string& vstrErr) {
    return forwardList("ShopRst", kShopProgId, "ShopList", vstrDB, vstrErr);
}

RecordsetPtr SF_Docket::CenterRst(const std::string& vstrDB, std::string& vstrErr) {
    return forwardList("CenterRst", kCenterProgId, "CenterList", vstrDB, vstrErr);
}

bool SF_Docket::ArtBaseInfo(std::string& vstrArtCode, int32_t& vlngArtID, std::string& vstrArtName,
                            std::string& vstrMeasID, const std::string& vstrDB,
                            std::string& vstrErr) {
    com::ObjectContext* ctx = com::GetObjectContext();
    try {
        com::ObjectRef sibling = requireContext().CreateInstance(kArticleProgId);
        // the code goes in by value, so it comes back unchanged; the item's ID, name and unit
        // are written back whatever the sibling answers
        std::vector<Variant> args{Variant(vstrArtCode), Variant(vlngArtID), Variant(vstrArtName),
                                  Variant(vstrMeasID),  Variant(vstrDB),    Variant(vstrErr)};
        bool found = sibling.invoke("ArticleByCode", args).toBool();
        vlngArtID = args[1].toInt32();
        vstrArtName = args[2].toString();
        vstrMeasID = args[3].toString();
        vstrErr = args[5].toString();
        if (found) {
            ctx->SetComplete();
            return true;
        }
    } catch (...) {
        vstrErr = LogErrInfo("SF_Docket_Svc.ArtBaseInfo", com::currentError());
    }
    if (ctx) ctx->SetAbort();
    return false;
}

}  // namespace sf::frame
