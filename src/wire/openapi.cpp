/*
 * Builds the OpenAPI 3.1 description of the HTTP host as an ordered JSON tree and turns it into
 * text. openApiText passes the registered classes to openApiDocument, which starts from the
 * hand-written routes of fixedPaths and adds one POST path per interface method through
 * callOperation. Operations point by name into the shared schemas and responses that components
 * builds, so the names given to ref and responseRef have to match the keys there. The call
 * operations follow the interface tables, while the other routes are literals to be kept in step
 * by hand. Nothing is kept between calls, and members come out in the order they are inserted.
 */
#include "wire/openapi.h"

#include <string>

#include "platform/text.h"
#include "wire/output.h"
#include "wire/xlsx.h"

#ifndef SF_VERSION
// The value has to be a quoted string, because it goes straight into info.version, which OpenAPI
// defines as a string; an unquoted number would become a JSON number.
#define SF_VERSION "0"
#endif

namespace sf::wire {
namespace {

using wire::Json;

// The name is not checked here: it must be a key of "schemas" in components(), or the document
// holds a reference that leads nowhere. ref("Error") gives {"$ref": "#/components/schemas/Error"}.
Json ref(const std::string& schema) {
    // The inner braces are one [string, value] pair, which the JSON library reads as an object
    // member; the outer braces make the object around it. The nested literals below rely on the
    // same rule, and Json::array marks the places where a list must stay an array.
    return Json{{"$ref", "#/components/schemas/" + schema}};
}

// Like ref, but the name must be a key of "responses" in components().
Json responseRef(const std::string& name) {
    return Json{{"$ref", "#/components/responses/" + name}};
}

// Takes the schema by value so that callers can move a large tree in instead of copying it.
Json jsonContent(Json schema) {
    return Json{{"application/json", Json{{"schema", std::move(schema)}}}};
}

// An answer whose body is the error object.
Json errorResponse(const std::string& description) {
    // The description is the part that differs from one use to the next; the body schema is always
    // the shared Error.
    return Json{{"description", description}, {"content", jsonContent(ref("Error"))}};
}

// Checks the shape only: "2026-02-30" matches, though parseDateArgument refuses it as no calendar
// date. The time is one optional group, so "2026-01-05T08:00" without seconds does not match. The
// anchors are needed because a JSON Schema pattern otherwise matches anywhere in the text.
constexpr const char* kDatePattern = "^[0-9]{4}-[0-9]{2}-[0-9]{2}(T[0-9]{2}:[0-9]{2}:[0-9]{2})?$";

// What an argument of this type takes in a request.
Json argumentSchema(com::VType t) {
    // There is no default, so a compiler that checks switches over enums can point out a type not
    // handled here. Such a type would reach the empty schema after the switch, which accepts any
    // JSON value.
    switch (t) {
        case com::VType::String:
            return Json{{"type", Json::array({"string", "null"})},
                        {"description", "text; null is the empty string"}};
        case com::VType::Date:
            return Json{{"type", "string"},
                        {"pattern", kDatePattern},
                        {"description", "a date, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS"}};
        case com::VType::Long:
            // The range of a signed 32-bit integer. The minus sign is applied to the literal
            // 2147483648, which does not fit a 32-bit int, so LL makes it a signed 64-bit value
            // before it is negated.
            return Json{{"type", "integer"}, {"minimum", -2147483648LL}, {"maximum", 2147483647}};
        case com::VType::Boolean:
            return Json{{"type", "boolean"}};
        case com::VType::Recordset:
            // A $ref cannot be listed in a "type" array, so null is admitted through a second
            // branch of anyOf.
            return Json{{"anyOf", Json::array({ref("RecordsetArgument"), Json{{"type", "null"}}})}};
    }
    return Json::object();
}

// What a value of this type is in an answer (the result, an in/out argument).
Json valueSchema(com::VType t) {
    // Unlike the argument schemas, these admit null for all five types, because valueToJson writes
    // Null and Empty as null whatever the declared type is.
    switch (t) {
        case com::VType::String:
            return Json{{"type", Json::array({"string", "null"})}};
        case com::VType::Date:
            // The time part is mandatory here, since valueToJson writes dates with it: an argument
            // may be sent as "2026-01-05", but a date comes back as "2026-01-05T00:00:00".
            return Json{{"type", Json::array({"string", "null"})},
                        {"pattern", "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}$"}};
        case com::VType::Long:
            return Json{{"type", Json::array({"integer", "null"})}};
        case com::VType::Boolean:
            return Json{{"type", Json::array({"boolean", "null"})}};
        case com::VType::Recordset:
            return Json{{"anyOf", Json::array({ref("Recordset"), Json{{"type", "null"}}})}};
    }
    return Json::object();
}

// One pass over the parameters fills three things together: the request's argument schema, the
// schema of the in/out arguments in the answer, and the signature shown as the summary. The
// responses are put together from them afterwards.
Json callOperation(const com::ClassInfo& c, const com::MethodInfo& m) {
    Json props = Json::object(), required = Json::array();
    Json outProps = Json::object(), outRequired = Json::array();
    std::string summary;
    for (const auto& p : m.params) {
        Json s = argumentSchema(p.type);
        std::string d = com::vtypeName(p.type);
        if (p.dir == com::Dir::InOut) d += ", in/out: comes back in the answer's args";
        if (p.emptyMeansAll) d += "; empty or left out: all";
        // A field count of 0 adds no limits to the text. With 12 fields, texts of 50 and a width
        // of 20 for a field Note, the description names at most 12 fields, texts of at most 50
        // characters, and ends in ", Note of 20".
        if (p.type == com::VType::Recordset && p.recordset.fields) {
            d += "; at most " + std::to_string(p.recordset.fields) +
                 " fields and the host's --max-recordset-rows records (413 past them), texts of "
                 "at most " +
                 std::to_string(p.recordset.text) + " characters";
            for (const auto& [field, width] : p.recordset.widths)
                d += ", " + field + " of " + std::to_string(width);
        }
        // Found by name without regard to case. The flag adds a sentence to the description and
        // keeps the parameter out of the required list below.
        const bool db = text::iequals(p.name, "vstrDB");
        if (db) d += "; left out: the token's account, and no other may be named (403)";
        s["description"] = d;
        props[p.name] = std::move(s);
        // In/out parameters are not required because argumentsFromJson starts them empty, false or
        // 0 when left out. Given three In parameters vdtmBegin, a filter with emptyMeansAll, and
        // vstrDB, only vdtmBegin is listed.
        if (p.dir == com::Dir::In && !p.emptyMeansAll && !db) required.push_back(p.name);
        // An in/out parameter is described twice: as an optional argument of the request, and as a
        // member of the answer's args that is always present, because callToJson writes every one
        // of them.
        if (p.dir == com::Dir::InOut) {
            outProps[p.name] = valueSchema(p.type);
            outRequired.push_back(p.name);
        }
        if (!summary.empty()) summary += ", ";
        summary += p.name;
    }
    // Unknown names are ruled out, as argumentsFromJson refuses them. Property names in JSON
    // Schema are case-sensitive, so the schema admits only the spelling of the interface table,
    // while argumentsFromJson takes any letter case.
    Json args{
        {"type", "object"}, {"properties", std::move(props)}, {"additionalProperties", false}};
    // Left out altogether when no argument is required, rather than written as an empty list.
    if (!required.empty()) args["required"] = std::move(required);
    Json request{{"type", "object"},
                 {"properties", Json{{"args", std::move(args)}}},
                 {"additionalProperties", false}};
    // The shape that callToJson writes. For a method without in/out parameters, args is still
    // required and is an object that may have no members.
    Json answer{{"type", "object"},
                {"required", Json::array({"result", "args"})},
                {"properties", Json{{"result", valueSchema(m.result)},
                                    {"args", Json{{"type", "object"},
                                                  {"required", std::move(outRequired)},
                                                  {"properties", std::move(outProps)},
                                                  {"additionalProperties", false}}}}},
                {"additionalProperties", false}};
    Json content = jsonContent(std::move(answer));
    // A media type object has no description field of its own in OpenAPI, so the explanation goes
    // into an extension member, whose name must begin with "x-".
    content["text/csv"] =
        Json{{"schema", Json{{"type", "string"}}},
             {"x-description", "with Accept: text/csv: the CSV of the answer, UTF-8 with a BOM"}};
    // The key is the shared constant, but the description spells the media type out, so a change
    // to the constant needs one in the text too. The schema is a plain string because several JSON
    // texts, one to a line, are not one JSON document.
    content[wire::kJsonLinesMediaType] = Json{
        {"schema", Json{{"type", "string"}}},
        {"x-description",
         "with Accept: application/x-ndjson: the answer as JSON lines, for a reader that shows "
         "rows as they arrive: first {\"fields\": [...]} (a recordset) or {\"result\": VALUE}, "
         "then one JSON array per row, last {\"args\": {...}}"}};
    content[wire::kXlsxMediaType] =
        Json{{"schema", Json{{"type", "string"}, {"contentMediaType", wire::kXlsxMediaType}}}};
    Json responses{
        {"200", Json{{"description",
                      "the result and the in/out arguments as the method left them; a method's own "
                      "failure is a 200 too, with vstrErr saying why"},
                     {"content", std::move(content)}}},
        {"400", responseRef("BadRequest")},
        {"401", responseRef("Unauthorized")},
        {"413", responseRef("TooLarge")},
        {"500", responseRef("Failed")},
        {"503", responseRef("Busy")}};
    // The 403 is documented only for methods that take a vstrDB parameter. It is added after the
    // literal is built, so it comes after 503 in the output.
    for (const auto& p : m.params)
        if (text::iequals(p.name, "vstrDB"))
            responses["403"] = errorResponse("vstrDB names an account other than the token's");
    // OpenAPI requires operation ids to be unique in the document. The dot between ProgID and
    // method name keeps these apart from the ids in fixedPaths, which contain none.
    Json op{{"operationId", c.progId + "." + m.name},
            {"summary", m.name + "(" + summary + ") -> " + com::vtypeName(m.result)},
            {"tags", Json::array({c.progId})},
            {"x-slot", m.slot},
            {"requestBody", Json{{"required", true}, {"content", jsonContent(std::move(request))}}},
            {"responses", std::move(responses)}};
    // A class that is not installed keeps its paths; only this note tells a reader that its calls
    // are refused. The state is read when the document is built.
    if (!com::isInstalled(c))
        op["description"] = "the class is not installed on this host: calls get 400";
    return op;
}

// Builds the schemas from the inside out, moving each finished part into the one that holds it:
// param into method, method into cls, cls into tables. A local is empty after its move, so later
// uses have to come before it.
Json components() {
    Json value{{"type", Json::array({"null", "boolean", "number", "string"})},
               {"description",
                "a field's value: numbers keep their exact decimal text, dates are "
                "YYYY-MM-DDTHH:MM:SS"}};
    Json field{{"type", "object"},
               {"required", Json::array({"name", "type", "size"})},
               {"properties",
                Json{{"name", Json{{"type", "string"}}},
                     {"type", Json{{"type", "integer"}, {"description", "the ADO type number"}}},
                     {"size", Json{{"type", "integer"}, {"minimum", 0}}}}},
               {"additionalProperties", false}};
    // Copied while field is still intact, as field is moved away at the end. Only the name is
    // required on input, because recordsetFromJson takes a missing type from the values and treats
    // size as optional.
    Json argField = field;
    argField["required"] = Json::array({"name"});
    // The output form: both members are always there, and there is no position, which exists only
    // on input.
    Json recordset{
        {"type", "object"},
        {"required", Json::array({"fields", "rows"})},
        {"properties",
         Json{{"fields", Json{{"type", "array"}, {"items", ref("Field")}}},
              {"rows", Json{{"type", "array"},
                            {"items", Json{{"type", "array"}, {"items", ref("Value")}}}}}}},
        {"additionalProperties", false}};
    // The input form. rows may be left out, and position has a lower bound only, because its upper
    // one depends on the number of rows: with 3 rows, 4 stands the recordset at its end.
    Json recordsetArg{
        {"type", "object"},
        {"required", Json::array({"fields"})},
        {"properties",
         Json{{"fields", Json{{"type", "array"}, {"items", ref("FieldArgument")}}},
              {"rows", Json{{"type", "array"},
                            {"items", Json{{"type", "array"}, {"items", ref("Value")}}}}},
              {"position", Json{{"type", "integer"},
                                {"minimum", 1},
                                {"description",
                                 "the 1-based record it stands on; one past the last: at "
                                 "the end"}}}}},
        {"additionalProperties", false}};
    Json error{{"type", "object"},
               {"required", Json::array({"error"})},
               {"properties", Json{{"error", Json{{"type", "string"}}}}},
               {"additionalProperties", false}};
    auto str = [] { return Json{{"type", "string"}}; };
    Json login{{"type", "object"},
               {"required", Json::array({"account", "user", "password"})},
               {"properties", Json{{"account", str()}, {"user", str()}, {"password", str()}}},
               {"additionalProperties", false}};
    // The expiry must end in Z, as it is in UTC; the dates of arguments and answers carry no zone.
    Json token{
        {"type", "object"},
        {"required", Json::array({"token", "expires"})},
        {"properties", Json{{"token", str()},
                            {"expires", Json{{"type", "string"},
                                             {"pattern",
                                              "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:"
                                              "[0-9]{2}Z$"}}}}},
        {"additionalProperties", false}};
    // emptyMeansAll is left out of the required list, so a parameter without it is valid too. The
    // type names are literals, one for each type that argumentSchema handles; a new type has to be
    // added here as well.
    Json param{{"type", "object"},
               {"required", Json::array({"name", "type", "direction"})},
               {"properties", Json{{"name", str()},
                                   {"type", Json{{"enum", Json::array({"string", "date", "long",
                                                                       "Boolean", "Recordset"})}}},
                                   {"direction", Json{{"enum", Json::array({"in", "in/out"})}}},
                                   {"emptyMeansAll", Json{{"type", "boolean"}}}}},
               {"additionalProperties", false}};
    Json method{
        {"type", "object"},
        {"required", Json::array({"slot", "name", "result", "params"})},
        {"properties", Json{{"slot", Json{{"type", "integer"}}},
                            {"name", str()},
                            {"result", str()},
                            {"params", Json{{"type", "array"}, {"items", std::move(param)}}}}},
        {"additionalProperties", false}};
    // With additionalProperties false, a member newly written by interfaceTablesToJson makes its
    // output invalid against this schema until it is declared here.
    Json cls{
        {"type", "object"},
        {"required", Json::array({"progId", "className", "clsid", "interface", "iid", "transaction",
                                  "installed", "methods"})},
        {"properties", Json{{"progId", str()},
                            {"className", str()},
                            {"clsid", str()},
                            {"interface", str()},
                            {"iid", str()},
                            {"transaction", str()},
                            {"installed", Json{{"type", "boolean"}}},
                            {"methods", Json{{"type", "array"}, {"items", std::move(method)}}}}},
        {"additionalProperties", false}};
    Json tables{
        {"type", "object"},
        {"required", Json::array({"classes"})},
        {"properties", Json{{"classes", Json{{"type", "array"}, {"items", std::move(cls)}}}}},
        {"additionalProperties", false}};

    Json retryAfter{{"Retry-After", Json{{"description", "seconds to wait"},
                                         {"schema", Json{{"type", "integer"}}}}}};
    Json busy = errorResponse(
        "the host is full (connections, logins being checked) or the account database cannot "
        "be reached; try again");
    // Set before busy is moved into the responses below, so that wherever Busy is referenced the
    // header is documented with it.
    busy["headers"] = retryAfter;
    Json responses{
        {"BadRequest",
         errorResponse("malformed JSON, an unknown class, method or argument, a missing "
                       "argument, a value of the wrong type")},
        {"Unauthorized", errorResponse("no token, or one that is forged or expired: log in")},
        {"TooLarge", errorResponse("the body is over the host's limit (--max-body), or a recordset "
                                   "argument has more records or fields than it may")},
        {"Failed", errorResponse("the host failed to answer; the event log has the details")},
        {"Busy", std::move(busy)}};
    // The keys under schemas and responses are what ref and responseRef point at, so renaming one
    // means changing its uses. Likewise "bearer" is the name that the security requirement in
    // openApiDocument refers to.
    return Json{{"schemas", Json{{"Error", std::move(error)},
                                 {"Value", std::move(value)},
                                 {"Field", std::move(field)},
                                 {"FieldArgument", std::move(argField)},
                                 {"Recordset", std::move(recordset)},
                                 {"RecordsetArgument", std::move(recordsetArg)},
                                 {"Login", std::move(login)},
                                 {"Token", std::move(token)},
                                 {"InterfaceTables", std::move(tables)}}},
                {"responses", std::move(responses)},
                {"securitySchemes",
                 Json{{"bearer", Json{{"type", "http"},
                                      {"scheme", "bearer"},
                                      {"description", "the token of POST /v1/login"}}}}}};
}

// GET /v1/audit (host/audit_route.h).
Json auditOperation() {
    // Describes one query parameter; all of them are optional filters.
    auto query = [](const char* name, const char* description, Json schema) {
        return Json{{"name", name},
                    {"in", "query"},
                    {"required", false},
                    {"description", description},
                    {"schema", std::move(schema)}};
    };
    // The same expression as kDatePattern, written out separately, so changing one leaves the
    // other as it was.
    const Json date{{"type", "string"},
                    {"pattern", "^[0-9]{4}-[0-9]{2}-[0-9]{2}(T[0-9]{2}:[0-9]{2}:[0-9]{2})?$"}};
    // There is no security member here, so the route takes the document's bearer requirement. The
    // rights and update methods in the text are literals, not drawn from any table, and need
    // editing when those change. The JSON answer is described with a result only, without the args
    // that a call's answer has.
    return Json{
        {"operationId", "audit"},
        {"summary", "who changed which rows, when, from what to what: the audit trail"},
        {"description",
         "One row per changed column of each row an update call changed (EntryID, Time, UserID, "
         "Method, Arguments, TableName, KeyID, RouteID, ProcID, Column, OldValue, NewValue), of "
         "the methods whose right the token's user holds: SF0801 for SetWkPrice and "
         "EditWkPrice, FD0132 for UpdateBomCost, SF0201 and SF0202 for UpdateProcPrice and "
         "UpdateProcWkTime, SF10 for SetPriority. CSV when the Accept header prefers text/csv."},
        {"parameters",
         Json::array({query("since", "entries at or after this time", date),
                      query("until", "entries at or before this time", date),
                      query("user", "entries of calls by this user (any letter case)",
                            Json{{"type", "string"}}),
                      query("method", "entries of this update method", Json{{"type", "string"}}),
                      query("report", "changes of this daily work report (SF_WkDaily.ID)",
                            Json{{"type", "integer"}})})},
        {"responses",
         Json{{"200",
               Json{{"description", "the rows, in entry order"},
                    {"content", Json{{"application/json",
                                      Json{{"schema", Json{{"type", "object"},
                                                           {"required", Json::array({"result"})},
                                                           {"properties",
                                                            Json{{"result", ref("Recordset")}}}}}}},
                                     {"text/csv", Json{{"schema", Json{{"type", "string"}}}}}}}}},
              {"400", errorResponse("a filter that is not one of these, given twice, or a value "
                                    "it cannot take")},
              {"401", responseRef("Unauthorized")},
              {"403", errorResponse("the user holds none of the rights, or not that of the "
                                    "method asked for, or the method writes no entries")},
              {"503", responseRef("Busy")}}}};
}

// The routes that are not calls.
Json fixedPaths() {
    // An empty security list on an operation overrides the requirement set for the whole document.
    // A route without the member inherits the bearer token, so leaving this out of a public route
    // would document it as needing a login.
    const Json open = Json::array();  // no login
    // Built in place rather than in components because only the login uses it; it has its own
    // Retry-After header for the same reason.
    Json tooMany = errorResponse(
        "too many failed logins for this user or from this address: not heard for a while");
    tooMany["headers"] = Json{{"Retry-After", Json{{"schema", Json{{"type", "integer"}}}}}};
    // Indexing with a new key creates the member, and a null node becomes an object, so a path and
    // its verb can be assigned in one step. The routes appear in the order of these statements.
    Json paths = Json::object();
    paths["/healthz"]["get"] = Json{
        {"operationId", "healthz"},
        {"summary", "whether the host answers"},
        {"security", open},
        {"responses",
         Json{{"200",
               Json{{"description", "it does"},
                    {"content", jsonContent(Json{
                                    {"type", "object"},
                                    {"required", Json::array({"status"})},
                                    {"properties", Json{{"status", Json{{"const", "ok"}}}}}})}}}}}};
    // The 401 is written out instead of using the shared Unauthorized, because here it means wrong
    // credentials and not a missing or expired token.
    paths["/v1/login"]["post"] =
        Json{{"operationId", "login"},
             {"summary", "a token for a user of an account, with the user's ERP password"},
             {"security", open},
             {"requestBody", Json{{"required", true}, {"content", jsonContent(ref("Login"))}}},
             {"responses", Json{{"200", Json{{"description", "the token and when it expires (UTC)"},
                                             {"content", jsonContent(ref("Token"))}}},
                                {"400", responseRef("BadRequest")},
                                {"401", errorResponse("the account, user or password is wrong")},
                                {"413", responseRef("TooLarge")},
                                {"429", std::move(tooMany)},
                                {"503", responseRef("Busy")}}}};
    paths["/v1/methods"]["get"] =
        Json{{"operationId", "methods"},
             {"summary", "the interface tables, as sf_docket methods --format json"},
             {"responses",
              Json{{"200", Json{{"description", "every class with its methods in slot order"},
                                {"content", jsonContent(ref("InterfaceTables"))}}},
                   {"401", responseRef("Unauthorized")}}}};
    paths["/v1/openapi.json"]["get"] =
        Json{{"operationId", "openapi"},
             {"summary", "this document"},
             {"responses", Json{{"200", Json{{"description", "the OpenAPI document of this host"},
                                             {"content", jsonContent(Json{{"type", "object"}})}}},
                                {"401", responseRef("Unauthorized")}}}};
    paths["/v1/audit"]["get"] = auditOperation();
    // Needs no token, and a peer that may not see the metrics gets a 404, the same status as when
    // they are switched off.
    paths["/metrics"]["get"] =
        Json{{"operationId", "metrics"},
             {"summary", "counters and latency histograms in the Prometheus text format"},
             {"description",
              "served as the host's --metrics setting says: off (404), to loopback peers only (the "
              "default; others get 404), or to every peer; no token"},
             {"security", open},
             {"responses",
              Json{{"200", Json{{"description", "the metrics"},
                                {"content", Json{{"text/plain; version=0.0.4",
                                                  Json{{"schema", Json{{"type", "string"}}}}}}}}},
                   {"404", errorResponse("metrics are off, or not served to this address")}}}};
    // Shared by the two console routes, and the order of use matters: it is copied for "/", then
    // given its 404, then moved into "/console/{name}". Adding the 404 earlier would document it
    // for "/" as well.
    Json asset{{"200", Json{{"description", "the file"}}},
               {"304", Json{{"description", "the file named by If-None-Match has not changed"}}}};
    paths["/"]["get"] = Json{{"operationId", "console"},
                             {"summary", "the web console's page"},
                             {"security", open},
                             {"responses", asset}};
    asset["404"] = errorResponse("no file of the console");
    // The name in braces has to equal the parameter's name below, and OpenAPI demands that a path
    // parameter be marked as required.
    paths["/console/{name}"]["get"] =
        Json{{"operationId", "consoleFile"},
             {"summary", "a file of the web console (its scripts, style sheet and icon)"},
             {"security", open},
             {"parameters", Json::array({Json{{"name", "name"},
                                              {"in", "path"},
                                              {"required", true},
                                              {"schema", Json{{"type", "string"}}}}})},
             {"responses", std::move(asset)}};
    return paths;
}

}  // namespace

// The pointers and their iface are dereferenced without a check, so neither may be null. The fixed
// routes come first, followed by the calls in the order of the classes and of their method tables.
Json openApiDocument(const std::vector<const com::ClassInfo*>& classes) {
    Json paths = fixedPaths();
    Json tags = Json::array();
    for (const auto* c : classes) {
        // The tag name is the ProgID, the same text that callOperation puts into its tags, which
        // is how a class's calls are grouped under this description.
        tags.push_back(Json{{"name", c->progId},
                            {"description", "class " + c->className + ", interface " +
                                                c->iface->name + ", transaction " +
                                                com::txAttrName(com::effectiveTransaction(*c))}});
        // The path is made of ProgID and method name: class P with method M gives "/v1/call/P/M".
        // Two methods of the same name in one interface would share a path, and the later one
        // would replace the earlier.
        for (const auto& m : c->iface->methods)
            paths["/v1/call/" + c->progId + "/" + m.name]["post"] = callOperation(*c, m);
    }
    // The schemas depend on 3.1, which takes JSON Schema as it is: type lists that include "null"
    // and the const keyword are not valid in 3.0. The bearer requirement set here holds for the
    // operations that do not override it, and its empty list means that no scopes are asked for.
    return Json{
        {"openapi", "3.1.0"},
        {"info",
         Json{{"title", "SF_Docket_Svc host"},
              {"version", SF_VERSION},
              {"description",
               "The shop-floor component over HTTP/1.1. Log in with POST /v1/login and send "
               "\"Authorization: Bearer TOKEN\" with every other request but /healthz, "
               "/metrics and the console's files. Refusals are {\"error\": TEXT}. Parameter "
               "names compare without regard to case. The calls are made from the interface "
               "tables of GET /v1/methods."}}},
        {"security", Json::array({Json{{"bearer", Json::array()}}})},
        {"tags", std::move(tags)},
        {"paths", std::move(paths)},
        {"components", components()}};
}

// Builds the document anew on every call and writes it as one line ending in a newline. It goes
// through dumpJson, the writer that the JSON mapping asks for wherever a document may hold exact
// numbers.
std::string openApiText() {
    return wire::dumpJson(openApiDocument(com::registeredClasses())) + "\n";
}

}  // namespace sf::wire
