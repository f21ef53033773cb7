/*
 * Answers small read-only lookups on the account database and registers the classes that offer
 * them. Each lookup takes the object context, fetches detached rows through queryAccount and then
 * votes: complete with a result, abort otherwise. The two lists share one helper and report
 * trouble only by raising; the search by code also has a plain false answer with a text for the
 * user. Callers create the classes by ProgID, so registerLookupComponents has to run before the
 * first such creation.
 */
#include "siblings/lookups.h"

#include "frame/share_svc.h"
#include "platform/com/object.h"
#include "siblings/account_query.h"

namespace sf::siblings {
namespace {

using ado::Variant;

// A list of one table of the account: SetComplete with the rows, SetAbort and re-raise on a
// failure, so that the caller's error path reports it.
ado::RecordsetPtr list(const std::string& account, const char* sql) {
    // Outside the try: if no context can be had, there is nothing to vote on and the error goes
    // straight to the caller.
    com::ObjectContext& ctx = frame::requireContext();
    try {
        ado::RecordsetPtr rs = queryAccount(account, ado::Statement(sql));
        ctx.SetComplete();
        return rs;
    } catch (...) {
        ctx.SetAbort();
        throw;
    }
}

}  // namespace

// The error text parameter is left unnamed because a failure is raised from list, not written as
// text.
ado::RecordsetPtr MF_Shop::ShopList(const std::string& vstrDB, std::string&) {
    return list(vstrDB,
                "SELECT MF_Shop.ID AS \"ID\", MF_Shop.Name AS \"Name\" FROM MF_Shop"
                " ORDER BY MF_Shop.ID");
}

ado::RecordsetPtr SF_Center::CenterList(const std::string& vstrDB, std::string&) {
    return list(vstrDB,
                "SELECT SF_Center.ID AS \"ID\", SF_Center.Name AS \"Name\","
                " SF_Center.ShopID AS \"ShopID\" FROM SF_Center ORDER BY SF_Center.ID");
}

bool FD_Article::ArticleByCode(const std::string& vstrArtCode, int32_t& vlngArtID,
                               std::string& vstrArtName, std::string& vstrMeasID,
                               const std::string& vstrDB, std::string& vstrErr) {
    com::ObjectContext& ctx = frame::requireContext();
    try {
        ado::Statement st(
            "SELECT FD_Article.ID AS \"ID\", FD_Article.Name AS \"Name\","
            " FD_Article.MeasID AS \"MeasID\" FROM FD_Article WHERE FD_Article.ArtCode = ?"
            " ORDER BY FD_Article.ID LIMIT 2");
        // The code is bound as a parameter, so quotes or wildcards in it are plain characters to
        // the comparison.
        st.params = {Variant(vstrArtCode)};
        ado::RecordsetPtr rs = queryAccount(vstrDB, st);
        // Two rows are enough to tell the cases apart: with three items sharing a code, LIMIT 2
        // returns two, the count is not 1, and the text for several items is chosen.
        if (rs->recordCount() != 1) {
            vstrErr = rs->recordCount() == 0
                          ? "账套“" + vstrDB + "”中没有编码为“" + vstrArtCode + "”的物品！"
                          : "账套“" + vstrDB + "”中有多个编码为“" + vstrArtCode +
                                "”的物品，无法确定是哪一个！";
            ctx.SetAbort();
            return false;
        }
        rs->moveFirst();
        // Columns are read by position, so the order of the SELECT list matters. The ID is
        // converted before anything is assigned, so a failed conversion leaves the caller's values
        // alone.
        int32_t id = rs->value(size_t{0}).toInt32();
        vlngArtID = id;
        vstrArtName = rs->value(1).toString();
        vstrMeasID = rs->value(2).toString();
        ctx.SetComplete();
        return true;
    } catch (...) {
        ctx.SetAbort();
        throw;
    }
}

void registerLookupComponents() {
    auto shop = std::make_shared<com::InterfaceInfo>();
    shop->name = "_MF_Shop";
    shop->iid = "{3D8A5E72-6C14-4B9F-A2E7-81F0C5D94B11}";
    // The names stand in the order of the method's own parameters; a change to the signature has
    // to be repeated here.
    shop->methods = {com::declare(1, "ShopList", &MF_Shop::ShopList, {"vstrDB", "vstrErr"})};
    // The interface description is moved away here, so it must be complete by now. The factory
    // makes a new object at each call.
    com::registerClass({kShopProgId, "{3D8A5E72-6C14-4B9F-A2E7-81F0C5D94B01}", "MF_Shop",
                        com::TxAttr::Supported, std::move(shop),
                        [] { return std::make_shared<MF_Shop>(); }});

    auto center = std::make_shared<com::InterfaceInfo>();
    center->name = "_SF_Center";
    center->iid = "{9B27C4E1-0F5A-4D63-8C1B-6E4A2F7D3C11}";
    center->methods = {
        com::declare(4, "CenterList", &SF_Center::CenterList, {"vstrDB", "vstrErr"})};
    com::registerClass({kCenterProgId, "{9B27C4E1-0F5A-4D63-8C1B-6E4A2F7D3C01}", "SF_Center",
                        com::TxAttr::Supported, std::move(center),
                        [] { return std::make_shared<SF_Center>(); }});

    auto article = std::make_shared<com::InterfaceInfo>();
    article->name = "_FD_Article";
    article->iid = "{E6F1A93C-2B7D-4A58-9D0E-C35B8F1A6E11}";
    article->methods = {com::declare(
        40, "ArticleByCode", &FD_Article::ArticleByCode,
        {"vstrArtCode", "vlngArtID", "vstrArtName", "vstrMeasID", "vstrDB", "vstrErr"})};
    com::registerClass({kArticleProgId, "{E6F1A93C-2B7D-4A58-9D0E-C35B8F1A6E01}", "FD_Article",
                        com::TxAttr::Supported, std::move(article),
                        [] { return std::make_shared<FD_Article>(); }});
}

}  // namespace sf::siblings
