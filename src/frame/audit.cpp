/*
 * Writes and reads the audit trail: it builds a call's arguments as JSON, stores the old and new
 * values of the rows an update changes, and gives them back to callers who hold the rights. Each
 * update of a call goes through execute, which fetches the entry ID once and either copies the
 * affected rows before the UPDATE or, on SQLite, has them captured while it runs. finish comes
 * last, since it writes out what is still captured, removes the captures and adds the entry
 * itself. readAudit asks for the caller's rights first and then splits each stored row into one
 * row per changed column.
 */
#include "frame/audit.h"

#include <algorithm>
#include <cstdio>

#include "db/dialect.h"
#include "frame/clock.h"
#include "frame/share_svc.h"
#include "frame/skeleton.h"
#include "platform/com/object.h"
#include "platform/usage_error.h"
#include "siblings/prog_ids.h"

namespace sf::frame {
namespace {

// A JSON string: quotes, backslashes and control characters escaped, the rest as it is (UTF-8).
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Bytes are taken as unsigned; in a signed char the UTF-8 bytes from 0x80 up would be negative
    // and end in the control character branch.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A key value: a number as its exact text, anything else as a string.
std::string keyText(const ado::Variant& v) {
    // Null and empty both become a bare null, which keeps them apart from an empty string, written
    // as "".
    if (v.isNull() || v.isEmpty()) return "null";
    // Bool is held out of the number branch and is written as quoted text.
    if (v.isNumeric() && v.kind() != ado::Variant::Kind::Bool)
        return v.toDecimal().normalized().toCanonicalString();
    return quoted(v.toString());
}

}  // namespace

void AuditArguments::next(const char* name) {
    // text_ starts as "{", so a length of 1 means that no argument has been written and no comma
    // is due. The closing brace is missing until finish adds it.
    if (text_.size() > 1) text_ += ",";
    text_ += quoted(name) + ":";
}

AuditArguments& AuditArguments::add(const char* name, const std::string& value) {
    next(name);
    text_ += quoted(value);
    return *this;
}

AuditArguments& AuditArguments::add(const char* name, const ado::Date& value) {
    return add(name, value.toSql());
}

// Keys 7 and A1 give [7,"A1"]; no keys give [].
AuditArguments& AuditArguments::keys(const char* name, const std::vector<ado::Variant>& keys) {
    next(name);
    text_ += "[";
    for (size_t i = 0; i < keys.size(); ++i) text_ += (i ? "," : "") + keyText(keys[i]);
    text_ += "]";
    return *this;
}

// One inner list per row: the rows (R1, 10) and (R1, 20), held as text, give
// [["R1","10"],["R1","20"]].
AuditArguments& AuditArguments::keys(const char* name,
                                     const std::vector<std::vector<ado::Variant>>& keys) {
    next(name);
    text_ += "[";
    for (size_t i = 0; i < keys.size(); ++i) {
        text_ += i ? ",[" : "[";
        for (size_t k = 0; k < keys[i].size(); ++k) text_ += (k ? "," : "") + keyText(keys[i][k]);
        text_ += "]";
    }
    text_ += "]";
    return *this;
}

// The setting is read at the first update and then remembered, so one call is audited wholly or
// not at all even if the registry value changes meanwhile. Only the exact text "0" turns the trail
// off.
bool AuditTrail::on() {
    if (!on_) on_ = AccountSetting(account_, "AuditTrail") != "0";
    return *on_;
}

namespace {

// Captured rows beyond this many are written out after the statement that captured them, so
// that a call holds no more than about one statement's rows in memory.
constexpr int64_t kCapturedRowsHeld = 10000;

// What a shape of update is: its table and the columns it writes.
std::string shapeOf(const db::Update& update) {
    // Values and conditions are left out, so updates that differ only in these share one capture.
    // The order of the columns counts.
    std::string shape = update.table();
    for (const auto& set : update.assignments()) shape += " " + set.column;
    return shape;
}

}  // namespace

void AuditTrail::execute(CallConnection& call, const db::Update& update) {
    // With the trail off rows_ stays 0, and finish then writes no entry.
    if (!on()) {
        call.execute(update.statement());
        return;
    }
    // The ID is fetched once and shared by all later updates of this call, which ties their rows
    // to the one entry that finish writes.
    if (entry_.isEmpty()) {
        RecordsetPtr id = call.open(db::audit::nextEntryId(call.backend()));
        id->moveFirst();
        entry_ = id->value(size_t{0});
    }
    if (call.backend() != ado::Backend::Sqlite) {
        // This has to run before the UPDATE, which overwrites the old values.
        rows_ += call.execute(db::audit::changedRows(update, entry_));
        call.execute(update.statement());
        return;
    }
    // A capture is set up once per shape, before the first UPDATE of that shape. Its number is the
    // shape's position in shapes_, and finish removes it by the same number, so shapes_ must keep
    // its order until then.
    const std::string shape = shapeOf(update);
    if (std::find(shapes_.begin(), shapes_.end(), shape) == shapes_.end()) {
        // what an earlier call on this connection left, had it failed
        if (shapes_.empty()) call.execute(db::audit::clearCaptured());
        for (const auto& st : db::audit::captureOn(update, static_cast<int>(shapes_.size())))
            call.execute(st);
        shapes_.push_back(shape);
    }
    // every row the UPDATE writes is captured
    captured_ += call.execute(update.statement());
    // The check follows the statement, so the limit can be passed: with 9,999 rows held, an UPDATE
    // of 5,000 brings the count to 14,999 before they are written out.
    if (captured_ >= kCapturedRowsHeld) keepCaptured(call);
}

// The copy comes before the clearing, or the rows would be lost; without the clearing the next
// round would write them a second time. rows_ grows by the number written, which finish relies on.
void AuditTrail::keepCaptured(CallConnection& call) {
    rows_ += call.execute(db::audit::keepCaptured(entry_));
    call.execute(db::audit::clearCaptured());
    captured_ = 0;
}

void AuditTrail::finish(CallConnection& call) {
    // shapes_ is filled only on SQLite, so the other backends skip this block. The last rows are
    // written before the captures are removed.
    if (!shapes_.empty()) {
        keepCaptured(call);
        for (size_t i = 0; i < shapes_.size(); ++i)
            for (const auto& st : db::audit::captureOff(static_cast<int>(i))) call.execute(st);
        shapes_.clear();
    }
    // An update that matched no rows leaves no entry, even though an ID was fetched for it.
    if (rows_ == 0) return;
    std::string user;
    // Without an object context the user is stored as an empty string.
    if (com::ObjectContext* ctx = com::GetObjectContext()) user = ctx->callerIdentity();
    call.execute(db::audit::entry(entry_, now(), account_, user, method_, arguments_.text() + "}"));
}

// This table decides both which methods count as audited and which codes open their entries.
// readAudit spells out the same names in its error text, so the two must be changed together.
const std::vector<AuditRight>& auditRights() {
    static const std::vector<AuditRight> rights = {
        {"SetWkPrice", "SF0801"},
        {"EditWkPrice", "SF0801"},
        {"UpdateBomCost", "FD0132"},
        {"UpdateProcPrice", "SF0201,SF0202"},
        {"UpdateProcWkTime", "SF0201,SF0202"},
        {"SetPriority", "SF10"},
    };
    return rights;
}

namespace {

// Right codes from a list such as "SF0201,SF0202".
std::vector<std::string> codesOf(const std::string& list) {
    // The loop ends once start has passed the end of the list: "SF0201,SF0202" has 13 characters,
    // the second piece sets start to 14. An empty list gives one empty code.
    std::vector<std::string> codes;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        codes.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return codes;
}

// The methods whose entries the caller may read: one question to the user component for every
// code the methods need.
std::vector<std::string> readableMethods(const std::string& account) {
    // The codes are collected without duplicates, and their order matters: the answer holds one
    // flag per code at the same position.
    std::vector<std::string> asked;
    for (const AuditRight& r : auditRights())
        for (const std::string& c : codesOf(r.codes))
            if (std::find(asked.begin(), asked.end(), c) == asked.end()) asked.push_back(c);
    std::string list;
    for (const std::string& c : asked) list += (list.empty() ? "" : ",") + c;
    com::ObjectRef user = com::CreateObject(siblings::kUserProgId);
    std::vector<ado::Variant> args{ado::Variant(list), ado::Variant(std::string()),
                                   ado::Variant(account), ado::Variant(std::string())};
    if (!user.invoke("QueryRights", args).toBool())
        throw UsageError("No audit entries can be read: " + args[3].toString());
    const std::string flags = args[1].toString();
    auto held = [&](const std::string& code) {
        // With the codes asked as SF0801, FD0132, SF0201, SF0202, SF10, the flags "10110" open the
        // wage price and routing methods but neither costs nor priorities. A code beyond the end
        // of the flags counts as not held.
        size_t i = static_cast<size_t>(std::find(asked.begin(), asked.end(), code) - asked.begin());
        return i < flags.size() && flags[i] == '1';
    };
    std::vector<std::string> methods;
    for (const AuditRight& r : auditRights()) {
        const std::vector<std::string> codes = codesOf(r.codes);
        if (std::all_of(codes.begin(), codes.end(), held)) methods.emplace_back(r.method);
    }
    return methods;
}

// Two missing values are equal, and a missing value differs from any number, zero included. The
// rest are compared as decimals, so the audited columns have to be numeric.
bool same(const ado::Variant& a, const ado::Variant& b) {
    const bool an = a.isNull() || a.isEmpty(), bn = b.isNull() || b.isEmpty();
    if (an || bn) return an == bn;
    return a.toDecimal() == b.toDecimal();
}

}  // namespace

ado::RecordsetPtr readAudit(const std::string& account, const AuditFilter& filter) {
    CnnStringMemo registryRead;
    const std::vector<std::string> readable = readableMethods(account);
    if (!filter.method.empty()) {
        bool known = false;
        for (const AuditRight& r : auditRights()) known = known || filter.method == r.method;
        if (!known)
            throw UsageError("The method " + filter.method +
                             " writes no audit entries; those that do: SetWkPrice, EditWkPrice, "
                             "SetPriority, UpdateBomCost, UpdateProcPrice, UpdateProcWkTime");
        bool allowed = false;
        for (const std::string& m : readable) allowed = allowed || m == filter.method;
        if (!allowed)
            throw UsageError("The user " + com::currentCaller() +
                             " does not hold the right to read the audit entries of " +
                             filter.method);
    }
    // A call that names a method has already been refused above when nothing is readable, so this
    // catches the calls without one.
    if (readable.empty())
        throw UsageError("The user " + com::currentCaller() +
                         " holds none of the rights that audit entries are read with");

    CallConnection scope(account);
    RecordsetPtr rows = scope.open(db::audit::read(scope.backend(), filter, readable));
    scope.release();

    auto out = std::make_shared<ado::Recordset>();
    // The first nine fields are copied by index from the query's result, so their order here must
    // match the columns that db::audit::read returns.
    out->appendField("EntryID", ado::adBigInt);
    out->appendField("Time", ado::adDBTimeStamp);
    out->appendField("UserID", ado::adVarWChar, 20);
    out->appendField("Method", ado::adVarWChar, 40);
    out->appendField("Arguments", ado::adVarWChar);
    out->appendField("TableName", ado::adVarWChar, 40);
    out->appendField("KeyID", ado::adBigInt);
    out->appendField("RouteID", ado::adVarWChar, 20);
    out->appendField("ProcID", ado::adVarWChar, 20);
    out->appendField("Column", ado::adVarWChar, 20);
    out->appendField("OldValue", ado::adNumeric);
    out->appendField("NewValue", ado::adNumeric);
    out->open();
    const size_t first = 9;  // Old<Column> of the first column kept; New<Column> follows
    const auto& kept = db::audit::columns();
    for (rows->moveFirst(); !rows->eof(); rows->moveNext()) {
        for (size_t c = 0; c < kept.size(); ++c) {
            // Each kept column takes two places: the first has its old and new value at 9 and 10,
            // the second at 11 and 12.
            const ado::Variant& old = rows->value(first + 2 * c);
            const ado::Variant& now = rows->value(first + 2 * c + 1);
            // An unchanged column gives no row, so a stored row with one changed price yields
            // exactly one.
            if (same(old, now)) continue;
            out->addNew();
            for (size_t f = 0; f < first; ++f) out->setValue(f, rows->value(f));
            out->setValue(first, ado::Variant(kept[c]));
            out->setValue(first + 1, old);
            out->setValue(first + 2, now);
        }
    }
    if (out->recordCount() > 0) out->moveFirst();
    return out;
}

}  // namespace sf::frame
