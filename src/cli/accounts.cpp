/*
 * Creates, moves and upgrades accounts, each being a database plus a registry key that holds its
 * server, login and password. Input and the registry file are checked before a database is
 * touched, so a refused request leaves both as they were. The creating and moving functions then
 * make the database and record its key through writeKey, the one place here that writes account
 * values. What happens when a later step fails differs: a new SQLite account is undone, a new
 * PostgreSQL database stays and the error says so, and a failed key write during a move puts the
 * registry back. Upgrading only reads the registry and picks the driver by the prefix of the
 * stored server.
 */
#include "cli/accounts.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "db/account.h"
#include "db/account_move.h"
#include "db/schema_upgrade.h"
#include "frame/share_svc.h"
#include "platform/ado/provider.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "platform/usage_error.h"

namespace sf::cli::accounts {
namespace {

namespace fs = std::filesystem;

// GetCnnString reads each value into a buffer of 255 bytes, its terminating NUL included.
constexpr size_t kMaxValueBytes = 254;

// The name ends up both as the last part of a registry key path and, for SQLite, as the file name
// NAME.db. A slash or backslash would therefore reach into another key or directory. Bytes are
// taken as unsigned so that those of UTF-8 text, 0x80 and up, are not negative and mistaken for
// control characters.
void checkName(const std::string& name) {
    if (name.empty()) throw UsageError("the account name may not be empty");
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '\\' || c == '/')
            throw UsageError("the account name may not contain '/', '\\' or control characters");
}

void checkValue(const char* what, const std::string& v) {
    // The size counts bytes, not characters: 254 bytes pass and 255 are refused, since the
    // terminating NUL needs the last place in the reader's buffer.
    if (v.size() > kMaxValueBytes)
        throw UsageError(std::string(what) + " may have at most " + std::to_string(kMaxValueBytes) +
                         " bytes");
    // NUL needs a search of its own, because the set given to find_first_of is a C string and ends
    // at its first NUL.
    if (v.find_first_of("\r\n") != std::string::npos || v.find('\0') != std::string::npos)
        throw UsageError(std::string(what) + " may not hold line breaks or NUL characters");
}

// For callers that will save the file again. Only lines that were understood survive a save, so
// one unreadable line is enough to refuse.
registry::RegFile loadForEdit(const fs::path& file) {
    registry::RegFile f = registry::RegFile::load(file);
    if (!f.issues().empty())
        throw UsageError("the registry file " + file.string() +
                         " has lines that cannot be read "
                         "(the first at line " +
                         std::to_string(f.issues().front().line) + ": " +
                         f.issues().front().reason +
                         "); mend them first, since saving the file would drop them");
    return f;
}

std::string keyPath(const std::string& account) {
    return std::string(frame::kAccountKeyRoot) + account;
}

// An existing key of the same name may only be one for the same server (its database was
// removed and is made again); anything else would point the account at another database.
void refuseOtherKey(const registry::RegFile& f, const std::string& account,
                    const std::string& server) {
    // No key under this name means nothing can be redirected, so the account may be made.
    if (!f.hasKey(keyPath(account))) return;
    // A key without a Server value counts as a different server: old is then empty, the comparison
    // is skipped and the message shows "".
    std::optional<std::string> old = f.getString(keyPath(account), "Server");
    if (old && *old == server) return;
    throw UsageError("the registry file already holds the account \"" + account +
                     "\" for the server \"" + old.value_or("") +
                     "\"; remove its key first to make the account anew");
}

// The key of an account on a PostgreSQL server, its parts checked.
Key postgresKey(const std::string& name, const std::string& dataSource, const std::string& login,
                const std::string& password) {
    checkName(name);
    if (dataSource.rfind("postgres://", 0) != 0)
        throw UsageError("the server is given as postgres://HOST[:PORT]");
    Key key{dataSource, login, password};
    checkValue("the server", key.server);
    checkValue("the login", key.user);
    checkValue("the password", key.password);
    return key;
}

void removeSqliteFiles(const fs::path& db) {
    // The pool is emptied first so that idle sessions do not keep the database open while its
    // files go. The suffixes cover the database itself and SQLite's write-ahead log and
    // shared-memory files; one that does not exist is simply passed over.
    ado::SessionPool::instance().clear();
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((db.string() + suffix).c_str());
}

// Puts the registry file back as it was before the key was written.
void restoreRegistry(const fs::path& file, const registry::RegFile& before, bool existed) noexcept {
    // Callers run this while handling another exception, which they rethrow afterwards. An
    // exception leaving this noexcept function would end the program instead.
    try {
        if (existed)
            before.save(file);
        else
            ::unlink(file.c_str());
    } catch (...) {
        // the key stays; the message of the first failure is the one that matters
    }
}

}  // namespace

