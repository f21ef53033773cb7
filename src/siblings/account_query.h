#pragma once
// What the sibling components share: one statement's rows from the account database of the
// call, detached from the connection.

#include <string>

#include "platform/ado/recordset.h"
#include "platform/ado/statement.h"

namespace sf::siblings {

// Opens a connection for the account, fetches every row into a client-side recordset and
// detaches it. Raises on every failure, which reaches the calling method's error path.
ado::RecordsetPtr queryAccount(const std::string& account, const ado::Statement& statement);

}  // namespace sf::siblings
