// A full disk for real: an SQLite account on a small file system of its own (a tmpfs with a size
// limit, mounted by the test, which needs root for it) that is filled until a wage pricing
// cannot write. The call fails with the database's "disk is full" text and stores nothing; once
// space is freed, the next call succeeds.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/account.h"
#include "platform/ado/connection.h"
#include "reliability/wage_workload.h"

namespace sf::test {
namespace {

class FullDisk : public testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small file system needs root; scripts/test runs this as "
                            "root in CI";
        dir = Environment::get().dir() + "/small-disk";
        ::mkdir(dir.c_str(), 0700);
        ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=3m,mode=0700"),
                  0)
            << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        ado::SessionPool::instance().clear();
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    }

    // Fills the file system; returns the filler's path.
    std::string fill() {
        const std::string path = dir + "/filler";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return path;
        std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        std::fclose(f);
        return path;
    }

    std::string dir;
    bool mounted = false;
};

TEST_F(FullDisk, APricingThatCannotWriteFailsAndStoresNothingAndTheNextOneSucceeds) {
    const std::string name = "small_disk";
    db::createSqliteAccount(dir, name);
    Environment::get().setAccountKey(name, "sqlite:" + dir, "", "");
    auto a = Account::attach(Backend::Sqlite, name, "sqlite:" + dir);
    a->addUser("clerk", "", {"SF10", "SF0801"});
    seedWorkload(*a);
    const auto before = readRows(*a);
    // the log starts empty, so that the pricing's pages need new space
    a->scalar("PRAGMA wal_checkpoint(TRUNCATE)");
    const std::string filler = fill();

    CallResult full = priceCall(*a);
    EXPECT_FALSE(full.ok());
    EXPECT_NE(full.err().find("disk is full"), std::string::npos) << full.err();

    ::unlink(filler.c_str());
    ado::SessionPool::instance().clear();
    EXPECT_EQ(a->scalar("PRAGMA integrity_check").toString(), "ok");
    const auto after = readRows(*a);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].payMode, before[i].payMode) << after[i].id;
        EXPECT_EQ(after[i].amt, before[i].amt) << after[i].id;
    }

    CallResult freed = priceCall(*a);
    ASSERT_TRUE(freed.ok()) << freed.err();
    EXPECT_TRUE(isPricedState(readRows(*a), ado::Decimal(8, 1)));
}

}  // namespace
}  // namespace sf::test
