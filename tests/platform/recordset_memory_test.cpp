// The in-memory recordset as reports build it: fields appended, opened with no source, rows
// added and found again by hashed equality, values kept as stored, rows deleted in place.

#include <gtest/gtest.h>

#include "platform/ado/decimal.h"
#include "platform/ado/recordset.h"
#include "platform/ado/variant.h"
#include "platform/com/error.h"

namespace sf::ado {
namespace {

using Key = std::vector<std::pair<std::string, Variant>>;

// ID (text, 10), Amt (currency), N (integer); one row per ID given, N numbering them from 1.
std::shared_ptr<Recordset> table(const std::vector<Variant>& ids) {
    auto rs = std::make_shared<Recordset>();
    rs->appendField("ID", adVarWChar, 10);
    rs->appendField("Amt", adCurrency);
    rs->appendField("N", adInteger);
    rs->open();
    int32_t n = 0;
    for (const auto& id : ids) {
        rs->addNew();
        rs->setValue("ID", id);
        rs->setValue("N", Variant(++n));
    }
    return rs;
}

// The N of the rows the recordset shows, in order.
std::vector<int32_t> shown(Recordset& rs) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < rs.visibleCount(); ++i) out.push_back(rs.visibleRow(i)[2].toInt32());
    return out;
}

TEST(MemoryRecordset, OpensWithNoSourceOnTheAppendedFields) {
    Recordset rs;
    rs.appendField("ID", adVarWChar, 10);
    rs.appendField("Amt", adCurrency);
    EXPECT_THROW(rs.appendField("id", adInteger), com::ComError);  // names ignore case
    rs.open();
    EXPECT_EQ(rs.state(), adStateOpen);
    EXPECT_EQ(rs.activeConnection(), nullptr);
    EXPECT_EQ(rs.recordCount(), 0);
    EXPECT_TRUE(rs.eof() && rs.bof());
    ASSERT_EQ(rs.fieldCount(), 2u);
    EXPECT_EQ(rs.field(0).definedSize, 10);
    EXPECT_EQ(rs.field(1).type, adCurrency);
    EXPECT_THROW(rs.appendField("More", adInteger), com::ComError);
    EXPECT_THROW(rs.open(), com::ComError);
    rs.addNew();
    EXPECT_TRUE(rs.value("ID").isEmpty());
    rs.close();
    rs.open();  // opened again: the fields stay, the rows are gone
    EXPECT_EQ(rs.recordCount(), 0);
    EXPECT_EQ(rs.fieldCount(), 2u);
}

TEST(MemoryRecordset, EqualityFindsTheRowWhateverTheTextHolds) {
    std::vector<Variant> ids = {"it's", "a%b", "*",    "[x]", "A01' OR '1'='1", "", "  ", "张三",
                                "ABC",  "É",   "A01 ", "A01", Variant::null()};
    auto rs = table(ids);
    struct Case {
        Variant key;
        std::vector<int32_t> found;
    } cases[] = {
        {"it's", {1}},
        {"a%b", {2}},
        {"a_b", {}},
        {"*", {3}},
        {"[x]", {4}},
        {"A01' OR '1'='1", {5}},
        {"", {6}},
        {"  ", {7}},
        {" ", {}},
        {"张三", {8}},
        // ASCII letters ignore case, as the database compares; other letters do not, and
        // trailing blanks count
        {"abc", {9}},
        {"é", {}},
        {"É", {10}},
        {"a01 ", {11}},
        {"a01", {12}},
        {Variant::null(), {13}},
    };
    for (const auto& c : cases) {
        rs->setFilter(Key{{"ID", c.key}});
        EXPECT_EQ(rs->recordCount(), static_cast<int64_t>(c.found.size())) << c.key.toString();
        EXPECT_EQ(shown(*rs), c.found) << c.key.toString();
        // the text form of the filter selects the same rows
        Key again{{"ID", c.key}};
        rs->setFilter(again);
        std::string text = rs->filterText();
        rs->setFilter(text);
        EXPECT_EQ(shown(*rs), c.found) << text;
    }
    rs->clearFilter();
    EXPECT_EQ(rs->recordCount(), static_cast<int64_t>(ids.size()));
    EXPECT_EQ(rs->filterText(), "");
}

