#pragma once
// What the rest of the program (account creation, benchmarks, tests) needs of the SQLite
// backend beyond the provider: opening a file with the functions every statement relies on.

#include <string>

struct sqlite3;

namespace sf::ado {

// Opens (or, with create, creates) a database file with WAL, a busy timeout and the functions
// round (decimal, half away from zero) and sf_div (division that fails on zero).
sqlite3* openDatabase(const std::string& path, bool create);
void registerFunctions(sqlite3* db);
void registerSqliteProvider();

}  // namespace sf::ado
