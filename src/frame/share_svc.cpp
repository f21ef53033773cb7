#include "frame/share_svc.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "frame/standby_reads.h"
#include "platform/ado/connection.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "platform/text.h"

namespace sf::frame {
namespace {

using namespace sf::registry;

void logRegistryFailure(const std::string& text) {
    LogErrInfo(text, com::ErrorInfo{});
}

// The connection strings built during this thread's CnnStringMemo.
struct CallMemo {
    int depth = 0;
    std::vector<std::pair<std::string, std::string>> strings;  // account, connection string
};

CallMemo& callMemo() noexcept {
    thread_local CallMemo memo;
    return memo;
}

std::string cnnString(const std::string& account, bool& clean, bool standby);

}  // namespace

CnnStringMemo::CnnStringMemo() noexcept {
    ++callMemo().depth;
}

CnnStringMemo::~CnnStringMemo() {
    CallMemo& memo = callMemo();
    // Going from 2 to 1 keeps the strings and from 1 to 0 drops them, so the next outermost scope
    // sees changed registry values.
    if (--memo.depth == 0) memo.strings.clear();
}

std::string GetCnnString(const std::string& account) {
    const bool standby = readsFromStandby();
    // the memo tells the two kinds of string of one account apart
    const std::string key = standby ? account + '\n' : account;
    CallMemo& memo = callMemo();
    if (memo.depth > 0)
        for (const auto& [name, text] : memo.strings)
            if (name == key) return text;
    bool clean = true;
    std::string text = cnnString(account, clean, standby);
    if (memo.depth > 0 && clean) memo.strings.emplace_back(key, text);
    return text;
}

std::string LogErrInfo(const std::string& method, const com::ErrorInfo& e) noexcept {
    std::string text;
    // Two separate blocks: if the text cannot be built there is nothing to return, but a failing
    // event log must not cost the caller the text. With method M, the error from overflow() gives
    // 6-Overflow-SF_Docket_Svc-M.
    try {
        text = std::to_string(e.number) + "-" + e.description + "-" + e.source + "-" + method;
    } catch (...) {
        return {};
    }
    try {
        char tid[32];
        std::snprintf(tid, sizeof tid, "%lX", static_cast<unsigned long>(::syscall(SYS_gettid)));
        std::string entry = "Method: " + method + "\r\n Thread ID: 0x" + tid +
                            "\r\n Err.Number: " + std::to_string(e.number) +
                            "\r\n Err.Description: " + e.description +
                            "\r\n Err.Source: " + e.source;
        eventlog::reportError(entry);
    } catch (...) {
        // the entry is lost, the text is not
    }
    return text;
}

namespace {

// An optional text value of a key: empty when it is missing, unreadable or empty.
std::string optionalValue(HKEY key, const char* name) {
    uint8_t buf[255];
    uint32_t size = sizeof buf, type = 0;
    if (RegQueryValueEx(key, name, &type, buf, &size) != ERROR_SUCCESS) return {};
    if (type == REG_DWORD && size == 4) {
        // The lowest byte comes first: 5, 0, 0, 0 becomes the text 5. The top byte is made
        // unsigned before its shift, which could otherwise reach the sign bit.
        uint32_t v = buf[0] | buf[1] << 8 | buf[2] << 16 | static_cast<uint32_t>(buf[3]) << 24;
        return std::to_string(v);
    }
    if (size == 0) return {};
    // The stored size counts the closing null, so 3 bytes give 2 characters.
    return std::string(reinterpret_cast<const char*>(buf), size - 1);
}

// What an account's key gives: the connection strings of its primary and, where the key names
// one, of its standby.
struct AccountValues {
    std::string primaryCnn;
    std::string readServer;  // empty: no standby
    std::string standbyCnn;
    double maxLag = 5;
};

// Reads the account's key. `clean` is cleared when a failure was logged.
AccountValues readAccountKey(const std::string& account, bool& clean) {
    std::string path = std::string(kAccountKeyRoot) + account;
    std::string server, user, pwd;
    UniqueKey key;
    LONG rc = ERROR_FILE_NOT_FOUND;
    bool opened = false;
    if (account.find('\\') == std::string::npos) {
        // one retry at once, without waiting
        HKEY h = nullptr;
        rc = RegOpenKeyEx(hkeyLocalMachine(), path, 0, KEY_QUERY_VALUE, &h);
        if (rc != ERROR_SUCCESS)
            rc = RegOpenKeyEx(hkeyLocalMachine(), path, 0, KEY_QUERY_VALUE, &h);
        opened = rc == ERROR_SUCCESS;
        if (opened) key.reset(h);
    }
    if (!opened) {
        clean = false;
        logRegistryFailure("GetCnnString.RegOpenKeyEx." + path + ":<" + account + ">" +
                           std::to_string(rc));
    } else {
        struct Item {
            const char* name;
            const char* prefix;
            std::string* out;
            bool zeroLengthIsInvalid;
        } items[] = {
            {"Server", "GetCnnString.RegQueryValueEx.Server:<", &server, true},
            {"UserID", "GetCnnString.RegQueryValueEx.UserID:<", &user, true},
            {"PWD", "GetCnnString.RequeryValueEx.PWD:<", &pwd, false},
        };
        for (const Item& it : items) {
            uint8_t buf[255];
            uint32_t size = sizeof buf;
            uint32_t type = 0;
            LONG q = RegQueryValueEx(key.get(), it.name, &type, buf, &size);
            if (q != ERROR_SUCCESS) {
                clean = false;
                logRegistryFailure(it.prefix + account + ">" + std::to_string(q));
                continue;
            }
            if (size == 0) {
                if (it.zeroLengthIsInvalid)
                    throw com::ComError(com::err::kInvalidProcedureCall,
                                        "Invalid procedure call or argument", "SF_Docket_Svc");
                continue;
            }
            it.out->assign(reinterpret_cast<const char*>(buf), size - 1);
        }
    }
    // the database is named as the account's key is, whatever case the caller wrote
    std::string catalog;
    if (!opened || RegQueryKeyName(key.get(), &catalog) != ERROR_SUCCESS ||
        !text::iequals(catalog, account))
        catalog = account;
    auto build = [&](const std::string& dataSource) {
        return "Provider=SQLOLEDB.1;Password=" + ado::quoteConnectionValue(pwd) +
               ";Persist Security Info=False; " + " User ID=" + ado::quoteConnectionValue(user) +
               ";Initial Catalog=" + ado::quoteConnectionValue(catalog) +
               " ;Data Source=" + ado::quoteConnectionValue(dataSource);
    };
    AccountValues values;
    values.primaryCnn = build(server);
    if (opened) {
        values.readServer = optionalValue(key.get(), "ReadServer");
        if (!values.readServer.empty()) {
            values.standbyCnn = build(values.readServer);
            const std::string lagText = optionalValue(key.get(), "ReadMaxLag");
            char* end = nullptr;
            values.maxLag = lagText.empty() ? 5 : std::strtod(lagText.c_str(), &end);
            if (lagText.empty() || !end || *end != '\0' || !(values.maxLag >= 0)) values.maxLag = 5;
        }
    }
    return values;
}

// What was read without a failure from each account's key, for the registry file's version it
// was read from: a changed file (another version) is read again at once. Keyed on the account as
// the caller wrote it; held to a bound, as callers name the accounts.
struct AccountCache {
    static constexpr std::size_t kMostAccounts = 1024;
    std::mutex mutex;
    std::shared_ptr<const void> version;
    std::unordered_map<std::string, std::shared_ptr<const AccountValues>> accounts;
};

AccountCache& accountCache() noexcept {
    static AccountCache cache;
    return cache;
}

std::shared_ptr<const AccountValues> cachedValues(const std::shared_ptr<const void>& version,
                                                  const std::string& account) {
    AccountCache& c = accountCache();
    std::lock_guard lock(c.mutex);
    if (c.version != version) return nullptr;
    const auto it = c.accounts.find(account);
    return it == c.accounts.end() ? nullptr : it->second;
}

void remember(const std::shared_ptr<const void>& version, const std::string& account,
              std::shared_ptr<const AccountValues> values) {
    AccountCache& c = accountCache();
    std::lock_guard lock(c.mutex);
    if (c.version != version || c.accounts.size() >= AccountCache::kMostAccounts) {
        c.accounts.clear();
        c.version = version;
    }
    c.accounts.insert_or_assign(account, std::move(values));
}

// `clean` is cleared when a failure was logged; `standby`: a report's string, which may name
// the account's standby.
std::string cnnString(const std::string& account, bool& clean, bool standby) {
    try {
        // the version asked for and the values read are of one version of the file
        FileSnapshotScope oneVersion;
        std::shared_ptr<const void> version;
        std::shared_ptr<const AccountValues> values;
        if (RegFileVersion(&version) == ERROR_SUCCESS) values = cachedValues(version, account);
        if (!values) {
            auto read = std::make_shared<const AccountValues>(readAccountKey(account, clean));
            if (clean && version) remember(version, account, read);
            values = std::move(read);
        }
        if (standby && !values->readServer.empty()) {
            StandbyChoice choice{account, values->readServer, values->standbyCnn,
                                 values->primaryCnn, values->maxLag};
            if (standbyFit(choice)) return choice.standbyCnn;
        }
        return values->primaryCnn;
    } catch (...) {
        com::ErrorInfo e = com::currentError();
        throw com::ComError(static_cast<int32_t>(static_cast<int64_t>(e.number) - 2147221504LL),
                            e.description, "GetCnnString: " + e.source);
    }
}

}  // namespace

std::string AccountSetting(const std::string& account, const char* name) {
    if (account.find('\\') != std::string::npos) return {};
    HKEY h = nullptr;
    if (RegOpenKeyEx(hkeyLocalMachine(), std::string(kAccountKeyRoot) + account, 0, KEY_QUERY_VALUE,
                     &h) != ERROR_SUCCESS)
        return {};
    UniqueKey key(h);
    return optionalValue(key.get(), name);
}

// Returns a reference so that callers need no null test; without a context the call ends in the
// exception.
com::ObjectContext& requireContext() {
    com::ObjectContext* ctx = com::GetObjectContext();
    if (!ctx)
        throw com::ComError(com::err::kNoContext,
                            "The requested object does not have a context: it was not created "
                            "through the class table",
                            "SF_Docket_Svc");
    return *ctx;
}

}  // namespace sf::frame
