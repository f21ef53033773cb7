#pragma once
// The audit trail's statements (docs/audit.md). An update call that changes rows leaves one
// entry in SF_AuditEntry and one row in SF_AuditRow per row it changed, with the row's key and
// the old and new values of the columns the update writes. On PostgreSQL the rows are kept by
// one INSERT ... SELECT run just before each UPDATE over the same tables and conditions, the new
// values computed by the UPDATE's own expressions at the scale their column stores; on SQLite as
// the UPDATE writes them (captureOn below), and written by one INSERT ... SELECT afterwards.
// Either way the trail costs one set-based statement beside the update's, never a statement a
// row.

#include <optional>
#include <string>
#include <vector>

#include "db/sql.h"
#include "platform/ado/variant.h"

namespace sf::db::audit {

// PostgreSQL: INSERT ... SELECT of the rows `update` is about to change, for entry `entry`: those
// of its rows where any column it writes gets a value other than the one it holds (null counts
// as a value). Raises for a table or a column the trail does not know.
ado::Statement changedRows(const Update& update, const Variant& entry);

// SQLite keeps the rows an update changes as the UPDATE writes them, so that their new values
// are computed once, by the UPDATE itself: while a call's updates run, a pair of TEMP triggers
// per shape of update (its table and the columns it writes) on the call's connection leaves the
// rows whose values all stay as they are unwritten, and hands each row written, with its old and
// new values, to the connection's capture (platform/ado/sqlite_capture.h). One INSERT ... SELECT
// then writes the rows captured into SF_AuditRow. The triggers are made and dropped inside the
// call's transaction, so that a call that fails leaves none behind.
//
// The statements that set up the triggers of `update`, shape number `shape` of the call.
std::vector<ado::Statement> captureOn(const Update& update, int shape);
// The statements that drop them.
std::vector<ado::Statement> captureOff(int shape);
// INSERT ... SELECT of the rows captured into SF_AuditRow, for entry `entry`.
ado::Statement keepCaptured(const Variant& entry);
// Forgets the rows captured.
ado::Statement clearCaptured();

// One row: the ID the call's entry is going to have ("ID").
ado::Statement nextEntryId(Backend b);

// The entry of a call whose rows changedRows kept.
ado::Statement entry(const Variant& id, const ado::Date& time, const std::string& account,
                     const std::string& user, const std::string& method,
                     const std::string& arguments);

// What a reader asks for; every given value is bound.
struct Filter {
    std::optional<ado::Date> since, until;  // entry time, both bounds included
    std::string user;                       // the user who called, in any letter case
    std::string method;
    std::optional<int64_t> report;  // rows of this daily work report only
};

// The entries of `methods` (at least one) that match, joined with their rows, in entry order:
// EntryID, Time, UserID, Method, Arguments, TableName, KeyID, RouteID, ProcID, then the old and
// new value of every column the trail knows (Old<Column>, New<Column>).
ado::Statement read(Backend b, const Filter& filter, const std::vector<std::string>& methods);

// The columns the trail keeps, in the order read gives them.
const std::vector<std::string>& columns();

}  // namespace sf::db::audit
