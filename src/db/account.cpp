/*
 * Creates, looks up and drops the database behind an account, on SQLite as a file and on
 * PostgreSQL as a database of the server. Every public function checks the name first, then opens
 * its session. Both create functions refuse a database that exists, run the backend's schema
 * script and mark the schema current; if a ComError interrupts that, they remove the new database
 * and raise the error again with context. The PostgreSQL functions work through a session on the
 * "postgres" database, since a database cannot be dropped from a session connected to it.
 */
#include "db/account.h"

#include <sys/stat.h>
#include <unistd.h>

#include "db/dialect.h"
#include "db/schema_upgrade.h"
#include "platform/ado/connection.h"
#include "platform/ado/postgres_support.h"
#include "platform/ado/sqlite_support.h"
#include "platform/com/error.h"

namespace sf::db {
[[noreturn]] static void refuse(const std::string& text) {
    throw com::ComError(com::err::kProviderError, text, "SF_Docket_Svc");
}

static void checkName(const std::string& name) {
    if (name.empty()) refuse("An account name may not be empty");
    // PostgreSQL cuts identifiers at 63 bytes by default, so a longer name would end up as a
    // different database.
    if (name.size() > 63) refuse("An account name may be at most 63 bytes");
    // Unsigned, because with a signed char the bytes of UTF-8 letters would be negative and count
    // as below 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            refuse("An account name may not contain '/', '\\' or control characters");
    if (name.find("..") != std::string::npos || name[0] == '.')
        refuse("An account name may not start with '.' or contain \"..\"");
}

void createSqliteAccount(const std::string& dir, const std::string& name) {
    checkName(name);
    std::string path = dir + "/" + name + ".db";
    struct stat st {};
    // Must come before the open: the handler below unlinks the path, which may only hit a file
    // created here.
    if (::stat(path.c_str(), &st) == 0) refuse("The database " + path + " exists already");
    auto db = ado::openSqliteSession(path, true);
    try {
        db->executeScript(schemaSql(ado::Backend::Sqlite));
        markSchemaCurrent(*db);
    } catch (const com::ComError& e) {
        // The session is closed before its file is removed; this is why db is declared outside the
        // try.
        db.reset();
        ::unlink(path.c_str());
        refuse("Cannot create the schema: " + e.description());
    }
}

namespace {

bool pgDatabaseExists(ado::Session& s, const std::string& name) {
    ado::Statement q("SELECT 1 AS \"Found\" FROM pg_database WHERE datname = ?");
    q.params = {ado::Variant(name)};
    ado::Result r;
    s.execute(q, &r, nullptr);
    return !r.rows.empty();
}

void dropPgDatabase(ado::Session& admin, const std::string& name) {
    // FORCE ends the sessions still open on it (a pool of another process, a test that failed)
    admin.executeScript("DROP DATABASE IF EXISTS " + ado::quotePostgresIdentifier(admin, name) +
                        " WITH (FORCE)");
}

}  // namespace

void createPostgresAccount(const std::string& dataSource, const std::string& user,
                           const std::string& password, const std::string& name) {
    checkName(name);
    auto admin =
        ado::openPostgresSession(ado::ConnectionParams{dataSource, "postgres", user, password});
    // Refused outside the try below, so the cleanup never drops a database that was there before.
    if (pgDatabaseExists(*admin, name))
        refuse("The database \"" + name + "\" exists already on the PostgreSQL server");
    // template0 and the C collation: a clean UTF-8 database whose text orders byte-wise (after
    // citext's folding of ASCII letters), as the embedded backend's NOCASE does
    admin->executeScript("CREATE DATABASE " + ado::quotePostgresIdentifier(*admin, name) +
                         " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
    try {
        // Local to the try, so this session is closed by the time the handler drops the database.
        auto s = ado::openPostgresSession(ado::ConnectionParams{dataSource, name, user, password});
        s->executeScript(schemaSql(ado::Backend::Postgres));
        markSchemaCurrent(*s);
    } catch (const com::ComError& e) {
        // A failed drop is swallowed so that the schema error, the cause, is the one reported.
        try {
            dropPgDatabase(*admin, name);
        } catch (const com::ComError&) {
        }
        refuse("Cannot create the schema of \"" + name + "\": " + e.description());
    }
}

bool postgresAccountExists(const std::string& dataSource, const std::string& user,
                           const std::string& password, const std::string& name) {
    // A malformed name raises here instead of returning false.
    checkName(name);
    auto admin =
        ado::openPostgresSession(ado::ConnectionParams{dataSource, "postgres", user, password});
    return pgDatabaseExists(*admin, name);
}

void dropPostgresAccount(const std::string& dataSource, const std::string& user,
                         const std::string& password, const std::string& name) {
    checkName(name);
    auto admin =
        ado::openPostgresSession(ado::ConnectionParams{dataSource, "postgres", user, password});
    dropPgDatabase(*admin, name);
}

}  // namespace sf::db
