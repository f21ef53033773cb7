#pragma once
// How the recordset compares values, shared by its filter, its sort and the keys of its equality
// indexes, so that they cannot differ on what is equal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ado/variant.h"

namespace sf::ado::detail {

inline constexpr const char* kRecordsetSource = "ADODB.Recordset";

// Raises the error `number` with `text`, from ADODB.Recordset.
[[noreturn]] void fail(int32_t number, const std::string& text);

std::string lowerText(std::string_view s);
std::string_view trimmed(std::string_view s);

enum class Cls { Null, Num, Text, Date, Bool, Other };

Cls classOf(const Variant& v);

// What a value stands for on each side of a comparison. Text is compared with a number as the
// number it reads as and with a date as the date it reads as, with text (or a Boolean, as
// "True" or "False") as text; a double that no Decimal holds and a date that is no number (NaN)
// compare with nothing. The filter's evaluator, the sort and the keys of the equality indexes
// all go through these, so that they cannot differ on what is equal.
std::optional<Decimal> numberOf(const Variant& v);
std::optional<double> dateOf(const Variant& v);
std::string_view wordsOf(bool b);
std::optional<std::string_view> wordsOf(const Variant& v);

// Byte order of the text with ASCII letters folded to lower case.
int compareFolded(std::string_view x, std::string_view y);

// Three-way comparison as the filter and sort compare: numbers by value, text without regard to
// ASCII letter case, dates by value, text against a number or a date as above. nullopt when
// either side is Null or Empty, or the two do not compare.
std::optional<int> compareValues(const Variant& a, const Variant& b);

}  // namespace sf::ado::detail
