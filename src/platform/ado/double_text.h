#pragma once
// The text of a double: the shortest that reads back as the same double ("0.1", "2.675",
// "1234567890123.125", "0.30000000000000004", "1e+300"), as std::to_chars writes it. Wherever a
// double becomes text or a decimal for a caller (Variant conversions, JSON, CSV, workbooks,
// filter texts), it goes through here, so that no digit that tells two doubles apart is
// dropped and none is made up.

#include <string>

#include "platform/ado/decimal.h"

namespace sf::ado {

// NaN and the infinities come out as "nan", "inf" and "-inf".
std::string shortestText(double v);

// The decimal of shortestText(v); a whole double below 10^36 is its integer exactly
// (2^70 is 1180591620717411303424, which reads back as the same double too). Throws
// std::domain_error for NaN, infinities and values beyond what a Decimal holds.
Decimal shortestDecimal(double v);

}  // namespace sf::ado
