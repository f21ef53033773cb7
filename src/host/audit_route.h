#pragma once
// GET /v1/audit: the audit trail of the update methods for the logged-in user, held to the
// rights of the methods that wrote each entry (frame/audit.h). The query takes since, until
// (dates "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS"), user, method and report (a daily work report's
// ID), each at most once; the answer is {"result": recordset} as a call's is, or CSV when the
// client asks for it.

#include <functional>
#include <string>
#include <string_view>

#include "host/session.h"

namespace sf::host {

// The query's filters read and the trail read for `user` of `account`. `refuse` makes the
// answer of a refusal (400 for a query that cannot be read, 403 for a right the user lacks).
Answer auditAnswer(std::string_view query, const std::string& account, const std::string& user,
                   bool csv, const std::function<Answer(int, std::string_view)>& refuse);

}  // namespace sf::host
