#pragma once
// The host's own answers: JSON objects, refusals {"error": TEXT}, and the 401 of a token that
// is not (or no longer) good.

#include <string>
#include <string_view>

#include "host/session.h"

namespace sf::host {

inline constexpr const char* kJson = "application/json; charset=utf-8";

Answer jsonAnswer(int status, std::string body);
Answer errorAnswer(int status, std::string_view message);
// A 401 for a token that was given but is not (or no longer) good.
Answer invalidToken(std::string_view message);
// A 503 with "Retry-After: 1".
Answer busyAnswer(std::string_view message);

}  // namespace sf::host
