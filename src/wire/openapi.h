#pragma once
// The host's API as an OpenAPI 3.1 document (JSON), served at GET /v1/openapi.json and printed
// by `sf_docket openapi`.
//
// The calls are made from the interface tables, as GET /v1/methods lists them: every method of
// every registered class is a path /v1/call/{ProgID}/{Method} whose request schema names its
// parameters (types from the parameter types: a string, a date "YYYY-MM-DD" or
// "YYYY-MM-DDTHH:MM:SS", a long, a Boolean, a recordset object), required where the call
// refuses to go without them (in parameters, but for the text filters that empty switches off
// and vstrDB, which the token fills in), and whose answer schema has the result and every
// in/out parameter. The fixed routes (login, methods, healthz, the document itself, metrics,
// the console's files), the error object and the statuses are written out here by hand, as
// the host's server.h describes them. The document changes only when the program does: a host makes
// it once.
//
// What a schema cannot say: parameter names compare without regard to case (a request may
// write vstrcenterid), and a method's own failure is still a 200 whose vstrErr says why.

#include <string>
#include <vector>

#include "platform/com/object.h"
#include "wire/json_mapping.h"

namespace sf::wire {

Json openApiDocument(const std::vector<const com::ClassInfo*>& classes);
// The document of the registered classes, as its text.
std::string openApiText();

}  // namespace sf::wire
