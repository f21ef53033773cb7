#include "platform/registry/registry.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "platform/eventlog/eventlog.h"
#include "platform/registry/reg_io.h"
#include "platform/registry/reg_parse.h"
#include "platform/registry/reg_store.h"

namespace sf::registry {

// An open key: the version of the file it was opened in and the key's place in it.
struct KeyHandle {
    std::shared_ptr<const Registry> snapshot;
    std::string path;                          // as stored, from the hive
    const Registry::Values* values = nullptr;  // into *snapshot; null: a hive without values
};

namespace {

constexpr std::string_view kHive = "HKEY_LOCAL_MACHINE";

// The predefined root has no snapshot of its own: each use reads the current one.
KeyHandle& localMachine() noexcept {
    static KeyHandle root;
    return root;
}

// ---------------------------------------------------------------------------------------------
// The cache of the parsed file.
//
// An open looks at the file with one stat() (or asks the watch below). If the path and the file's
// identity (device, inode, size, mtime and ctime to the nanosecond) are those of the cached
// version, and that version is settled, the cached snapshot is used. Otherwise the file is read; if
// its bytes are those of the cached version the snapshot is kept, else they are parsed into a new
// snapshot. ctime is part of the identity because a rewrite that restores the old mtime (cp -p,
// rsync -t) still changes it.
//
// Settled: timestamps advance in ticks of the file system's clock, so a file rewritten within
// the tick in which it was read can keep its identity. A version counts as settled only when its
// timestamps are more than two seconds older than the time it was read; until then each open
// reads the file again and compares the bytes (as git does with racily clean index entries),
// unless the watch below vouches for it.
//
// Snapshots are immutable and shared with the handles, so a new version never disturbs an open
// handle. The mutex is held while reading and parsing: concurrent opens wait for one parse.

constexpr long long kSettleTimeNs = 2'000'000'000;

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static FileIdentity of(const struct stat& st) noexcept {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const FileIdentity& o) const noexcept {
        return device == o.device && inode == o.inode && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

long long nanoseconds(const timespec& t) noexcept {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

bool settled(const struct stat& st, const timespec& readAt) noexcept {
    const long long newest = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
    return nanoseconds(readAt) - newest > kSettleTimeNs;
}

// ---------------------------------------------------------------------------------------------
// Watching the file.
//
// A stat() walks the whole path on every open. While the cached version was found current with
// the watch below in place from before it was looked at, an open asks the watch instead: one read
// of a non-blocking inotify descriptor that has nothing to say. The kernel queues an event before
// the change that caused it returns (a write, a rename over the file, a chmod), so an open that
// starts after a change has returned finds the event and looks at the file as before.
//
// Watched: the file itself (its contents and metadata, also when changed through another link)
// and every directory on its path, for the entry that leads to the file (created, removed,
// renamed, its mode changed). Any of those events, a lost event (a full queue) or a watch the
// kernel dropped ends the watch; the next open looks at the file and watches it anew. A path that
// is not absolute, or that goes through a symbolic link, is not watched: every open looks.
// After fork() a child never reads the descriptor it shares with its parent.

constexpr uint32_t kWatchMask = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

std::atomic<bool> forkedChild{false};

void markForkedChild() noexcept {
    forkedChild.store(true, std::memory_order_relaxed);
}

class Watch {
  public:
    // Off: not watching, to be started by the next look; Watching; Unwatchable: this path is not
    // watched (not absolute, through a link, no inotify to be had), each open looks.
    enum class State { Off, Watching, Unwatchable };

    Watch() = default;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { stop(); }

    State state() const noexcept { return state_; }
    const std::string& path() const noexcept { return path_; }

    // Starts watching `path`.
    void start(const std::string& path) {
        stop();
        path_ = path;
        static std::once_flag atfork;
        std::call_once(atfork, [] { ::pthread_atfork(nullptr, nullptr, markForkedChild); });
        state_ = State::Unwatchable;
        if (forkedChild.load(std::memory_order_relaxed) || path.empty() || path[0] != '/') return;
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) {
            if (errno == ENOENT) state_ = State::Off;  // tried again once the file is there
            return;
        }
        if (path != resolved) return;
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return;
        // each directory from the root down, for the one entry of the path below it
        for (size_t slash = 0; slash != std::string::npos;) {
            const size_t next = path.find('/', slash + 1);
            const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
            const std::string entry = path.substr(
                slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
            if (!add(dir, entry)) return;
            slash = next;
        }
        if (!add(path, {})) return;
        state_ = State::Watching;
    }

    // Whether anything that may concern the file happened since the last call. Reads every
    // pending event; true also when the watch cannot tell. Either way the watch is then off.
    bool changed() {
        if (state_ != State::Watching) return true;
        if (forkedChild.load(std::memory_order_relaxed)) return stopped();
        alignas(inotify_event) char buffer[4096];
        bool seen = false;
        while (true) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return seen ? stopped() : false;
            if (n <= 0) return stopped();
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (concerns(*e)) seen = true;
            }
        }
    }

  private:
    void stop() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        entries_.clear();
        state_ = State::Off;
    }

