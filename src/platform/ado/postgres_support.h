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

// How the provider sends a statement, for the benchmarks that run the same work through libpq
// directly: the text with '?' rewritten to $1..$n (and the empty escape named after a LIKE
// pattern), the count of parameters, and each value as text (false for NULL), with the type a
// value declares when the server cannot infer one from its place.
std::string postgresStatementText(std::string_view sql, int& params);
bool postgresParamText(const Variant& value, std::string& text);
unsigned postgresDeclaredType(const Variant& value);

}  // namespace sf::ado
