#pragma once
// The audit trail of the update methods (docs/audit.md): who changed which rows, when, with
// which arguments, and each changed row's old and new values, kept in the account's database in
// the transaction of the change, so that a call that fails or is rolled back leaves nothing and
// a call run again after a rollback leaves one entry. A registry value of the account's key,
// AuditTrail = 0, turns it off for that account; it is on otherwise.

#include <optional>
#include <string>
#include <vector>

#include "db/audit.h"
#include "db/sql.h"
#include "platform/ado/recordset.h"
#include "platform/ado/variant.h"

namespace sf::frame {

class CallConnection;

// The arguments of a call as the entry keeps them: a JSON object, each argument under its
// parameter's name, dates as "YYYY-MM-DD HH:MM:SS", a recordset as the keys of its rows.
class AuditArguments {
  public:
    AuditArguments& add(const char* name, const std::string& value);
    AuditArguments& add(const char* name, const ado::Date& value);
    // A recordset by its rows' keys: one value each, or a list of values each.
    AuditArguments& keys(const char* name, const std::vector<ado::Variant>& keys);
    AuditArguments& keys(const char* name, const std::vector<std::vector<ado::Variant>>& keys);
    const std::string& text() const { return text_; }

  private:
    void next(const char* name);
    std::string text_ = "{";
};

// The trail of one update call.
class AuditTrail {
  public:
    AuditTrail(std::string account, std::string method)
        : account_(std::move(account)), method_(std::move(method)) {}
    // Runs `update` on `call`, keeping first (when the trail is on) the rows it changes.
    void execute(CallConnection& call, const db::Update& update);
    AuditArguments& arguments() { return arguments_; }
    // Writes the entry, in the call's transaction, when rows were kept; nothing otherwise.
    void finish(CallConnection& call);

  private:
    bool on();
    // SQLite: writes the rows captured so far into SF_AuditRow.
    void keepCaptured(CallConnection& call);
    std::string account_, method_;
    AuditArguments arguments_;
    std::optional<bool> on_;
    ado::Variant entry_;
    int64_t rows_ = 0;
    // SQLite: the shapes of update whose rows are being captured, and the rows captured since
    // they were last written
    std::vector<std::string> shapes_;
    int64_t captured_ = 0;
};

// The right a reader needs for the entries of each update method, as the method's own check
// asks for it: "SF0801" wage prices, "FD0132" costs, "SF0201,SF0202" routings (both), "SF10"
// priorities.
struct AuditRight {
    const char* method;
    const char* codes;
};
const std::vector<AuditRight>& auditRights();

// What a reader asks for (see db::audit::Filter).
using AuditFilter = db::audit::Filter;

// The entries that `filter` picks of the methods whose right the caller (com::currentCaller)
// holds in `account`, one row per changed column of each changed row: EntryID, Time, UserID,
// Method, Arguments, TableName, KeyID, RouteID, ProcID, Column, OldValue, NewValue. Raises
// UsageError when the caller holds none of the rights, or not that of the method the filter
// names, or names a method that writes no entries; ComError when the database fails.
ado::RecordsetPtr readAudit(const std::string& account, const AuditFilter& filter);

}  // namespace sf::frame
