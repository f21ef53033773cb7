#include "db/account.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/dialect.h"
#include "platform/ado/connection.h"
#include "platform/ado/sqlite_support.h"
#include "platform/com/error.h"

namespace sf::db {
[[noreturn]] static void refuse(const std::string& text) {
    throw com::ComError(com::err::kProviderError, text, "SF_Docket_Svc");
}

static void checkName(const std::string& name) {
    if (name.empty()) refuse("An account name may not be empty");
    if (name.size() > 63) refuse("An account name may be at most 63 bytes");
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
    if (::stat(path.c_str(), &st) == 0) refuse("The database " + path + " exists already");
    sqlite3* db = ado::openDatabase(path, true);
    char* err = nullptr;
    int rc = sqlite3_exec(db, schemaSql(ado::Backend::Sqlite), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
        ::unlink(path.c_str());
        refuse("Cannot create the schema: " + msg);
    }
}

void createPostgresAccount(const std::string&, const std::string&, const std::string&,
                           const std::string&) {
    refuse("The PostgreSQL backend is not available in this build");
}

}  // namespace sf::db
