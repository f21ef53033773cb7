#pragma once
// What the rest of the program (account creation, benchmarks, tests) needs of the SQLite
// backend beyond the provider: a session on a file of its own, and (for the benchmarks and tests
// that run statements directly) opening a file with the functions every statement relies on.

#include <memory>
#include <string>

#include "platform/ado/provider.h"

struct sqlite3;

namespace sf::ado {

// How long a call waits for the write lock that another program holds before it fails with
// "The database is locked": SF_DOCKET_SQLITE_BUSY_TIMEOUT milliseconds (0 to 3600000), 5000 when
// unset or not such a number. Read on each open of a file.
inline constexpr const char* kBusyTimeoutVariable = "SF_DOCKET_SQLITE_BUSY_TIMEOUT";
inline constexpr int kDefaultBusyTimeoutMs = 5000;
int busyTimeoutMs();

// Opens (or, with create, creates) a database file with WAL, the busy timeout and the functions
// of sqlite_decimal.h.
sqlite3* openDatabase(const std::string& path, bool create);
void registerFunctions(sqlite3* db);
// A session of the provider on the file `path` (created when missing, with create), outside the
// pool: for creating an account's database and running its schema. Raises ComError.
std::unique_ptr<Session> openSqliteSession(const std::string& path, bool create);
// A session on the existing file `path` that leaves the file as it finds it: closing it does not
// checkpoint a write-ahead log that holds frames into the file (as the last connection to close
// otherwise does), so a session that writes nothing leaves the file and its log byte for byte
// as they were. For copying an account elsewhere. Raises ComError.
std::unique_ptr<Session> openSqliteSessionLeavingFile(const std::string& path);
void registerSqliteProvider();

}  // namespace sf::ado
