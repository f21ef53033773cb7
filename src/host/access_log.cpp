#include "host/access_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace sf::host {
namespace {

constexpr size_t kMaxField = 160;

// Appends `v` cut at a character boundary and escaped; "-" when empty.
void field(std::string& out, std::string_view v) {
    if (v.empty()) {
        out += '-';
        return;
    }
    if (v.size() > kMaxField) {
        size_t cut = kMaxField;
        while (cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80) --cut;
        v = v.substr(0, cut);
    }
    static const char* hex = "0123456789abcdef";
    for (char ch : v) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '\\') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
}

// The stamp of second `secs` ("2026-03-02T16:15:04"), made once a second on each thread: every
// line of that second begins with it.
std::string_view secondStamp(std::time_t secs) {
    thread_local std::time_t cachedSecs = -1;
    thread_local char cached[32];
    thread_local size_t cachedSize = 0;
    if (secs != cachedSecs) {
        std::tm tm{};
        ::gmtime_r(&secs, &tm);
        const int n =
            std::snprintf(cached, sizeof cached, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        cachedSize = n > 0 ? std::min(static_cast<size_t>(n), sizeof cached - 1) : 0;
        cachedSecs = secs;
    }
    return {cached, cachedSize};
}

}  // namespace

std::string formatAccessLine(const AccessRecord& r) {
    std::string out;
    out.reserve(160);
    auto secs = std::chrono::system_clock::to_time_t(r.time);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(r.time.time_since_epoch()).count() %
        1000;
    out += secondStamp(secs);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms < 0 ? 0 : ms));
    out += millis;
    out += ' ';
    field(out, r.address);
    out += ' ';
    field(out, r.method);
    out += ' ';
    field(out, r.target);
    out += " account=";
    field(out, r.account);
    out += " user=";
    field(out, r.user);
    char tail[64];
    std::snprintf(tail, sizeof tail, " status=%d ms=%.2f\n", r.status, r.milliseconds);
    out += tail;
    return out;
}

namespace {

// Writes `bytes` to standard output; best effort: a log that cannot be written does not stop
// calls.
void writeOut(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Lines are written by whichever caller finds no write under way: it writes every line appended
// so far in one write(), and again until none is left, while the other callers only append and
// go on. Alone, a line goes out at once; under load, many go out in one system call instead of
// each caller waiting its turn for a write of its own. Should standard output stall, callers
// wait once a megabyte is pending, as a plain write would have made them wait.
class CombiningWriter {
  public:
    void write(std::string_view line) {
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [&] { return pending_.size() < kMaxPending; });
        pending_.append(line);
        if (writing_) return;
        writing_ = true;
        while (!pending_.empty()) {
            batch_.swap(pending_);
            lock.unlock();
            writeOut(batch_);
            batch_.clear();
            lock.lock();
            drained_.notify_all();
        }
        writing_ = false;
    }

  private:
    static constexpr size_t kMaxPending = 1 << 20;
    std::mutex mutex_;
    std::condition_variable drained_;
    std::string pending_;
    std::string batch_;  // only the writing caller touches it
    bool writing_ = false;
};

}  // namespace

AccessSink standardOutputSink() {
    static CombiningWriter writer;
    return [](std::string_view line) { writer.write(line); };
}

}  // namespace sf::host
