// Every report of this unit asks the read right "SF10" before it opens anything.

#include <gtest/gtest.h>

#include "reports1/fixture.h"

namespace sf::test::reports1 {
namespace {

class ReportRightsTest : public DbTest {};

// Calls each method twice with the same arguments, first as "nobody" and then as "reader", so the
// user is the only difference between the refused and the allowed call. The test writes no rows of
// its own, so the allowed call is asked only for success, not for content.
TEST_P(ReportRightsTest, WithoutTheReadRightNothingComesBack) {
    Date b = day(2024, 3, 1), e = day(2024, 3, 31);
    struct Case {
        const char* method;
        std::vector<Variant> args;
    } cases[] = {
        {"WorkCardRst", {0, b, e, str(""), str(""), str("")}},
        {"WkDailyQueryRst", {b, e, str(""), str(""), str(""), str(""), str(""), str("")}},
        {"WkSingleDetailRst", {b, e, str(""), str(""), str("")}},
        {"WkSingleDateRst", {b, e, str("")}},
        {"WkCenterDateRst", {b, e, str("")}},
    };
    for (auto& c : cases) {
        // The table holds only the leading arguments; the database and a closing empty text are
        // the same for each method and are appended to a copy.
        std::vector<Variant> args = c.args;
        args.push_back(str(db()));
        args.push_back(str(""));
        auto refused = call(kDocket, c.method, "nobody", args);
        EXPECT_TRUE(refused.result.isEmpty()) << c.method;
        EXPECT_EQ(refused.err(), "没有生产报表的读权限！") << c.method;
        auto allowed = call(kDocket, c.method, "reader", args);
        EXPECT_TRUE(allowed.ok()) << c.method << ": " << allowed.err();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ReportRightsTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test::reports1
