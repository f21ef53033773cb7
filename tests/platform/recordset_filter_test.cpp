// A filter of equalities joined by AND is answered from hash indexes, any other by the general
// evaluator. Both must select the same rows for every pairing of the kinds a field holds with
// the kinds a condition names: text read as a number or a date where the other side is one,
// numbers of every kind by value, Null and Empty alike.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/ado/decimal.h"
#include "platform/ado/recordset.h"
#include "platform/ado/variant.h"

namespace sf::ado {
namespace {

using Key = std::vector<std::pair<std::string, Variant>>;

// V holds a value of each kind below, W by turns the number 1, the text "1" and the text "x",
// N numbers the rows from 1.
std::unique_ptr<Recordset> mixed() {
    const int128 widest = (((int128{1} << 126) - 1) << 1) + 1;
    const Variant values[] = {
        "5",                                   // 1
        "05",                                  // 2
        " 5.0",                                // 3
        "abc",                                 // 4
        "2026-03-02",                          // 5
        "2026-03-02 00:00:00",                 // 6
        "TRUE",                                // 7
        "false",                               // 8
        "1000000000000001",                    // 9
        Variant(int32_t{5}),                   // 10
        Variant(int64_t{5}),                   // 11
        Variant(5.0),                          // 12
        Variant(Currency::fromRaw(50000)),     // 13
        Variant(Decimal(500, 2)),              // 14
        Variant(0.1),                          // 15
        Variant(Decimal(1, 1)),                // 16
        Variant(1000000000000001.0),           // 17
        Variant(int64_t{1000000000000001}),    // 18
        Variant(Decimal(widest, 28)),          // 19: 17014118346.04692317...105727
        Variant(1e300),                        // 20: beyond a Decimal
        Variant(Date::fromParts(2026, 3, 2)),  // 21
        Variant(Date{-0.0}),                   // 22: 1899-12-30
        Variant(Date{std::nan("")}),           // 23
        Variant(true),                         // 24
        Variant(false),                        // 25
        Variant::null(),                       // 26
        Variant(),                             // 27
    };
    auto rs = std::make_unique<Recordset>();
    rs->appendField("V", adVariant);
    rs->appendField("W", adVariant);
    rs->appendField("N", adInteger);
    rs->open();
    int32_t n = 0;
    for (const auto& v : values) {
        ++n;
        const Variant w = n % 3 == 0 ? Variant(int32_t{1}) : n % 3 == 1 ? Variant("1") : "x";
        rs->addNew({0, 1, 2}, {v, w, Variant(n)});
    }
    return rs;
}

std::vector<int32_t> shown(Recordset& rs) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < rs.visibleCount(); ++i) out.push_back(rs.visibleRow(i)[2].toInt32());
    return out;
}

std::vector<int32_t> selected(Recordset& rs, const std::string& criteria) {
    rs.setFilter(criteria);
    return shown(rs);
}

// The rows that `criteria`, an equality, selects; the evaluator must select the same ones for
// it ORed with itself and ORed with a condition that holds for no row.
std::vector<int32_t> agreed(Recordset& rs, const std::string& criteria) {
    const std::vector<int32_t> hashed = selected(rs, criteria);
    EXPECT_EQ(selected(rs, "(" + criteria + ") OR (" + criteria + ")"), hashed) << criteria;
    EXPECT_EQ(selected(rs, "(" + criteria + ") OR N < 0"), hashed) << criteria;
    return hashed;
}

struct Criterion {
    const char* text;
    std::vector<int32_t> rows;
};
// (Tables are made when a test runs, after the library's own statics are in place.)
const std::vector<Criterion>& criteria() {
    static const std::vector<Criterion> table = {
        // a number: numbers of every kind by value, and text that reads as that number
        {"V = 5", {1, 2, 3, 10, 11, 12, 13, 14}},
        {"V = 0.1", {15, 16}},
        {"V = 1000000000000001", {9, 17, 18}},
        {"V = 17014118346.0469231731687303715884106", {}},
        {"V = -1", {}},  // True is no number to a filter
        // text: text without regard to letter case, numbers and dates as the text reads
        {"V = '5'", {1, 10, 11, 12, 13, 14}},
        {"V = '05'", {2, 10, 11, 12, 13, 14}},
        {"V = 'ABC'", {4}},
        {"V = '2026-03-02'", {5, 21}},
        {"V = 'true'", {7, 24}},
        {"V = 'False'", {8, 25}},
        // a date: dates by value, and text that reads as that date
        {"V = #2026-03-02#", {5, 6, 21}},
        {"V = #1899-12-30#", {22}},
        // several fields, and one field twice
        {"V = 5 AND W = 1", {1, 3, 10, 12, 13}},
        {"V = '5' AND W = '01'", {12}},
        {"V = #2026-03-02# AND W = 'x'", {5}},
        {"V = 5 AND V = '05'", {2, 10, 11, 12, 13, 14}},
    };
    return table;
}

