// The files of an SQLite account: the database holds the users' password hashes, and its
// write-ahead log and shared-memory files hold the same pages, so none is readable by others.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "db/account.h"
#include "platform/ado/sqlite_support.h"
#include "support/account.h"

namespace sf::test {
namespace {

TEST(SqliteFiles, AreReadableAndWritableByTheirOwnerAlone) {
    const std::string dir = Environment::get().dir() + "/modes";
    ::mkdir(dir.c_str(), 0755);
    const mode_t before = ::umask(022);
    db::createSqliteAccount(dir, "modes");
    auto s = ado::openSqliteSession(dir + "/modes.db", false);
    s->execute(ado::Statement("INSERT INTO MF_Shop (ID) VALUES ('S1')"), nullptr, nullptr);
    ::umask(before);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir + "/modes.db" + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
}

}  // namespace
}  // namespace sf::test
