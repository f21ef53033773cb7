/*
 * Converts between JSON text and the Variants and recordsets that component calls take and return.
 * For a call coming in, callBodyBounds derives limits from the method's parameters, parseJson
 * builds the document under them, and argumentsFromJson matches its members to parameters and
 * converts each one, handing recordsets to recordsetFromJson. For the way out, callToJson turns
 * the result and the in/out arguments into a document that dumpJson writes. Numbers that are not
 * 64-bit integers are carried as tagged binary nodes holding their decimal text, so code here
 * tests isExactNumber beside the library's own number tests. Texts and field counts of a recordset
 * are checked while parsing and again on conversion, because a document may have been parsed under
 * other bounds.
 */
#include "wire/json_mapping.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <unordered_set>

namespace sf::wire {
namespace {

using ado::Decimal;
using ado::Variant;
using com::Dir;
using com::VType;

// Exact numbers travel as binary nodes with this subtype: JSON text can never produce a binary
// node, so no input can be mistaken for one.
constexpr std::uint64_t kExactSubtype = 0x6e;
// Counts open containers: 64 nested ones are accepted and the 65th is refused. write() recurses
// once per level, so this also limits its recursion on parsed documents.
constexpr std::size_t kMaxDepth = 64;

// Folds byte by byte. The cast matters because tolower is undefined for a negative char, which a
// UTF-8 byte can be. In the C locale only ASCII letters change.
std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// Names and texts taken from the input go through here before they enter an error message, so
// quotes and control characters in them appear escaped.
std::string jsonQuoted(std::string_view s) {
    std::string out;
    appendJsonString(out, s);
    return out;
}

// The length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no surrogates,
// nothing above U+10FFFF), 0 when there is none.
size_t utf8Sequence(std::string_view s, size_t i) {
    // Reads without a bounds check, so b(k) for k above 0 may be used only after cont(k) has
    // succeeded, and the caller must pass an i inside s.
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    // Lead bytes start at C2 because C0 and C1 could only begin overlong forms of ASCII
    // characters.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        // The second byte decides. E0 9F BF would be U+07FF, which fits in two bytes, and ED A0 80
        // would be U+D800, the first surrogate.
        if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // F0 8F BF BF would be U+FFFF, which fits in three bytes, and F4 90 80 80 would be
        // U+110000, one past the last code point.
        if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    // An ASCII byte ends up here too, so a caller has to handle bytes below 0x80 before asking.
    return 0;
}

// The characters (code points) of UTF-8 text, as a VARCHAR counts its length.
size_t characters(std::string_view s) {
    // Counts the bytes that are not continuation bytes (10xxxxxx): C3 A9 is one character, and a
    // four-byte sequence is one as well. The text is not validated; a stray continuation byte
    // simply adds nothing.
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// The characters a text value of field `name` may have under `b` (SIZE_MAX: any number).
size_t textWidth(const com::ParamInfo::RecordsetBound& b, std::string_view name) {
    // The size comparison comes first to spare the two lower-case copies for most entries, and the
    // first matching entry wins. A width of 0 found here is a real limit of no characters, whereas
    // a general b.text of 0 means no limit.
    for (const auto& [field, width] : b.widths)
        if (field.size() == name.size() && lower(field) == lower(name)) return width;
    return b.text ? b.text : SIZE_MAX;
}

std::string tooLongText(const std::string& where, size_t chars, size_t width) {
    return where + " is a text of " + std::to_string(chars) + " characters, more than the " +
           std::to_string(width) + " it may have";
}

std::string tooManyFields(const std::string& where, size_t fields) {
    return where + " has more than " + std::to_string(fields) +
           " fields, more than a recordset handed in holds";
}

// Builds the document from the parser's events, keeping the text of non-integer numbers, and
// stops at the first event past its bounds. The keys of each open object are kept in a hash set
// (the document's own objects keep their members in order, and find a key by looking at each).
// Where a call's body holds a recordset argument, its rows, fields and texts are held to that
// argument's bounds as they come.
class ExactSax {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Keeps a reference to the bounds, so they must outlive the parse. recordsets_ gets one slot
    // per recordset bound, and a frame's rs indexes both lists.
    explicit ExactSax(const JsonBounds& bounds) : bounds_(bounds) {
        recordsets_.resize(bounds.recordsets.size());
    }

    // The handlers return false to stop the parser, and by then the reason is in error. Scalars
    // reach the tree through add() and place(), containers through open().
    bool null() { return add(Json(nullptr)); }
    bool boolean(bool b) { return add(Json(b)); }
    bool number_integer(number_integer_t v) { return add(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return add(Json(v)); }
    // The parser reports numbers with a fraction or exponent here, and also integers too big for
    // 64 bits, such as 18446744073709551616. The double is dropped and the source text kept, so
    // 0.1 stays exactly 0.1.
    bool number_float(number_float_t, const string_t& text) { return add(exactNumber(text)); }
    // The text is measured before it is moved into the node, since checkText needs its contents.
    bool string(string_t& s) { return checkText(s) && add(Json(std::move(s))); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    // A key event comes only inside an object, so the stack is not empty. Members are counted
    // here, while array elements are counted in countElement. With a limit of 12 the thirteenth
    // key is refused, before its value is read.
    bool key(string_t& k) {
        Frame& top = stack_.back();
        if (++top.count > bounds_.members)
            return fail(where(top) + " holds more than " + std::to_string(bounds_.members) +
                        " members, more than this document can take");
        // The set stores its own copy, which leaves k free to be moved into key_ afterwards.
        // place() depends on this test: it appends the member without looking for an equal key.
        if (!top.keys.insert(k).second) return fail("the key " + jsonQuoted(k) + " is given twice");
        key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 3: ..."
        std::string what = e.what();
        // Cuts the library's bracketed exception id off the message, and keeps the whole text if
        // there is none.
        size_t close = what.find("] ");
        return fail(close == std::string::npos ? what : what.substr(close + 2));
    }

    Json root;
    // The first refusal wins and is the text parseJson raises.
    std::string error;
    // bound marks well-formed JSON that exceeds what a recordset argument holds, and tooLarge
    // marks the cases of too many rows or fields. tooLarge implies bound, so parseJson has to test
    // it first.
    bool bound = false, tooLarge = false, cancelled = false;

  private:
    // Where a container stands in a call's body.
    enum class Role : std::uint8_t { Other, Root, Args, Recordset, Fields, Field, Rows, Row };
    // One open container. The node pointer stays valid because only the innermost container grows:
    // a parent gets its next element, which may move its storage, only after this frame has been
    // popped.
    struct Frame {
        Json* node;
        std::string name;  // the key it is the value of; empty for an element or the root
        size_t count = 0;  // members or elements so far
        std::unordered_set<std::string> keys;
        Role role = Role::Other;
        size_t rs = 0;  // the recordset argument it is part of
    };
    // What has been read of a recordset argument's fields.
    struct Fields {
        // Both lists are indexed by field position and are filled as the "name" values go by. When
        // "rows" stands before "fields" in the body they are still empty, so the general text
        // limit applies while parsing and recordsetFromJson applies the field's own width later.
        std::vector<std::string> names;
        std::vector<size_t> widths;
    };
    static std::string where(const Frame& f) {
        const char* what = f.node->is_array() ? "the array" : "the object";
        return f.name.empty() ? std::string(what) : std::string(what) + " " + jsonQuoted(f.name);
    }

    // Returns false so that a handler can pass the refusal straight on to the parser.
    bool fail(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }
    // A refusal of a value that is good JSON, but more than its argument holds.
    bool failBound(std::string text) {
        bound = true;
        return fail(std::move(text));
    }
    bool failTooLarge(std::string text) {
        tooLarge = true;
        return failBound(std::move(text));
    }

    const JsonBounds::Recordset& rsBounds(size_t rs) const { return bounds_.recordsets[rs]; }
    std::string argument(size_t rs) const { return "argument " + rsBounds(rs).param; }
    // "argument vrstDetail, row 3" of the row being read
    std::string rowWhere(size_t rs) const {
        // Works only while a Row frame is on top: the Rows frame below it counted this row when it
        // was placed, so its count is already the row number starting from 1.
        return argument(rs) + ", row " + std::to_string(stack_[stack_.size() - 2].count);
    }

    // The role of a container about to open under the top frame (which `v` becomes a value
    // of); false when a record's value is a container, which none is.
    bool roleOf(const Json& v, Role& role, size_t& rs) {
        // The role follows from the path. For {"args": {"vrstDetail": {"rows": [[1]]}}} the
        // containers become Root, Args, Recordset, Rows and Row in turn; anything off that path
        // stays Other and falls under the general limits. It reads key_, so it must run before
        // place() moves the key away.
        role = Role::Other;
        if (stack_.empty()) {
            role = Role::Root;
            return true;
        }
        const Frame& top = stack_.back();
        rs = top.rs;
        switch (top.role) {
            case Role::Root:
                if (v.is_object() && key_ == "args") role = Role::Args;
                break;
            case Role::Args:
                // Parameter names match in any letter case, as argumentsFromJson matches them. The
                // words "args", "fields" and "rows" must be spelled exactly.
                for (size_t i = 0; v.is_object() && i < bounds_.recordsets.size(); ++i)
                    if (lower(key_) == lower(bounds_.recordsets[i].param)) {
                        role = Role::Recordset;
                        rs = i;
                    }
                break;
            case Role::Recordset:
                if (v.is_array() && key_ == "fields") role = Role::Fields;
                if (v.is_array() && key_ == "rows") role = Role::Rows;
                break;
            case Role::Fields:
                if (v.is_object()) role = Role::Field;
                break;
            case Role::Rows:
                if (v.is_array()) role = Role::Row;
                break;
            case Role::Row:
                return failBound(rowWhere(rs) + " holds " +
                                 (v.is_array() ? "an array" : "an object") +
                                 "; a value is a string, a number, true/false or null");
            default:
                break;
        }
        return true;
    }

    // A text as long as where it stands may hold: a record's value as its field, a field's name
    // as any text.
    bool checkText(const std::string& s) {
        // A lone string as the whole document belongs to no recordset, so there is nothing to hold
        // it to.
        if (stack_.empty()) return true;
        const Frame& top = stack_.back();
        if (top.role == Role::Row) {
            // The value has not been counted yet, so the count is its zero-based column: before
            // the third value of a row it is 2.
            const size_t column = top.count;
            const Fields& f = recordsets_[top.rs];
            const auto& b = rsBounds(top.rs).fields;
            const size_t width =
                column < f.widths.size() ? f.widths[column] : (b.text ? b.text : SIZE_MAX);
            // Counting walks the whole text, so it is skipped when the column has no limit.
            const size_t chars = width == SIZE_MAX ? 0 : characters(s);
            if (chars > width) {
                const std::string field = column < f.names.size() ? jsonQuoted(f.names[column])
                                                                  : std::to_string(column + 1);
                return failBound(tooLongText(rowWhere(top.rs) + ", field " + field, chars, width));
            }
        } else if (top.role == Role::Field && key_ == "name") {
            const auto& b = rsBounds(top.rs).fields;
            const size_t chars = b.text ? characters(s) : 0;
            if (b.text && chars > b.text)
                return failBound(tooLongText(argument(top.rs) + ", the name of field " +
                                                 std::to_string(stack_[stack_.size() - 2].count),
                                             chars, b.text));
            Fields& f = recordsets_[top.rs];
            // The enclosing Fields frame has already counted this field object, so its number less
            // 1 is the field's index.
            const size_t at = stack_[stack_.size() - 2].count - 1;
            // An earlier field without a string "name" has left no entry, so the lists may have to
            // grow by more than one. The slots skipped get the general limit and an empty name.
            if (f.names.size() <= at) {
                f.names.resize(at + 1);
                f.widths.resize(at + 1, b.text ? b.text : SIZE_MAX);
            }
            f.names[at] = s;
            f.widths[at] = textWidth(b, s);
        }
        return true;
    }

    // The most elements an array in the role may have, with the refusal past it.
    bool countElement(Frame& top) {
        // Counted before the comparison, so the limit itself is still allowed and the next element
        // is refused. The general element limit does not apply to a recordset's own arrays, which
        // have their row and field limits instead.
        ++top.count;
        switch (top.role) {
            case Role::Rows: {
                const size_t rows = rsBounds(top.rs).rows;
                if (top.count > rows)
                    return failTooLarge(argument(top.rs) + " has more than " +
                                        std::to_string(rows) +
                                        " rows, more than the host takes in one call");
                return true;
            }
            case Role::Fields:
            case Role::Row: {
                // A field limit of 0 means none was set.
                const size_t fields = rsBounds(top.rs).fields.fields;
                if (fields && top.count > fields)
                    return failTooLarge(tooManyFields(
                        top.role == Role::Row ? rowWhere(top.rs) : argument(top.rs), fields));
                return true;
            }
            default:
                if (top.count > bounds_.elements)
                    return fail(where(top) + " holds more than " +
                                std::to_string(bounds_.elements) +
                                " elements, more than this document can take");
                return true;
        }
    }

    // Where the next value goes; nullptr when it passes the bounds.
    Json* place(Json v) {
        // Every value passes here once, scalars and containers alike, which makes this the one
        // place that counts nodes. Keys are not counted.
        if (++nodes_ > bounds_.nodes) {
            fail("the document holds more than " + std::to_string(bounds_.nodes) +
                 " values, more than it can take");
            return nullptr;
        }
        // The mask lets the test through at nodes 4096, 8192 and so on, so a smaller document
        // never asks whether it was cancelled.
        if ((nodes_ & 0xFFF) == 0 && bounds_.cancelled && bounds_.cancelled()) {
            cancelled = true;
            fail("cancelled");
            return nullptr;
        }
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        // The pointer returned is to the value's place in the tree, which open() needs for the new
        // frame.
        Frame& top = stack_.back();
        if (top.node->is_array()) {
            if (!countElement(top)) return nullptr;
            top.node->push_back(std::move(v));
            return &top.node->back();
        }
        // the key is known to be new: appended without a search
        auto& members = top.node->get_ref<Json::object_t&>();
        // The qualified call reaches the vector under the library's ordered map, because the map's
        // own emplace compares with each member first and would make a large object quadratic.
        // key_ is moved out here and is not usable again until the next key event.
        members.Container::emplace_back(std::move(key_), std::move(v));
        return &members.back().second;
    }
    bool add(Json v) { return place(std::move(v)) != nullptr; }
    // The order is fixed: the role and the name are taken from key_ first, then place() consumes
    // the key and counts the container against its parent, and only then does the container become
    // the top frame.
    bool open(Json v) {
        if (stack_.size() >= kMaxDepth) return fail("the document is nested too deeply");
        Role role = Role::Other;
        size_t rs = 0;
        if (!roleOf(v, role, rs)) return false;
        const bool member = !stack_.empty() && stack_.back().node->is_object();
        // An element of an array has no name of its own. key_ might still hold text from somewhere
        // else, so it is used only when the parent is an object.
        std::string name = member ? key_ : std::string();
        Json* at = place(std::move(v));
        if (!at) return false;
        stack_.push_back(Frame{at, std::move(name), 0, {}, role, rs});
        return true;
    }
    // The frame only points at its node, so popping it leaves the finished container in the tree.
    bool close() {
        stack_.pop_back();
        return true;
    }

    const JsonBounds& bounds_;
    std::vector<Frame> stack_;
    std::vector<Fields> recordsets_;
    std::string key_;
    size_t nodes_ = 0;
};

// Used instead of the library's dump because exact numbers are binary nodes, which dump would
// write as objects rather than as numbers. A negative indent gives compact text on one line.
void write(const Json& j, std::string& out, int indent, int level) {
    auto newline = [&](int lvl) {
        if (indent < 0) return;
        out += '\n';
        out.append(static_cast<size_t>(indent * lvl), ' ');
    };
    switch (j.type()) {
        case Json::value_t::object: {
            // Empty containers are written closed at once, so that indented output does not spread
            // them over two lines.
            if (j.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (auto it = j.begin(); it != j.end(); ++it) {
                if (!first) out += ',';
                first = false;
                newline(level + 1);
                out += jsonQuoted(it.key());
                out += indent < 0 ? ":" : ": ";
                write(it.value(), out, indent, level + 1);
            }
            newline(level);
            out += '}';
            return;
        }
        case Json::value_t::array: {
            if (j.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const Json& e : j) {
                if (!first) out += ',';
                first = false;
                newline(level + 1);
                write(e, out, indent, level + 1);
            }
            newline(level);
            out += ']';
            return;
        }
        case Json::value_t::binary:
            // Only the tagged nodes carry number text. It is written without quotes, exactly as
            // stored.
            out += isExactNumber(j) ? exactNumberText(j) : "null";
            return;
        case Json::value_t::string:
            appendJsonString(out, j.get_ref<const std::string&>());
            return;
        default:
            out += j.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

const char* jsonKind(const Json& j) {
    if (j.is_null()) return "null";
    if (j.is_boolean()) return "a Boolean";
    // An exact number is a binary node to the library, so is_number() alone would have it
    // described as a value of another kind.
    if (j.is_number() || isExactNumber(j)) return "a number";
    if (j.is_string()) return "a string";
    if (j.is_array()) return "an array";
    if (j.is_object()) return "an object";
    return "a value of another kind";
}

// A floating-point node does not count. Parsing yields none, because number_float stores exact
// nodes instead.
bool isNumber(const Json& j) {
    return j.is_number_integer() || isExactNumber(j);
}

// The exact value of a number node; nullopt for other nodes and for numbers a Decimal cannot
// hold.
std::optional<Decimal> decimalOf(const Json& j) {
    // Unsigned comes first because the library's is_number_integer() is true for it as well, and
    // reading 9223372036854775808 as a signed 64-bit value would turn it negative. int128 holds
    // the whole unsigned range.
    if (j.is_number_unsigned()) return Decimal(static_cast<ado::int128>(j.get<std::uint64_t>()), 0);
    if (j.is_number_integer()) return Decimal::fromInt(j.get<std::int64_t>());
    if (isExactNumber(j)) return Decimal::parse(exactNumberText(j));
    return std::nullopt;
}

// A whole number within [min, max]; nullopt when the node is no number or has a fraction,
// and `outOfRange` set when it is whole but outside the range.
std::optional<std::int64_t> wholeOf(const Json& j, std::int64_t min, std::int64_t max,
                                    bool& outOfRange) {
    outOfRange = false;
    std::optional<Decimal> d = decimalOf(j);
    if (!d) {
        // a number too large for a Decimal is still a number, and out of any range
        if (isExactNumber(j)) outOfRange = true;
        return std::nullopt;
    }
    // Judged after normalizing, so a scale that remains is taken as a fraction: 2.5 has mantissa
    // 25 and scale 1, and gives nullopt with outOfRange left false. With the limits -32768 to
    // 32767, 40000 gives nullopt with outOfRange true, which lets callers word the two refusals
    // differently.
    Decimal n = d->normalized();
    if (n.scale() != 0) return std::nullopt;
    if (n.mantissa() < min || n.mantissa() > max) {
        outOfRange = true;
        return std::nullopt;
    }
    return static_cast<std::int64_t>(n.mantissa());
}

// ---- recordset arguments ---------------------------------------------------------------------

// The field types a recordset argument may declare.
bool supportedFieldType(int type) {
    // Keep this list in step with the switch in fieldValue and with the refusal text in
    // recordsetFromJson. A type added here alone would be converted there by the default case, as
    // a variant.
    switch (type) {
        case ado::adSmallInt:
        case ado::adInteger:
        case ado::adBigInt:
        case ado::adDouble:
        case ado::adCurrency:
        case ado::adDecimal:
        case ado::adNumeric:
        case ado::adDate:
        case ado::adDBTimeStamp:
        case ado::adBoolean:
        case ado::adBSTR:
        case ado::adVarChar:
        case ado::adVarWChar:
        case ado::adVariant:
            return true;
        default:
            return false;
    }
}

// The type of a field whose "type" was left out, from its values.
int inferType(const Json& rows, size_t col, const std::string& where) {
    // Indexes each row without a check, so recordsetFromJson must have confirmed beforehand that
    // each row has a value for each field.
    bool whole = false, fraction = false, text = false, boolean = false, wide = false;
    for (const Json& row : rows) {
        const Json& v = row[col];
        if (v.is_null()) continue;
        if (v.is_boolean()) {
            boolean = true;
        } else if (v.is_string()) {
            text = true;
        } else if (isNumber(v)) {
            bool range = false;
            // The second call is made only for a whole number outside 32 bits. One outside 64 bits
            // too sets fraction, so its column becomes numeric.
            if (wholeOf(v, INT32_MIN, INT32_MAX, range)) {
                whole = true;
            } else if (range && wholeOf(v, INT64_MIN, INT64_MAX, range)) {
                whole = wide = true;
            } else {
                fraction = true;
            }
        } else {
            throw UsageError(where + " holds " + jsonKind(v) +
                             "; a value is a string, a number, true/false or null");
        }
    }
    // Whole numbers and fractions are one kind. A column of 1 and 2.5 becomes adNumeric, 1 and
    // 3000000000 become adBigInt, while 1 and "a" count as two kinds and are refused.
    int kinds = int(whole || fraction) + int(text) + int(boolean);
    if (kinds > 1)
        throw UsageError(where + " mixes values of different kinds; give the field a \"type\"");
    if (fraction) return ado::adNumeric;
    if (whole) return wide ? ado::adBigInt : ado::adInteger;
    if (boolean) return ado::adBoolean;
    if (text) return ado::adVarWChar;
    // Reached when there are no rows or only nulls. Dates arrive as strings, so an undeclared date
    // column becomes text; it needs its "type" given.
    return ado::adVariant;
}

// Converts one record value to the declared type, with null allowed for each type. The texts it
// raises continue whatever prefix where holds; recordsetFromJson passes an empty one and adds the
// position itself.
Variant fieldValue(const Json& v, int type, const std::string& where) {
    if (v.is_null()) return Variant::null();
    // Never returns: the Variant return type is only for form, and the code after a call to it can
    // rely on the test before it.
    auto refuse = [&](const char* takes) -> Variant {
        throw UsageError(where + " takes " + takes + ", not " + jsonKind(v));
    };
    auto whole = [&](std::int64_t min, std::int64_t max) -> std::int64_t {
        bool range = false;
        auto n = wholeOf(v, min, max, range);
        if (!n) {
            // The cause is sorted out in three steps. For adSmallInt, 40000 is reported as out of
            // the range -32768 to 32767, 1.5 as not a whole number, and "x" as a string where a
            // whole number belongs.
            if (range)
                throw UsageError(where + " is out of the range of its type (" +
                                 std::to_string(min) + " to " + std::to_string(max) + ")");
            if (isNumber(v)) throw UsageError(where + " takes a whole number, not " + dumpJson(v));
            refuse("a whole number");
        }
        return *n;
    };
    auto exact = [&]() -> Decimal {
        if (!isNumber(v)) refuse("a number");
        auto d = decimalOf(v);
        if (!d) throw UsageError(where + " is too large a number");
        return *d;
    };
    switch (type) {
        case ado::adSmallInt:
            // A small integer is range-checked as 16 bits but held in a 32-bit Variant, like
            // adInteger.
            return Variant(static_cast<int32_t>(whole(INT16_MIN, INT16_MAX)));
        case ado::adInteger:
            return Variant(static_cast<int32_t>(whole(INT32_MIN, INT32_MAX)));
        case ado::adBigInt:
            return Variant(whole(INT64_MIN, INT64_MAX));
        case ado::adDecimal:
        case ado::adNumeric:
            return Variant(exact());
        case ado::adCurrency:
            // A number may fit a Decimal and still be too big for Currency. That overflow is the
            // caller's input, so it becomes a UsageError.
            try {
                return Variant(ado::Currency::fromDecimal(exact()));
            } catch (const std::overflow_error&) {
                throw UsageError(where + " is out of the range of a currency value");
            }
        case ado::adDouble: {
            Decimal d = exact();
            double x = d.toDouble();
            if (!std::isfinite(x)) throw UsageError(where + " is too large a number");
            return Variant(x);
        }
        case ado::adDate:
        case ado::adDBTimeStamp: {
            if (!v.is_string()) refuse("a date as \"YYYY-MM-DD\" or \"YYYY-MM-DDTHH:MM:SS\"");
            auto d = parseDateArgument(v.get<std::string>());
            if (!d)
                throw UsageError(where + ": " + jsonQuoted(v.get<std::string>()) +
                                 " is not a valid date (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)");
            return Variant(*d);
        }
        case ado::adBoolean:
            if (!v.is_boolean()) refuse("true or false");
            return Variant(v.get<bool>());
        case ado::adBSTR:
        case ado::adVarChar:
        case ado::adVarWChar:
            if (!v.is_string()) refuse("a string");
            return Variant(v.get<std::string>());
        default:  // adVariant: the value's own kind
            if (v.is_string()) return Variant(v.get<std::string>());
            if (v.is_boolean()) return Variant(v.get<bool>());
            // Takes the narrowest holder: 5 becomes a 32-bit integer, 3000000000 a 64-bit one, and
            // 2.5 a Decimal. A string stays text even if it looks like a date.
            if (isNumber(v)) {
                bool range = false;
                if (auto n = wholeOf(v, INT32_MIN, INT32_MAX, range))
                    return Variant(static_cast<int32_t>(*n));
                if (auto n = wholeOf(v, INT64_MIN, INT64_MAX, range)) return Variant(*n);
                return Variant(exact());
            }
            refuse("a string, a number or true/false");
    }
    return Variant();
}

// ---- arguments ---------------------------------------------------------------------------------

const char* takesText(VType t) {
    switch (t) {
        case VType::String:
            return "a string";
        case VType::Date:
            return "a date as \"YYYY-MM-DD\" or \"YYYY-MM-DDTHH:MM:SS\"";
        case VType::Long:
            return "a long (a whole number)";
        case VType::Boolean:
            return "true or false";
        case VType::Recordset:
            return "a recordset object or null";
    }
    return "?";
}

// Converts one argument that is present in the body. Null means something only for a string, where
// it is empty text, and for a recordset, where it gives an empty Variant; for a date, a long or a
// Boolean it is refused like any other wrong kind.
Variant argument(const com::ParamInfo& p, const Json& v, const CancelCheck& cancelled) {
    const std::string where = "argument " + p.name;
    auto refuse = [&]() -> Variant {
        throw UsageError(where + " takes " + takesText(p.type) + ", not " + jsonKind(v));
    };
    switch (p.type) {
        case VType::String:
            // a null string is the empty string, as for BSTR
            if (v.is_null()) return Variant(std::string());
            if (!v.is_string()) refuse();
            return Variant(v.get<std::string>());
        case VType::Date: {
            if (!v.is_string()) refuse();
            auto d = parseDateArgument(v.get<std::string>());
            if (!d)
                throw UsageError(where + ": " + jsonQuoted(v.get<std::string>()) +
                                 " is not a valid date (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)");
            return Variant(*d);
        }
        case VType::Long: {
            if (!isNumber(v)) refuse();
            bool range = false;
            auto n = wholeOf(v, INT32_MIN, INT32_MAX, range);
            // 2147483648 is refused for its range, and 1.5 for not being whole.
            if (!n) {
                if (range)
                    throw UsageError(where +
                                     " is out of the range of a long (-2147483648 to 2147483647)");
                throw UsageError(where + " takes a long (a whole number), not " + dumpJson(v));
            }
            return Variant(static_cast<int32_t>(*n));
        }
        case VType::Boolean:
            if (!v.is_boolean()) refuse();
            return Variant(v.get<bool>());
        case VType::Recordset:
            if (v.is_null()) return Variant();
            if (!v.is_object()) refuse();
            return Variant(recordsetFromJson(v, p.name, p.recordset, cancelled));
    }
    return Variant();
}

// The value an in/out parameter starts with when the caller leaves it out. Dates and recordsets
// start as an empty Variant.
Variant startValue(const com::ParamInfo& p) {
    switch (p.type) {
        case VType::String:
            return Variant(std::string());
        case VType::Long:
            return Variant(int32_t{0});
        case VType::Boolean:
            return Variant(false);
        default:
            return Variant();
    }
}

std::string paramList(const com::MethodInfo& m) {
    std::string s;
    for (const auto& p : m.params) {
        if (!s.empty()) s += ", ";
        s += p.name;
    }
    return s.empty() ? "none" : s;
}

}  // namespace

// The temporary bounds live until the full expression ends, which covers the parse even though
// ExactSax holds only a reference.
Json parseJson(std::string_view text) {
    return parseJson(text, JsonBounds{});
}

Json parseJson(std::string_view text, const JsonBounds& bounds) {
    ExactSax sax(bounds);
    bool ok = Json::sax_parse(text, &sax);
    // The order matters: a document that is too large has bound set as well, so testing bound
    // first would raise the wrong exception type. A cancelled parse also carries an error text and
    // would otherwise be reported as invalid JSON.
    if (sax.cancelled) throw Cancelled();
    if (sax.tooLarge) throw TooLarge(sax.error);
    if (sax.bound) throw UsageError(sax.error);
    if (!ok || !sax.error.empty())
        throw UsageError("invalid JSON: " + (sax.error.empty() ? "syntax error" : sax.error));
    // A member is not moved implicitly on return, so without std::move the whole tree would be
    // copied.
    return std::move(sax.root);
}

// For a method of 4 parameters this allows 12 members, 64 elements and 768 values. If one of them
// is a recordset of at most 10 fields and 1000 rows are allowed, 1000 x 11 + 10 x 13 + 1 = 11131
// more are added, which makes 11899.
JsonBounds callBodyBounds(const com::MethodInfo& m, size_t recordsetRows) {
    // a stray member or a value of the wrong kind is refused by the checks of the arguments,
    // which say what was wrong: the bounds leave room for a few
    constexpr size_t kSpare = 8, kSmallArray = 64;
    JsonBounds b;
    b.members = m.params.size() + kSpare;
    b.elements = kSmallArray;
    b.nodes = kSmallArray * b.members;
    for (const auto& p : m.params) {
        if (p.type != VType::Recordset) continue;
        // A field limit of 0 means unlimited and is turned into SIZE_MAX, so the test below can
        // treat it like unlimited rows.
        b.recordsets.push_back({p.name, recordsetRows, p.recordset});
        // every record a value per field, and the fields' own descriptions
        const size_t fields = p.recordset.fields ? p.recordset.fields : SIZE_MAX;
        // Once one recordset is unlimited the total stays at SIZE_MAX. Without the second test a
        // later, limited recordset would wrap it round to a small number.
        if (recordsetRows == SIZE_MAX || fields == SIZE_MAX)
            b.nodes = SIZE_MAX;
        else if (b.nodes != SIZE_MAX)
            b.nodes += recordsetRows * (fields + 1) + fields * (b.members + 1) + 1;
    }
    return b;
}

// The text is not checked here, and write() puts it out unquoted, so the caller must pass
// something that is a valid JSON number.
Json exactNumber(std::string decimalText) {
    return Json::binary(Json::binary_t::container_type(decimalText.begin(), decimalText.end()),
                        kExactSubtype);
}

// The subtype is what makes a binary node a number. One without it, or with another, is written as
// null.
bool isExactNumber(const Json& j) {
    return j.is_binary() && j.get_binary().has_subtype() &&
           j.get_binary().subtype() == kExactSubtype;
}

// Only for nodes that isExactNumber accepts: on a node that is not binary the library's get_binary
// throws.
std::string exactNumberText(const Json& j) {
    const auto& b = j.get_binary();
    return std::string(b.begin(), b.end());
}

std::string dumpJson(const Json& j, int indent) {
    std::string out;
    write(j, out, indent, 0);
    return out;
}

// Measures the raw bytes between quotes without parsing, keys included. Escapes count as written,
// so a string holding a, an escaped quote and b measures 4, and decoding cannot make it longer. An
// unclosed string counts up to the end of the text.
size_t longestJsonString(std::string_view text) {
    size_t longest = 0;
    for (size_t at = text.find('"'); at != std::string_view::npos;) {
        size_t end = at + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        // After a backslash the scan steps two bytes, so that an escaped quote does not close the
        // string. With a backslash as the last byte it lands one past the end, hence the min.
        longest = std::max(longest, std::min(end, text.size()) - at - 1);
        if (end >= text.size()) break;
        at = text.find('"', end + 1);
    }
    return longest;
}

// Copies runs of plain bytes in one append and stops only at a byte that needs an escape or begins
// no valid UTF-8 sequence. Valid non-ASCII text is passed through unescaped.
void appendJsonString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        // the run of bytes that are written as they are
        size_t start = i;
        while (i < s.size()) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                const size_t n = utf8Sequence(s, i);
                // Leaves i on the offending byte, so the run before it is written first and the
                // code below sees that byte.
                if (n == 0) break;
                i += n;
            } else if (c < 0x20 || c == '"' || c == '\\') {
                break;
            } else {
                ++i;
            }
        }
        out.append(s.data() + start, i - start);
        if (i == s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // not UTF-8: the rest is written as the JSON library writes it, which replaces
            // every ill-formed sequence with U+FFFD
            std::string rest =
                Json(std::string(s.substr(i))).dump(-1, ' ', false, Json::error_handler_t::replace);
            // The library's output has its own quotes. The opening one is skipped, since this
            // string is already open, and the closing one is kept, which is why the function
            // returns here without adding another.
            out.append(rest, 1, rest.size() - 1);
            return;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out += '"';
}

// Writes the common kinds straight to the text without building a node. The output has to equal
// the compact form of valueToJson, so a change to how either one writes a kind must be made in
// both.
void appendJson(std::string& out, const Variant& v) {
    using K = Variant::Kind;
    switch (v.kind()) {
        case K::Str:
            return appendJsonString(out, *v.get<std::string>());
        case K::Bool:
            out += *v.get<bool>() ? "true" : "false";
            return;
        case K::I4:
            out += std::to_string(*v.get<int32_t>());
            return;
        case K::I8:
            out += std::to_string(*v.get<int64_t>());
            return;
        case K::Cy:
            out += v.get<ado::Currency>()->toString();
            return;
        case K::Dec:
            out += v.get<Decimal>()->toCanonicalString();
            return;
        case K::Empty:
        case K::Null:
            out += "null";
            return;
        default:
            write(valueToJson(v), out, -1, 0);
    }
}

// Currency and decimal values become exact number nodes, so their digits do not pass through a
// double on the way out.
Json valueToJson(const Variant& v) {
    using K = Variant::Kind;
    switch (v.kind()) {
        case K::Empty:
        case K::Null:
            return Json(nullptr);
        case K::Bool:
            return Json(*v.get<bool>());
        case K::I4:
            return Json(*v.get<int32_t>());
        case K::I8:
            return Json(*v.get<int64_t>());
        case K::R8: {
            double d = *v.get<double>();
            // JSON has no notation for infinity or NaN, so they are sent as null.
            if (!std::isfinite(d)) return Json(nullptr);
            // A double that Decimal::fromShortest refuses by throwing, for instance one too large,
            // is still sent as a number, from its shortest text.
            try {
                return exactNumber(Decimal::fromShortest(d).toCanonicalString());
            } catch (const std::exception&) {
                return exactNumber(ado::shortestText(d));
            }
        }
        case K::Cy:
            return exactNumber(v.get<ado::Currency>()->toString());
        case K::Dec:
            return exactNumber(v.get<Decimal>()->toCanonicalString());
        case K::Date:
            // A date that has no ISO text goes out as null, and the receiver cannot tell it from a
            // Null in the record.
            try {
                return Json(v.get<ado::Date>()->toIso());
            } catch (const std::out_of_range&) {
                return Json(nullptr);
            }
        case K::Str:
            return Json(*v.get<std::string>());
        case K::Recordset: {
            // The Variant can hold a recordset pointer that is itself null.
            const ado::RecordsetPtr& rs = *v.get<ado::RecordsetPtr>();
            return rs ? recordsetToJson(*rs) : Json(nullptr);
        }
    }
    return Json(nullptr);
}

// Writes the visible rows, so records the recordset currently hides are left out. A closed
// recordset yields its fields and an empty "rows". The current record is not written, so reading
// the result back starts from the default position.
Json recordsetToJson(const ado::Recordset& rs) {
    Json fields = Json::array();
    for (const auto& f : rs.fields())
        fields.push_back(Json{{"name", f.name}, {"type", f.type}, {"size", f.definedSize}});
    Json rows = Json::array();
    if (rs.state() == ado::adStateOpen) {
        for (size_t i = 0; i < rs.visibleCount(); ++i) {
            Json row = Json::array();
            for (const Variant& v : rs.visibleRow(i)) row.push_back(valueToJson(v));
            rows.push_back(std::move(row));
        }
    }
    return Json{{"fields", std::move(fields)}, {"rows", std::move(rows)}};
}

// Works in a fixed order: the shape of the object and its rows, then the fields, then opening,
// then the records, then the position. The row lengths must be settled before the fields, because
// a field without a "type" looks into each row.
ado::RecordsetPtr recordsetFromJson(const Json& j, const std::string& param,
                                    const com::ParamInfo::RecordsetBound& bound,
                                    const CancelCheck& cancelled) {
    const std::string where = "argument " + param;
    if (!j.is_object())
        throw UsageError(where + " takes a recordset object or null, not " + jsonKind(j));
    // Unknown members are refused rather than ignored, so a misspelt "row" does not pass as a
    // recordset without records.
    for (auto it = j.begin(); it != j.end(); ++it)
        if (it.key() != "fields" && it.key() != "rows" && it.key() != "position")
            throw UsageError(where + " has an unknown member " + jsonQuoted(it.key()) +
                             " (a recordset has \"fields\", \"rows\" and \"position\")");
    if (!j.contains("fields") || !j["fields"].is_array())
        throw UsageError(where + " needs \"fields\", an array of {\"name\", \"type\", \"size\"}");
    const Json& fields = j["fields"];
    if (bound.fields && fields.size() > bound.fields)
        throw TooLarge(tooManyFields(where, bound.fields));
    // Static, so that rows can refer to it when the member is missing and to the document's own
    // array otherwise, without a copy.
    static const Json kNoRows = Json::array();
    const Json& rows = j.contains("rows") ? j["rows"] : kNoRows;
    if (!rows.is_array())
        throw UsageError(where + ": \"rows\" takes an array of rows, not " + jsonKind(rows));
    for (size_t r = 0; r < rows.size(); ++r) {
        if (!rows[r].is_array())
            throw UsageError(where + ", row " + std::to_string(r + 1) + " is " + jsonKind(rows[r]) +
                             ", not an array of values");
        // inferType and the record loop index a row by field number without a check of their own
        // and depend on this one.
        if (rows[r].size() != fields.size())
            throw UsageError(where + ", row " + std::to_string(r + 1) + " has " +
                             std::to_string(rows[r].size()) + " values for " +
                             std::to_string(fields.size()) + " fields");
    }

    auto rs = std::make_shared<ado::Recordset>();
    std::vector<int> types;
    std::vector<size_t> widths;
    for (size_t c = 0; c < fields.size(); ++c) {
        const Json& f = fields[c];
        std::string at = where + ", field " + std::to_string(c + 1);
        if (!f.is_object()) throw UsageError(at + " is " + jsonKind(f) + ", not an object");
        for (auto it = f.begin(); it != f.end(); ++it)
            if (it.key() != "name" && it.key() != "type" && it.key() != "size")
                throw UsageError(at + " has an unknown member " + jsonQuoted(it.key()) +
                                 " (a field has \"name\", \"type\" and \"size\")");
        if (!f.contains("name") || !f["name"].is_string() || f["name"].get<std::string>().empty())
            throw UsageError(at + " needs a \"name\" (a non-empty string)");
        std::string name = f["name"].get<std::string>();
        if (bound.text && characters(name) > bound.text)
            throw UsageError(tooLongText(where + ", the name of field " + std::to_string(c + 1),
                                         characters(name), bound.text));
        // From here on messages name the field instead of giving its number.
        at = where + ", field " + jsonQuoted(name);
        if (rs->findField(name) >= 0) throw UsageError(at + " is given twice");
        int type = 0;
        if (f.contains("type")) {
            bool range = false;
            // The range keeps the value within an int before the cast; whether it is a type the
            // conversion knows is the second test.
            auto t = wholeOf(f["type"], 0, INT32_MAX, range);
            if (!t || !supportedFieldType(static_cast<int>(*t)))
                throw UsageError(at +
                                 ": \"type\" takes an ADO type number (2, 3, 20 integers; "
                                 "5 double; 6 currency; 14, 131 decimal; 7, 135 date; 11 "
                                 "Boolean; 8, 200, 202 text; 12 variant)");
            type = static_cast<int>(*t);
        } else {
            type = inferType(rows, c, at);
        }
        int32_t size = 0;
        if (f.contains("size")) {
            bool range = false;
            auto s = wholeOf(f["size"], 0, INT32_MAX, range);
            if (!s) throw UsageError(at + ": \"size\" takes a whole number of 0 or more");
            size = static_cast<int32_t>(*s);
        }
        // types, widths and the recordset's fields are filled together, so one column index serves
        // all three.
        widths.push_back(textWidth(bound, name));
        rs->appendField(name, type, size);
        types.push_back(type);
    }
    rs->open();
    // where a value stands, said only when it is refused
    auto at = [&](size_t r, size_t c) {
        return where + ", row " + std::to_string(r + 1) + ", field " +
               jsonQuoted(rs->field(c).name);
    };
    for (size_t r = 0; r < rows.size(); ++r) {
        // Asked at row indexes 1023, 2047 and so on, so fewer than 1024 rows are converted without
        // a pause.
        if ((r & 0x3FF) == 0x3FF && cancelled && cancelled()) throw Cancelled();
        rs->addNew();
        for (size_t c = 0; c < fields.size(); ++c) {
            const Json& v = rows[r][c];
            // The width applies to strings whatever the field's declared type, and counting is
            // skipped for a field without a limit.
            if (v.is_string() && widths[c] != SIZE_MAX) {
                const size_t chars = characters(v.get_ref<const std::string&>());
                if (chars > widths[c]) throw UsageError(tooLongText(at(r, c), chars, widths[c]));
            }
            try {
                // The empty prefix saves building the position text for each value. On refusal the
                // two halves join into something like: argument vrstDetail, row 3, field "Price"
                // takes a number, not a string.
                rs->setValue(c, fieldValue(v, types[c], ""));
            } catch (const UsageError& e) {
                throw UsageError(at(r, c) + e.what());
            }
        }
    }

    // With 3 records the position may be 1 to 4, where 4 stands after the last one. With none,
    // only 1 is accepted.
    int64_t count = static_cast<int64_t>(rows.size());
    int64_t position = 1;
    if (j.contains("position")) {
        bool range = false;
        auto p = wholeOf(j["position"], 1, count + 1, range);
        if (!p)
            throw UsageError(where + ": \"position\" takes a record number from 1 to " +
                             std::to_string(count + 1) + " (" + std::to_string(count + 1) +
                             " stands after the last record)");
        position = *p;
    }
    // The cursor is set explicitly once the records are in. UpdateProcPrice and EditWkPrice read
    // from the current record onward, so this decides where they begin. For an empty recordset
    // neither branch runs.
    if (position <= count) {
        rs->setAbsolutePosition(position);
    } else if (count > 0) {
        rs->moveLast();
        rs->moveNext();  // at the end: no current record
    }
    return rs;
}

// Returns one Variant per parameter, in the order the method declares them, whatever order the
// caller used. A null in place of the object means no arguments.
std::vector<Variant> argumentsFromJson(const com::MethodInfo& m, const Json& args,
                                       const CancelCheck& cancelled) {
    static const Json kNone = Json::object();
    const Json& given = args.is_null() ? kNone : args;
    if (!given.is_object())
        throw UsageError("the arguments of " + m.name +
                         " are a JSON object by parameter name, not " + jsonKind(given));
    // Points at the values inside args, which are not copied; a null pointer marks a parameter
    // that was not given.
    std::vector<const Json*> byParam(m.params.size(), nullptr);
    for (auto it = given.begin(); it != given.end(); ++it) {
        std::string key = lower(it.key());
        size_t i = 0;
        while (i < m.params.size() && lower(m.params[i].name) != key) ++i;
        if (i == m.params.size())
            throw UsageError("unknown argument " + jsonQuoted(it.key()) + " for " + m.name +
                             "; its parameters are " + paramList(m));
        // The parser refuses only keys that are identical. Two spellings of one parameter that
        // differ in letter case get past it and are caught here.
        if (byParam[i]) throw UsageError("argument " + m.params[i].name + " is given twice");
        byParam[i] = &it.value();
    }
    std::vector<Variant> out;
    out.reserve(m.params.size());
    for (size_t i = 0; i < m.params.size(); ++i) {
        const com::ParamInfo& p = m.params[i];
        // Covers only a member that is absent; one given as null goes to argument(). The order of
        // the tests matters: an input parameter marked emptyMeansAll may be left out, any other
        // input parameter may not, and an in/out one gets its start value.
        if (!byParam[i]) {
            if (p.emptyMeansAll) {
                out.push_back(Variant(std::string()));  // the filter off
                continue;
            }
            if (p.dir == Dir::In)
                throw UsageError("missing argument " + p.name + " (" + com::vtypeName(p.type) +
                                 ") of " + m.name);
            out.push_back(startValue(p));
            continue;
        }
        out.push_back(argument(p, *byParam[i], cancelled));
    }
    return out;
}

std::optional<ado::Date> parseDateArgument(std::string_view text) {
    // Limits the forms before Date::parse sees the text: exactly 10 characters, or 19 with a T
    // between date and time. A month written with one digit or a space in place of the T is
    // refused.
    if (text.size() != 10 && !(text.size() == 19 && text[10] == 'T')) return std::nullopt;
    return ado::Date::parse(text);
}

// Returns the in/out arguments only, under the names the method declares. "args" is present even
// if it stays empty, and a list of arguments shorter than the parameters just yields fewer
// members.
Json callToJson(const com::MethodInfo& m, const Variant& result, const std::vector<Variant>& args) {
    Json out = Json::object();
    out["result"] = valueToJson(result);
    Json a = Json::object();
    for (size_t i = 0; i < m.params.size() && i < args.size(); ++i)
        if (m.params[i].dir == Dir::InOut) a[m.params[i].name] = valueToJson(args[i]);
    out["args"] = std::move(a);
    return out;
}

// Nests parameters in methods and methods in classes, in the order of the tables. The class
// pointers and their interfaces are followed without a check, so none may be null.
Json interfaceTablesToJson(const std::vector<const com::ClassInfo*>& classes) {
    auto direction = [](com::Dir d) { return d == com::Dir::In ? "in" : "in/out"; };
    Json all = Json::array();
    for (const auto* c : classes) {
        Json ms = Json::array();
        for (const auto& m : c->iface->methods) {
            Json ps = Json::array();
            for (const auto& p : m.params) {
                Json j{{"name", p.name},
                       {"type", com::vtypeName(p.type)},
                       {"direction", direction(p.dir)}};
                // Written only when it is true; a reader has to take a missing member as false.
                if (p.emptyMeansAll) j["emptyMeansAll"] = true;
                ps.push_back(std::move(j));
            }
            ms.push_back(Json{{"slot", m.slot},
                              {"name", m.name},
                              {"result", com::vtypeName(m.result)},
                              {"params", std::move(ps)}});
        }
        all.push_back(Json{{"progId", c->progId},
                           {"className", c->className},
                           {"clsid", c->clsid},
                           {"interface", c->iface->name},
                           {"iid", c->iface->iid},
                           {"transaction", com::txAttrName(com::effectiveTransaction(*c))},
                           {"installed", com::isInstalled(*c)},
                           {"methods", std::move(ms)}});
    }
    return Json{{"classes", std::move(all)}};
}

}  // namespace sf::wire
