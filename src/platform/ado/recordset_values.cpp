/*
 * Decides what a value counts as and how two values compare. classOf() puts the Variant kinds into
 * a few classes, and compareValues() uses the classes of both sides to pick one common form:
 * decimal numbers, date serials, Booleans or folded text. numberOf(), dateOf() and wordsOf() make
 * that form and return nullopt where a value has none, which makes the pair incomparable rather
 * than unequal.
 */
#include "platform/ado/recordset_values.h"

#include <cctype>
#include <cmath>

#include "platform/com/error.h"
#include "platform/text.h"

namespace sf::ado::detail {

using com::ComError;

[[noreturn]] void fail(int32_t number, const std::string& text) {
    throw ComError(number, text, kRecordsetSource);
}

using text::lowerAscii;

std::string lowerText(std::string_view s) {
    return text::lower(s);
}

// The result is a view into the caller's text and lives no longer than that. The casts matter:
// isspace() is undefined for a negative char, which a byte of UTF-8 text can be.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

Cls classOf(const Variant& v) {
    switch (v.kind()) {
        case Variant::Kind::Empty:
        case Variant::Kind::Null:
            return Cls::Null;
        case Variant::Kind::I4:
        case Variant::Kind::I8:
        case Variant::Kind::R8:
        case Variant::Kind::Cy:
        case Variant::Kind::Dec:
            return Cls::Num;
        case Variant::Kind::Str:
            return Cls::Text;
        case Variant::Kind::Date:
            return Cls::Date;
        case Variant::Kind::Bool:
            return Cls::Bool;
        default:
            // A recordset held as a value: it has no number, date or words, so it compares with
            // nothing.
            return Cls::Other;
    }
}

std::optional<Decimal> numberOf(const Variant& v) {
    if (const auto* s = v.get<std::string>()) return Decimal::parse(*s);
    if (classOf(v) != Cls::Num) return std::nullopt;
    try {
        return v.toDecimal();
    } catch (const ComError&) {
        return std::nullopt;
    }
}

std::optional<double> dateOf(const Variant& v) {
    if (const auto* s = v.get<std::string>()) {
        const auto d = Date::parse(*s);
        if (!d) return std::nullopt;
        return d->value;
    }
    const auto* d = v.get<Date>();
    // order() would call NaN equal to every date, as neither < holds, so it is turned away here.
    if (!d || std::isnan(d->value)) return std::nullopt;
    return d->value + 0.0;  // -0 is midnight 1899-12-30 too
}

std::string_view wordsOf(bool b) {
    return b ? "True" : "False";
}

// For text the view points into the string inside `v`, so `v` must outlive it.
std::optional<std::string_view> wordsOf(const Variant& v) {
    if (const auto* s = v.get<std::string>()) return std::string_view(*s);
    if (const auto* b = v.get<bool>()) return wordsOf(*b);
    return std::nullopt;
}

namespace {

template <class T>
int order(const T& x, const T& y) {
    return x < y ? -1 : y < x ? 1 : 0;
}

}  // namespace

// Byte order of the text with ASCII letters folded to lower case.
int compareFolded(std::string_view x, std::string_view y) {
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up sort after ASCII whether or not char is signed.
        const auto cx = static_cast<unsigned char>(lowerAscii(x[i]));
        const auto cy = static_cast<unsigned char>(lowerAscii(y[i]));
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    // One is a prefix of the other, or they are equal: "ab" comes before "abc".
    return order(x.size(), y.size());
}

// Three-way comparison as the filter and sort compare: numbers by value, text without regard to
// ASCII letter case, dates by value, text against a number or a date as above. nullopt when
// either side is Null or Empty, or the two do not compare.
std::optional<int> compareValues(const Variant& a, const Variant& b) {
    const Cls ca = classOf(a), cb = classOf(b);
    if (ca == Cls::Null || cb == Cls::Null) return std::nullopt;
    // A number on either side decides first: the text "10" against the number 9 gives 1, but
    // against the text "9" it gives -1. A date or Boolean facing a number has no numberOf() and
    // gives nullopt.
    if (ca == Cls::Num || cb == Cls::Num) {
        const auto x = numberOf(a), y = numberOf(b);
        if (!x || !y) return std::nullopt;
        return order(*x, *y);
    }
    if (ca == Cls::Date || cb == Cls::Date) {
        const auto x = dateOf(a), y = dateOf(b);
        if (!x || !y) return std::nullopt;
        return order(*x, *y);
    }
    if (ca == Cls::Bool && cb == Cls::Bool) return order(*a.get<bool>(), *b.get<bool>());
    // Text against text or a Boolean: True against the text "true" gives 0.
    const auto x = wordsOf(a), y = wordsOf(b);
    if (!x || !y) return std::nullopt;
    return compareFolded(*x, *y);
}

}  // namespace sf::ado::detail