TEST(MemoryRecordset, KeysOfSeveralFieldsDoNotRunTogether) {
    Recordset rs;
    rs.appendField("A", adVarWChar, 4);
    rs.appendField("B", adVarWChar, 4);
    rs.appendField("N", adInteger);
    rs.open();
    const char* rows[][2] = {{"a", "bc"}, {"ab", "c"}, {"a:", "1"}, {"1", ":a"}};
    int32_t n = 0;
    for (auto& r : rows) {
        rs.addNew();
        rs.setValue("A", r[0]);
        rs.setValue("B", r[1]);
        rs.setValue("N", Variant(++n));
    }
    for (int32_t i = 0; i < n; ++i) {
        rs.setFilter(Key{{"A", rows[i][0]}, {"B", rows[i][1]}});
        EXPECT_EQ(shown(rs), std::vector<int32_t>{i + 1}) << rows[i][0] << rows[i][1];
    }
    rs.setFilter(Key{{"A", "a"}, {"B", "c"}});
    EXPECT_EQ(rs.recordCount(), 0);
    EXPECT_THROW(rs.setFilter(Key{{"A", "a"}, {"Nope", "c"}}), com::ComError);
    EXPECT_EQ(rs.recordCount(), 0);  // the filter in force is kept
}

TEST(MemoryRecordset, NewRowsAndChangedKeysAreFoundAtOnce) {
    auto rs = table({"A01", "A02"});
    rs->setFilter(Key{{"ID", "B01"}});
    ASSERT_EQ(rs->recordCount(), 0);
    rs->addNew();  // visible under the filter until it changes
    EXPECT_EQ(rs->recordCount(), 1);
    rs->setValue("ID", "B01");
    rs->setValue("N", Variant(int32_t{3}));
    rs->setFilter(Key{{"ID", "A02"}});
    rs->setValue("ID", "C02");
    rs->setFilter(Key{{"ID", "b01"}});
    EXPECT_EQ(shown(*rs), std::vector<int32_t>{3});
    rs->setFilter(Key{{"ID", "A02"}});
    EXPECT_EQ(rs->recordCount(), 0);
    rs->setFilter(Key{{"ID", "C02"}});
    EXPECT_EQ(shown(*rs), std::vector<int32_t>{2});
    rs->clearFilter();
    EXPECT_EQ(shown(*rs), (std::vector<int32_t>{1, 2, 3}));  // the order rows were added
}

TEST(MemoryRecordset, AddNewWithValuesIsFoundUnderItsKey) {
    auto rs = table({"A01"});
    rs->setFilter(Key{{"ID", "A02"}});
    rs->addNew({2, 0}, {Variant(int32_t{2}), "A02"});
    EXPECT_EQ(rs->value("ID").toString(), "A02");
    EXPECT_TRUE(rs->value("Amt").isEmpty());
    rs->addNew({0, 2}, {"A01", Variant(int32_t{3})});  // a second row of one key
    rs->setFilter(Key{{"ID", "a01"}});
    EXPECT_EQ(shown(*rs), (std::vector<int32_t>{1, 3}));
    rs->moveFirst();
    rs->deleteCurrent();  // the first of the two
    rs->setFilter(Key{{"ID", "A01"}});
    EXPECT_EQ(shown(*rs), std::vector<int32_t>{3});
    rs->setFilter(Key{{"ID", "A02"}});
    EXPECT_EQ(shown(*rs), std::vector<int32_t>{2});
    EXPECT_THROW(rs->addNew({0}, {}), com::ComError);
    EXPECT_THROW(rs->addNew({9}, {"x"}), com::ComError);
    rs->clearFilter();
    EXPECT_EQ(shown(*rs), (std::vector<int32_t>{2, 3}));  // a refused AddNew adds nothing
}

TEST(MemoryRecordset, DeleteLeavesTheRestInOrder) {
    auto rs = table({"A", "B", "C", "D", "E"});
    rs->moveFirst();
    const int64_t n = rs->recordCount();
    for (int64_t i = 0; i < n; ++i) {
        int32_t v = rs->value("N").toInt32();
        if (v % 2 == 1) {
            rs->deleteCurrent();
            EXPECT_THROW(rs->value("N"), com::ComError);  // the deleted row has no values
            EXPECT_EQ(rs->recordCount(), n - (v + 1) / 2);
        }
        rs->moveNext();
    }
    EXPECT_TRUE(rs->eof());
    EXPECT_EQ(shown(*rs), (std::vector<int32_t>{2, 4}));
    rs->moveFirst();
    EXPECT_EQ(rs->absolutePosition(), 1);
    EXPECT_EQ(rs->value("ID").toString(), "B");
    rs->moveLast();
    EXPECT_EQ(rs->value("ID").toString(), "D");
    EXPECT_EQ(rs->absolutePosition(), 2);
    rs->movePrevious();
    EXPECT_EQ(rs->value("ID").toString(), "B");
    rs->setAbsolutePosition(2);
    EXPECT_EQ(rs->value("ID").toString(), "D");
    // a deleted row is found by no filter, and comes back with none
    rs->setFilter(Key{{"ID", "C"}});
    EXPECT_EQ(rs->recordCount(), 0);
    rs->setFilter("N > 0");
    EXPECT_EQ(shown(*rs), (std::vector<int32_t>{2, 4}));
    rs->clearFilter();
    rs->moveFirst();
    rs->deleteCurrent();
    rs->moveNext();
    rs->deleteCurrent();
    EXPECT_EQ(rs->recordCount(), 0);
    rs->moveFirst();
    EXPECT_TRUE(rs->eof());
}

