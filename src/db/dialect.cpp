/*
 * Builds SQL text for PostgreSQL or SQLite out of operand strings, with the Backend argument
 * choosing the form. Nothing here runs a statement: callers get text, or a Statement they execute
 * themselves. Operands are pasted in as they come, so a value has to arrive as a placeholder, a
 * column or an expression. The SQLite forms call functions such as dec_add and dec_cmp, so they
 * work only on a connection that has these registered. stored() also needs precision and scale,
 * parsed once from the SQLite schema text and kept for the life of the process.
 */
#include "db/dialect.h"

#include <cctype>
#include <cstdlib>
#include <unordered_map>

namespace sf::db {

// decimalColumns() parses this text line by line, so its layout matters: a decimal column declared
// in another shape drops out of the map, and stored() then passes its values through unrounded.
extern const char* const kSqliteSchema;
extern const char* const kPostgresSchema;

namespace {

// PostgreSQL's numeric operators are exact; SQLite's compute in binary, so the provider registers
// exact functions for them.
std::string arithmetic(ado::Backend b, std::string_view x, const char* op, const char* function,
                       std::string_view y) {
    // The outer parentheses let calls nest: times over plus gives ((a + b) * c) here and
    // dec_mul(dec_add(a, b), c) on SQLite. Operands are not wrapped, so a compound one must bring
    // its own parentheses.
    if (b == ado::Backend::Postgres)
        return "(" + std::string(x) + " " + op + " " + std::string(y) + ")";
    return std::string(function) + "(" + std::string(x) + ", " + std::string(y) + ")";
}

}  // namespace

std::string plus(ado::Backend b, std::string_view x, std::string_view y) {
    return arithmetic(b, x, "+", "dec_add", y);
}
std::string minus(ado::Backend b, std::string_view x, std::string_view y) {
    return arithmetic(b, x, "-", "dec_sub", y);
}
std::string times(ado::Backend b, std::string_view x, std::string_view y) {
    return arithmetic(b, x, "*", "dec_mul", y);
}

std::string compare(ado::Backend b, std::string_view x, std::string_view op, std::string_view y) {
    if (b == ado::Backend::Postgres)
        return "(" + std::string(x) + " " + std::string(op) + " " + std::string(y) + ")";
    // The caller's operator is applied to the comparison result and 0, so x <= y becomes
    // (dec_cmp(x, y) <= 0).
    return "(dec_cmp(" + std::string(x) + ", " + std::string(y) + ") " + std::string(op) + " 0)";
}

namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    // toupper is undefined for a negative char, hence the cast to unsigned char first.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// TABLE.COLUMN (upper case) of every decimal column, read once from the SQLite schema, whose
// generated lines declare one column each: "    Price DECIMAL BLOB(19,6),".
const std::unordered_map<std::string, std::pair<int, int>>& decimalColumns() {
    // A function-local static is initialised once even when threads race for it, and the map is
    // only read afterwards, so lookups need no lock.
    static const auto columns = [] {
        std::unordered_map<std::string, std::pair<int, int>> m;
        std::string_view ddl = kSqliteSchema, table;
        constexpr std::string_view kCreate = "CREATE TABLE ", kType = " DECIMAL BLOB(";
        for (size_t at = 0; at < ddl.size();) {
            size_t end = ddl.find('\n', at);
            // A last line without a newline ends at the end of the text; at then passes the size
            // and the loop stops.
            if (end == std::string_view::npos) end = ddl.size();
            std::string_view line = ddl.substr(at, end - at);
            at = end + 1;
            if (line.starts_with(kCreate)) {
                line.remove_prefix(kCreate.size());
                // The table name stays in force for the column lines that follow, until the next
                // CREATE TABLE.
                table = line.substr(0, line.find(' '));
                continue;
            }
            const size_t type = line.find(kType);
            if (type == std::string_view::npos) continue;
            std::string_view name = line.substr(0, type);
            while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
            // strtol reads the schema text itself, not the bounded view. It stops at the comma,
            // then at the parenthesis, so "(19,6)" gives 19 and 6. A declaration without a comma
            // would break the second read.
            const char* digits = line.data() + type + kType.size();
            char* comma = nullptr;
            const long p = std::strtol(digits, &comma, 10);
            const long sc = std::strtol(comma + 1, nullptr, 10);
            m[upper(table) + "." + upper(name)] = {static_cast<int>(p), static_cast<int>(sc)};
        }
        return m;
    }();
    return columns;
}

}  // namespace

std::optional<std::pair<int, int>> decimalColumn(std::string_view table, std::string_view column) {
    const auto& m = decimalColumns();
    auto it = m.find(upper(table) + "." + upper(column));
    if (it == m.end()) return std::nullopt;
    return it->second;
}

std::string stored(ado::Backend b, std::string_view table, std::string_view column,
                   std::string_view expr) {
    if (b == ado::Backend::Postgres) return std::string(expr);
    auto ps = decimalColumn(table, column);
    if (!ps) return std::string(expr);
    // expr appears once in the result, so its placeholders keep their number and order.
    return "dec_store(" + std::string(expr) + ", " + std::to_string(ps->first) + ", " +
           std::to_string(ps->second) + ")";
}

