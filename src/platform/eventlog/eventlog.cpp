#include "platform/eventlog/eventlog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace sf::eventlog {
namespace {

void reportLoss(const char* path, int why) noexcept;

// The live capture scopes, newest last. One mutex guards the list and every scope's texts, so
// that entries from other threads are safe while a scope is alive.
struct Captures {
    std::mutex mutex;
    std::vector<CaptureScope*> scopes;
};

Captures& captures() {
    static Captures instance;
    return instance;
}

// "2024-05-01T12:00:00.123Z"
std::string utcTimestamp() {
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    const auto secs = floor<seconds>(now);
    const std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       (now - secs).count());
}

void appendToFile(const char* path, std::string_view text) {
    nlohmann::ordered_json entry;
    entry["time"] = utcTimestamp();
    entry["source"] = kSourceName;
    entry["type"] = "error";
    entry["text"] = std::string(text);
    // Bytes that are not UTF-8 cannot be carried by JSON; they become U+FFFD.
    std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';

    // O_NONBLOCK keeps a FIFO without reader from stalling the caller; for files it does nothing.
    const int fd =
        ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return reportLoss(path, errno);
    // One write() per entry: with O_APPEND the kernel places each line whole at the end of the
    // file, so writers in other threads and processes never split it. Only a write that was
    // interrupted before it wrote anything is tried again.
    ssize_t written;
    while ((written = ::write(fd, line.data(), line.size())) < 0 && errno == EINTR) {
    }
    const int why = written < 0 ? errno : written < static_cast<ssize_t>(line.size()) ? ENOSPC : 0;
    ::close(fd);
    if (why != 0) reportLoss(path, why);
}

// The first entry the file could not take is reported once, on standard error; the entries are
// lost, the calls that wrote them go on as they were.
void reportLoss(const char* path, int why) noexcept {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    std::fprintf(stderr,
                 "SF_Docket_Svc: the event log %s cannot be written (%s); its entries are lost "
                 "until it can\n",
                 path, std::strerror(why));
}

void sendToSyslog(std::string_view text) {
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog(kSourceName, LOG_PID | LOG_NDELAY, LOG_USER); });
    const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
    ::syslog(LOG_USER | LOG_ERR, "%.*s", length, text.data());
}

}  // namespace

void reportError(std::string_view text) noexcept {
    try {
        {
            auto& c = captures();
            std::lock_guard lock(c.mutex);
            if (!c.scopes.empty()) {
                c.scopes.back()->texts_.emplace_back(text);
                return;
            }
        }
        const char* file = std::getenv(kFileVariable);
        if (file != nullptr && *file != '\0') {
            appendToFile(file, text);
        } else {
            sendToSyslog(text);
        }
    } catch (...) {
        // Out of memory or a failed lock: the entry is lost, as the caller was promised.
    }
}

CaptureScope::CaptureScope() {
    auto& c = captures();
    std::lock_guard lock(c.mutex);
    c.scopes.push_back(this);
}

CaptureScope::~CaptureScope() {
    auto& c = captures();
    std::lock_guard lock(c.mutex);
    c.scopes.erase(std::remove(c.scopes.begin(), c.scopes.end(), this), c.scopes.end());
}

std::vector<std::string> CaptureScope::texts() const {
    auto& c = captures();
    std::lock_guard lock(c.mutex);
    return texts_;
}

}  // namespace sf::eventlog
