/*
 * Each answer is built on a simpler one: a refusal's text becomes a JSON value first, so quotes in
 * it cannot break the body, and the 401 and 503 then append their own header to that finished
 * refusal.
 */
#include "host/answers.h"

#include "wire/json_mapping.h"

namespace sf::host {

Answer jsonAnswer(int status, std::string body) {
    Answer a;
    a.status = status;
    a.contentType = kJson;
    a.body = std::move(body);
    return a;
}

Answer errorAnswer(int status, std::string_view message) {
    return jsonAnswer(status, wire::dumpJson(wire::Json{{"error", std::string(message)}}) + "\n");
}

Answer invalidToken(std::string_view message) {
    Answer a = errorAnswer(401, message);
    a.headers.emplace_back("WWW-Authenticate",
                           "Bearer realm=\"sf_docket\", error=\"invalid_token\"");
    return a;
}

Answer busyAnswer(std::string_view message) {
    Answer a = errorAnswer(503, message);
    a.headers.emplace_back("Retry-After", "1");
    return a;
}

}  // namespace sf::host
