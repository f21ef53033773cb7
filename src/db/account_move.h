#pragma once
// Moving an account from its SQLite file to a new database on a PostgreSQL server.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sf::db {

struct MovedTable {
    std::string name;  // as the SQLite file names it
    int64_t rows = 0;
};

// Creates database NAME on the server with the schema (createPostgresAccount) and copies into it
// every row of every table of the SQLite file `sqliteFile`, in one transaction on the server:
// decimals as exact decimals, dates and text as stored. The tables and columns are those of the
// file, each of which the server's schema must have. Identity counters are moved past the copied
// IDs; then the row counts and the sums of every decimal column are compared table by table.
// Only after that is `switchOver` called (it points the account at the server), while the
// SQLite file's write lock is still held, so that nothing written to the file in the meantime
// is left behind. The file itself is not changed.
//
// Refuses a database NAME that exists already on the server (and leaves it alone). Any later
// failure, of `switchOver` too, drops the new database again. Raises ComError; the password
// never appears in it.
std::vector<MovedTable> moveSqliteAccount(const std::string& sqliteFile,
                                          const std::string& dataSource, const std::string& user,
                                          const std::string& password, const std::string& name,
                                          const std::function<void()>& switchOver);

}  // namespace sf::db
