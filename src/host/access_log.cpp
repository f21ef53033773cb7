#include "host/access_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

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

// Lines are appended to a buffer and written by a thread of the log's own, which, woken by the
// first line after a write, gathers what follows for a moment (kGather) and writes it all in one
// write(). A request pays for an append, not for a system call of its own (a write to the
// journal's pipe or a file, which cost as much as the rest of the line's work), and under load
// hundreds of lines go out in one write. Should standard output stall, callers wait once a
// megabyte is pending, as a plain write would have made them wait. What is pending at exit
// goes out first (and flushStandardOutput() waits for it).
class BatchingWriter {
  public:
    ~BatchingWriter() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        // a process whose thread could not start writes what is left here
        writeOut(pending_);
    }

    void write(std::string_view line) {
        std::unique_lock lock(mutex_);
        drained_.wait(lock, [&] { return pending_.size() < kMaxPending; });
        pending_.append(line);
        if (armed_) return;
        armed_ = true;
        if (!thread_.joinable() && !start()) {
            // no thread to be had: the line goes out at once, as it would have without one
            armed_ = false;
            batch_.swap(pending_);
            writeOut(batch_);
            batch_.clear();
            return;
        }
        lock.unlock();
        wake_.notify_one();
    }

    void flush() {
        std::unique_lock lock(mutex_);
        urgent_ = true;
        wake_.notify_all();
        drained_.wait(lock, [&] { return (pending_.empty() && !writing_) || !thread_.joinable(); });
        urgent_ = false;
    }

  private:
    static constexpr size_t kMaxPending = 1 << 20;
    static constexpr size_t kEnough = 64 * 1024;  // written at once, without waiting for more
    static constexpr std::chrono::milliseconds kGather{2};

    bool start() {
        try {
            thread_ = std::thread([this] { run(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return armed_ || quit_; });
            if (pending_.empty() && quit_) return;
            wake_.wait_for(lock, kGather,
                           [&] { return quit_ || urgent_ || pending_.size() >= kEnough; });
            batch_.swap(pending_);
            armed_ = false;
            writing_ = true;
            lock.unlock();
            writeOut(batch_);
            batch_.clear();
            lock.lock();
            writing_ = false;
            drained_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;     // for the log's thread: lines are pending, or the end
    std::condition_variable drained_;  // for callers: what was pending is out
    std::string pending_;
    std::string batch_;  // what is being written
    bool armed_ = false, writing_ = false, urgent_ = false, quit_ = false;
    std::thread thread_;
};

BatchingWriter& standardOutput() {
    static BatchingWriter writer;
    return writer;
}

}  // namespace

AccessSink standardOutputSink() {
    BatchingWriter& writer = standardOutput();
    return [&writer](std::string_view line) { writer.write(line); };
}

void flushStandardOutput() {
    standardOutput().flush();
}

}  // namespace sf::host
