// The forward-only, read-only cursor on both backends: every row once, in order, across many
// batches, the same values as a client-side recordset of the same statement, and the connection
// usable in the middle of a walk, after an early close and after the last row.

#include <gtest/gtest.h>

#include "frame/share_svc.h"
#include "platform/ado/connection.h"
#include "platform/com/error.h"
#include "support/account.h"

namespace sf::test {
namespace {

using ado::Connection;
using ado::Recordset;
using ado::Statement;

// The numbers 1..N with a text beside each, in order.
Statement numbers(int32_t n) {
    Statement st(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "SELECT i AS \"I\", 'r' || i AS \"T\" FROM n ORDER BY i");
    st.params = {Variant(n)};
    st.columnTypes = {ado::adInteger, ado::adVarWChar};
    return st;
}

class ForwardCursorTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        c.open(frame::GetCnnString(db()));
    }
    std::shared_ptr<Recordset> forward(const Statement& st) {
        auto rs = std::make_shared<Recordset>();
        rs->cursorLocation = ado::adUseServer;
        rs->open(st, c);
        return rs;
    }
    std::shared_ptr<Recordset> client(const Statement& st) {
        auto rs = std::make_shared<Recordset>();
        rs->open(st, c);
        return rs;
    }
    // Walks a cursor to its end: the I of each row, checking its T.
    static std::vector<int32_t> walk(Recordset& rs) {
        std::vector<int32_t> seen;
        for (; !rs.eof(); rs.moveNext()) {
            seen.push_back(rs.value("I").toInt32());
            EXPECT_EQ(rs.value(size_t{1}).toString(), "r" + std::to_string(seen.back()));
        }
        return seen;
    }
    Connection c;
};

TEST_P(ForwardCursorTest, HandsOverEveryRowOnceInOrderAsTheClientCursorHasThem) {
    for (int32_t n : {1, 511, 512, 513, 2500}) {
        SCOPED_TRACE(n);
        auto rs = forward(numbers(n));
        ASSERT_EQ(rs->fieldCount(), 2u);
        EXPECT_EQ(rs->field(0).name, "I");
        EXPECT_EQ(rs->recordCount(), -1);  // unknown, as for any forward-only cursor
        EXPECT_FALSE(rs->bof());
        rs->moveFirst();  // allowed before the first move
        std::vector<int32_t> seen = walk(*rs);
        std::vector<int32_t> expected;
        auto all = client(numbers(n));
        for (all->moveFirst(); !all->eof(); all->moveNext())
            expected.push_back(all->value("I").toInt32());
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(static_cast<int32_t>(seen.size()), n);
        EXPECT_THROW(rs->moveNext(), com::ComError);  // past the end
        EXPECT_THROW(rs->value("I"), com::ComError);
        rs->close();
    }
}

TEST_P(ForwardCursorTest, AnEmptyResultIsAtBothEndsAndKeepsItsFields) {
    Statement st("SELECT ID AS \"ID\", Name AS \"Name\" FROM HR_EmpBase WHERE ID = ?");
    st.params = {Variant("nobody at all")};
    auto rs = forward(st);
    EXPECT_TRUE(rs->eof());
    EXPECT_TRUE(rs->bof());
    ASSERT_EQ(rs->fieldCount(), 2u);
    EXPECT_EQ(rs->field(1).name, "Name");
}

TEST_P(ForwardCursorTest, RefusesWhatNeedsTheRowsInMemory) {
    auto rs = forward(numbers(3));
    rs->moveNext();
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Case> refused{
        {"MoveFirst after a move", [&] { rs->moveFirst(); }},
        {"MovePrevious", [&] { rs->movePrevious(); }},
        {"MoveLast", [&] { rs->moveLast(); }},
        {"Filter", [&] { rs->setFilter("I = 1"); }},
        {"Sort", [&] { rs->sort("I DESC"); }},
        {"AddNew", [&] { rs->addNew(); }},
        {"a change", [&] { rs->setValue("I", Variant(int32_t{9})); }},
        {"Delete", [&] { rs->deleteCurrent(); }},
    };
    for (const Case& k : refused) {
        SCOPED_TRACE(k.what);
        try {
            k.run();
            ADD_FAILURE() << "not refused";
        } catch (const com::ComError& e) {
            EXPECT_EQ(e.number(), 3219);
        }
    }
    EXPECT_EQ(rs->value("I").toInt32(), 2);  // the cursor stays where it was
}

TEST_P(ForwardCursorTest, OtherStatementsRunInTheMiddleOfAWalk) {
    auto rs = forward(numbers(1500));
    std::vector<int32_t> seen;
    for (; !rs->eof(); rs->moveNext()) {
        seen.push_back(rs->value("I").toInt32());
        if (seen.size() == 10) {
            // the same statement and another one, on the same connection, read whole
            auto again = client(numbers(700));
            EXPECT_EQ(again->recordCount(), 700);
            auto other = client(numbers(5));
            EXPECT_EQ(other->recordCount(), 5);
        }
    }
    ASSERT_EQ(seen.size(), 1500u);
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<int32_t>(i + 1));
}

TEST_P(ForwardCursorTest, ClosedEarlyTheConnectionServesTheNextStatement) {
    auto rs = forward(numbers(5000));
    for (int i = 0; i < 600; ++i) rs->moveNext();
    EXPECT_EQ(rs->value("I").toInt32(), 601);
    rs->close();
    auto next = forward(numbers(4));
    EXPECT_EQ(walk(*next), (std::vector<int32_t>{1, 2, 3, 4}));
    // a cursor left open ends with its connection
    auto open = forward(numbers(5000));
    c.close();
    EXPECT_EQ(open->state(), ado::adStateClosed);
}

TEST_P(ForwardCursorTest, AFailingStatementFailsAtOpen) {
    Statement st("SELECT NoSuchColumn FROM HR_EmpBase");
    auto rs = std::make_shared<Recordset>();
    rs->cursorLocation = ado::adUseServer;
    EXPECT_THROW(rs->open(st, c), com::ComError);
    EXPECT_EQ(rs->state(), ado::adStateClosed);
    auto after = forward(numbers(2));
    EXPECT_EQ(walk(*after).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Backends, ForwardCursorTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
