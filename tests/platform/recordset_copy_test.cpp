// A recordset copied before a call and put back after it: the rows that are not deleted, the
// filter and the current record come back as they were, whatever the call did to them.

#include "platform/ado/recordset_copy.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/account.h"

namespace sf::test {
namespace {

RecordsetPtr fiveRows() {
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("ID", ado::adInteger);
    rs->appendField("Price", ado::adDouble);
    rs->open();
    for (int i = 1; i <= 5; ++i) rs->addNew({0, 1}, {Variant(int32_t{i}), Variant(i * 1.5)});
    rs->moveFirst();
    return rs;
}

// What a try of a call might leave: every record changed, one deleted, one added, the filter
// gone and the cursor at the end.
void trample(ado::Recordset& rs) {
    rs.clearFilter();
    for (rs.moveFirst(); !rs.eof(); rs.moveNext()) rs.setValue("Price", Variant(0.0));
    rs.moveFirst();
    rs.deleteCurrent();
    rs.addNew({0, 1}, {Variant(int32_t{9}), Variant(9.0)});
    rs.moveLast();
    rs.moveNext();
}

TEST(RecordsetCopy, PutsBackRowsFilterAndPlace) {
    struct Case {
        const char* name;
        std::function<void(ado::Recordset&)> arrange;
        std::vector<std::string> rows;  // visible rows after the restore
        int64_t position;
        int64_t all = 5;  // rows without the filter
    } cases[] = {
        {"on its first record",
         [](ado::Recordset&) {},
         {"1|1.5", "2|3", "3|4.5", "4|6", "5|7.5"},
         1},
        {"on its third record",
         [](ado::Recordset& rs) { rs.setAbsolutePosition(3); },
         {"1|1.5", "2|3", "3|4.5", "4|6", "5|7.5"},
         3},
        {"at its end",
         [](ado::Recordset& rs) {
             rs.moveLast();
             rs.moveNext();
         },
         {"1|1.5", "2|3", "3|4.5", "4|6", "5|7.5"},
         -3},
        {"filtered, on the second visible record",
         [](ado::Recordset& rs) {
             rs.setFilter("ID > 2");
             rs.moveNext();
         },
         {"3|4.5", "4|6", "5|7.5"},
         2},
        {"with a deleted row and a lookup filter",
         [](ado::Recordset& rs) {
             rs.setAbsolutePosition(2);
             rs.deleteCurrent();
             rs.setFilter({{"Price", Variant(7.5)}});
         },
         {"5|7.5"},
         1,
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordsetPtr rs = fiveRows();
        c.arrange(*rs);
        const std::string filter = rs->filterText();
        ado::RecordsetCopy copy(*rs);
        EXPECT_EQ(rs->absolutePosition(), c.position);  // taking the copy moves nothing
        trample(*rs);
        copy.restore(*rs);
        EXPECT_EQ(rowsOf(rs, {"ID", "Price"}), c.rows);
        EXPECT_EQ(rs->filterText(), filter);
        EXPECT_EQ(rs->absolutePosition(), c.position);
        rs->clearFilter();
        EXPECT_EQ(rs->recordCount(), c.all);  // the rows the filter hid came back too
    }
}

TEST(RecordsetCopy, AClosedRecordsetStaysClosed) {
    ado::Recordset rs;
    rs.appendField("ID", ado::adInteger);
    ado::RecordsetCopy copy(rs);
    rs.open();
    rs.addNew({0}, {Variant(int32_t{1})});
    copy.restore(rs);
    EXPECT_EQ(rs.state(), ado::adStateClosed);
    EXPECT_TRUE(copy.restorable());
}

}  // namespace
}  // namespace sf::test