    bool stopped() noexcept {
        stop();
        return true;
    }

    // `entry`: the name below a directory that leads to the file; empty: any event counts. A
    // part of the path that is missing leaves the watch off, to be tried again.
    bool add(const std::string& target, std::string entry) {
        const int wd = ::inotify_add_watch(fd_, target.c_str(), kWatchMask);
        if (wd < 0) {
            const bool missing = errno == ENOENT;
            stop();
            if (!missing) state_ = State::Unwatchable;
            return false;
        }
        // the same inode twice (a bind mount): every event of it counts
        auto [it, fresh] = entries_.try_emplace(wd, std::move(entry));
        if (!fresh) it->second.clear();
        return true;
    }

    bool concerns(const inotify_event& e) const {
        if (e.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
            return true;
        const auto it = entries_.find(e.wd);
        if (it == entries_.end() || it->second.empty() || e.len == 0) return true;
        return it->second == std::string_view(e.name);
    }

    State state_ = State::Off;
    int fd_ = -1;
    std::string path_;
    std::unordered_map<int, std::string> entries_;  // watch descriptor -> entry that counts
};

struct Cache {
    std::mutex mutex;
    std::string path;
    FileIdentity identity;
    bool settled = false;
    std::string bytes;
    std::shared_ptr<const Registry> snapshot;
    // The watch of `path`, and whether the snapshot was found current while it watched with
    // nothing seen since (`changes` counts what it saw).
    Watch watch;
    bool watched = false;
    uint64_t changes = 0;
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> parses{0};
    std::atomic<uint64_t> looks{0};

    // Whether the watch watches and has seen nothing since it was last asked; what it saw
    // counts as a change.
    bool quiet() {
        if (watch.state() != Watch::State::Watching) return false;
        if (!watch.changed()) return true;
        watched = false;
        ++changes;
        return false;
    }
};

Cache& cache() noexcept {
    static Cache instance;
    return instance;
}

// The outcome of looking at the file. The event-log text is written after the cache is
// unlocked.
struct Load {
    LONG status = ERROR_SUCCESS;
    std::shared_ptr<const Registry> snapshot;
    std::string report;
};

Load failed(LONG status, std::string report = {}) {
    return {status, nullptr, std::move(report)};
}

std::string cannotRead(const std::string& path, int error) {
    return fmt::format("The registry file {}{} cannot be read: {}.", path, defaultFileNote(),
                       std::error_code(error, std::generic_category()).message());
}

// The checks that every open makes on the file's current metadata.
std::optional<Load> refusal(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
        return failed(ERROR_ACCESS_DENIED,
                      fmt::format("The registry file {} is not a regular file.", path));
    }
    if ((st.st_mode & 077) != 0) {
        return failed(ERROR_ACCESS_DENIED,
                      fmt::format("The registry file {} is refused: its mode is {:04o}, which "
                                  "lets group or others read or write it. It holds passwords and "
                                  "must be accessible by its owner only (chmod 600).",
                                  path, st.st_mode & 07777));
    }
    return std::nullopt;
}

std::string describeIssues(const std::string& path, const ParseResult& parsed) {
    std::string text = fmt::format("The registry file {} was read with {} line(s) skipped:", path,
                                   parsed.issueCount);
    for (const auto& issue : parsed.issues) {
        text += fmt::format("\r\nline {}: {}", issue.line, issue.reason);
    }
    if (parsed.issueCount > parsed.issues.size()) text += "\r\n...";
    return text;
}

Load currentSnapshot() {
    const std::string path = registryFilePath();
    Cache& c = cache();

    uint64_t changesBefore = 0;
    {
        std::lock_guard lock(c.mutex);
        if (c.watched && c.snapshot && c.path == path && c.quiet())
            return {ERROR_SUCCESS, c.snapshot, {}};
        // watched from before the file is looked at, so that a change after the look is seen
        if (c.watch.path() != path || c.watch.state() == Watch::State::Off) {
            c.watched = false;
            ++c.changes;
            c.watch.start(path);
        } else {
            c.quiet();
        }
        changesBefore = c.changes;
    }
    c.looks.fetch_add(1, std::memory_order_relaxed);
    // What was read is current if the watch, which watched from before the look, has seen
    // nothing since: then it needs no settling either, any later change makes an event.
    auto trust = [&c, changesBefore] {
        c.watched = c.quiet() && c.changes == changesBefore && c.watch.path() == c.path;
    };

    // The stat() is made before the lock is taken, so that concurrent opens of an unchanged file
    // wait for one another only as long as a comparison takes. A version cached after the stat
    // only makes the comparison fail, and the file is then read under the lock.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return failed(ERROR_FILE_NOT_FOUND);
        return failed(ERROR_ACCESS_DENIED, cannotRead(path, errno));
    }
    if (auto refused = refusal(path, st)) return std::move(*refused);
    std::lock_guard lock(c.mutex);
    if (c.snapshot && c.settled && c.path == path && c.identity == FileIdentity::of(st)) {
        trust();
        return {ERROR_SUCCESS, c.snapshot, {}};
    }

    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return failed(ERROR_FILE_NOT_FOUND);
        return failed(ERROR_ACCESS_DENIED, cannotRead(path, errno));
    }
    // What counts is the file that was opened, which may have been replaced since the stat().
    if (::fstat(fd.get(), &st) != 0) return failed(ERROR_ACCESS_DENIED, cannotRead(path, errno));
    if (auto refused = refusal(path, st)) return std::move(*refused);
    timespec readAt{};
    ::clock_gettime(CLOCK_REALTIME, &readAt);
    std::string bytes;
    if (const int error = readToEnd(fd.get(), bytes); error != 0) {
        return failed(ERROR_ACCESS_DENIED, cannotRead(path, error));
    }
    c.reads.fetch_add(1, std::memory_order_relaxed);

    std::string report;
    if (!c.snapshot || c.path != path || c.bytes != bytes) {
        ParseResult parsed = parse(bytes);
        c.parses.fetch_add(1, std::memory_order_relaxed);
        if (parsed.issueCount > 0) report = describeIssues(path, parsed);
        c.snapshot = std::make_shared<const Registry>(std::move(parsed.registry));
        c.bytes = std::move(bytes);
        c.path = path;
    }
    c.identity = FileIdentity::of(st);
    c.settled = settled(st, readAt);
    trust();
    return {ERROR_SUCCESS, c.snapshot, std::move(report)};
}

