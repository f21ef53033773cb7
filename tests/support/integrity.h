#pragma once
// The database's own check of an account's structures.

#include "support/account.h"

namespace sf::test {

// Checks the database's own structures (SQLite's integrity_check; amcheck on every B-tree index
// of PostgreSQL, which needs a login that may create the extension); returns how many checks
// failed, each one reported as a test failure.
int integrityViolations(Account& a);

}  // namespace sf::test
