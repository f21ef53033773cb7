// A statement's text built once per backend and shape, handed out again with each call's values.

#include <gtest/gtest.h>

#include <thread>

#include "db/shapes.h"
#include "platform/com/error.h"

namespace sf::test {
namespace {

using ado::Variant;
using db::Backend;

// A statement whose text tells the backend and shape it was built for apart, with one value.
ado::Statement built(Backend b, unsigned shape, const Variant& value) {
    // Each pair of backend and shape gives its own text: shape 1 on SQLite is "SELECT 1 FROM lite
    // WHERE x = ?", so a text handed out for the wrong pair shows in the sql.
    ado::Statement s("SELECT " + std::to_string(shape) +
                     (b == Backend::Sqlite ? " FROM lite" : " FROM pg") + " WHERE x = ?");
    s.params = {value};
    s.columnTypes = {ado::adNumeric};
    return s;
}

TEST(StatementShapes, EachBackendAndShapeIsBuiltOnceAndGetsTheCallsValues) {
    db::StatementShapes shapes(2);
    int builds = 0;
    struct Call {
        Backend backend;
        unsigned shape;
        Variant value;
        // Running total of builds once the call is done: the fourth row is the first with SQLite
        // and shape 1 and raises it to 3, and the two rows after it reuse earlier texts.
        int buildsAfter;
    } calls[] = {
        {Backend::Sqlite, 0, Variant(std::string("A")), 1},
        {Backend::Sqlite, 0, Variant(std::string("B")), 1},
        {Backend::Postgres, 0, Variant(std::string("C")), 2},
        {Backend::Sqlite, 1, Variant(int32_t{7}), 3},
        {Backend::Postgres, 0, Variant(std::string("")), 3},
        {Backend::Sqlite, 1, Variant::null(), 3},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(std::to_string(c.shape) + " " + c.value.toString());
        ado::Statement s = shapes.statement(c.backend, c.shape, {c.value}, [&] {
            ++builds;
            return built(c.backend, c.shape, c.value);
        });
        EXPECT_EQ(builds, c.buildsAfter);
        const ado::Statement expected = built(c.backend, c.shape, c.value);
        EXPECT_EQ(s.sql, expected.sql);
        EXPECT_EQ(s.columnTypes, expected.columnTypes);
        ASSERT_EQ(s.params.size(), 1u);
        EXPECT_TRUE(s.params[0] == c.value);
        // The kind is checked besides the value: the empty string must come back as a string and
        // the null as a null, though their texts were built with other values.
        EXPECT_EQ(s.params[0].kind(), c.value.kind());
    }
}

TEST(StatementShapes, ValuesThatDisagreeWithTheTextAreRefused) {
    db::StatementShapes shapes;
    const Variant a(std::string("A")), b(std::string("B"));
    // Gives shape 0's text with the one value A whatever is asked, so the first call below
    // disagrees in the value and the second in the number of values; in the third the value agrees
    // and shape 1 is refused.
    auto build = [&] { return built(Backend::Sqlite, 0, a); };
    EXPECT_THROW(shapes.statement(Backend::Sqlite, 0, {b}, build), com::ComError);
    EXPECT_THROW(shapes.statement(Backend::Sqlite, 0, {a, b}, build), com::ComError);
    EXPECT_THROW(shapes.statement(Backend::Sqlite, 1, {a}, build), com::ComError);
    // nothing refused was kept: the agreeing call builds the text
    int builds = 0;
    shapes.statement(Backend::Sqlite, 0, {a}, [&] {
        ++builds;
        return build();
    });
    EXPECT_EQ(builds, 1);
}

TEST(StatementShapes, ThreadsBuildingTheSameShapeAtOnceAllGetItsText) {
    db::StatementShapes shapes;
    std::vector<std::thread> threads;
    // Sized before the first thread starts and written by each thread only at its own index, so
    // the strings need no lock.
    std::vector<std::string> texts(8);
    for (size_t t = 0; t < texts.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const Variant v(static_cast<int32_t>(i));
                ado::Statement s = shapes.statement(Backend::Postgres, 0, {v},
                                                    [&] { return built(Backend::Postgres, 0, v); });
                // A text is taken only while the slot is empty, so an error word can give way to
                // another error word but not to the good text.
                if (!(s.params.at(0) == v))
                    texts[t] = "wrong value";
                else if (texts[t].empty())
                    texts[t] = s.sql;
                else if (texts[t] != s.sql)
                    texts[t] = "another text";
            }
        });
    for (auto& t : threads) t.join();
    for (const std::string& t : texts) EXPECT_EQ(t, built(Backend::Postgres, 0, Variant()).sql);
}

}  // namespace
}  // namespace sf::test