// Checks everything itself, since it can be called without the checks of the create functions. The
// file is loaded anew here, and the three values are set in memory and saved once, so a failed
// check or load leaves the file unchanged.
void writeKey(const fs::path& registryFile, const std::string& account, const Key& key) {
    checkName(account);
    checkValue("the server", key.server);
    checkValue("the login", key.user);
    checkValue("the password", key.password);
    registry::RegFile f = loadForEdit(registryFile);
    fs::path dir = registryFile.parent_path();
    // A bare file name has an empty parent path, for which there is no directory to make.
    if (!dir.empty() && !fs::exists(dir)) fs::create_directories(dir);
    f.setString(keyPath(account), "Server", key.server);
    f.setString(keyPath(account), "UserID", key.user);
    f.setString(keyPath(account), "PWD", key.password);
    f.save(registryFile);
}

Created createSqlite(const std::string& name, const std::string& dir, bool demo) {
    checkName(name);
    if (dir.empty()) throw UsageError("the directory may not be empty");
    // The server text is stored and read later by processes with other working directories, so a
    // relative directory is made absolute first.
    fs::path abs = fs::absolute(dir).lexically_normal();
    // Normalizing keeps a trailing slash, so "/srv/data/" is cut to "/srv/data" and both spellings
    // give the same server text for refuseOtherKey to compare. The size test leaves the root "/"
    // intact.
    std::string absText = abs.string();
    while (absText.size() > 1 && absText.back() == '/') absText.pop_back();
    Key key{"sqlite:" + absText, "", ""};
    checkValue("the server (\"sqlite:\" and the directory)", key.server);

    const fs::path registryFile = registry::registryFilePath();
    // Noted before anything is written: it decides whether a rollback saves the old contents or
    // deletes a file that this call brought into being.
    const bool registryExisted = fs::exists(registryFile);
    const registry::RegFile before = loadForEdit(registryFile);
    refuseOtherKey(before, name, key.server);
    const fs::path db = fs::path(absText) / (name + ".db");
    // This check also protects the rollback below, which deletes the database files by name and
    // must only ever meet files made by this call.
    if (fs::exists(db)) throw UsageError("the database " + db.string() + " exists already");
    if (!fs::exists(abs)) fs::create_directories(abs);

    db::createSqliteAccount(absText, name);
    Created out{db.string(), std::nullopt};
    try {
        // The key is written before the demo data, as fill is given nothing but the account name.
        writeKey(registryFile, name, key);
        if (demo) out.demo = demo::fill(name);
    } catch (...) {
        // Undoes both halves, whether the key or the demo data failed, and passes the first error
        // on. A directory made above stays.
        removeSqliteFiles(db);
        restoreRegistry(registryFile, before, registryExisted);
        throw;
    }
    return out;
}

// Unlike the SQLite case, nothing is rolled back once the database exists; each later failure is
// reported with what has already been made.
Created createPostgres(const std::string& name, const std::string& dataSource,
                       const std::string& login, const std::string& password, bool demo) {
    const Key key = postgresKey(name, dataSource, login, password);
    const fs::path registryFile = registry::registryFilePath();
    // refuse an unusable registry before the database exists
    refuseOtherKey(loadForEdit(registryFile), name, key.server);

    db::createPostgresAccount(dataSource, login, password, name);
    Created out{"database " + name + " on " + dataSource, std::nullopt};
    try {
        writeKey(registryFile, name, key);
    } catch (const std::exception& e) {
        throw UsageError("the database " + name + " was created on " + dataSource +
                         ", but its registry key could not be written: " + e.what());
    }
    if (demo) {
        try {
            out.demo = demo::fill(name);
        } catch (const std::exception& e) {
            throw UsageError("the account " + name +
                             " was created, but the demo data could "
                             "not be written: " +
                             std::string(e.what()));
        }
    }
    return out;
}

