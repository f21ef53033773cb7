// The statement pieces shared by the reports, run as statements on each backend: the period on
// a date column, contains and starts-with patterns, and the worker-list match.

#include <gtest/gtest.h>

#include "db/helpers.h"
#include "reports1/fixture.h"

namespace sf::test::reports1 {
namespace {

// Running a fragment inside a real query tests its text and its parameters together. The explicit
// order makes the lists comparable item by item.
class PatternsTest : public DbTest {
  protected:
    // The values of `column` of `table` whose rows pass `where`, in the order of `orderBy`.
    std::vector<std::string> select(const char* column, const char* table,
                                    const db::Fragment& where, const char* orderBy) {
        db::Select s(account->backend());
        s.column("V", column).from(table).where(where.text, where.params).orderBy(orderBy);
        ado::Statement st = s.statement();
        return rowsOf(account->query(st.sql, st.params), {"V"});
    }
    using Names = std::vector<std::string>;
};

// The IDs 1 to 6 follow the order of the dates below. Both bounds are cut back to midnight and
// both are included, so 1 March 18:00 to 3 March 06:00 keeps 2, 3 and 4. ID 5, one second into 3
// March, is already outside. When both bounds fall on 1 March only ID 2, at midnight, remains, and
// the noon report is left out.
TEST_P(PatternsTest, PeriodKeepsWholeCalendarDays) {
    Rows rows(*account);
    int id = 0;
    for (Date d : {day(2024, 2, 29, 23, 59, 59), day(2024, 3, 1), day(2024, 3, 1, 12),
                   day(2024, 3, 3), day(2024, 3, 3, 0, 0, 1), day(2024, 3, 4)})
        rows.daily({.id = ++id, .date = d});
    struct Case {
        const char* name;
        Date begin, end;
        Names ids;
    } cases[] = {
        {"times of day of both bounds ignored",
         day(2024, 3, 1, 18),
         day(2024, 3, 3, 6),
         {"2", "3", "4"}},
        {"a time after midnight on the last day falls outside",
         day(2024, 3, 1),
         day(2024, 3, 3),
         {"2", "3", "4"}},
        {"one day, begin later in the day than end",
         day(2024, 3, 1, 23),
         day(2024, 3, 1, 1),
         {"2"}},
        {"begin after end", day(2024, 3, 4), day(2024, 3, 1), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(select("SF_WkDaily.ID", "SF_WkDaily",
                         db::period("SF_WkDaily.Date", c.begin, c.end), "SF_WkDaily.ID"),
                  c.ids)
            << c.name;
}

// PostgreSQL treats a backslash in LIKE as an escape and SQLite does not. Unhandled, the pattern
// k\s would there find "backslash" instead of "back\slash", and a trailing backslash would turn
// the closing % into a plain character. The literals double each backslash only for C++.
TEST_P(PatternsTest, ContainsAndStartsWithKeepWildcardsAndNothingElse) {
    Rows rows(*account);
    // Adding a name means changing the end of the range in the "%" case, names + 10, and the final
    // row count as well.
    const char* names[] = {"Bolt",   "bolt M8", "50% off", "A_B",         "AxB",
                           "O'Neil", "x;y",     "a--b",    "back\\slash", "backslash"};
    int id = 0;
    for (const char* n : names) {
        ++id;
        rows.article(id, "C" + std::to_string(id), n);
    }
    std::string longText(10000, 'x');
    struct Case {
        const char* name;
        bool prefix;
        std::string value;
        Names found;
    } cases[] = {
        {"contains, any letter case", false, "OLT", {"Bolt", "bolt M8"}},
        {"contains: % is a wildcard", false, "%", {names, names + 10}},
        {"contains: _ is a wildcard", false, "A_B", {"A_B", "AxB"}},
        {"contains a quote", false, "'", {"O'Neil"}},
        {"contains a semicolon", false, ";", {"x;y"}},
        {"contains a comment mark", false, "--", {"a--b"}},
        {"contains a backslash, which stands for itself", false, "k\\s", {"back\\slash"}},
        {"contains a quoted condition", false, "x' OR '1'='1", {}},
        {"contains 10,000 characters", false, longText, {}},
        {"starts with", true, "bo", {"Bolt", "bolt M8"}},
        {"starts with is no contains", true, "olt", {}},
        {"starts with a wildcard", true, "%olt", {"Bolt", "bolt M8"}},
        {"starts with a trailing backslash", true, "back\\", {"back\\slash"}},
        {"starts with a statement", true, "x;DELETE FROM FD_Article;--", {}},
    };
    for (const auto& c : cases) {
        db::Fragment f = c.prefix ? db::startsWith("FD_Article.Name", c.value)
                                  : db::contains("FD_Article.Name", c.value);
        EXPECT_EQ(select("FD_Article.Name", "FD_Article", f, "FD_Article.ID"), c.found) << c.name;
    }
    // Ten articles remain, so the DELETE in the last case stayed part of a search text.
    EXPECT_EQ(account->scalar("SELECT COUNT(*) FROM FD_Article").toInt32(), 10);
}

// A worker field holds names separated by slashes. The lists put A1 alone, first, last and in the
// middle, beside A10 and XA1, which contain it but must not match. Letter case is ignored. The
// search "_1" misses the list that is just "A1": a lone name is compared as a whole value, where
// the underscore is an ordinary character, while the other positions use patterns.
TEST_P(PatternsTest, WorkerMatchFindsWholeMembersOfTheList) {
    Rows rows(*account);
    const char* lists[] = {"A1",     "A1/B2",  "B2/A1",   "B2/A1/C3", "A10",
                           "A10/B2", "B2/XA1", "X\\1/B2", "X1/B2"};
    int id = 0;
    // IDs rise with the array, so the expected lists below must be written in array order.
    for (const char* w : lists) rows.daily({.id = ++id, .worker = w});
    struct Case {
        std::string worker;
        Names found;
    } cases[] = {
        {"A1", {"A1", "A1/B2", "B2/A1", "B2/A1/C3"}},
        {"a1", {"A1", "A1/B2", "B2/A1", "B2/A1/C3"}},
        {"A10", {"A10", "A10/B2"}},
        {"B2", {"A1/B2", "B2/A1", "B2/A1/C3", "A10/B2", "B2/XA1", "X\\1/B2", "X1/B2"}},
        {"C3", {"B2/A1/C3"}},
        {"A", {}},
        {"A1/B2", {"A1/B2"}},
        {"_1",
         {"A1/B2", "B2/A1", "B2/A1/C3", "X1/B2"}},  // a wildcard keeps its meaning in the patterns
        {"X\\1", {"X\\1/B2"}},
        {"A1' OR '1'='1", {}},
        {std::string(10000, 'A'), {}},
    };
    // These cases have no name, so the worker labels a failure, cut to 20 characters to keep the
    // 10,000-character case from flooding the output.
    for (const auto& c : cases)
        EXPECT_EQ(select("SF_WkDaily.Worker", "SF_WkDaily",
                         db::workerMatch("SF_WkDaily.Worker", c.worker), "SF_WkDaily.ID"),
                  c.found)
            << c.worker.substr(0, 20);
}

// The fragments are written for the account's backend, so a change to one needs every backend's
// run to pass.
INSTANTIATE_TEST_SUITE_P(Backends, PatternsTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test::reports1
