#include "db/helpers.h"

#include "db/dialect.h"

namespace sf::db {

Fragment period(std::string_view column, ado::Date begin, ado::Date end) {
    std::string c(column);
    return {c + " >= ? AND " + c + " <= ?", {begin.datePart(), end.datePart()}};
}

Fragment contains(std::string_view column, const std::string& value) {
    return {std::string(column) + " LIKE ?", {containsPattern(value)}};
}

Fragment startsWith(std::string_view column, const std::string& value) {
    return {std::string(column) + " LIKE ?", {startsWithPattern(value)}};
}

Fragment equals(std::string_view column, const Variant& value) {
    return {std::string(column) + " = ?", {value}};
}

Fragment workerMatch(std::string_view column, const std::string& worker) {
    std::string c(column);
    return {"(" + c + " LIKE ? OR " + c + " LIKE ? OR " + c + " LIKE ? OR " + c + " = ?)",
            {"%/" + worker + "/%", "%/" + worker, worker + "/%", worker}};
}

void wageSummaryColumns(Select& s) {
    Backend b = s.backend();
    s.column("TimeQty", "SUM((1 - SF_WkDaily.PayMode) * SF_WkDaily.Qty)", ado::adNumeric)
        .column("TimeTotal", "SUM((1 - SF_WkDaily.PayMode) * SF_WkDaily.UseTime)", ado::adNumeric)
        .column("JobQty", "SUM(SF_WkDaily.PayMode * SF_WkDaily.Qty)", ado::adNumeric)
        .column("WkCount", "COUNT(*)", ado::adInteger)
        .column(
            "TimeAmt",
            round(b, "SUM((1 - SF_WkDaily.PayMode) * SF_WkDaily.UseTime * SF_WkDaily.Price)", 2),
            ado::adNumeric)
        .column("JobAmt",
                round(b, "SUM(SF_WkDaily.PayMode * SF_WkDaily.Qty * SF_WkDaily.Price)", 2),
                ado::adNumeric);
}

}  // namespace sf::db
