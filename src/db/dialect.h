#pragma once
// The few places where the backends' SQL differs. Statements are written once in these terms.

#include <string>
#include <string_view>

#include "platform/ado/provider.h"

namespace sf::db {

// ROUND on exact numbers: decimal, halves away from zero, on every backend.
std::string round(ado::Backend b, std::string_view expr, int places);
// True division that never truncates to an integer and fails on a zero divisor.
std::string divide(ado::Backend b, std::string_view numerator, std::string_view denominator);
// Whole days from the calendar day of `from` to that of `to` (DateDiff(day, from, to)).
std::string dayDiff(ado::Backend b, std::string_view from, std::string_view to);
// IsNull(expr, replacement).
std::string ifNull(ado::Backend b, std::string_view expr, std::string_view replacement);
// The schema of an account database.
const char* schemaSql(ado::Backend b);

}  // namespace sf::db
