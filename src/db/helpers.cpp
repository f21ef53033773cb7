/*
 * Builds the conditions, wage expressions and row lock that larger statements are put together
 * from. A condition pairs its SQL text with parameters in placeholder order, so joining fragments
 * must keep both in step. Column names go into the text unbound and must come from the program.
 * The wage expressions use the dialect's times, plus and round, which keeps them decimal on both
 * backends.
 */
#include "db/helpers.h"

#include "db/dialect.h"

namespace sf::db {

// column is written twice but only two values are bound, so it must contain no placeholder.
Fragment period(std::string_view column, ado::Date begin, ado::Date end) {
    std::string c(column);
    return {c + " >= ? AND " + c + " <= ?", {begin.datePart(), end.datePart()}};
}

namespace {

Fragment like(std::string_view column, std::string pattern) {
    return {std::string(column) + " LIKE ?", {std::move(pattern)}};
}

}  // namespace

Fragment contains(std::string_view column, const std::string& value) {
    return like(column, containsPattern(value));
}

Fragment startsWith(std::string_view column, const std::string& value) {
    return like(column, startsWithPattern(value));
}

Fragment equals(std::string_view column, const Variant& value) {
    return {std::string(column) + " = ?", {value}};
}

// An empty worker does not switch the test off: it matches an empty list or one with an empty
// member, such as "A1/".
Fragment workerMatch(std::string_view column, const std::string& worker) {
    Fragment inside = like(column, "%/" + worker + "/%");
    Fragment atEnd = like(column, "%/" + worker);
    Fragment atStart = like(column, worker + "/%");
    Fragment whole = equals(column, worker);
    return {
        "(" + inside.text + " OR " + atEnd.text + " OR " + atStart.text + " OR " + whole.text + ")",
        {inside.params[0], atEnd.params[0], atStart.params[0], whole.params[0]}};
}

// With UseTime 8, Qty 50 and Price 10, PayMode 0 gives 80 and PayMode 1 gives 500. The result is
// not rounded.
std::string reportWage(Backend b) {
    return times(b,
                 plus(b, times(b, "(1 - SF_WkDaily.PayMode)", "SF_WkDaily.UseTime"),
                      times(b, "SF_WkDaily.PayMode", "SF_WkDaily.Qty")),
                 "SF_WkDaily.Price");
}

// PayMode serves as a 0 or 1 factor, so one pass over the group splits time work from piece work.
// Three amounts of 0.004 sum to 0.012 and show as 0.01; rounded singly they would vanish.
void wageSummaryColumns(Select& s) {
    Backend b = s.backend();
    const std::string byTime = "(1 - SF_WkDaily.PayMode)", byPiece = "SF_WkDaily.PayMode";
    const std::string timeTotal = times(b, byTime, "SF_WkDaily.UseTime");
    const std::string jobQty = times(b, byPiece, "SF_WkDaily.Qty");
    s.column("TimeQty", "SUM(" + times(b, byTime, "SF_WkDaily.Qty") + ")", ado::adNumeric)
        .column("TimeTotal", "SUM(" + timeTotal + ")", ado::adNumeric)
        .column("JobQty", "SUM(" + jobQty + ")", ado::adNumeric)
        .column("WkCount", "COUNT(*)", ado::adInteger)
        .column("TimeAmt", round(b, "SUM(" + times(b, timeTotal, "SF_WkDaily.Price") + ")", 2),
                ado::adNumeric)
        .column("JobAmt", round(b, "SUM(" + times(b, jobQty, "SF_WkDaily.Price") + ")", 2),
                ado::adNumeric);
}

std::string nullsFirst(std::string_view column) {
    return std::string(column) + " NULLS FIRST";
}

// FOR UPDATE cannot stand beside an aggregate, hence the inner SELECT. Empty conditions lock the
// whole table's rows, and conditions may name this table only.
std::optional<ado::Statement> lockInKeyOrder(ado::Backend b, std::string_view table,
                                             const Conditions& rows) {
    if (b != ado::Backend::Postgres) return std::nullopt;
    const std::string t(table);
    Fragment where = rows.joined();
    // the rows are locked as the sort hands them up, so in the order of their ID; only their
    // count travels back
    ado::Statement st("SELECT COUNT(*) AS \"Locked\" FROM (SELECT " + t + ".ID FROM " + t +
                      (where.text.empty() ? "" : " WHERE " + where.text) + " ORDER BY " + t +
                      ".ID FOR UPDATE) locked");
    st.params = std::move(where.params);
    return st;
}

}  // namespace sf::db
