#include "db/account_move.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "db/account.h"
#include "platform/ado/postgres_support.h"
#include "platform/ado/sqlite_support.h"
#include "platform/com/error.h"

namespace sf::db {
namespace {

using ado::Variant;

[[noreturn]] void refuse(const std::string& text) {
    throw com::ComError(com::err::kProviderError, text, "SF_Docket_Svc");
}

// Rows per INSERT: many rows per round trip, within PostgreSQL's 65535 parameters.
constexpr size_t kBatchRows = 500;
constexpr size_t kMaxParams = 60000;

enum class Kind { Decimal, Date, Integer, Text };

struct Column {
    std::string sqliteName;
    std::string pgName;  // as the server folded it when the schema was created
    Kind kind = Kind::Text;
    int scale = 0;  // of a decimal column
};

struct Table {
    std::string sqliteName;
    std::string pgName;
    std::vector<Column> columns;
    std::optional<std::string> identity;  // the server's name of its identity column
};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string quoteSqlite(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

ado::Result run(ado::Session& s, const std::string& sql, std::vector<Variant> params = {},
                std::vector<int> columnTypes = {}) {
    ado::Statement st(sql);
    st.params = std::move(params);
    st.columnTypes = std::move(columnTypes);
    ado::Result r;
    s.execute(st, &r, nullptr);
    return r;
}

struct PgColumn {
    std::string name;
    std::string type;
    int scale = 0;
    bool identity = false;
};

// The tables of the SQLite file with their columns, each matched to the server's schema, which
// says what kind every column is. A table or column the schema lacks is refused: its rows would
// have nowhere to go.
std::vector<Table> tablesToCopy(ado::Session& lite, ado::Session& pg) {
    std::vector<std::pair<std::string, std::vector<PgColumn>>> server;
    ado::Result cols = run(pg,
                           "SELECT table_name::text AS \"table\", column_name::text AS \"column\", "
                           "data_type::text AS \"type\", COALESCE(numeric_scale, 0)::integer AS "
                           "\"scale\", is_identity::text AS \"identity\" FROM "
                           "information_schema.columns WHERE table_schema = 'public' ORDER BY "
                           "table_name, ordinal_position");
    for (const auto& row : cols.rows) {
        std::string table = row[0].toString();
        if (server.empty() || server.back().first != table)
            server.emplace_back(table, std::vector<PgColumn>{});
        server.back().second.push_back(
            {row[1].toString(), row[2].toString(), row[3].toInt32(), row[4].toString() == "YES"});
    }

    std::vector<Table> out;
    ado::Result names = run(lite,
                            "SELECT name AS \"name\" FROM sqlite_master WHERE type = 'table' AND "
                            "substr(name, 1, 7) <> 'sqlite_' ORDER BY rowid");
    for (const auto& n : names.rows) {
        Table t;
        t.sqliteName = n[0].toString();
        auto match = std::find_if(server.begin(), server.end(),
                                  [&](const auto& s) { return s.first == lower(t.sqliteName); });
        if (match == server.end())
            refuse("The SQLite file holds the table " + t.sqliteName +
                   ", which the schema on the server does not have");
        t.pgName = match->first;
        ado::Result info =
            run(lite, "SELECT name AS \"name\" FROM pragma_table_info(?) ORDER BY cid",
                {Variant(t.sqliteName)});
        for (const auto& c : info.rows) {
            Column col;
            col.sqliteName = c[0].toString();
            auto pc =
                std::find_if(match->second.begin(), match->second.end(),
                             [&](const PgColumn& p) { return p.name == lower(col.sqliteName); });
            if (pc == match->second.end())
                refuse("The SQLite file holds the column " + t.sqliteName + "." + col.sqliteName +
                       ", which the schema on the server does not have");
            col.pgName = pc->name;
            col.scale = pc->scale;
            if (pc->type == "numeric")
                col.kind = Kind::Decimal;
            else if (pc->type.rfind("timestamp", 0) == 0)
                col.kind = Kind::Date;
            else if (pc->type == "integer" || pc->type == "bigint" || pc->type == "smallint")
                col.kind = Kind::Integer;
            if (pc->identity) t.identity = pc->name;
            t.columns.push_back(std::move(col));
        }
        out.push_back(std::move(t));
    }
    return out;
}

// How each column is read from SQLite: decimals as exact decimals (decimal text, whole numbers,
// or the REAL of a file of an earlier version, by its 15 significant digits at the column's
// scale), dates as their stored text, whole numbers as they are stored, text as text.
int readAs(Kind k) {
    switch (k) {
        case Kind::Decimal:
            return ado::adNumeric;
        case Kind::Integer:
            return ado::adVariant;
        case Kind::Date:
        case Kind::Text:
            break;
    }
    return ado::adVarWChar;
}

int64_t copyTable(ado::Session& lite, ado::Session& pg, const Table& t) {
    if (t.columns.empty()) return 0;
    const size_t batch = std::max<size_t>(1, std::min(kBatchRows, kMaxParams / t.columns.size()));
    std::string select = "SELECT rowid AS \"sf_rowid\"";
    std::vector<int> types{ado::adBigInt};
    std::string insertHead = "INSERT INTO " + ado::quotePostgresIdentifier(pg, t.pgName) + " (";
    std::string tuple = "(";
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const Column& c = t.columns[i];
        select += ", " + quoteSqlite(c.sqliteName);
        types.push_back(readAs(c.kind));
        insertHead += (i ? ", " : "") + ado::quotePostgresIdentifier(pg, c.pgName);
        tuple += i ? ", ?" : "?";
    }
    select += " FROM " + quoteSqlite(t.sqliteName) + " WHERE rowid > ? ORDER BY rowid LIMIT ?";
    insertHead += ") VALUES ";
    tuple += ")";

    int64_t copied = 0;
    int64_t after = INT64_MIN;
    while (true) {
        ado::Result rows =
            run(lite, select, {Variant(after), Variant(static_cast<int64_t>(batch))}, types);
        if (rows.rows.empty()) break;
        ado::Statement insert(insertHead);
        insert.params.reserve(rows.rows.size() * t.columns.size());
        for (size_t r = 0; r < rows.rows.size(); ++r) {
            auto& row = rows.rows[r];
            insert.sql += (r ? ", " : "") + tuple;
            for (size_t c = 1; c < row.size(); ++c) insert.params.push_back(std::move(row[c]));
        }
        pg.execute(insert, nullptr, nullptr);
        copied += static_cast<int64_t>(rows.rows.size());
        after = rows.rows.back()[0].toInt64();
        if (rows.rows.size() < batch) break;
    }
    return copied;
}

// Moves the identity counter past the copied IDs: the next row inserted without one gets the
// largest ID + 1 (1 in a table without rows, or with none above 0).
void advanceIdentity(ado::Session& pg, const Table& t) {
    if (!t.identity) return;
    const std::string col = ado::quotePostgresIdentifier(pg, *t.identity);
    run(pg,
        "SELECT setval(pg_get_serial_sequence(?, ?), GREATEST(COALESCE(MAX(" + col +
            "), 0), 1), COALESCE(MAX(" + col + "), 0) >= 1) AS \"value\" FROM " +
            ado::quotePostgresIdentifier(pg, t.pgName),
        {Variant(ado::quotePostgresIdentifier(pg, t.pgName)), Variant(*t.identity)},
        {ado::adBigInt});
}

std::string shown(const Variant& v) {
    return v.isNull() ? "NULL" : v.toString();
}

// The row count and the sum of every decimal column, on both sides. On SQLite each value is
// summed at its column's scale, as it was read for the copy (a REAL of an earlier version's file
// is read by its digits at that scale).
void verify(ado::Session& lite, ado::Session& pg, const Table& t, int64_t copied) {
    std::string liteSql = "SELECT COUNT(*) AS \"rows\"";
    std::string pgSql = liteSql;
    std::vector<int> types{ado::adBigInt};
    std::vector<const Column*> sums;
    for (const Column& c : t.columns) {
        if (c.kind != Kind::Decimal) continue;
        const std::string alias = " AS \"s" + std::to_string(sums.size()) + "\"";
        liteSql += ", sum(round(" + quoteSqlite(c.sqliteName) + ", " + std::to_string(c.scale) +
                   "))" + alias;
        pgSql += ", SUM(" + ado::quotePostgresIdentifier(pg, c.pgName) + ")" + alias;
        types.push_back(ado::adNumeric);
        sums.push_back(&c);
    }
    ado::Result a = run(lite, liteSql + " FROM " + quoteSqlite(t.sqliteName), {}, types);
    ado::Result b =
        run(pg, pgSql + " FROM " + ado::quotePostgresIdentifier(pg, t.pgName), {}, types);
    const auto& x = a.rows.at(0);
    const auto& y = b.rows.at(0);
    if (x[0].toInt64() != copied || y[0].toInt64() != copied)
        refuse("The copy of " + t.sqliteName + " does not hold every row: " + shown(x[0]) +
               " in the SQLite file, " + shown(y[0]) + " on the server");
    for (size_t i = 0; i < sums.size(); ++i) {
        const Variant& l = x[i + 1];
        const Variant& p = y[i + 1];
        const bool same =
            l.isNull() || p.isNull() ? l.isNull() && p.isNull() : l.toDecimal() == p.toDecimal();
        if (!same)
            refuse("The copy of " + t.sqliteName + "." + sums[i]->sqliteName +
                   " does not sum up to the same: " + shown(l) + " in the SQLite file, " +
                   shown(p) + " on the server");
    }
}

}  // namespace

std::vector<MovedTable> moveSqliteAccount(const std::string& sqliteFile,
                                          const std::string& dataSource, const std::string& user,
                                          const std::string& password, const std::string& name,
                                          const std::function<void()>& switchOver) {
    struct stat st {};
    if (::stat(sqliteFile.c_str(), &st) != 0)
        refuse("The database file " + sqliteFile + " does not exist");
    auto lite = ado::openSqliteSessionLeavingFile(sqliteFile);
    // The write lock, held to the end: nothing can be written to the file while it is copied
    // and until the account points at the server. Nothing is written under it either; the
    // transaction is rolled back.
    lite->begin();

    createPostgresAccount(dataSource, user, password, name);
    std::vector<MovedTable> moved;
    try {
        auto pg = ado::openPostgresSession(ado::ConnectionParams{dataSource, name, user, password});
        std::vector<Table> tables = tablesToCopy(*lite, *pg);
        pg->begin();
        for (const Table& t : tables) moved.push_back({t.sqliteName, copyTable(*lite, *pg, t)});
        for (const Table& t : tables) advanceIdentity(*pg, t);
        for (size_t i = 0; i < tables.size(); ++i) verify(*lite, *pg, tables[i], moved[i].rows);
        pg->commit();
        pg.reset();
        switchOver();
    } catch (const std::exception& e) {
        lite->rollback();
        try {
            dropPostgresAccount(dataSource, user, password, name);
        } catch (const com::ComError& dropped) {
            refuse(std::string(e.what()) + "; the new database \"" + name +
                   "\" could not be dropped again: " + dropped.description());
        }
        throw;
    }
    lite->rollback();
    return moved;
}

}  // namespace sf::db
