#include "platform/settings/settings.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/com/object.h"

namespace sf::settings {
namespace {

std::optional<long> parseNumber(const std::string& text, long min, long max) {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long n = std::strtol(text.c_str(), nullptr, 10);
    if (n < min || n > max) return std::nullopt;
    return n;
}

const Setting& find(const char* name) {
    for (const Setting& s : all())
        if (std::strcmp(s.name, name) == 0) return s;
    throw std::logic_error(std::string("no setting ") + name);
}

const char* valueOf(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

const std::vector<Setting>& all() {
    static const std::vector<Setting> table = {
        {"SF_DOCKET_REGISTRY", Kind::Path,
         "the .reg file that holds the accounts' keys (mode 0600)",
         "/etc/sf_docket/registry.reg; for a user other than root without that file "
         "$XDG_CONFIG_HOME/sf_docket/registry.reg or ~/.config/sf_docket/registry.reg"},
        {"SF_DOCKET_EVENTLOG", Kind::Path,
         "a file for the event log's entries (JSON lines) instead of syslog", "syslog"},
        {"SF_DOCKET_CATALOG", Kind::CatalogFile,
         "the catalog: an INI file with a [ProgID] section per class and the keys "
         "Transaction= (Required, RequiresNew, Supported or NotSupported) and Installed= (true "
         "or false); ; or # starts a comment",
         "the classes' own attributes, all installed"},
        {"SF_DOCKET_MAX_SESSIONS", Kind::Number,
         "database sessions per data source (server or SQLite folder), in use or idle; keep it "
         "below the server's max_connections",
         "64", 1, 100000, 64},
        {"SF_DOCKET_SESSION_WAIT", Kind::Number,
         "seconds a call waits for a free session when all are in use", "30", 1, 86400, 30},
        {"SF_DOCKET_SLOW_MS", Kind::Number,
         "statements that take at least this many milliseconds go to the event log; 0: none", "0",
         0, 86400000, 0},
        {"SF_DOCKET_STATEMENT_TIMEOUT", Kind::Number,
         "seconds a PostgreSQL statement may go without an answer", "300", 1, 86400, 300},
        {"SF_DOCKET_SQLITE_BUSY_TIMEOUT", Kind::Number,
         "milliseconds an SQLite call waits for the write lock another program holds before it "
         "fails with \"The database is locked\"",
         "5000", 0, 3600000, 5000},
        {"SF_DOCKET_SQLITE_SYNC", Kind::Choice,
         "full: SQLite syncs its log at every commit, so that a call answered true outlives a "
         "power cut; normal: only at checkpoints, faster, and a power cut may undo the last "
         "calls",
         "full", 0, 0, 0, "full|normal"},
        {"SF_DOCKET_CONFLICT_RETRIES", Kind::Number,
         "PostgreSQL: how often a call that another transaction deadlocked runs again", "5", 0, 50,
         5},
        {"SF_DOCKET_CONFLICT_PAUSE_MS", Kind::Number,
         "PostgreSQL: the mean pause in milliseconds before each new try", "20", 0, 10000, 20},
        {"SF_DOCKET_TOKEN_KEY", Kind::Path,
         "the host's key file that signs login tokens (serve --token-key wins)",
         "none: the host does not start"},
        {"SF_DOCKET_SERVE_OPTIONS", Kind::HostOnly,
         "in /etc/sf_docket/serve.env: the options the systemd unit gives sf_docket serve",
         "--listen 127.0.0.1:8080"},
    };
    return table;
}

std::string helpText() {
    std::string out = "Settings (environment variables):";
    for (const Setting& s : all())
        out += std::string("\n  ") + s.name + ": " + s.meaning + ". Default: " + s.fallback + ".";
    return out;
}

long number(const char* name) {
    const Setting& s = find(name);
    const char* v = valueOf(name);
    if (v == nullptr) return s.fallbackNumber;
    return parseNumber(v, s.min, s.max).value_or(s.fallbackNumber);
}

std::optional<std::string> check() {
    for (const Setting& s : all()) {
        const char* v = valueOf(s.name);
        if (v == nullptr) continue;
        const std::string name = s.name, value = v;
        switch (s.kind) {
            case Kind::Number:
                if (!parseNumber(value, s.min, s.max))
                    return name + "=" + value + " is not valid: give a whole number from " +
                           std::to_string(s.min) + " to " + std::to_string(s.max) +
                           " (unset: " + s.fallback + ")";
                break;
            case Kind::CatalogFile: {
                std::ifstream in(value);
                if (!in) return name + "=" + value + " cannot be read: " + std::strerror(errno);
                if (auto problem = com::catalogProblem(in))
                    return name + "=" + value + ": " + *problem;
                break;
            }
            case Kind::Choice: {
                const std::string words = std::string("|") + s.choices + "|";
                std::string lower = value;
                for (char& ch : lower)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (lower.find('|') != std::string::npos ||
                    words.find("|" + lower + "|") == std::string::npos) {
                    std::string list = s.choices;
                    for (char& ch : list)
                        if (ch == '|') ch = '/';
                    return name + "=" + value + " is not valid: give " + list +
                           " (unset: " + s.fallback + ")";
                }
                break;
            }
            case Kind::Path:
            case Kind::HostOnly:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace sf::settings