// Copies an SQLite account to a new PostgreSQL database and points its existing key there. The
// source is found through the registry, so the key, its server kind and the file are checked in
// that order before the target server is asked.
Moved moveToPostgres(const std::string& name, const std::string& dataSource,
                     const std::string& login, const std::string& password) {
    const Key key = postgresKey(name, dataSource, login, password);

    const fs::path registryFile = registry::registryFilePath();
    const registry::RegFile before = loadForEdit(registryFile);
    if (!before.hasKey(keyPath(name)))
        throw UsageError("there is no account \"" + name + "\" in the registry file " +
                         registryFile.string());
    const std::string server = before.getString(keyPath(name), "Server").value_or("");
    if (server.rfind("sqlite:", 0) != 0)
        throw UsageError("the account \"" + name + "\" is not on SQLite (its server is \"" +
                         server + "\"); only an SQLite account can be moved");
    // With the account A, "sqlite:/srv/data" gives "/srv/data" and then the file "/srv/data/A.db".
    std::string dir = server.substr(std::string("sqlite:").size());
    if (dir.empty()) dir = ".";
    const fs::path file = fs::path(dir) / (name + ".db");
    if (!fs::exists(file))
        throw UsageError("the database file " + file.string() + " of the account \"" + name +
                         "\" does not exist");
    if (db::postgresAccountExists(dataSource, login, password, name))
        throw UsageError("the database \"" + name + "\" exists already on " + dataSource +
                         "; drop it or choose another server");

    Moved out{"database " + name + " on " + dataSource, {}, 0};
    // The key is switched inside the callback, so a failure there reaches moveSqliteAccount as an
    // exception rather than surfacing after it has returned. The registry is restored before the
    // rethrow; the flag is true because the key was found in the file, which therefore exists.
    std::vector<db::MovedTable> tables =
        db::moveSqliteAccount(file.string(), dataSource, login, password, name, [&] {
            try {
                writeKey(registryFile, name, key);
            } catch (...) {
                restoreRegistry(registryFile, before, true);
                throw;
            }
        });
    for (const auto& t : tables) {
        out.tables.emplace_back(t.name, t.rows);
        out.rows += t.rows;
    }
    return out;
}

std::string upgrade(const std::string& name) {
    checkName(name);
    const fs::path registryFile = registry::registryFilePath();
    // A plain load is enough, even with unreadable lines, because the file is not saved here.
    const registry::RegFile f = registry::RegFile::load(registryFile);
    if (!f.hasKey(keyPath(name)))
        throw UsageError("there is no account \"" + name + "\" in the registry file " +
                         registryFile.string());
    const std::string server = f.getString(keyPath(name), "Server").value_or("");
    db::Upgraded u;
    std::string where;
    if (server.rfind("sqlite:", 0) == 0) {
        std::string dir = server.substr(std::string("sqlite:").size());
        if (dir.empty()) dir = ".";
        where = (fs::path(dir) / (name + ".db")).string();
        u = db::upgradeSqliteAccount(where);
    } else if (server.rfind("postgres://", 0) == 0) {
        std::string password = f.getString(keyPath(name), "PWD").value_or("");
        where = "database " + name + " on " + server;
        try {
            u = db::upgradePostgresAccount(
                server, f.getString(keyPath(name), "UserID").value_or(""), password, name);
        } catch (...) {
            // The local copy of the password is overwritten on the failing path as well as after
            // success; sodium_memzero is used because an ordinary memset of a dying buffer may be
            // optimized away.
            sodium_memzero(password.data(), password.size());
            throw;
        }
        sodium_memzero(password.data(), password.size());
    } else {
        throw UsageError("the account \"" + name + "\" names the server \"" + server +
                         "\", which this build has no driver for");
    }
    // Equal versions mean there was nothing to upgrade, and the message says so instead of naming
    // a step from, say, 3 to 3.
    if (u.from == u.to)
        return "account " + name + " (" + where + ") is at schema version " + std::to_string(u.to) +
               " already\n";
    std::string out = "account " + name + " (" + where + ") upgraded from schema version " +
                      std::to_string(u.from) + " to " + std::to_string(u.to) + "\n";
    if (!u.copy.empty()) out += "the file as it was is kept in " + u.copy + "\n";
    return out;
}

std::string readPasswordFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw UsageError("cannot read the password file " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    // One line ending is removed, "\n" before "\r", so "abc\r\n" gives "abc". A second one stays
    // and is refused below: "abc\n\n" leaves "abc\n". Spaces are kept as part of the password.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find_first_of("\r\n") != std::string::npos)
        throw UsageError("the password file " + file.string() + " holds more than one line");
    // Tested after the stripping, so a file holding just a line break counts as empty too.
    if (text.empty()) throw UsageError("the password file " + file.string() + " is empty");
    return text;
}

}  // namespace sf::cli::accounts