// The version held for this thread's FileSnapshotScope, if one is open.
struct ScopeState {
    int depth = 0;
    std::shared_ptr<const Registry> snapshot;
};

ScopeState& scopeState() noexcept {
    thread_local ScopeState state;
    return state;
}

// Writes the event-log entry, if any (that of a failure only when failuresReported), and hands
// the outcome on.
Load load(bool failuresReported = true) {
    ScopeState& scope = scopeState();
    if (scope.depth > 0 && scope.snapshot) return {ERROR_SUCCESS, scope.snapshot, {}};
    Load result = currentSnapshot();
    if (!result.report.empty() && (failuresReported || result.status == ERROR_SUCCESS))
        eventlog::reportError(result.report);
    if (scope.depth > 0 && result.status == ERROR_SUCCESS) scope.snapshot = result.snapshot;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Open handles. Only handles in this set are accepted, so that a closed or stray pointer gives
// ERROR_INVALID_HANDLE instead of undefined behaviour.

// The set is split by the handle's address, so that calls opening and closing keys at the same
// time seldom wait for one another.
struct Handles {
    std::mutex mutex;
    std::unordered_set<const KeyHandle*> open;
};

Handles& handles(const void* handle) noexcept {
    static constexpr size_t kShards = 32;
    static Handles shards[kShards];
    return shards[(reinterpret_cast<std::uintptr_t>(handle) >> 6) % kShards];
}

// The snapshot and key that a handle refers to; for the predefined root, the current ones.
struct Target {
    LONG status = ERROR_SUCCESS;
    std::shared_ptr<const Registry> snapshot;
    std::string path;
    const Registry::Values* values = nullptr;
};

Target failure(LONG status) {
    Target t;
    t.status = status;
    return t;
}

Target resolve(HKEY key) {
    if (key == nullptr) return failure(ERROR_INVALID_HANDLE);
    if (key == &localMachine()) {
        Load loaded = load();
        if (loaded.status != ERROR_SUCCESS) return failure(loaded.status);
        const auto it = loaded.snapshot->find(kHive);
        const Registry::Values* values = it == loaded.snapshot->end() ? nullptr : &it->second;
        std::string path = it == loaded.snapshot->end() ? std::string(kHive) : it->first;
        return {ERROR_SUCCESS, std::move(loaded.snapshot), std::move(path), values};
    }
    Handles& h = handles(key);
    std::lock_guard lock(h.mutex);
    if (!h.open.contains(key)) return failure(ERROR_INVALID_HANDLE);
    return {ERROR_SUCCESS, key->snapshot, key->path, key->values};
}

}  // namespace

