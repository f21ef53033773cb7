#pragma once
// What account creation needs of the PostgreSQL backend beyond the provider: a session of its
// own (outside the pool and any transaction, for CREATE and DROP DATABASE) and identifiers
// quoted by the server's rules.

#include <memory>
#include <string>
#include <string_view>

#include "platform/ado/provider.h"

namespace sf::ado {

// Opens a session on database `p.catalog`; raises ComError (never with the password in it).
std::unique_ptr<Session> openPostgresSession(const ConnectionParams& p);
// `name` as a quoted identifier (PQescapeIdentifier) for statements that take no parameter in
// its place; `session` must come from openPostgresSession.
std::string quotePostgresIdentifier(Session& session, std::string_view name);

}  // namespace sf::ado
