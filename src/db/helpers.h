#pragma once
// The statement pieces that reports and updates share: the period on a date column, text
// patterns, the worker-list match, the wage of a report and the wage summary columns, and the
// empty-argument rule. Every value a caller passes goes into a fragment as a bound parameter.

#include <optional>
#include <string>
#include <string_view>

#include "db/dialect.h"
#include "db/sql.h"
#include "platform/ado/variant.h"

namespace sf::db {

// Only a string of length zero switches an optional condition off; blanks are a value.
inline bool given(const std::string& argument) {
    return !argument.empty();
}

// column at or after the calendar day of `begin` and at or before that of `end`; both bounds
// are bound as dates at midnight, so the time of day of the arguments plays no part and a
// stored value later than midnight on the last day falls outside. begin after end matches
// nothing.
Fragment period(std::string_view column, ado::Date begin, ado::Date end);

// LIKE patterns built from a value and bound as one parameter. '%' and '_' inside the value
// keep their pattern meaning; every other character, a backslash included, stands for itself
// (the PostgreSQL provider names the empty escape for a LIKE that names none).
inline std::string containsPattern(const std::string& v) {
    return "%" + v + "%";
}
inline std::string startsWithPattern(const std::string& v) {
    return v + "%";
}
Fragment contains(std::string_view column, const std::string& value);
Fragment startsWith(std::string_view column, const std::string& value);
Fragment equals(std::string_view column, const Variant& value);

// A worker code as a whole member of a worker list ("A01/A07/B12"), four tests in one
// parenthesised OR: inside the list, at its end, at its start, or the whole list. A1 is found in
// A1, A1/B2, B2/A1 and B2/A1/C3, never in A10 or B2/XA1.
Fragment workerMatch(std::string_view column, const std::string& worker);

// Row locks on the rows of `table` that `rows` selects, taken in the order of their ID, to the
// end of the transaction: a writer that takes its row locks this way before it changes them,
// or changes its rows one by one in that order, never deadlocks another such writer, and
// writers of disjoint rows never wait for each other. PostgreSQL only: on SQLite every writing
// transaction holds the database's write lock already (nullopt). One row comes back, "Locked",
// the number of rows locked.
std::optional<ado::Statement> lockInKeyOrder(ado::Backend b, std::string_view table,
                                             const Conditions& rows);

// The wage of one report, ((1 - PayMode) x UseTime + PayMode x Qty) x Price, all of
// SF_WkDaily: UseTime x Price when paid by time (0), Qty x Price when paid by piece (1). Null
// when any operand is null.
std::string reportWage(ado::Backend b);

// The daily work reports with their work centre, work bill, order line and item, all inner
// joins: a report whose centre, bill, line or item row is missing is left out.
inline constexpr const char* kWkDailyWithBill =
    "SF_Center INNER JOIN SF_WkDaily ON SF_Center.ID = SF_WkDaily.CenterID"
    " INNER JOIN SF_WkBill ON SF_WkDaily.WkBillID = SF_WkBill.ID"
    " INNER JOIN MF_OrdDetail ON SF_WkBill.BillID = MF_OrdDetail.BillID"
    " AND SF_WkBill.SortID = MF_OrdDetail.SortID"
    " INNER JOIN FD_Article ON MF_OrdDetail.ArtID = FD_Article.ID";

// The daily work reports with their work bill, order line and item (no work centre), all inner
// joins.
inline constexpr const char* kWkDailyBillItem =
    "SF_WkDaily INNER JOIN SF_WkBill ON SF_WkDaily.WkBillID = SF_WkBill.ID"
    " INNER JOIN MF_OrdDetail ON SF_WkBill.BillID = MF_OrdDetail.BillID"
    " AND SF_WkBill.SortID = MF_OrdDetail.SortID"
    " INNER JOIN FD_Article ON MF_OrdDetail.ArtID = FD_Article.ID";

// TimeQty, TimeTotal, JobQty, WkCount, TimeAmt, JobAmt over the SF_WkDaily rows of a group;
// the amounts are summed first and rounded once per group. A null term adds nothing to its sum;
// every report counts in WkCount.
void wageSummaryColumns(Select& s);

// An ascending sort key that puts nulls first on every backend (PostgreSQL would put them
// last), as the ERP's database sorts them.
std::string nullsFirst(std::string_view column);

}  // namespace sf::db
