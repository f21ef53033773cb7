// Activation and transactions on real databases: the root call's vote commits or rolls back
// every connection of the transaction, inner objects share the root's session, and an inner
// abort dooms the whole transaction.

#include <gtest/gtest.h>

#include <thread>

#include "frame/share_svc.h"
#include "platform/ado/connection.h"
#include "platform/com/object.h"
#include "support/account.h"

namespace sf::test {
namespace {

using ado::VARIANT_BOOL;

// Inserts one workshop row and votes as told.
class Writer {
  public:
    bool Write(const std::string& id, VARIANT_BOOL complete, const std::string& vstrDB,
               std::string& vstrErr) {
        auto& ctx = frame::requireContext();
        ado::Connection c;
        c.open(frame::GetCnnString(vstrDB));
        ado::Statement ins("INSERT INTO MF_Shop (ID, Name) VALUES (?, ?)");
        ins.params = {Variant(id), Variant(ctx.IsInTransaction() ? "tx" : "none")};
        c.execute(ins);
        // what this context sees of the transaction so far
        ado::Statement cnt("SELECT COUNT(*) AS \"N\" FROM MF_Shop");
        ado::Recordset rs;
        rs.open(cnt, c);
        rs.moveFirst();
        vstrErr = rs.value(size_t{0}).toString();
        if (complete)
            ctx.SetComplete();
        else
            ctx.SetAbort();
        return true;
    }
};

// Inserts one workshop row, then a second one that fails on its key, lets the failure pass and
// votes to commit: whatever the backend makes of the failed statement, the call may report
// success only when its row was committed.
class Swallower {
  public:
    bool Write(const std::string& id, const std::string& vstrDB, std::string& vstrErr) {
        auto& ctx = frame::requireContext();
        ado::Connection c;
        c.open(frame::GetCnnString(vstrDB));
        ado::Statement ins("INSERT INTO MF_Shop (ID) VALUES (?)");
        ins.params = {Variant(id)};
        c.execute(ins);
        try {
            c.execute(ins);
        } catch (const com::ComError& e) {
            vstrErr = e.description();
        }
        ctx.SetComplete();
        return true;
    }
};

// Creates two writers through its context and votes as told.
class Outer {
  public:
    bool Run(VARIANT_BOOL innerComplete, VARIANT_BOOL complete, const std::string& vstrDB,
             std::string& vstrErr) {
        auto& ctx = frame::requireContext();
        for (const char* id : {"W1", "W2"}) {
            com::ObjectRef w = ctx.CreateInstance("Test.Writer");
            std::vector<Variant> a{str(id), Variant(innerComplete != 0), str(vstrDB), str("")};
            w.invoke("Write", a);
            vstrErr += a[3].toString() + ";";
        }
        if (complete)
            ctx.SetComplete();
        else
            ctx.SetAbort();
        return true;
    }
};

void registerTestClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    auto wi = std::make_shared<com::InterfaceInfo>();
    wi->name = "_Writer";
    wi->methods = {
        com::declare(1, "Write", &Writer::Write, {"vstrID", "vblnComplete", "vstrDB", "vstrErr"})};
    com::registerClass({"Test.Writer", "{0}", "Writer", com::TxAttr::Required, wi,
                        [] { return std::make_shared<Writer>(); }});
    auto oi = std::make_shared<com::InterfaceInfo>();
    oi->name = "_Outer";
    oi->methods = {
        com::declare(1, "Run", &Outer::Run, {"vblnInner", "vblnComplete", "vstrDB", "vstrErr"})};
    com::registerClass({"Test.Outer", "{1}", "Outer", com::TxAttr::Required, oi,
                        [] { return std::make_shared<Outer>(); }});
    auto si = std::make_shared<com::InterfaceInfo>();
    si->name = "_Swallower";
    si->methods = {com::declare(1, "Write", &Swallower::Write, {"vstrID", "vstrDB", "vstrErr"})};
    com::registerClass({"Test.Swallower", "{2}", "Swallower", com::TxAttr::Required, si,
                        [] { return std::make_shared<Swallower>(); }});
}

class TransactionTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        registerTestClasses();
    }
    int64_t shops() { return account->scalar("SELECT COUNT(*) AS \"N\" FROM MF_Shop").toInt64(); }
};

TEST_P(TransactionTest, RootVoteCommitsOrRollsBack) {
    auto r = call("Test.Writer", "Write", "reader", {str("A"), Variant(true), str(db()), str("")});
    EXPECT_TRUE(r.result.toBool());
    EXPECT_EQ(shops(), 1);
    r = call("Test.Writer", "Write", "reader", {str("B"), Variant(false), str(db()), str("")});
    EXPECT_EQ(shops(), 1);
}

TEST_P(TransactionTest, InnerObjectsShareTheSessionAndTheOutcome) {
    auto r =
        call("Test.Outer", "Run", "reader", {Variant(true), Variant(true), str(db()), str("")});
    EXPECT_EQ(r.err(), "1;2;");  // the second writer sees the first one's row
    EXPECT_EQ(shops(), 2);
    account->exec("DELETE FROM MF_Shop");
    call("Test.Outer", "Run", "reader", {Variant(true), Variant(false), str(db()), str("")});
    EXPECT_EQ(shops(), 0);
    // an inner abort dooms the transaction even when the root votes to commit, and the call
    // says so: false, with the aborted transaction's error in vstrErr and the event log
    Environment::get().takeEventLog();
    auto doomed =
        call("Test.Outer", "Run", "reader", {Variant(false), Variant(true), str(db()), str("")});
    EXPECT_EQ(shops(), 0);
    EXPECT_FALSE(doomed.result.toBool());
    const std::string aborted =
        "-2147164158-The root transaction wanted to commit, but transaction aborted-COM+-";
    EXPECT_EQ(doomed.err().rfind(aborted, 0), 0u) << doomed.err();
    std::vector<std::string> log = Environment::get().takeEventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("transaction aborted"), std::string::npos) << log[0];
}

