// A full disk for real: an account on a small file system of its own (a tmpfs with a size limit,
// mounted by the test, which needs root for it) that is filled until a wage pricing cannot
// write. The call fails with a text that says the disk is full and stores nothing; once space is
// freed, the next call succeeds.
//
// SQLite keeps the account's file on the tmpfs. PostgreSQL keeps the account's tables and
// indexes in a tablespace on it, on a server started for the test (scripts/pg-test-server
// --no-standby): the suite's server has a hot standby on this machine, which would replay
// CREATE TABLESPACE into the very same directory. The server's own files and its write-ahead log
// stay on the ordinary disk, so that the server lives through the full disk: only the account's
// writes fail, as they do when a database's volume fills up.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "db/account.h"
#include "platform/ado/connection.h"
#include "platform/ado/postgres_support.h"
#include "reliability/wage_workload.h"
#include "support/process.h"

namespace sf::test {
namespace {

// A folder of its own under /tmp holding the mount point of a small tmpfs ("disk") and, for
// PostgreSQL, the test server's folder ("server"). Whatever happens to the test process, a
// watchdog undoes it all: a shell in a session of its own that waits for the end of a pipe whose
// other end only this process holds, so that it runs when the object is destroyed and also
// when the process dies by a signal, an abort or a test timeout. It stops the server (once a
// start under way has ended: both hold the folder's lock file), unmounts the tmpfs and removes
// the folder, in that order (the server has files open on the tmpfs, and the folder cannot go
// while the tmpfs is mounted on it).
class SmallDisk {
  public:
    ~SmallDisk() {
        ado::SessionPool::instance().clear();  // no session stays open on the server
    }

    // Makes the folder and the watchdog, starts the server when asked for, and mounts a tmpfs
    // of `size`, owned by the server's user when there is a server.
    void open(bool withServer, const std::string& size) {
        char tmpl[] = "/tmp/sf_docket_full_disk_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr) << std::strerror(errno);
        root_ = tmpl;
        disk_ = root_ + "/disk";
        server_ = root_ + "/server";
        lock_ = root_ + "/lock";
        const std::string error =
            watchdog_.start(R"(trap '' INT HUP
read -r _
flock -w 120 "$4" /bin/bash "$0" stop "$1" || /bin/bash "$0" stop "$1"
umount "$2" 2>/dev/null || umount -l "$2" 2>/dev/null
rm -rf "$3")",
                            {SF_PG_TEST_SERVER, server_, disk_, root_, lock_});
        ASSERT_EQ(error, "") << "cannot start the watchdog";
        // the server's user passes through to its folder and its tablespace
        ASSERT_EQ(::chmod(root_.c_str(), 0711), 0) << std::strerror(errno);
        ASSERT_EQ(::mkdir(disk_.c_str(), 0700), 0) << std::strerror(errno);
        std::string options = "size=" + size + ",mode=0700";
        if (withServer) {
            ASSERT_EQ(::mkdir(server_.c_str(), 0700), 0) << std::strerror(errno);
            // under the lock that the watchdog takes before it stops the server: a test killed
            // while the server starts leaves the start to end before the stop begins (the lock
            // is held by flock itself, never by the server that the script leaves running)
            ASSERT_EQ(runProgram({"/usr/bin/flock", "--close", lock_, "/bin/bash",
                                  SF_PG_TEST_SERVER, "start", "--no-standby", server_}),
                      0)
                << "the test's own PostgreSQL server did not start";
            readServerEnv();
            struct stat st {};
            ASSERT_EQ(::stat(server_.c_str(), &st), 0) << std::strerror(errno);
            options += ",uid=" + std::to_string(st.st_uid) + ",gid=" + std::to_string(st.st_gid);
        }
        ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()),
                  0)
            << std::strerror(errno);
    }

    const std::string& path() const { return disk_; }

    // Fills the file system; returns the filler's path.
    std::string fill() const {
        const std::string path = disk_ + "/filler";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return path;
        std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        std::fclose(f);
        return path;
    }

    // The server's data source and superuser login (when there is a server).
    std::string dataSource, user, password;

  private:
    void readServerEnv() {
        std::map<std::string, std::string> env = readEnvFile(server_ + "/env");
        ASSERT_TRUE(env.count("SF_TEST_PG_PORT") && env.count("SF_TEST_PG_USER"))
            << "no server settings in " << server_ << "/env";
        dataSource = "postgres://" + env["SF_TEST_PG_HOST"] + ":" + env["SF_TEST_PG_PORT"];
        user = env["SF_TEST_PG_USER"];
        password = env["SF_TEST_PG_PASSWORD"];
    }

    std::string root_, disk_, server_, lock_;
    Watchdog watchdog_;  // ends last: no session is open on the server when it stops it
};

