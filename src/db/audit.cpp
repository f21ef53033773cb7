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

ado::Statement writeKept(const Update& update, const Variant& entry, int64_t count) {
    const std::string& table = update.table();
    std::string sets, where;
    for (const auto& set : update.assignments()) {
        const std::string c = kept(set.column).name;
        sets += (sets.empty() ? "" : ", ") + c + " = SF_AuditRow.New" + c;
    }
    for (const Key& k : keyOf(table))
        where += std::string(" AND SF_AuditRow.") + k.kept + " = " + table + "." + k.column;
    ado::Statement st("UPDATE " + table + " SET " + sets +
                      " FROM SF_AuditRow WHERE SF_AuditRow.rowid > last_insert_rowid() - ?"
                      " AND SF_AuditRow.EntryID = ?" +
                      where);
    st.params = {Variant(count), entry};
    return st;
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
