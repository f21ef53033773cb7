#include "db/audit.h"

#include "db/dialect.h"
#include "db/helpers.h"
#include "platform/com/error.h"

namespace sf::db::audit {
namespace {

// A column the trail keeps: the scale it stores, or -1 for a whole number.
struct Kept {
    const char* name;
    int scale;
};
constexpr Kept kKept[] = {{"PayMode", -1}, {"Price", 6},     {"Amt", 2},          {"TaxAmt", 2},
                          {"Priority", 6}, {"SelfLabor", 2}, {"SelfOverhead", 2}, {"WorkTime", 6}};

const Kept& kept(const std::string& column) {
    for (const Kept& k : kKept)
        if (column == k.name) return k;
    throw com::ComError(com::err::kInvalidProcedureCall,
                        "The audit trail keeps no column " + column, "SF_Docket_Svc");
}

// The key columns of a table the trail knows, as SF_AuditRow names them and as the table does.
struct Key {
    const char* kept;
    const char* column;
};
std::vector<Key> keyOf(const std::string& table) {
    if (table == "SF_Process") return {{"RouteID", "RouteID"}, {"ProcID", "ProcID"}};
    if (table == "SF_WkDaily" || table == "SF_WkBill" || table == "FD_ArtCost")
        return {{"KeyID", "ID"}};
    throw com::ComError(com::err::kInvalidProcedureCall,
                        "The audit trail keeps no rows of " + table, "SF_Docket_Svc");
}

// The new value of a kept column as the column will hold it. On SQLite the value as the UPDATE
// writes it is the column's stored form already (stored()); PostgreSQL's numeric(p,s) rounds on
// assignment, as round does here.
std::string newValue(Backend b, const Kept& k, const std::string& written) {
    if (k.scale < 0) return "CAST(" + written + " AS INTEGER)";
    return b == Backend::Postgres ? round(b, written, k.scale) : written;
}

void append(Fragment& to, const Fragment& f) {
    to.text += f.text;
    to.params.insert(to.params.end(), f.params.begin(), f.params.end());
}

}  // namespace

ado::Statement changedRows(const Update& update, const Variant& entry) {
    const Backend b = update.backend();
    const std::string& table = update.table();
    // the rows with their old values and the new ones, computed once per row
    Fragment rows{"WITH r AS MATERIALIZED (SELECT ", {}};
    std::string insert = "INSERT INTO SF_AuditRow (EntryID, TableName";
    std::string select = " SELECT ?, '" + table + "'";
    std::string changed;
    for (const Key& k : keyOf(table)) {
        rows.text += table + "." + k.column + " AS \"" + k.kept + "\", ";
        insert += std::string(", ") + k.kept;
        select += std::string(", r.\"") + k.kept + "\"";
    }
    const auto& sets = update.assignments();
    for (size_t i = 0; i < sets.size(); ++i) {
        const Kept& k = kept(sets[i].column);
        const std::string n = std::to_string(i);
        if (i) rows.text += ", ";
        rows.text += table + "." + k.name + " AS \"o" + n + "\", ";
        Fragment value{newValue(b, k, sets[i].value.text), sets[i].value.params};
        append(rows, value);
        rows.text += " AS \"n" + n + "\"";
        insert += std::string(", Old") + k.name + ", New" + k.name;
        select += ", r.\"o" + n + "\", r.\"n" + n + "\"";
        if (i) changed += " OR ";
        changed += distinct(b, "r.\"o" + n + "\"", "r.\"n" + n + "\"");
    }
    rows.text += " FROM " + table;
    if (!update.fromTables().text.empty()) {
        rows.text += ", ";
        append(rows, update.fromTables());
    }
    if (!update.conditions().empty()) {
        rows.text += " WHERE ";
        append(rows, update.conditions().joined());
    }
    rows.text += ") " + insert + ")" + select + " FROM r WHERE " + changed;
    rows.params.push_back(entry);
    ado::Statement st(std::move(rows.text));
    st.params = std::move(rows.params);
    return st;
}

namespace {

// The columns of SF_AuditRow after EntryID, in the order the capture keeps them (sf_captured's
// c0, c1...): the table, the key, then the old and the new value of every column kept.
std::vector<std::string> capturedColumns() {
    std::vector<std::string> names = {"TableName", "KeyID", "RouteID", "ProcID"};
    for (const Kept& k : kKept) {
        names.push_back(std::string("Old") + k.name);
        names.push_back(std::string("New") + k.name);
    }
    return names;
}

std::string triggerName(const char* what, int shape) {
    return std::string("sf_audit_") + what + "_" + std::to_string(shape);
}

}  // namespace

std::vector<ado::Statement> captureOn(const Update& update, int shape) {
    const std::string& table = update.table();
    std::string columns, changed;
    // sf_capture's arguments: one value per captured column, null where the table has none
    const std::vector<std::string> names = capturedColumns();
    std::vector<std::string> values(names.size(), "NULL");
    values[0] = "'" + table + "'";
    for (const Key& k : keyOf(table))
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == k.kept) values[i] = std::string("NEW.") + k.column;
    for (const auto& set : update.assignments()) {
        const std::string c = kept(set.column).name;
        columns += (columns.empty() ? "" : ", ") + c;
        changed +=
            (changed.empty() ? "" : " OR ") + distinct(Backend::Sqlite, "OLD." + c, "NEW." + c);
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == "Old" + c) values[i] = "OLD." + c;
            if (names[i] == "New" + c) values[i] = "NEW." + c;
        }
    }
    std::string args;
    for (const std::string& v : values) args += (args.empty() ? "" : ", ") + v;
    const std::string on = " UPDATE OF " + columns + " ON main." + table;
    // what a call that failed may have left on the connection goes first
    std::vector<ado::Statement> out = captureOff(shape);
    // a row whose values all stay as they are is not written
    out.emplace_back("CREATE TEMP TRIGGER " + triggerName("skip", shape) + " BEFORE" + on +
                     " WHEN NOT (" + changed + ") BEGIN SELECT RAISE(IGNORE); END");
    // a row written is kept: as it was and as it is now
    out.emplace_back("CREATE TEMP TRIGGER " + triggerName("keep", shape) + " AFTER" + on +
                     " BEGIN SELECT sf_capture(" + args + "); END");
    return out;
}

