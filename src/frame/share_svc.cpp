#include "frame/share_svc.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "db/dialect.h"
#include "platform/ado/connection.h"
#include "platform/ado/recordset.h"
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

int& standbyDepth() noexcept {
    thread_local int depth = 0;
    return depth;
}

std::string readCnnString(const std::string& account, bool& clean, bool standby);

}  // namespace

CnnStringMemo::CnnStringMemo() noexcept {
    ++callMemo().depth;
}

CnnStringMemo::~CnnStringMemo() {
    CallMemo& memo = callMemo();
    if (--memo.depth == 0) memo.strings.clear();
}

ReadsFromStandby::ReadsFromStandby() noexcept {
    ++standbyDepth();
}

ReadsFromStandby::~ReadsFromStandby() {
    --standbyDepth();
}

std::string GetCnnString(const std::string& account) {
    const bool standby = standbyDepth() > 0 && com::currentTransaction() == nullptr;
    // the memo tells the two kinds of string of one account apart
    const std::string key = standby ? account + '\n' : account;
    CallMemo& memo = callMemo();
    if (memo.depth > 0)
        for (const auto& [name, text] : memo.strings)
            if (name == key) return text;
    bool clean = true;
    std::string text = readCnnString(account, clean, standby);
    if (memo.depth > 0 && clean) memo.strings.emplace_back(key, text);
    return text;
}

std::string LogErrInfo(const std::string& method, const com::ErrorInfo& e) noexcept {
    std::string text;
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

using Clock = std::chrono::steady_clock;

// What was last seen of a standby, by its connection string.
struct StandbyState {
    std::optional<Clock::time_point> looked, logged;
    bool reachable = false;
    double lag = 0;  // seconds behind the primary
};

std::mutex& standbyMutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, StandbyState>& standbyStates() {
    static std::unordered_map<std::string, StandbyState> states;
    return states;
}

std::atomic<std::uint64_t> fallbacksUnreachable{0}, fallbacksBehind{0};

// Whether `interval` has passed since `last` (or it never was); if so, `last` becomes now.
bool due(std::optional<Clock::time_point>& last, Clock::time_point now, Clock::duration interval) {
    if (last && now - *last < interval) return false;
    last = now;
    return true;
}

// Whether a report of `account` may read from the standby that `cnn` reaches; looks at the
// standby when the last look is a second old (one caller looks, the others take what was last
// seen), and logs a report sent to the primary once a minute.
bool standbyFit(const std::string& account, const std::string& server, const std::string& cnn,
                double maxLag) {
    const auto now = Clock::now();
    bool look = false, reachable = false;
    double lag = 0;
    {
        std::lock_guard lock(standbyMutex());
        StandbyState& s = standbyStates()[cnn];
        look = due(s.looked, now, std::chrono::seconds(1));
        reachable = s.reachable;
        lag = s.lag;
    }
    if (look) {
        try {
            ado::Connection c;
            c.open(cnn);
            ado::Recordset rs;
            rs.open(db::standbyLag(), c);
            rs.moveFirst();
            lag = rs.value(size_t{0}).toDouble();
            reachable = true;
        } catch (...) {
            reachable = false;
        }
        std::lock_guard lock(standbyMutex());
        StandbyState& s = standbyStates()[cnn];
        s.reachable = reachable;
        s.lag = lag;
    }
    if (reachable && lag <= maxLag) return true;
    (reachable ? fallbacksBehind : fallbacksUnreachable).fetch_add(1, std::memory_order_relaxed);
    bool log = false;
    {
        std::lock_guard lock(standbyMutex());
        log = due(standbyStates()[cnn].logged, now, std::chrono::minutes(1));
    }
    if (log) {
        char behind[32];
        std::snprintf(behind, sizeof behind, "%.1f", lag);
        eventlog::reportError("SF_Docket_Svc: reports of account " + account +
                              " read from the primary: its standby " + server +
                              (reachable ? std::string(" is ") + behind + " s behind (ReadMaxLag " +
                                               std::to_string(static_cast<long>(maxLag)) + " s)"
                                         : std::string(" cannot be reached")));
    }
    return false;
}

// An optional text value of a key: empty when it is missing, unreadable or empty.
std::string optionalValue(HKEY key, const char* name) {
    uint8_t buf[255];
    uint32_t size = sizeof buf, type = 0;
    if (RegQueryValueEx(key, name, &type, buf, &size) != ERROR_SUCCESS) return {};
    if (type == REG_DWORD && size == 4) {
        uint32_t v = buf[0] | buf[1] << 8 | buf[2] << 16 | static_cast<uint32_t>(buf[3]) << 24;
        return std::to_string(v);
    }
    if (size == 0) return {};
    return std::string(reinterpret_cast<const char*>(buf), size - 1);
}

// `clean` is cleared when a failure was logged; `standby`: a report's string, which may name
// the account's standby.
std::string readCnnString(const std::string& account, bool& clean, bool standby) {
    try {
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
                   ";Persist Security Info=False; " +
                   " User ID=" + ado::quoteConnectionValue(user) +
                   ";Initial Catalog=" + ado::quoteConnectionValue(catalog) +
                   " ;Data Source=" + ado::quoteConnectionValue(dataSource);
        };
        if (standby && opened) {
            const std::string readServer = optionalValue(key.get(), "ReadServer");
            if (!readServer.empty()) {
                const std::string lagText = optionalValue(key.get(), "ReadMaxLag");
                char* end = nullptr;
                double maxLag = lagText.empty() ? 5 : std::strtod(lagText.c_str(), &end);
                if (lagText.empty() || !end || *end != '\0' || !(maxLag >= 0)) maxLag = 5;
                std::string readCnn = build(readServer);
                if (standbyFit(account, readServer, readCnn, maxLag)) return readCnn;
            }
        }
        return build(server);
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

StandbyFallbacks standbyFallbacks() noexcept {
    return {fallbacksUnreachable.load(std::memory_order_relaxed),
            fallbacksBehind.load(std::memory_order_relaxed)};
}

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
