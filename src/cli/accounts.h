#pragma once
// Creating accounts: the database with its schema (SQLite file or PostgreSQL database), the
// account's key in the registry file, and on request the demo shop floor. Refusals raise
// UsageError; database failures raise ComError.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "demo/demo_data.h"

namespace sf::cli::accounts {

// The values of an account's registry key.
struct Key {
    std::string server;    // "sqlite:DIR" or "postgres://HOST[:PORT]"
    std::string user;      // UserID
    std::string password;  // PWD
};

// Writes the key of `account` (below HKEY_LOCAL_MACHINE\SoftWare\Hollowmere\Crestline) into
// the registry file: created with mode 0600 (and its directory) when missing; every other key of
// an existing file is kept. Refuses a file with lines that cannot be read, since saving it would
// drop them.
void writeKey(const std::filesystem::path& registryFile, const std::string& account,
              const Key& key);

struct Created {
    std::string where;                  // the database, for the person who asked
    std::optional<demo::Summary> demo;  // what the demo data holds, when asked for
};

// DIR/NAME.db with the schema and the key Server="sqlite:DIR" (DIR made absolute, created when
// missing), empty UserID and PWD. Refuses an existing database. When a later step fails the
// database file is removed again and the registry file left as it was.
Created createSqlite(const std::string& name, const std::string& dir, bool demo);

// Database NAME on a PostgreSQL server with the schema, and the key Server=dataSource,
// UserID=login, PWD=password. The password goes nowhere but the registry file.
Created createPostgres(const std::string& name, const std::string& dataSource,
                       const std::string& login, const std::string& password, bool demo);

struct Moved {
    std::string where;  // the database on the server, for the person who asked
    std::vector<std::pair<std::string, int64_t>> tables;  // each table with its rows
    int64_t rows = 0;
};

// Moves the SQLite account NAME (its key names Server="sqlite:DIR", the file DIR/NAME.db) to a
// new database NAME on a PostgreSQL server: the schema, every row, the identity counters; the
// copy is checked (row counts and decimal sums per table) before the key is pointed at the
// server (Server=dataSource, UserID=login, PWD=password). The SQLite file is left as it was.
// Refuses an account the registry does not hold or that is not on SQLite, and a database NAME
// that exists on the server already. A refused or failed move leaves no database on the server
// and the registry file as it was.
Moved moveToPostgres(const std::string& name, const std::string& dataSource,
                     const std::string& login, const std::string& password);

// The password in a password file: its first line without the line end. Refuses an empty
// password and a file of more than one line.
// Upgrades the database of account NAME (found through its registry key) to the schema of this
// build (see db/schema_upgrade.h); what was done, for the person who asked.
std::string upgrade(const std::string& name);

std::string readPasswordFile(const std::filesystem::path& file);

}  // namespace sf::cli::accounts