std::vector<ado::Statement> captureOff(int shape) {
    return {ado::Statement("DROP TRIGGER IF EXISTS temp." + triggerName("skip", shape)),
            ado::Statement("DROP TRIGGER IF EXISTS temp." + triggerName("keep", shape))};
}

ado::Statement keepCaptured(const Variant& entry) {
    const std::vector<std::string> names = capturedColumns();
    std::string insert = "INSERT INTO SF_AuditRow (EntryID", select = " SELECT ?";
    for (size_t i = 0; i < names.size(); ++i) {
        insert += ", " + names[i];
        select += ", c" + std::to_string(i);
    }
    ado::Statement st(insert + ")" + select + " FROM sf_captured");
    st.params = {entry};
    return st;
}

ado::Statement clearCaptured() {
    return ado::Statement("SELECT sf_capture_clear() AS \"Cleared\"");
}

ado::Statement nextEntryId(Backend b) {
    return nextIdentity(b, "SF_AuditEntry");
}

ado::Statement entry(const Variant& id, const ado::Date& time, const std::string& account,
                     const std::string& user, const std::string& method,
                     const std::string& arguments) {
    ado::Statement st(
        "INSERT INTO SF_AuditEntry (ID, Time, Account, UserID, Method, Arguments)"
        " VALUES (?, ?, ?, ?, ?, ?)");
    st.params = {
        id, Variant(time), Variant(account), Variant(user), Variant(method), Variant(arguments)};
    return st;
}

const std::vector<std::string>& columns() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const Kept& k : kKept) v.emplace_back(k.name);
        return v;
    }();
    return names;
}

ado::Statement read(Backend b, const Filter& filter, const std::vector<std::string>& methods) {
    Select s(b);
    s.column("EntryID", "SF_AuditEntry.ID")
        .column("Time", "SF_AuditEntry.Time")
        .column("UserID", "SF_AuditEntry.UserID")
        .column("Method", "SF_AuditEntry.Method")
        .column("Arguments", "SF_AuditEntry.Arguments")
        .column("TableName", "SF_AuditRow.TableName")
        .column("KeyID", "SF_AuditRow.KeyID")
        .column("RouteID", "SF_AuditRow.RouteID")
        .column("ProcID", "SF_AuditRow.ProcID");
    for (const Kept& k : kKept) {
        const std::string old = std::string("Old") + k.name, now = std::string("New") + k.name;
        s.column(old, "SF_AuditRow." + old).column(now, "SF_AuditRow." + now);
    }
    s.from("SF_AuditEntry INNER JOIN SF_AuditRow ON SF_AuditRow.EntryID = SF_AuditEntry.ID");
    Conditions where;
    Fragment in{"SF_AuditEntry.Method IN (", {}};
    for (size_t i = 0; i < methods.size(); ++i) {
        in.text += i ? ", ?" : "?";
        in.params.emplace_back(methods[i]);
    }
    in.text += ")";
    where.add(in);
    if (filter.since) where.add("SF_AuditEntry.Time >= ?", {Variant(*filter.since)});
    if (filter.until) where.add("SF_AuditEntry.Time <= ?", {Variant(*filter.until)});
    if (!filter.user.empty()) where.add(equals("SF_AuditEntry.UserID", Variant(filter.user)));
    if (!filter.method.empty()) where.add(equals("SF_AuditEntry.Method", Variant(filter.method)));
    if (filter.report)
        where.add("SF_AuditRow.TableName = 'SF_WkDaily' AND SF_AuditRow.KeyID = ?",
                  {Variant(*filter.report)});
    s.where(where).orderBy(
        "SF_AuditEntry.ID, SF_AuditRow.KeyID, SF_AuditRow.RouteID, SF_AuditRow.ProcID");
    return s.statement();
}

}  // namespace sf::db::audit
