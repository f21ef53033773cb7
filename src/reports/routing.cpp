// Routing master data: the items of each routing, the processes of routings with their work
// centres and piece prices, and the processes of items found by category, code or name.

#include "db/helpers.h"
#include "frame/skeleton.h"

namespace sf::frame {
namespace {

// The routing-ID range: each end applied only when given, compared as text in the database's
// collation; a lower end above the upper one leaves no routing.
db::Conditions routingRange(const std::string& vstrBegID, const std::string& vstrEndID) {
    // Both ends are inclusive, and with neither given no range condition is added. As the
    // comparison is on text, digits don't compare as numbers: from "2" to "10" finds nothing where
    // "10" sorts before "2", since no ID can then pass both tests.
    db::Conditions c;
    if (db::given(vstrBegID)) c.add("SF_Routing.ID >= ?", {vstrBegID});
    if (db::given(vstrEndID)) c.add("SF_Routing.ID <= ?", {vstrEndID});
    return c;
}

}  // namespace

// The statement is built and opened inside the lambda that runQuery calls with the connection. The
// lambda captures the arguments by reference, so it has to run before this method returns.
RecordsetPtr SF_Docket::RoutingArticleRst(const std::string& vstrBegID,
                                          const std::string& vstrEndID, const std::string& vstrDB,
                                          std::string& vstrErr) {
    return runQuery(
        *this, "RoutingArticleRst", ReadRight::Reports, vstrDB, vstrErr, [&](CallConnection& call) {
            db::Select s(call.backend());
            s.column("ID", "SF_Routing.ID")
                .column("Name", "SF_Routing.Name")
                .column("ArtID", "FD_Article.ID")
                .column("ArtCode", "FD_Article.ArtCode")
                .column("ArtName", "FD_Article.Name");
            // every routing in range, once per item that uses it or once with empty item fields
            s.from(
                "SF_Routing LEFT OUTER JOIN (FD_ArtPlan INNER JOIN FD_Article"
                " ON FD_ArtPlan.ID = FD_Article.ID) ON FD_ArtPlan.RouteID = SF_Routing.ID");
            // The range tests the routing, the side that the outer join preserves, so routings
            // without items stay in the list. A condition on FD_Article placed here would drop
            // them, because a comparison with Null is not true. Items within one routing come in
            // no fixed order.
            s.where(routingRange(vstrBegID, vstrEndID)).orderBy("SF_Routing.ID");
            return call.open(s.statement());
        });
}

RecordsetPtr SF_Docket::RoutingPriceRst(const std::string& vstrCenterID,
                                        const std::string& vstrBegID, const std::string& vstrEndID,
                                        const std::string& vstrDB, std::string& vstrErr) {
    // This list runs under ReadRight::ProcessPrices, not under the Reports right that
    // RoutingArticleRst uses.
    return runQuery(*this, "RoutingPriceRst", ReadRight::ProcessPrices, vstrDB, vstrErr,
                    [&](CallConnection& call) {
                        db::Select s(call.backend());
                        s.column("RouteID", "SF_Routing.ID")
                            .column("RouteName", "SF_Routing.Name")
                            .column("ProcID", "SF_Process.ProcID")
                            .column("ProcName", "SF_Process.ProcName")
                            .column("CenterID", "SF_Center.ID")
                            .column("CenterName", "SF_Center.Name")
                            .column("Price", "SF_Process.Price");
                        // Inner joins throughout: a routing without processes, or a process whose
                        // centre is not found, gives no row here, while RoutingArticleRst still
                        // lists a routing that has no items.
                        s.from(
                            "SF_Center INNER JOIN SF_Process ON SF_Center.ID = SF_Process.CenterID"
                            " INNER JOIN SF_Routing ON SF_Process.RouteID = SF_Routing.ID");
                        // The centre condition is added to the shared range, so a given centre
                        // narrows the range and does not replace it.
                        db::Conditions where = routingRange(vstrBegID, vstrEndID);
                        if (db::given(vstrCenterID))
                            where.add(db::equals("SF_Process.CenterID", vstrCenterID));
                        s.where(where).orderBy("SF_Routing.ID, SF_Process.ProcID, SF_Center.ID");
                        return call.open(s.statement());
                    });
}

// Processes hang on the routing, not on the item, so each item repeats the processes of the
// routing it is planned on: two items sharing a routing of five processes give ten rows. An item
// without a plan row gives none.
RecordsetPtr SF_Docket::ArtProcessRst(const std::string& vstrArtCateID,
                                      const std::string& vstrArticle, const std::string& vstrDB,
                                      std::string& vstrErr) {
    return runQuery(*this, "ArtProcessRst", ReadRight::Reports, vstrDB, vstrErr,
                    [&](CallConnection& call) {
                        db::Select s(call.backend());
                        s.column("ArtID", "FD_Article.ID")
                            .column("ArtCode", "FD_Article.ArtCode")
                            .column("ArtName", "FD_Article.Name")
                            .column("ProcID", "SF_Process.ProcID")
                            .column("ProcName", "SF_Process.ProcName")
                            .column("CenterID", "SF_Process.CenterID")
                            .column("CenterName", "SF_Center.Name")
                            .column("Price", "SF_Process.Price");
                        s.from(
                            "FD_Article INNER JOIN FD_ArtPlan ON FD_Article.ID = FD_ArtPlan.ID"
                            " INNER JOIN SF_Process ON SF_Process.RouteID = FD_ArtPlan.RouteID"
                            " INNER JOIN SF_Center ON SF_Process.CenterID = SF_Center.ID");
                        db::Conditions where;
                        // The category is matched by its beginning, so "01" also takes in items
                        // filed under "0102".
                        if (db::given(vstrArtCateID))
                            where.add(db::startsWith("FD_Article.CateID", vstrArtCateID));
                        // The bracket keeps the two alternatives together next to the category
                        // condition. Without it AND would bind before OR, and a name match would
                        // let in items of other categories.
                        if (db::given(vstrArticle)) {
                            // code starting with the value, or name containing it, in one bracket
                            db::Fragment code = db::startsWith("FD_Article.ArtCode", vstrArticle);
                            // The parameters are handed over in the order of their marks in the
                            // joined text, code first and name second. Just the first parameter of
                            // each fragment is passed on, so each helper must produce exactly one.
                            db::Fragment name = db::contains("FD_Article.Name", vstrArticle);
                            where.add("(" + code.text + " OR " + name.text + ")",
                                      {code.params[0], name.params[0]});
                        }
                        // Sorted by item code and not by item ID, so the processes of two items
                        // with the same code would be interleaved.
                        s.where(where).orderBy("FD_Article.ArtCode, SF_Process.ProcID");
                        return call.open(s.statement());
                    });
}

}  // namespace sf::frame
