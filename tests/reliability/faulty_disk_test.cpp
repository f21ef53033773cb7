// SQLite on a disk that fails. A file layer of the test's own (an SQLite VFS wrapping the
// default one, registered only here) makes the Nth read, write or sync fail, and every one of
// that kind after it, with an I/O error or "disk full", for every N through a whole wage pricing
// and a whole wage edit; or loses the power at the Nth write: that write and every one after it
// never reach the disk, and neither does any write made before it and not yet synced. After
// each: the call failed with a text or succeeded whole, the file passes its integrity check once
// the disk works again (and, after a power loss, once it is opened anew), and it holds the state
// of before or of after the call, never a mix. A call that answered done holds after a power cut
// that follows its answer; a call that failed stored nothing, unless its text says that it may
// have been stored (the sync of its commit failed).

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ado/connection.h"
#include "reliability/wage_workload.h"

namespace sf::test {
namespace {

enum class Op { Read, Write, Sync, PowerLoss };

// What the disk does now. Counted across every file the process has open through the layer.
struct Fault {
    std::atomic<bool> armed{false};
    Op op = Op::Write;
    int at = 0;    // the first operation of `op` that fails, from 1
    int code = 0;  // what it and every later one of its kind answer
    std::atomic<int> seen{0};
    std::atomic<bool> hit{false};
};
Fault fault;

int check(Op op) {
    if (!fault.armed.load() || op != fault.op) return SQLITE_OK;
    if (fault.seen.fetch_add(1) + 1 < fault.at) return SQLITE_OK;
    fault.hit = true;
    return fault.code;
}

// The power-loss mode: whether the power is off (every write, sync, truncation and deletion
// from now on only pretends to happen), and counts the writes towards the moment it goes off.
bool powerOff() {
    if (!fault.armed.load() || fault.op != Op::PowerLoss) return false;
    if (fault.hit.load()) return true;
    if (fault.seen.fetch_add(1) + 1 < fault.at) return false;
    fault.hit = true;
    return true;
}

// What each file looked like at its last sync, for the writes since: the bytes they overwrote
// and its size then. Kept by path, so that it outlives the file's handle.
struct Unsynced {
    std::vector<std::pair<sqlite3_int64, std::string>> overwritten;
    sqlite3_int64 size = -1;
};
std::mutex unsyncedMutex;
std::map<std::string, Unsynced> unsynced;

sqlite3_vfs* base = nullptr;

struct File {
    sqlite3_file file;
    sqlite3_file* real;  // the default layer's file, right after this struct
    char path[512];      // empty for a file without a name
};
sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<File*>(f)->real;
}

int fClose(sqlite3_file* f) {
    return real(f)->pMethods->xClose(real(f));
}
int fRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
    if (int rc = check(Op::Read)) return rc;
    return real(f)->pMethods->xRead(real(f), buf, n, off);
}
// Before a write that a power loss could undo: what it overwrites, and the size at the sync.
void remember(sqlite3_file* f, int n, sqlite3_int64 off) {
    const char* path = reinterpret_cast<File*>(f)->path;
    if (!fault.armed.load() || fault.op != Op::PowerLoss || !*path) return;
    sqlite3_int64 size = 0;
    real(f)->pMethods->xFileSize(real(f), &size);
    std::string old;
    if (off < size) {
        old.resize(static_cast<size_t>(std::min<sqlite3_int64>(n, size - off)));
        real(f)->pMethods->xRead(real(f), old.data(), static_cast<int>(old.size()), off);
    }
    std::lock_guard lock(unsyncedMutex);
    Unsynced& u = unsynced[path];
    if (u.size < 0) u.size = size;
    u.overwritten.emplace_back(off, std::move(old));
}

int fWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
    if (int rc = check(Op::Write)) return rc;
    if (powerOff()) return SQLITE_OK;
    remember(f, n, off);
    return real(f)->pMethods->xWrite(real(f), buf, n, off);
}
int fTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (fault.armed.load() && fault.op == Op::PowerLoss) {
        if (fault.hit.load()) return SQLITE_OK;
        sqlite3_int64 now = 0;
        real(f)->pMethods->xFileSize(real(f), &now);
        if (size < now) remember(f, static_cast<int>(now - size), size);
    }
    return real(f)->pMethods->xTruncate(real(f), size);
}
int fSync(sqlite3_file* f, int flags) {
    if (int rc = check(Op::Sync)) return rc;
    if (fault.armed.load() && fault.op == Op::PowerLoss) {
        if (fault.hit.load()) return SQLITE_OK;
        int rc = real(f)->pMethods->xSync(real(f), flags);
        std::lock_guard lock(unsyncedMutex);
        unsynced.erase(reinterpret_cast<File*>(f)->path);
        return rc;
    }
    return real(f)->pMethods->xSync(real(f), flags);
}
int fFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
}
int fLock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xLock(real(f), l);
}
int fUnlock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xUnlock(real(f), l);
}
int fCheckReservedLock(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int fFileControl(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int fSectorSize(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int fDeviceCharacteristics(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int fShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, p);
}
int fShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void fShmBarrier(sqlite3_file* f) {
    real(f)->pMethods->xShmBarrier(real(f));
}
int fShmUnmap(sqlite3_file* f, int deleteFlag) {
    return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}

// Memory-mapped reads would pass the layer by: xFetch and xUnfetch are left out (version 2),
// so that every read is an xRead.
const sqlite3_io_methods kMethods = {2,
                                     fClose,
                                     fRead,
                                     fWrite,
                                     fTruncate,
                                     fSync,
                                     fFileSize,
                                     fLock,
                                     fUnlock,
                                     fCheckReservedLock,
                                     fFileControl,
                                     fSectorSize,
                                     fDeviceCharacteristics,
                                     fShmMap,
                                     fShmLock,
                                     fShmBarrier,
                                     fShmUnmap,
                                     nullptr,
                                     nullptr};

int vOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->file.pMethods = nullptr;
    std::snprintf(file->path, sizeof file->path, "%s", name ? name : "");
    int rc = base->xOpen(base, name, file->real, flags, outFlags);
    if (file->real->pMethods) file->file.pMethods = &kMethods;
    return rc;
}
int vDelete(sqlite3_vfs*, const char* name, int syncDir) {
    if (fault.armed.load() && fault.op == Op::PowerLoss && fault.hit.load()) return SQLITE_OK;
    return base->xDelete(base, name, syncDir);
}

// The disk after the power came back: every file as it was at its last sync.
void restoreSyncedState() {
    std::lock_guard lock(unsyncedMutex);
    for (auto& [path, u] : unsynced) {
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        if (!f) continue;
        // undone from the newest write back, so that the oldest bytes win
        for (auto it = u.overwritten.rbegin(); it != u.overwritten.rend(); ++it) {
            std::fseek(f, static_cast<long>(it->first), SEEK_SET);
            std::fwrite(it->second.data(), 1, it->second.size(), f);
        }
        std::fclose(f);
        if (u.size >= 0) ::truncate(path.c_str(), static_cast<off_t>(u.size));
    }
    unsynced.clear();
}
int vAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return base->xAccess(base, name, flags, out);
}
int vFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return base->xFullPathname(base, name, n, out);
}
int vRandomness(sqlite3_vfs*, int n, char* out) {
    return base->xRandomness(base, n, out);
}
int vSleep(sqlite3_vfs*, int us) {
    return base->xSleep(base, us);
}
int vCurrentTime(sqlite3_vfs*, double* t) {
    return base->xCurrentTime(base, t);
}
int vGetLastError(sqlite3_vfs*, int n, char* out) {
    return base->xGetLastError(base, n, out);
}
int vCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
    return base->xCurrentTimeInt64(base, t);
}

sqlite3_vfs faulty{};

// The layer is the default while a test of this file runs.
class FaultyDisk : public testing::Test {
  protected:
    void SetUp() override {
        base = sqlite3_vfs_find(nullptr);
        ASSERT_TRUE(base);
        faulty = {};
        faulty.iVersion = 2;
        faulty.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
        faulty.mxPathname = base->mxPathname;
        faulty.zName = "sf-faulty-disk";
        faulty.xOpen = vOpen;
        faulty.xDelete = vDelete;
        faulty.xAccess = vAccess;
        faulty.xFullPathname = vFullPathname;
        faulty.xRandomness = vRandomness;
        faulty.xSleep = vSleep;
        faulty.xCurrentTime = vCurrentTime;
        faulty.xGetLastError = vGetLastError;
        faulty.xCurrentTimeInt64 = vCurrentTimeInt64;
        ado::SessionPool::instance().clear();
        ASSERT_EQ(sqlite3_vfs_register(&faulty, 1), SQLITE_OK);
    }
    void TearDown() override {
        fault.armed = false;
        ado::SessionPool::instance().clear();
        sqlite3_vfs_register(base, 1);
        sqlite3_vfs_unregister(&faulty);
    }

