// What the report queries share: the read right guards each one, and a failure of its statement
// is logged once under the method's own name.

#include "fixture.h"

namespace sf::test {
namespace {

class ReportGuardsTest : public ShopFloorTest {};

// args holds just the leading arguments of a query; withAccount adds the account name and the
// empty error text that come last, so WorkerCheckRst ends up with five.
struct Query {
    const char* method;
    std::vector<Variant> args;  // before vstrDB and vstrErr
};

std::vector<Query> queries() {
    Variant may1(day(2003, 5, 1)), may31(day(2003, 5, 31));
    return {
        {"WorkerCheckRst", {may1, may31, str("")}},
        {"CenterQtyDiffRst", {may1, may31, str(""), Variant(true)}},
        {"CostAnalystRst", {str("A100")}},
        {"RoutingArticleRst", {str(""), str("")}},
        {"RoutingPriceRst", {str(""), str(""), str("")}},
        {"ArtProcessRst", {str(""), str("")}},
    };
}

// Takes args by value, so the list in the Query stays as it was and can be extended again for the
// second caller.
std::vector<Variant> withAccount(std::vector<Variant> args, const std::string& db) {
    args.push_back(str(db));
    args.push_back(str(""));
    return args;
}

TEST_P(ReportGuardsTest, WithoutTheReadRightNothingIsReturned) {
    // Language T without a right: the refusal must come back in traditional characters, where
    // nobody, with no language set, gets simplified ones.
    account->addUser("twnone", "T", {});
    for (const auto& q : queries()) {
        SCOPED_TRACE(q.method);
        auto r = call(kDocket, q.method, "nobody", withAccount(q.args, db()));
        EXPECT_TRUE(r.result.isEmpty());
        EXPECT_EQ(r.err(), "没有生产报表的读权限！");
        r = call(kDocket, q.method, "twnone", withAccount(q.args, db()));
        EXPECT_TRUE(r.result.isEmpty());
        EXPECT_EQ(r.err(), "沒有生產報表的讀權限！");
    }
}

TEST_P(ReportGuardsTest, AFailingStatementIsLoggedUnderTheMethod) {
    // The router user holds the rights the queries ask for, so the calls pass their guards and
    // fail at the missing tables.
    for (const char* table : {"SF_WkDaily", "SF_Process", "SF_Routing"})
        account->exec(std::string("DROP TABLE ") + table);
    // Reading the log also empties it, so each pass below counts its own entry alone.
    Environment::get().takeEventLog();
    for (const auto& q : queries()) {
        SCOPED_TRACE(q.method);
        auto r = call(kDocket, q.method, "router", withAccount(q.args, db()));
        EXPECT_TRUE(r.result.isEmpty());
        std::string source = std::string("-SF_Docket_Svc.") + q.method;
        // Stops the test before the subtraction below could wrap around on a text shorter than the
        // source.
        ASSERT_GT(r.err().size(), source.size()) << r.err();
        EXPECT_EQ(r.err().substr(r.err().size() - source.size()), source);
        EXPECT_EQ(Environment::get().takeEventLog().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ReportGuardsTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