// Values of kinds that criteria text cannot name, with criteria that select as they do.
struct Structured {
    Key key;
    const char* text;
};
const std::vector<Structured>& structured() {
    static const std::vector<Structured> table = {
        {{{"V", Variant(int32_t{5})}}, "V = 5"},
        {{{"V", Variant(Currency::fromRaw(50000))}}, "V = 5"},
        {{{"V", Variant(5.0)}}, "V = 5"},
        {{{"V", Variant(0.1)}}, "V = 0.1"},
        {{{"V", Variant(1000000000000001.0)}}, "V = 1000000000000001"},
        {{{"V", Variant(int64_t{1000000000000001})}}, "V = 1000000000000001"},
        {{{"V", Variant(true)}}, "V = 'True'"},
        {{{"V", Variant(false)}}, "V = 'False'"},
        {{{"V", Variant("05")}}, "V = '05'"},
        {{{"V", Variant(Date::fromParts(2026, 3, 2))}}, "V = #2026-03-02#"},
        {{{"V", Variant::null()}}, "V = NULL"},
        {{{"V", Variant()}}, "V = NULL"},
        {{{"V", Variant(int32_t{5})}, {"W", Variant(int32_t{1})}}, "V = 5 AND W = 1"},
        {{{"V", Variant(true)}, {"W", Variant("X")}}, "V = 'true' AND W = 'x'"},
    };
    return table;
}

// The structured form selects what its criteria select, and what the text it reports as its
// criteria selects.
void expectStructuredAgree(Recordset& rs) {
    for (const auto& s : structured()) {
        rs.setFilter(s.key);
        const std::vector<int32_t> hashed = shown(rs);
        const std::string reported = rs.filterText();
        EXPECT_EQ(selected(rs, std::string("(") + s.text + ") OR N < 0"), hashed) << s.text;
        EXPECT_EQ(selected(rs, reported), hashed) << reported;
    }
}

TEST(RecordsetFilter, EqualitySelectsWhatTheEvaluatorSelects) {
    auto rs = mixed();
    for (const auto& c : criteria()) EXPECT_EQ(agreed(*rs, c.text), c.rows) << c.text;
    expectStructuredAgree(*rs);
}

TEST(RecordsetFilter, EqualityStillAgreesAfterValuesChangeKind) {
    auto rs = mixed();
    for (const auto& c : criteria()) agreed(*rs, c.text);  // every index built
    struct Change {
        int32_t n;
        const char* field;
        Variant value;
    };
    const Change changes[] = {
        {1, "V", Variant(int32_t{5})},  // text to number
        {10, "V", Variant("5.00")},     // number to text
        {21, "V", Variant("2026-03-02")}, {5, "V", Variant::null()},
        {24, "V", Variant("True")},       {4, "V", Variant(Date::fromParts(2026, 3, 2))},
        {7, "W", Variant(true)},  // the first Boolean there
    };
    for (const auto& c : changes) {
        rs->setFilter(Key{{"N", Variant(c.n)}});
        ASSERT_EQ(rs->recordCount(), 1) << c.n;
        rs->setValue(c.field, c.value);
    }
    rs->setFilter("N = 2");
    rs->deleteCurrent();
    rs->addNew({0, 1, 2}, {Variant("0.1"), Variant(int32_t{1}), Variant(int32_t{28})});
    rs->addNew({0, 1, 2}, {Variant(Decimal(5, 0)), Variant("x"), Variant(int32_t{29})});
    const std::pair<const char*, std::vector<int32_t>> spotChecks[] = {
        {"V = 5", {1, 3, 10, 11, 12, 13, 14, 29}},
        {"V = '5'", {1, 11, 12, 13, 14, 29}},
        {"V = #2026-03-02#", {4, 6, 21}},
        {"V = 0.1", {15, 16, 28}},
        {"V = 'true'", {7, 24}},
        {"W = 'TRUE'", {7}},
    };
    for (const auto& [text, rows] : spotChecks) EXPECT_EQ(agreed(*rs, text), rows) << text;
    for (const auto& c : criteria()) agreed(*rs, c.text);
    expectStructuredAgree(*rs);
}

}  // namespace
}  // namespace sf::ado