    // Prepares a call on a fresh account (`prepare` gives the call to make), then makes it with
    // the disk failing from the `at`th `op` on (or, `cutAtAnswer`, with the power going off the
    // moment the call returns), and checks the file and its state afterwards. Returns whether
    // the fault was reached.
    template <typename Prepare, typename IsAfter>
    bool once(Op op, int at, int code, Prepare prepare, IsAfter isAfter, bool cutAtAnswer = false) {
        auto a = Account::create(Backend::Sqlite);
        seedWorkload(*a);
        const auto before = readRows(*a);
        auto run = prepare(*a);
        // the call opens the file anew, so that it reads from the disk and not from a cache
        ado::SessionPool::instance().clear();
        fault.op = op;
        fault.at = at;
        fault.code = code;
        fault.seen = 0;
        fault.hit = false;
        fault.armed = true;
        CallResult r = run();
        // a power cut after the call answered (as its sessions close, or the moment it answered)
        // leaves an answer that must hold
        const bool hitInCall = fault.hit;
        if (cutAtAnswer) fault.hit = true;
        // the sessions that met the failing disk are dropped; the next ones open the file anew
        ado::SessionPool::instance().clear();
        const bool hit = fault.hit;
        fault.armed = false;
        if (op == Op::PowerLoss) {
            restoreSyncedState();
            if (hitInCall) r = CallResult();  // the machine went down under it: no answer
        } else {
            std::lock_guard lock(unsyncedMutex);
            unsynced.clear();
        }
        SCOPED_TRACE(testing::Message() << "operation " << at << " fails with " << code);
        EXPECT_EQ(a->scalar("PRAGMA integrity_check").toString(), "ok");
        const auto now = readRows(*a);
        expectWageInvariants(now);
        const bool unchanged = now.size() == before.size() && isBefore(now, before);
        if (op == Op::PowerLoss && hitInCall) {
            EXPECT_TRUE(unchanged || isAfter(now)) << "a mix of before and after";
        } else if (r.ok()) {
            EXPECT_TRUE(isAfter(now)) << "reported done, but not stored whole";
        } else {
            EXPECT_FALSE(r.err().empty()) << "failed without a text";
            // a failed sync after the commit record was written leaves the commit in the log:
            // the call cannot know, and says so; any other failure stored nothing
            const bool mayHaveBeen = r.err().find("may have been stored") != std::string::npos;
            if (mayHaveBeen) ++mayHaveBeenStored_;
            if (mayHaveBeen) {
                EXPECT_TRUE(unchanged || isAfter(now)) << "a mix of before and after: " << r.err();
            } else {
                EXPECT_TRUE(unchanged) << "reported failed, but stored: " << r.err();
            }
        }
        return hit;
    }

    int mayHaveBeenStored_ = 0;  // failed calls whose text said they may have been stored

    static bool isBefore(const std::vector<WageRow>& now, const std::vector<WageRow>& before) {
        for (size_t i = 0; i < now.size(); ++i)
            if (now[i].payMode != before[i].payMode || now[i].price != before[i].price ||
                now[i].amt != before[i].amt || now[i].taxAmt != before[i].taxAmt)
                return false;
        return true;
    }

    template <typename Prepare, typename IsAfter>
    void sweep(Prepare prepare, IsAfter isAfter) {
        const int stride = 1;
        struct Kind {
            Op op;
            int code;
            const char* what;
        } kinds[] = {
            {Op::Write, SQLITE_IOERR_WRITE, "write: I/O error"},
            {Op::Write, SQLITE_FULL, "write: disk full"},
            {Op::Sync, SQLITE_IOERR_FSYNC, "sync: I/O error"},
            {Op::Read, SQLITE_IOERR_READ, "read: I/O error"},
            {Op::PowerLoss, SQLITE_OK, "power loss at a write"},
        };
        for (const auto& k : kinds) {
            SCOPED_TRACE(k.what);
            mayHaveBeenStored_ = 0;
            int at = 1;
            for (; at < 2000 && once(k.op, at, k.code, prepare, isAfter); at += stride) {
                if (HasFatalFailure() || testing::Test::HasFailure()) return;
            }
            EXPECT_GT(at, 1) << "the fault was never reached";
            // each commit syncs the log (unless the faster setting was chosen): a failing sync
            // meets one and says so
            const char* sync = std::getenv("SF_DOCKET_SQLITE_SYNC");
            if (k.op == Op::Sync && !(sync && strcasecmp(sync, "normal") == 0)) {
                EXPECT_GT(mayHaveBeenStored_, 0) << "no failed sync at a commit was told apart";
            }
            std::printf("faulty disk, %s: %d operations\n", k.what, at - 1);
            if (k.op == Op::PowerLoss) {
                SCOPED_TRACE("the power goes off as the call answers");
                once(k.op, at, k.code, prepare, isAfter, true);
            }
        }
    }
};

TEST_F(FaultyDisk, WagePricingFailsWholeOrSucceedsWhole) {
    sweep([](Account& a) { return [&a] { return priceCall(a); }; },
          [](const std::vector<WageRow>& rows) {
              return isPricedState(rows, *ado::Decimal::parse("0.8"));
          });
}

TEST_F(FaultyDisk, WageEditFailsWholeOrSucceedsWhole) {
    sweep(
        [](Account& a) {
            RecordsetPtr rs = editRecordset(a, 6);
            return [&a, rs] {
                return call("SF_Docket_Svc.SF_DocketE", "EditWkPrice", "clerk",
                            {Variant(rs), str(a.name()), str("")});
            };
        },
        [](const std::vector<WageRow>& rows) { return isEditState(rows, 6); });
}

}  // namespace
}  // namespace sf::test
