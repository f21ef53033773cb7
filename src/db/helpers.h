#pragma once
// The statement pieces that reports and updates share: the period on a date column, text
// patterns, the worker-list match, the wage summary columns and the empty-argument rule.

#include <string>
#include <string_view>

#include "db/sql.h"
#include "platform/ado/variant.h"

namespace sf::db {

// Only a string of length zero switches an optional condition off; blanks are a value.
inline bool given(const std::string& argument) {
    return !argument.empty();
}

// column at or after the calendar day of `begin` and at or before that of `end`; both bounds
// are bound as dates at midnight, so the time of day of the arguments plays no part.
Fragment period(std::string_view column, ado::Date begin, ado::Date end);

// LIKE patterns built from a value and bound as one parameter; '%' and '_' inside the value
// keep their pattern meaning.
inline std::string containsPattern(const std::string& v) {
    return "%" + v + "%";
}
inline std::string startsWithPattern(const std::string& v) {
    return v + "%";
}
Fragment contains(std::string_view column, const std::string& value);
Fragment startsWith(std::string_view column, const std::string& value);
Fragment equals(std::string_view column, const Variant& value);

// A worker code as a whole member of a worker list ("A01/A07/B12"): inside, at the end, at the
// start, or the whole list.
Fragment workerMatch(std::string_view column, const std::string& worker);

// TimeQty, TimeTotal, JobQty, WkCount, TimeAmt, JobAmt over SF_WkDaily, amounts summed first
// and rounded once per group.
void wageSummaryColumns(Select& s);

}  // namespace sf::db
