// WkCenterDateRst: the daily work reports of a period summed per work centre and report day.

#include <gtest/gtest.h>

#include "reports1/fixture.h"

namespace sf::test::reports1 {
namespace {

using Lines = std::vector<std::string>;

// The default bounds carry times of day on purpose, so every case that keeps them also shows that
// those times are ignored. A case names only the arguments it changes.
struct CenterArgs {
    Date begin = day(2024, 3, 1, 10);
    Date end = day(2024, 3, 3, 18);
    std::string center{};
};

// Serves both as the expected column order and as the order of the values in the expected lines,
// so moving a name here means reordering those lines too.
const Lines kFields = {"CenterID", "CenterName", "Date",    "TimeQty", "TimeTotal",
                       "JobQty",   "WkCount",    "TimeAmt", "JobAmt"};

class CenterDateTest : public DbTest {
  protected:
    RecordsetPtr query(const CenterArgs& a) {
        return rowsetOf(
            call(kDocket, "WkCenterDateRst", "reader", {a.begin, a.end, a.center, db(), str("")}));
    }
};

// The time has sixteen digits, one more than a double is sure to keep, so the last 5 shows whether
// the sum stayed exact. At price 1 the amount ends in .125 and must come out as .13: amounts round
// to two decimals with the half going up, while the time total keeps all its decimals.
TEST_P(CenterDateTest, SumsAreExactBeyondFifteenDigits) {
    Rows rows(*account);
    rows.center("C1", "Lathe");
    rows.daily({.id = 1,
                .date = day(2024, 3, 1),
                .payMode = 0,
                .qty = 0,
                .useTime = num("1234567890123.125"),
                .price = num("1")});
    auto rs = query({});
    ASSERT_TRUE(rs);
    EXPECT_EQ(rowsOf(rs, {"TimeTotal", "TimeAmt"}), Lines{"1234567890123.125|1234567890123.13"});
}

// The line for C1 on 1 March comes from reports 3 to 8. Time-paid reports 3 and 7 give quantity 4
// + 3 = 7 and time 2 + 1 = 3; piece-paid 4, 5 and 8 give 1 + 1 + 2 = 4 pieces; all six are
// counted. The time amount is 2 × 1.005 = 2.01, since report 7 has no price. The piece amount is
// 0.01, where rounding each 0.005 first would have given 0.02.
TEST_P(CenterDateTest, SumsPerCentreAndDay) {
    Rows rows(*account);
    rows.center("C1", "Lathe").center("C2", "Mill");
    Variant d1 = day(2024, 3, 1), d2 = day(2024, 3, 2);
    // inserted out of order: the summary is ordered by centre, then day
    rows.daily({.id = 1,
                .date = d1,
                .centerId = "C2",
                .payMode = 1,
                .qty = 10,
                .useTime = 1,
                .price = num("0.5")})
        .daily({.id = 2,
                .date = d2,
                .centerId = "C1",
                .payMode = 0,
                .qty = 1,
                .useTime = 1,
                .price = num("2.675")})
        .daily({.id = 3,
                .date = d1,
                .centerId = "C1",
                .worker = "A1/B2",
                .payMode = 0,
                .qty = 4,
                .useTime = 2,
                .price = num("1.005")})
        .daily({.id = 4,
                .date = d1,
                .centerId = "C1",
                .payMode = 1,
                .qty = 1,
                .useTime = 1,
                .price = num("0.005")})
        .daily({.id = 5,
                .date = d1,
                .centerId = "C1",
                .payMode = 1,
                .qty = 1,
                .useTime = 1,
                .price = num("0.005")})
        .daily({.id = 6,
                .date = d1,
                .centerId = "C1",
                .payMode = null(),
                .qty = 5,
                .useTime = 5,
                .price = 1})
        .daily({.id = 7,
                .date = d1,
                .centerId = "C1",
                .payMode = 0,
                .qty = 3,
                .useTime = 1,
                .price = null()})
        .daily({.id = 8,
                .date = d1,
                .centerId = "C1",
                .payMode = 1,
                .qty = 2,
                .useTime = 1,
                .price = null()})
        .daily({.id = 9,
                .date = d2,
                .centerId = "C9",
                .payMode = 0,
                .qty = 1,
                .useTime = 1,
                .price = 1})
        .daily({.id = 10,
                .date = day(2024, 3, 3, 8),
                .centerId = "C1",
                .payMode = 0,
                .qty = 1,
                .useTime = 1,
                .price = 1});
    // C1 on 1 March: a crew's report counts once; a null pay mode only counts; a null price
    // leaves the amounts alone but not the quantities and time; piece wages 0.005 + 0.005 are
    // summed before rounding. C1 on 2 March: 2.675 rounds to 2.68.
    const std::string c1d1 = "C1|Lathe|2024-03-01|7|3|4|6|2.01|0.01";
    // A centre with no piece-paid report that day shows 0 for the piece columns, not null. Report
    // 10, at 08:00 on 3 March, has no line of its own because it lies past the end of the period.
    const std::string c1d2 = "C1|Lathe|2024-03-02|1|1|0|1|2.68|0";
    // Report 1 is paid by piece, so its hour of work does not enter the time total: 10 pieces at
    // 0.5 make 5.
    const std::string c2d1 = "C2|Mill|2024-03-01|0|0|10|1|0|5";
    struct Case {
        const char* name;
        CenterArgs args;
        Lines rows;
    } cases[] = {
        {"every centre, times of day ignored; a report without its centre is left out; a time "
         "after midnight on the last day falls outside",
         {},
         {c1d1, c1d2, c2d1}},
        {"shorter period", {.end = day(2024, 3, 1)}, {c1d1, c2d1}},
        {"begin after end", {.begin = day(2024, 3, 2), .end = day(2024, 3, 1)}, {}},
        {"one centre", {.center = "C2"}, {c2d1}},
        {"centre in other letter case", {.center = "c2"}, {c2d1}},
        {"centre of blanks", {.center = " "}, {}},
        {"centre is no pattern", {.center = "C%"}, {}},
        {"centre with a quoted condition", {.center = "C1' OR '1'='1"}, {}},
        {"centre of 10,000 characters", {.center = std::string(10000, 'C')}, {}},
    };
    // Lines are compared as a sequence, so a right sum in the wrong order fails as well.
    for (const auto& c : cases) EXPECT_EQ(rowsOf(query(c.args), kFields), c.rows) << c.name;
}

// Nothing is inserted, so the names and types must hold without any row. SQLite attaches types to
// values rather than to results, which leaves an empty result with no values to take a type from.
TEST_P(CenterDateTest, FieldsAndKinds) {
    auto rs = query({});
    EXPECT_EQ(rs->recordCount(), 0);
    EXPECT_EQ(fieldNames(rs), kFields);
    // Starts at 3 to pass over CenterID, CenterName and Date. Of the remaining columns only the
    // count of reports is an integer.
    for (size_t i = 3; i < kFields.size(); ++i)
        EXPECT_EQ(rs->field(i).type, kFields[i] == "WkCount" ? ado::adInteger : ado::adNumeric)
            << kFields[i];
}

// Creates one run of each test above for every entry of backends(); a TEST_P without this line has
// no runs.
INSTANTIATE_TEST_SUITE_P(Backends, CenterDateTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test::reports1
