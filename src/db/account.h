#pragma once
// Creating the database of an account with the schema of its backend.

#include <string>

namespace sf::db {

// Creates DIR/NAME.db with the schema; refuses a name that is not a plain file name and an
// existing database. Raises ComError.
void createSqliteAccount(const std::string& dir, const std::string& name);

// Creates database NAME on a PostgreSQL server (byte-wise collation, so that ordering matches
// the embedded backend) with the schema. Raises ComError; the password never appears in it.
void createPostgresAccount(const std::string& dataSource, const std::string& user,
                           const std::string& password, const std::string& name);
// Whether database NAME exists on a PostgreSQL server. Raises ComError.
bool postgresAccountExists(const std::string& dataSource, const std::string& user,
                           const std::string& password, const std::string& name);
// Drops database NAME from a PostgreSQL server, ending the sessions still open on it; nothing
// happens when it does not exist. Raises ComError.
void dropPostgresAccount(const std::string& dataSource, const std::string& user,
                         const std::string& password, const std::string& name);

}  // namespace sf::db
