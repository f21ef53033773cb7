/*
 * Makes the SQLite and PostgreSQL providers available through one call, registering SQLite first.
 */
#include "platform/ado/provider.h"
#include "platform/ado/sqlite_support.h"

namespace sf::ado {

void registerPostgresProvider();

void registerBuiltinProviders() {
    registerSqliteProvider();
    registerPostgresProvider();
}

}  // namespace sf::ado