TEST(MemoryRecordset, KeepsWhatIsStoredWhole) {
    auto rs = table({"A"});
    rs->moveFirst();
    rs->setValue("ID", "longer than its ten characters");  // nothing is cut or lost
    EXPECT_EQ(rs->value("ID").toString(), "longer than its ten characters");
    rs->setFilter(Key{{"ID", "LONGER than its ten characters"}});
    EXPECT_EQ(rs->recordCount(), 1);
    rs->setValue("Amt", Variant(Currency::fromDecimal(*Decimal::parse("3.33335"))));
    EXPECT_EQ(rs->value("Amt").toString(), "3.3334");
    rs->setValue("Amt", Variant::null());
    EXPECT_TRUE(rs->value("Amt").isNull());
    rs->setValue("ID", Variant::null());  // Null is no text: not found by ""
    rs->setFilter(Key{{"ID", ""}});
    EXPECT_EQ(rs->recordCount(), 0);
    rs->setFilter(Key{{"ID", Variant::null()}});
    ASSERT_EQ(rs->recordCount(), 1);
    EXPECT_TRUE(rs->value("ID").isNull());
    EXPECT_THROW(rs->setValue("Nope", Variant(int32_t{1})), com::ComError);
}

TEST(MemoryRecordset, ARefusedSortLeavesTheRecordsetAsItWas) {
    auto rs = table({"A", "b", "C", "d", "E"});
    rs->sort("ID DESC");
    rs->setFilter("N <> 3");
    rs->setAbsolutePosition(2);
    const std::vector<int32_t> order = shown(*rs);
    ASSERT_EQ(order, (std::vector<int32_t>{5, 4, 2, 1}));
    for (const char* bad : {"Nope", "ID DESC, Nope", "Nope ASC, ID", "ID,", ",ID", "ID DESC ASC"}) {
        try {
            rs->sort(bad);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const com::ComError& e) {
            EXPECT_EQ(e.number(), com::err::kItemNotFound) << bad;
        }
        EXPECT_EQ(shown(*rs), order) << bad;
        EXPECT_EQ(rs->filterText(), "N <> 3") << bad;
        EXPECT_EQ(rs->absolutePosition(), 2) << bad;
        EXPECT_EQ(rs->value("ID").toString(), "d") << bad;
    }
    // the order in force still applies to whatever is filtered next
    rs->setFilter(Key{{"ID", "c"}});
    EXPECT_EQ(shown(*rs), std::vector<int32_t>{3});
    rs->clearFilter();
    EXPECT_EQ(shown(*rs), (std::vector<int32_t>{5, 4, 3, 2, 1}));
    rs->sort("");
    EXPECT_EQ(shown(*rs), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST(MemoryRecordset, AFoldOverManyRowsFindsEachKey) {
    // every key is looked up once per visit; repeated keys add into the row of their first
    // visit, so the result holds one row per distinct key, in the order of first appearance
    auto rs = table({});
    Key key{{"ID", Variant()}};
    const int kVisits = 30000, kKeys = 7001;
    for (int i = 0; i < kVisits; ++i) {
        key[0].second = Variant("K" + std::to_string((i * 7919) % kKeys));
        rs->setFilter(key);
        if (rs->recordCount() > 0) {
            rs->setValue("Amt", Variant(rs->value("Amt").toDecimal() + Decimal::fromInt(1)));
        } else {
            rs->addNew();
            rs->setValue("ID", key[0].second);
            rs->setValue("Amt", Variant(Decimal::fromInt(1)));
            rs->setValue("N", Variant(int32_t{i}));
        }
    }
    rs->clearFilter();
    ASSERT_EQ(rs->recordCount(), kKeys);
    Decimal total;
    for (rs->moveFirst(); !rs->eof(); rs->moveNext()) total = total + rs->value("Amt").toDecimal();
    EXPECT_EQ(total, Decimal::fromInt(kVisits));
    EXPECT_EQ(shown(*rs).front(), 0);
    EXPECT_EQ(shown(*rs).back(), kKeys - 1);
}

}  // namespace
}  // namespace sf::ado