// `text` as a PostgreSQL string literal (standard_conforming_strings: quotes doubled).
std::string literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

class FullDisk : public testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small file system needs root; scripts/test runs this as "
                            "root in CI";
        disk.open(GetParam() == Backend::Postgres, GetParam() == Backend::Postgres ? "8m" : "3m");
        if (HasFatalFailure()) return;
        if (GetParam() == Backend::Sqlite) {
            db::createSqliteAccount(disk.path(), name);
            Environment::get().setAccountKey(name, "sqlite:" + disk.path(), "", "");
            account = Account::attach(Backend::Sqlite, name, "sqlite:" + disk.path());
        } else {
            // the account's tables and indexes move to the tablespace on the small disk; the
            // catalogs stay with the server's other files
            {
                auto admin = ado::openPostgresSession(
                    ado::ConnectionParams{disk.dataSource, "postgres", disk.user, disk.password});
                admin->executeScript("CREATE TABLESPACE small_disk LOCATION " +
                                     literal(disk.path()));
            }
            db::createPostgresAccount(disk.dataSource, disk.user, disk.password, name);
            Environment::get().setAccountKey(name, disk.dataSource, disk.user, disk.password);
            account =
                Account::attach(Backend::Postgres, name, disk.dataSource, disk.user, disk.password);
            account->exec("ALTER TABLE ALL IN TABLESPACE pg_default SET TABLESPACE small_disk");
            account->exec("ALTER INDEX ALL IN TABLESPACE pg_default SET TABLESPACE small_disk");
        }
    }
    void TearDown() override {
        account.reset();
        ado::SessionPool::instance().clear();
    }

    // Readies the account so that the next pricing needs new space on the disk: a pricing that
    // finds room where it writes takes none and cannot fail for want of it.
    void leaveNoRoom() {
        if (GetParam() == Backend::Sqlite) {
            // the log starts empty, so that the pricing's pages need new space
            account->scalar("PRAGMA wal_checkpoint(TRUNCATE)");
        } else {
            // The reports carry memos, as real ones do, and their pages are packed (VACUUM FULL
            // writes the table anew): the new versions of the rows that the pricing writes do
            // not fit beside the old ones, which stay until the pricing commits, and the table
            // must grow. Without the memos, the forty reports fill half a page and the pricing
            // writes into the other half.
            account->exec("UPDATE SF_WkDaily SET Memo = ?", {str(std::string(200, 'm'))});
            account->exec("VACUUM FULL SF_WkDaily");
            EXPECT_GE(account->scalar("SELECT pg_relation_size('SF_WkDaily')").toInt64(), 2 * 8192)
                << "the reports no longer fill the table's pages";
        }
    }

    const std::string name = "small_disk";
    SmallDisk disk;
    std::unique_ptr<Account> account;
};

TEST_P(FullDisk, APricingThatCannotWriteFailsAndStoresNothingAndTheNextOneSucceeds) {
    auto& a = *account;
    a.addUser("clerk", "", {"SF10", "SF0801"});
    seedWorkload(a);
    const auto before = readRows(a);
    leaveNoRoom();
    const std::string filler = disk.fill();

    CallResult full = priceCall(a);
    EXPECT_FALSE(full.ok());
    EXPECT_NE(full.err().find("disk is full"), std::string::npos) << full.err();

    ::unlink(filler.c_str());
    ado::SessionPool::instance().clear();
    EXPECT_EQ(integrityViolations(a), 0);
    const auto after = readRows(a);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].payMode, before[i].payMode) << after[i].id;
        EXPECT_EQ(after[i].price, before[i].price) << after[i].id;
        EXPECT_EQ(after[i].amt, before[i].amt) << after[i].id;
        EXPECT_EQ(after[i].taxAmt, before[i].taxAmt) << after[i].id;
    }

    CallResult freed = priceCall(a);
    ASSERT_TRUE(freed.ok()) << freed.err();
    const auto priced = readRows(a);
    EXPECT_TRUE(isPricedState(priced, ado::Decimal(8, 1)));
    expectWageInvariants(priced);
}

INSTANTIATE_TEST_SUITE_P(Backends, FullDisk, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
