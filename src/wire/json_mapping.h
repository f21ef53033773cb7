#pragma once
// The JSON form of calls through dispatch, shared by every front end (the command line, the HTTP
// host). Every mapping is derived from the interface tables: a method's parameters (names, types
// and directions) say which JSON value each argument takes and which arguments come back.
//
//   arguments: {"vdtmBegin": "2026-01-05", "vstrCenterID": "C01", "vstrDB": "demo"}
//   a call:    {"result": true | false | null | RECORDSET, "args": {"vstrErr": "", ...}}
//   RECORDSET: {"fields": [{"name": "Qty", "type": 131, "size": 0}, ...],
//               "rows": [[12.5, ...], ...], "position": 1}      ("position" only on input)
//
// Numbers stay exact both ways: a number with a fraction or an exponent is kept as its decimal
// text (an "exact number" node) instead of being read into a double, and is written back as
// that same text. Use parseJson and dumpJson for every document that may hold one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ado/recordset.h"
#include "platform/ado/variant.h"
#include "platform/com/object.h"
#include "platform/usage_error.h"

namespace sf::wire {

// Keeps the order of object members as written, so that output follows the interface tables.
using Json = nlohmann::ordered_json;

// Parses a JSON text; numbers with a fraction or an exponent become exact-number nodes, a key
// given twice in one object is refused. Raises UsageError on any syntax error.
Json parseJson(std::string_view text);

// What a document may hold, checked as it is read, so that one past a bound is refused before
// it is built (and before it takes the memory it would).
struct JsonBounds {
    size_t members = SIZE_MAX;   // of one object
    size_t elements = SIZE_MAX;  // of one array
    size_t nodes = SIZE_MAX;     // values in the whole document
};
Json parseJson(std::string_view text, const JsonBounds& bounds);
// The bounds of a call's body {"args": {...}} to `m`: a member for each parameter (and a few
// more, which its checks name), and arrays only where a parameter takes a recordset.
JsonBounds callBodyBounds(const com::MethodInfo& m);
// The bytes of the longest string token in a JSON text (as written, escapes and all), found
// without parsing it, so that a caller can refuse a text before it is parsed.
size_t longestJsonString(std::string_view text);
// A number node that is written as `decimalText` (which must be a valid JSON number).
Json exactNumber(std::string decimalText);
bool isExactNumber(const Json& j);
std::string exactNumberText(const Json& j);
// The text of a document; exact numbers are written as raw number tokens, invalid UTF-8 in
// strings is replaced. indent < 0 writes one line.
std::string dumpJson(const Json& j, int indent = -1);

// The JSON text of a string, as dumpJson writes it (ill-formed UTF-8 replaced), appended.
void appendJsonString(std::string& out, std::string_view s);
// The JSON text of valueToJson(v), appended, without building the node for plain values.
void appendJson(std::string& out, const ado::Variant& v);

// One value as the output writes it: Null and Empty null, Booleans true/false, integers,
// currency, decimals and doubles as numbers from their exact decimal text, dates as
// "YYYY-MM-DDTHH:MM:SS", text as a string, a recordset as RECORDSET.
Json valueToJson(const ado::Variant& v);
// The fields and the visible rows, in their visible order.
Json recordsetToJson(const ado::Recordset& rs);

// A recordset argument: RECORDSET with optional field "type" (taken from the values when left
// out) and "size", optional "rows", and "position" (1-based record it stands on, default 1;
// one past the last record stands it at the end). `param` names the parameter in messages.
ado::RecordsetPtr recordsetFromJson(const Json& j, const std::string& param);

// The argument list of a call, every parameter of `m` in slot order, from an object by
// parameter name (names compare without regard to case). In parameters are required but for the
// text filters that the empty string switches off (ParamInfo::emptyMeansAll), which are the
// empty string when left out; in/out parameters start empty, false or 0 when left out. Raises
// UsageError for an unknown or repeated name, a missing in parameter or a value of the wrong type.
std::vector<ado::Variant> argumentsFromJson(const com::MethodInfo& m, const Json& args);

// A date argument in one of the two accepted forms, "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS";
// nullopt for any other text or an invalid calendar date.
std::optional<ado::Date> parseDateArgument(std::string_view text);

// The result and every in/out argument by name, as the call left them.
Json callToJson(const com::MethodInfo& m, const ado::Variant& result,
                const std::vector<ado::Variant>& args);

// The interface tables of `classes`: per class its ProgID, CLSID, interface, transaction
// attribute, installation and methods in slot order with their parameters.
Json interfaceTablesToJson(const std::vector<const com::ClassInfo*>& classes);

}  // namespace sf::wire