TEST_P(TransactionTest, CommitOfATransactionWithAFailedStatementIsNoSilentSuccess) {
    auto r = call("Test.Swallower", "Write", "reader", {str("A"), str(db()), str("")});
    EXPECT_FALSE(r.err().empty());
    // SQLite keeps the first row; PostgreSQL has aborted the transaction and must say so
    EXPECT_EQ(r.result.toBool(), shops() == 1) << r.err();
    if (GetParam() == Backend::Postgres) {
        EXPECT_NE(r.err().find("rolled back"), std::string::npos) << r.err();
    }
}

TEST_P(TransactionTest, NotSupportedRunsWithoutTransaction) {
    std::string path = Environment::get().dir() + "/catalog_tx.ini";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("[Test.Writer]\nTransaction=NotSupported\n", f);
    std::fclose(f);
    ::setenv("SF_DOCKET_CATALOG", path.c_str(), 1);
    call("Test.Writer", "Write", "reader", {str("C"), Variant(false), str(db()), str("")});
    ::unsetenv("SF_DOCKET_CATALOG");
    EXPECT_EQ(account->scalar("SELECT Name AS \"N\" FROM MF_Shop WHERE ID = 'C'").toString(),
              "none");
}

TEST_P(TransactionTest, UninstalledClassCannotBeCreated) {
    std::string path = Environment::get().dir() + "/catalog_inst.ini";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("[test.writer]\nInstalled=false\n", f);
    std::fclose(f);
    ::setenv("SF_DOCKET_CATALOG", path.c_str(), 1);
    EXPECT_THROW(com::CreateObject("Test.Writer"), com::ComError);
    ::unsetenv("SF_DOCKET_CATALOG");
}

TEST_P(TransactionTest, DetachedRecordsetOutlivesItsConnection) {
    account->exec("INSERT INTO MF_Shop (ID, Name) VALUES ('S2', 'b'), ('s1', 'a'), ('S3', 'c')");
    auto rs = account->query("SELECT ID AS \"ID\", Name AS \"Name\" FROM MF_Shop ORDER BY ID");
    ado::SessionPool::instance().clear();
    EXPECT_EQ(rowsOf(rs, {"ID"}), (std::vector<std::string>{"s1", "S2", "S3"}));
    rs->sort("Name DESC");
    EXPECT_EQ(rowsOf(rs, {"ID"}), (std::vector<std::string>{"S3", "S2", "s1"}));
    rs->setFilter("ID = 's2'");
    EXPECT_EQ(rowsOf(rs, {"Name"}), (std::vector<std::string>{"b"}));
}

// A query call's reads: every connection of the scope on one session, nothing written through
// it, and the session back in the pool afterwards with nothing held.
TEST_P(TransactionTest, SharedReadSessionsUseOneSessionAndWriteNothing) {
    const std::string cnn = frame::GetCnnString(db());
    account->exec("INSERT INTO MF_Shop (ID) VALUES ('S1')");
    const ado::Statement count("SELECT COUNT(*) AS \"N\" FROM MF_Shop");
    auto countOn = [&](ado::Connection& c) {
        ado::Recordset rs;
        rs.open(count, c);
        rs.moveFirst();
        return rs.value(size_t{0}).toInt64();
    };
    {
        ado::SharedReadSessions reads;
        ado::Connection first;
        first.open(cnn);
        EXPECT_EQ(countOn(first), 1);
        // a row written meanwhile by another thread, outside the scope
        std::thread([&] { account->exec("INSERT INTO MF_Shop (ID) VALUES ('S2')"); }).join();
        ado::Connection second;
        second.open(cnn);
        if (GetParam() == Backend::Sqlite) {
            // one session reading one snapshot: the row is not seen until the scope ends
            EXPECT_EQ(countOn(second), 1);
        } else {
            // one session (one server process), each statement with its own snapshot
            const ado::Statement pid("SELECT pg_backend_pid() AS \"P\"");
            ado::Recordset a, b;
            a.open(pid, first);
            b.open(pid, second);
            a.moveFirst();
            b.moveFirst();
            EXPECT_EQ(a.value(size_t{0}), b.value(size_t{0}));
            EXPECT_EQ(countOn(second), 2);
        }
        ado::Statement insert("INSERT INTO MF_Shop (ID) VALUES ('S3')");
        EXPECT_THROW(second.execute(insert), com::ComError);
        first.close();
        second.close();
    }
    EXPECT_EQ(shops(), 2);
    // the pooled session holds no snapshot and no lock: a writer gets through at once
    ado::Connection c;
    c.open(cnn);
    EXPECT_EQ(countOn(c), 2);
    c.execute(ado::Statement("DELETE FROM MF_Shop"));
    EXPECT_EQ(shops(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, TransactionTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