std::string round(ado::Backend b, std::string_view expr, int places) {
    std::string p = std::to_string(places);
    // PostgreSQL has round with a number of places for numeric only, not for double precision,
    // hence the cast.
    if (b == ado::Backend::Postgres)
        return "round(CAST(" + std::string(expr) + " AS numeric), " + p + ")";
    // the provider registers a decimal round under the built-in's name
    return "round(" + std::string(expr) + ", " + p + ")";
}

std::string divide(ado::Backend b, std::string_view n, std::string_view d) {
    // Without the casts PostgreSQL would divide two integers as integers: 7 / 2 would give 3.
    if (b == ado::Backend::Postgres)
        return "(CAST(" + std::string(n) + " AS numeric) / CAST(" + std::string(d) +
               " AS numeric))";
    return "sf_div(" + std::string(n) + ", " + std::string(d) + ")";
}

// `to` comes before `from` in the text on both backends, so when both hold placeholders the
// parameter of `to` must be bound first. From 23:00 on one day to 01:00 on the next counts as 1.
std::string dayDiff(ado::Backend b, std::string_view from, std::string_view to) {
    if (b == ado::Backend::Postgres)
        return "(CAST(" + std::string(to) + " AS date) - CAST(" + std::string(from) + " AS date))";
    return "CAST(julianday(substr(" + std::string(to) + ", 1, 10)) - julianday(substr(" +
           std::string(from) + ", 1, 10)) AS INTEGER)";
}

std::string distinct(ado::Backend b, std::string_view x, std::string_view y) {
    const char* op = b == ado::Backend::Postgres ? " IS DISTINCT FROM " : " IS NOT ";
    return "(" + std::string(x) + op + std::string(y) + ")";
}

ado::Statement nextIdentity(ado::Backend b, std::string_view table) {
    ado::Statement st;
    if (b == ado::Backend::Postgres) {
        // The column name is quoted in lower case because pg_get_serial_sequence takes it
        // literally, without folding. A number drawn here is not given back on rollback, so gaps
        // can appear.
        st.sql =
            "SELECT nextval(pg_get_serial_sequence('" + std::string(table) + "', 'id')) AS \"ID\"";
    } else {
        // An empty table gives 1. Nothing is reserved: a second call before the row is inserted
        // returns the same ID.
        st.sql = "SELECT COALESCE(MAX(ID), 0) + 1 AS \"ID\" FROM " + std::string(table);
    }
    st.columnTypes = {ado::adBigInt};
    return st;
}

std::string ifNull(ado::Backend, std::string_view expr, std::string_view replacement) {
    return "COALESCE(" + std::string(expr) + ", " + std::string(replacement) + ")";
}

std::optional<ado::Statement> writersLock(ado::Backend b, std::string_view table) {
    if (b != ado::Backend::Postgres) return std::nullopt;
    // The lock holds back only transactions that ask for it too. Two names with the same hash
    // would merely wait for each other.
    ado::Statement st("SELECT pg_advisory_xact_lock(hashtext(?)) AS \"Locked\"");
    st.params = {ado::Variant("SF_Docket_Svc writers of " + std::string(table))};
    return st;
}

// ReplayAge also grows while the primary commits nothing, so a high value alone does not prove
// that the standby lags.
ado::Statement standbyWalPosition() {
    // a login without pg_read_all_stats sees the WAL receiver's row with its pid alone
    ado::Statement st(
        "SELECT CASE WHEN pg_is_in_recovery() THEN 1 ELSE 0 END AS \"Standby\","
        " CASE WHEN EXISTS (SELECT 1 FROM pg_stat_wal_receiver"
        " WHERE COALESCE(status, 'streaming') = 'streaming') THEN 1 ELSE 0 END AS \"Streaming\","
        " COALESCE(CAST(pg_last_wal_receive_lsn() AS text), '') AS \"Received\","
        " COALESCE(CAST(pg_last_wal_replay_lsn() AS text), '') AS \"Replayed\","
        " EXTRACT(EPOCH FROM clock_timestamp() - pg_last_xact_replay_timestamp()) AS"
        " \"ReplayAge\"");
    st.columnTypes = {ado::adInteger, ado::adInteger, ado::adVarChar, ado::adVarChar,
                      ado::adDouble};
    return st;
}

ado::Statement primaryWalPosition() {
    // The CASE is needed because pg_current_wal_flush_lsn raises an error during recovery.
    ado::Statement st(
        "SELECT CASE WHEN pg_is_in_recovery() THEN ''"
        " ELSE CAST(pg_current_wal_flush_lsn() AS text) END AS \"Flushed\"");
    st.columnTypes = {ado::adVarChar};
    return st;
}

const char* schemaSql(ado::Backend b) {
    return b == ado::Backend::Postgres ? kPostgresSchema : kSqliteSchema;
}

}  // namespace sf::db
