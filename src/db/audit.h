#pragma once
// The audit trail's statements (docs/audit.md). An update call that changes rows leaves one
// entry in SF_AuditEntry and one row in SF_AuditRow per row it changed, with the row's key and
// the old and new values of the columns the update writes. The rows are kept by one
// INSERT ... SELECT run just before each UPDATE over the same tables and conditions, the new
// values computed by the UPDATE's own expressions at the scale their column stores, so that the
// trail costs one set-based statement beside each statement, never a row at a time.

#include <optional>
#include <string>
#include <vector>

#include "db/sql.h"
#include "platform/ado/variant.h"

namespace sf::db::audit {

// INSERT ... SELECT of the rows `update` is about to change, for entry `entry`: those of its
// rows where any column it writes gets a value other than the one it holds (null counts as a
// value). Raises for a table or a column the trail does not know.
ado::Statement changedRows(const Update& update, const Variant& entry);

// SQLite, right after changedRows kept `count` rows (the last rows inserted on the connection, so
// the `count` rowids up to last_insert_rowid()): those rows written to `update`'s table from
// their new values, in place of the UPDATE itself: the same values into the same rows (the others
// keep theirs), without computing them a second time. SQLite holds the database's write lock
// from the transaction's start, so nothing can come between the two statements.
ado::Statement writeKept(const Update& update, const Variant& entry, int64_t count);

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
