#include "db/schema_upgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/ado/postgres_support.h"
#include "platform/ado/sqlite_support.h"
#include "platform/com/error.h"

namespace sf::db {
namespace {

constexpr const char* kSource = "SF_Docket_Svc";

[[noreturn]] void refuse(const std::string& text) {
    throw com::ComError(com::err::kProviderError, text, kSource);
}

std::vector<std::vector<ado::Variant>> rows(ado::Session& s, const std::string& sql,
                                            std::vector<ado::Variant> params = {}) {
    ado::Statement st(sql);
    st.params = std::move(params);
    ado::Result r;
    s.execute(st, &r, nullptr);
    return std::move(r.rows);
}

void run(ado::Session& s, const std::string& sql) {
    s.execute(ado::Statement(sql), nullptr, nullptr);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size())
        text.replace(p, from.size(), to);
    return text;
}

// ---- the steps ----------------------------------------------------------------------------

// 1 (SQLite). Decimals as numbers: the version before kept every decimal as text in columns
// "DECIMAL TEXT(p,s) COLLATE DECIMAL", rounded by triggers that call functions of this program;
// the one before it as REALs in "DECIMAL(p,s)" columns, whose numeric affinity turns a decimal
// no double holds into the nearest double. The triggers go; each table with such columns is made
// again with "DECIMAL BLOB(p,s)" columns and its rows copied, each decimal in its stored form (a
// number wherever a double holds it); its indexes are made again. A decimal column holding text
// that is no number stops the step.
void sqliteDecimalsAsNumbers(ado::Session& s) {
    for (const auto& r :
         rows(s, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%dec_fit(%'"))
        run(s, "DROP TRIGGER \"" + r[0].toString() + "\"");
    const auto tables =
        rows(s,
             "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND "
             "(sql LIKE '%DECIMAL TEXT(%' OR sql LIKE '%DECIMAL(%') ORDER BY rowid");
    for (const auto& t : tables) {
        const std::string name = t[0].toString(), old = name + "__text_decimals";
        const auto indexes = rows(
            s,
            "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT "
            "NULL",
            {ado::Variant(name)});
        std::string select;
        std::string columns;
        for (const auto& c : rows(s, "SELECT name, type FROM pragma_table_info(?) ORDER BY cid",
                                  {ado::Variant(name)})) {
            const std::string col = "\"" + c[0].toString() + "\"";
            const std::string type = c[1].toString();
            const bool decimal =
                type.rfind("DECIMAL TEXT(", 0) == 0 || type.rfind("DECIMAL(", 0) == 0;
            columns += (columns.empty() ? "" : ", ") + col;
            select += (select.empty() ? "" : ", ") + (decimal ? "dec_number(" + col + ")" : col);
        }
        run(s, "ALTER TABLE \"" + name + "\" RENAME TO \"" + old + "\"");
        run(s, replaced(replaced(replaced(t[1].toString(), "DECIMAL TEXT(", "DECIMAL BLOB("),
                                 "DECIMAL(", "DECIMAL BLOB("),
                        " COLLATE DECIMAL", ""));
        try {
            run(s, "INSERT INTO \"" + name + "\" (" + columns + ") SELECT " + select + " FROM \"" +
                       old + "\"");
        } catch (const com::ComError& e) {
            refuse("table " + name + ": " + e.description());
        }
        run(s, "DROP TABLE \"" + old + "\"");
        for (const auto& ix : indexes) run(s, ix[0].toString());
    }
}

// 1 (PostgreSQL). The version table; the schema itself is as the version before made it.
void postgresVersionTable(ado::Session& s) {
    run(s, "CREATE TABLE IF NOT EXISTS SF_SchemaVersion (Version INTEGER NOT NULL)");
    if (rows(s, "SELECT Version AS \"V\" FROM SF_SchemaVersion").empty())
        run(s, "INSERT INTO SF_SchemaVersion (Version) VALUES (0)");
}

struct Step {
    int version;  // the version the step brings a database to
    void (*sqlite)(ado::Session&);
    void (*postgres)(ado::Session&);
};

// Appended to, never changed: a database at version N runs every step above N, in order.
const Step kSteps[] = {
    {1, sqliteDecimalsAsNumbers, postgresVersionTable},
};

// --------------------------------------------------------------------------------------------

bool postgresHasVersionTable(ado::Session& s) {
    return !rows(s,
                 "SELECT 1 AS \"Found\" FROM information_schema.tables WHERE table_schema = "
                 "current_schema() AND table_name = 'sf_schemaversion'")
                .empty();
}

void setVersion(ado::Session& s, int version) {
    if (s.backend() == ado::Backend::Sqlite) {
        run(s, "PRAGMA user_version = " + std::to_string(version));
        return;
    }
    ado::Statement st("UPDATE SF_SchemaVersion SET Version = ?");
    st.params = {ado::Variant(version)};
    s.execute(st, nullptr, nullptr);
}

// Runs the steps above the database's version in one transaction. Raises ComError.
Upgraded runSteps(ado::Session& s, const std::string& what) {
    Upgraded u;
    u.from = schemaVersion(s);
    u.to = currentSchemaVersion();
    if (u.from > u.to)
        refuse(what + " has schema version " + std::to_string(u.from) +
               ", made by a newer version of SF_Docket_Svc than this one (which knows up to " +
               std::to_string(u.to) + "); it is left as it was");
    if (u.from == u.to) return u;
    s.begin();
    try {
        for (const Step& step : kSteps) {
            if (step.version <= u.from) continue;
            (s.backend() == ado::Backend::Sqlite ? step.sqlite : step.postgres)(s);
            setVersion(s, step.version);
        }
        s.commit();
    } catch (const com::ComError& e) {
        s.rollback();
        refuse("Cannot upgrade " + what + " from schema version " + std::to_string(u.from) +
               " to " + std::to_string(u.to) + ": " + e.description() + "; it is left as it was");
    }
    return u;
}

}  // namespace

int currentSchemaVersion() {
    return std::end(kSteps)[-1].version;
}

int schemaVersion(ado::Session& s) {
    if (s.backend() == ado::Backend::Sqlite)
        return static_cast<int>(
            rows(s, "SELECT user_version AS \"V\" FROM pragma_user_version")[0][0].toInt64());
    if (!postgresHasVersionTable(s)) return 0;
    auto r = rows(s, "SELECT MAX(Version) AS \"V\" FROM SF_SchemaVersion");
    return r.empty() || r[0][0].isNull() ? 0 : static_cast<int>(r[0][0].toInt64());
}

void markSchemaCurrent(ado::Session& s) {
    if (s.backend() == ado::Backend::Postgres) postgresVersionTable(s);
    setVersion(s, currentSchemaVersion());
}

Upgraded upgradeSqliteAccount(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        refuse("There is no account database file " + path);
    const std::string what = "the account database " + path;
    std::unique_ptr<ado::Session> s;
    int from = 0;
    try {
        s = ado::openSqliteSession(path, false);
        from = schemaVersion(*s);
        if (rows(*s, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'SF_WkDaily'")
                .empty())
            refuse(path + " holds no account (it has no table SF_WkDaily)");
    } catch (const com::ComError& e) {
        refuse("Cannot upgrade " + what + ": " + e.description() + "; it is left as it was");
    }
    if (from >= currentSchemaVersion()) return runSteps(*s, what);

    // the copy, readable by the owner alone as the file is (it holds the password hashes)
    const std::string copy = path + ".schema" + std::to_string(from);
    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        refuse("Cannot upgrade " + what + ": cannot make the copy " + copy +
               (errno == EEXIST ? " (it exists already: move it away first)" : "") +
               "; it is left as it was");
    ::close(fd);
    try {
        ado::Statement vacuum("VACUUM INTO ?");
        vacuum.params = {ado::Variant(copy)};
        s->execute(vacuum, nullptr, nullptr);
    } catch (const com::ComError& e) {
        ::unlink(copy.c_str());
        refuse("Cannot upgrade " + what + ": cannot make the copy " + copy + ": " +
               e.description() + "; it is left as it was");
    }
    try {
        Upgraded u = runSteps(*s, what);
        u.copy = copy;
        return u;
    } catch (...) {
        ::unlink(copy.c_str());
        throw;
    }
}

Upgraded upgradePostgresAccount(const std::string& dataSource, const std::string& user,
                                const std::string& password, const std::string& name) {
    auto s = ado::openPostgresSession(ado::ConnectionParams{dataSource, name, user, password});
    return runSteps(*s, "the account database \"" + name + "\" on " + dataSource);
}

}  // namespace sf::db
