/*
 * Reads the rows through a client-side cursor and detaches them before returning, because the
 * local connection ends with the call.
 */
#include "siblings/account_query.h"

#include "frame/share_svc.h"
#include "platform/ado/connection.h"

namespace sf::siblings {

ado::RecordsetPtr queryAccount(const std::string& account, const ado::Statement& statement) {
    ado::Connection c;
    c.open(frame::GetCnnString(account));
    auto rs = std::make_shared<ado::Recordset>();
    rs->cursorLocation = ado::adUseClient;
    rs->open(statement, c);
    rs->detach();
    return rs;
}

}  // namespace sf::siblings
