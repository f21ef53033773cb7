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
#include <functional>
#include <optional>
#include <stdexcept>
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

// Asked now and then by a long parse or conversion; once it answers true, the work stops by
// raising Cancelled (its client has gone, or the host is stopping).
using CancelCheck = std::function<bool()>;
class Cancelled : public std::runtime_error {
  public:
    Cancelled() : std::runtime_error("the work was cancelled") {}
};
// A document, or a part of it, with more in it than what it is for can hold (413 over HTTP).
class TooLarge : public UsageError {
  public:
    using UsageError::UsageError;
};

// What a document may hold, checked as it is read, so that one past a bound is refused before
// it is built (and before it takes the memory it would).
struct JsonBounds {
    size_t members = SIZE_MAX;   // of one object
    size_t elements = SIZE_MAX;  // of one array
    size_t nodes = SIZE_MAX;     // values in the whole document
    // The recordset arguments of a call's body {"args": {NAME: {"fields", "rows"}}}: the rows
    // each may have (TooLarge past them), and what its parameter says of its fields (of
    // which TooLarge past the count, UsageError for a text too long for its field).
    struct Recordset {
        std::string param;
        size_t rows = SIZE_MAX;
        com::ParamInfo::RecordsetBound fields;
    };
    std::vector<Recordset> recordsets;
    CancelCheck cancelled;  // asked every few thousand values
};
Json parseJson(std::string_view text, const JsonBounds& bounds);
// The bounds of a call's body {"args": {...}} to `m`: a member for each parameter (and a few
// more, which its checks name), small arrays but for a recordset's fields and rows, and each
// recordset parameter's bounds with at most `recordsetRows` rows.
JsonBounds callBodyBounds(const com::MethodInfo& m, size_t recordsetRows = SIZE_MAX);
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
// A text value longer than `bound` says its field holds, or more fields than it holds, are
// refused (UsageError, TooLarge); `cancelled` is asked every thousand records.
ado::RecordsetPtr recordsetFromJson(const Json& j, const std::string& param,
                                    const com::ParamInfo::RecordsetBound& bound = {},
                                    const CancelCheck& cancelled = {});

// The argument list of a call, every parameter of `m` in slot order, from an object by
// parameter name (names compare without regard to case). In parameters are required but for the
// text filters that the empty string switches off (ParamInfo::emptyMeansAll), which are the
// empty string when left out; in/out parameters start empty, false or 0 when left out. Raises
// UsageError for an unknown or repeated name, a missing in parameter or a value of the wrong type.
// A recordset argument is held to its parameter's bound (recordsetFromJson).
std::vector<ado::Variant> argumentsFromJson(const com::MethodInfo& m, const Json& args,
                                            const CancelCheck& cancelled = {});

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
