// Workshop, work-centre and item lookups forwarded to the sibling components.

#include <cstdlib>
#include <fstream>

#include "fixture.h"

namespace sf::test {
namespace {

// Lets a test replace the component catalog for its own duration. The setting is an environment
// variable and so holds for the whole process; TearDown removes it, or later tests would still
// find the class missing.
class SiblingLookupTest : public ShopFloorTest {
  protected:
    void TearDown() override {
        ::unsetenv("SF_DOCKET_CATALOG");
        // Runs last because it takes down the account.
        ShopFloorTest::TearDown();
    }
    // Marks one class of the catalog as not installed.
    void uninstall(const std::string& progId) {
        // The same path is used every time and the file is rewritten, so a second call replaces
        // the class marked before. The temporary stream closes at the end of its statement, so the
        // text is on file before a component can look it up.
        std::string path = Environment::get().dir() + "/catalog-siblings.ini";
        std::ofstream(path) << "[" << progId << "]\nInstalled=false\n";
        ::setenv("SF_DOCKET_CATALOG", path.c_str(), 1);
    }
};

// No language or right is asked: a caller who is no user of the account gets the answers.
const char* const kCaller = "stranger";

TEST_P(SiblingLookupTest, ListsAreTheSiblingsOwn) {
    // S2 goes in before S1, and C2 before C1 below, so rows returned in order of insertion would
    // fail the comparison.
    account->exec("INSERT INTO MF_Shop (ID, Name) VALUES ('S2', 'Assembly'), ('S1', 'Press shop')");
    center("C2", "Welding", "", "", "", "S2");
    center("C1", "Cutting", "", "", "", "S1");
    struct Case {
        const char* method;
        std::vector<std::string> fields, rows;
    } cases[] = {
        {"ShopRst", {"ID", "Name"}, {"S1|Press shop", "S2|Assembly"}},
        {"CenterRst", {"ID", "Name", "ShopID"}, {"C1|Cutting|S1", "C2|Welding|S2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // The error argument goes in filled: a successful lookup must leave it as passed and not
        // clear it.
        auto r = call(kDocket, c.method, kCaller, {str(db()), str("kept")});
        ASSERT_TRUE(r.ok()) << r.err();
        EXPECT_EQ(r.err(), "kept");
        EXPECT_EQ(fieldNames(r.recordset()), c.fields);
        EXPECT_EQ(rowsOf(r.recordset(), c.fields), c.rows);
    }
}

// With no workshop or centre stored, the answer is an open recordset of zero rows, which ok()
// accepts; an empty result would count as a failure.
TEST_P(SiblingLookupTest, AnEmptyListIsAResult) {
    for (const char* method : {"ShopRst", "CenterRst"}) {
        SCOPED_TRACE(method);
        auto r = call(kDocket, method, kCaller, {str(db()), str("")});
        ASSERT_TRUE(r.ok()) << r.err();
        EXPECT_EQ(r.recordset()->recordCount(), 0);
        EXPECT_EQ(r.err(), "");
    }
}

// The item values go in as 77, old and old, so a lookup that fails can be seen to have left them
// alone, and one that succeeds to have replaced all three.
TEST_P(SiblingLookupTest, ItemByCode) {
    article(1, "A100", "Bolt", "pcs");
    article(2, "D1", "Disc", "pcs");
    // Shares the code D1 with item 2, so a lookup of D1 must refuse to choose and give its own
    // message.
    article(3, "D1", "Disc too", "kg");
    struct Case {
        std::string code;
        bool found;
        // For a failure err is just the part of the message after the account name, since that
        // name is new for every run.
        std::string id, name, meas, err;
    } cases[] = {
        {"A100", true, "1", "Bolt", "pcs", ""},
        // the stored code differs in case; the caller's code still comes back as passed
        {"a100", true, "1", "Bolt", "pcs", ""},
        // not found: false, and the item values stay as the sibling left them
        {"NOPE", false, "77", "old", "old", "”中没有编码为“NOPE”的物品！"},
        {"", false, "77", "old", "old", "”中没有编码为“”的物品！"},
        {"D1", false, "77", "old", "old", "”中有多个编码为“D1”的物品，无法确定是哪一个！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("code \"" + c.code + "\"");
        auto r =
            call(kDocket, "ArtBaseInfo", kCaller,
                 {str(c.code), Variant(int32_t{77}), str("old"), str("old"), str(db()), str("")});
        EXPECT_EQ(r.result.toBool(), c.found) << r.err();
        EXPECT_EQ(r.args[0].toString(), c.code);
        EXPECT_EQ(r.args[1].toString(), c.id);
        EXPECT_EQ(r.args[2].toString(), c.name);
        EXPECT_EQ(r.args[3].toString(), c.meas);
        if (c.found) {
            EXPECT_EQ(r.err(), "");
        } else {
            EXPECT_EQ(r.err(), "账套“" + db() + c.err);
        }
    }
    // An unknown or ambiguous code is an answer to the caller and not a run-time failure, so none
    // of the lookups may have written to the event log.
    EXPECT_TRUE(Environment::get().takeEventLog().empty());
}

TEST_P(SiblingLookupTest, ASiblingThatIsNotInstalledFailsThroughTheErrorPath) {
    struct Case {
        const char* method;
        const char* progId;
        std::vector<Variant> args;
    } cases[] = {
        {"ShopRst", "MF_Shop_Svc.MF_Shop", {str(db()), str("")}},
        {"CenterRst", "SF_Center_Svc.SF_Center", {str(db()), str("")}},
        {"ArtBaseInfo",
         "FD_Article_Svc.FD_Article",
         {str("A100"), Variant(int32_t{0}), str(""), str(""), str(db()), str("")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // Done before the call, as the component is created during it; each pass replaces the
        // class named by the pass before.
        uninstall(c.progId);
        auto r = call(kDocket, c.method, kCaller, c.args);
        EXPECT_FALSE(r.ok());
        std::string source = std::string("SF_Docket_Svc.") + c.method;
        // Keeps the subtraction below from wrapping around when the text is shorter than the
        // source.
        ASSERT_GE(r.err().size(), source.size()) << r.err();
        EXPECT_EQ(r.err().substr(r.err().size() - source.size()), source);
        // The message must name the missing class itself, not just the method that needed it.
        EXPECT_NE(r.err().find(c.progId), std::string::npos) << r.err();
        auto log = Environment::get().takeEventLog();
        // Stops here unless there is exactly one entry, as the next line reads the first.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(source), std::string::npos);
    }
}

TEST_P(SiblingLookupTest, ASiblingsRunTimeFailureIsLoggedOnce) {
    // The sibling is installed this time and fails in its own statement. The failure passes
    // through two components, yet only one entry may be logged.
    account->exec("DROP TABLE MF_Shop");
    auto r = call(kDocket, "ShopRst", kCaller, {str(db()), str("")});
    EXPECT_TRUE(r.result.isEmpty());
    EXPECT_NE(r.err().find("SF_Docket_Svc.ShopRst"), std::string::npos) << r.err();
    EXPECT_EQ(Environment::get().takeEventLog().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, SiblingLookupTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
