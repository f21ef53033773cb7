#pragma once
// The shared module of both classes: the connection string of an account, the error reporter
// and the module's language lookup.

#include <string>

#include "frame/standby_reads.h"
#include "platform/com/error.h"
#include "platform/com/object.h"
#include "platform/registry/registry.h"

namespace sf::frame {

// Registry key under HKEY_LOCAL_MACHINE that holds the settings of each account.
inline constexpr const char* kAccountKeyRoot = "SoftWare\\Hollowmere\\Crestline\\";

// The connection string of an account, from the values Server, UserID and PWD of its registry
// key; for a report's connection (see ReadsFromStandby) that of the standby its key names in
// ReadServer when standbyFit says the report may read there. Registry failures are logged and
// leave the values empty; a run-time failure is raised again with its number moved into the
// interface range and its source prefixed. What a key gave without any failure is kept for as
// long as the registry file stays the same version (registry::RegFileVersion), so that a call
// looks at the file's metadata only; a changed file is read again by the next call, and a key
// that failed is read, and its failure logged, every time.
std::string GetCnnString(const std::string& account);

// An optional value of the account's registry key as text (a REG_DWORD in decimal): empty when
// the key or the value is missing or empty. Nothing is logged.
std::string AccountSetting(const std::string& account, const char* name);

// Holds the connection strings built during one method call on this thread (its guards and its
// statements each ask for the account's). While it lives, the registry file is looked at once
// (it holds a registry::FileSnapshotScope) and a connection string that was read without any
// failure is built once and handed out again; one that logged a failure is read again each time,
// so that every failure is still logged. They nest; the outermost one decides.
class CnnStringMemo {
  public:
    CnnStringMemo() noexcept;
    ~CnnStringMemo();
    CnnStringMemo(const CnnStringMemo&) = delete;
    CnnStringMemo& operator=(const CnnStringMemo&) = delete;

  private:
    registry::FileSnapshotScope registry_;
};

// Writes one event-log entry for a failure and returns the error text
// "number-description-source-method".
std::string LogErrInfo(const std::string& method, const com::ErrorInfo& error) noexcept;

// The module's language lookup (used by the update methods).
bool GetUserLang(std::string& vstrLang, const std::string& vstrDB, std::string& vstrErr);

// The object context of the running call; raises when there is none.
com::ObjectContext& requireContext();

}  // namespace sf::frame
