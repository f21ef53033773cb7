#pragma once
// The version of an account's schema, and the numbered steps that bring a database made by an
// earlier version to the current one. SQLite keeps the version in PRAGMA user_version,
// PostgreSQL in the one-row table SF_SchemaVersion. A new account is made at the current
// version; an older one is upgraded by `sf_docket account upgrade`, all steps in one
// transaction, so that it is upgraded whole or left as it was.
//
// To change the schema: change schema/generate.py (for new accounts) and append a step to the
// list in schema_upgrade.cpp that does the same to an account of the version before.

#include <string>

#include "platform/ado/provider.h"

namespace sf::db {

// The version of the schema that this build makes and upgrades to.
int currentSchemaVersion();
// The version of the account database on `s` (0: made before versions were kept).
int schemaVersion(ado::Session& s);
// Marks a database just made with the current schema as being at the current version.
void markSchemaCurrent(ado::Session& s);

struct Upgraded {
    int from = 0;
    int to = 0;
    std::string copy;  // SQLite: the copy of the file as it was before; empty when none was made
};
// Upgrades the SQLite file `path` in place, after keeping a copy of it beside it
// (PATH.schemaN, N the version it had). Refuses with a clear text, the file left as it was,
// when it is no account, was made by a newer version or a step fails. Raises ComError.
Upgraded upgradeSqliteAccount(const std::string& path);
// Upgrades the PostgreSQL database of account `name`, all or nothing. Raises ComError.
Upgraded upgradePostgresAccount(const std::string& dataSource, const std::string& user,
                                const std::string& password, const std::string& name);

}  // namespace sf::db