std::string defaultRegistryFilePath(bool root, bool systemFileExists, const char* xdgConfigHome,
                                    const char* home) {
    if (root || systemFileExists) return kDefaultRegistryPath;
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/')
        return std::string(xdgConfigHome) + "/sf_docket/registry.reg";
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.config/sf_docket/registry.reg";
    return kDefaultRegistryPath;
}

std::string registryFilePath() {
    const char* value = std::getenv(kRegistryPathVariable);
    if (value != nullptr && *value != '\0') return value;
    // root reads the system's file whether it is there or not: no need to look
    const bool root = ::geteuid() == 0;
    struct stat st {};
    return defaultRegistryFilePath(root, !root && ::stat(kDefaultRegistryPath, &st) == 0,
                                   std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::string defaultFileNote() {
    const char* value = std::getenv(kRegistryPathVariable);
    if (value != nullptr && *value != '\0') return {};
    return std::string(" (the default; ") + kRegistryPathVariable + " names another file)";
}

HKEY hkeyLocalMachine() noexcept {
    return &localMachine();
}

LONG RegOpenKeyEx(HKEY root, const std::string& subKey, uint32_t /*options*/,
                  uint32_t /*samDesired*/, HKEY* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    try {
        Target base = resolve(root);
        if (base.status != ERROR_SUCCESS) return base.status;

        auto handle = std::make_unique<KeyHandle>();
        handle->snapshot = base.snapshot;
        std::string_view relative = subKey;
        if (!relative.empty() && relative.back() == '\\') relative.remove_suffix(1);
        if (relative.empty()) {
            handle->path = std::move(base.path);
            handle->values = base.values;
        } else {
            const auto it = base.snapshot->find(fmt::format("{}\\{}", base.path, relative));
            if (it == base.snapshot->end()) return ERROR_FILE_NOT_FOUND;
            handle->path = it->first;
            handle->values = &it->second;
        }

        Handles& h = handles(handle.get());
        std::lock_guard lock(h.mutex);
        h.open.insert(handle.get());
        *result = handle.release();
        return ERROR_SUCCESS;
    } catch (...) {
        // Only allocation can fail here.
        return ERROR_OUTOFMEMORY;
    }
}

LONG RegQueryKeyName(HKEY key, std::string* name) {
    if (name == nullptr) return ERROR_INVALID_PARAMETER;
    try {
        if (key == hkeyLocalMachine()) {
            name->clear();
            return ERROR_SUCCESS;
        }
        const Target target = resolve(key);
        if (target.status != ERROR_SUCCESS) return target.status;
        const size_t slash = target.path.rfind('\\');
        *name = slash == std::string::npos ? std::string() : target.path.substr(slash + 1);
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

LONG RegQueryValueEx(HKEY key, const std::string& valueName, uint32_t* type, uint8_t* data,
                     uint32_t* dataSize) {
    if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
    try {
        const Target target = resolve(key);
        if (target.status != ERROR_SUCCESS) return target.status;
        if (target.values == nullptr) return ERROR_FILE_NOT_FOUND;
        const auto it = target.values->find(valueName);
        if (it == target.values->end()) return ERROR_FILE_NOT_FOUND;

        const Value& value = it->second;
        if (value.data.size() > std::numeric_limits<uint32_t>::max()) return ERROR_OUTOFMEMORY;
        const auto size = static_cast<uint32_t>(value.data.size());
        if (type != nullptr) *type = value.type;
        if (dataSize == nullptr) return ERROR_SUCCESS;
        if (data != nullptr) {
            if (size > *dataSize) {
                *dataSize = size;
                return ERROR_MORE_DATA;
            }
            std::memcpy(data, value.data.data(), size);
        }
        *dataSize = size;
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

LONG RegFileVersion(std::shared_ptr<const void>* version) {
    if (version == nullptr) return ERROR_INVALID_PARAMETER;
    version->reset();
    try {
        Load loaded = load(false);
        if (loaded.status != ERROR_SUCCESS) return loaded.status;
        *version = std::move(loaded.snapshot);
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

LONG RegCloseKey(HKEY key) noexcept {
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    if (key == &localMachine()) return ERROR_SUCCESS;
    try {
        Handles& h = handles(key);
        std::lock_guard lock(h.mutex);
        if (h.open.erase(key) == 0) return ERROR_INVALID_HANDLE;
    } catch (...) {
        return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}

FileSnapshotScope::FileSnapshotScope() noexcept {
    ++scopeState().depth;
}

FileSnapshotScope::~FileSnapshotScope() {
    ScopeState& scope = scopeState();
    if (--scope.depth == 0) scope.snapshot.reset();
}

CacheStats cacheStats() noexcept {
    const Cache& c = cache();
    return {c.reads.load(std::memory_order_relaxed), c.parses.load(std::memory_order_relaxed),
            c.looks.load(std::memory_order_relaxed)};
}

}  // namespace sf::registry
