// The method frame: error texts, messages, connection strings from the registry, the query and
// update skeletons, rights flags, transactions and votes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "frame/bas.h"
#include "frame/sf_docket.h"
#include "frame/share_svc.h"
#include "platform/ado/connection.h"
#include "platform/com/object.h"
#include "support/account.h"

namespace sf::test {
namespace {

using com::ComError;
using com::ErrorInfo;
// The queries, right checks and placeholders below are called on the first name. The second is
// used for the update that has to run in a transaction, and the catalog file written further down
// names it as its section.
constexpr const char* kDocket = "SF_Docket_Svc.SF_Docket";
constexpr const char* kDocketE = "SF_Docket_Svc.SF_DocketE";

// The returned text is number, description, source and method joined by dashes, and each call also
// adds one log entry. Emptying the log first drops entries left by earlier tests, so that log[0]
// to log[2] match the three calls in order.
TEST(LogErrInfo, BuildsTextAndEntry) {
    Environment::get().takeEventLog();
    EXPECT_EQ(frame::LogErrInfo("SF_Docket_Svc.WorkCardRst", ErrorInfo{13, "D", "S"}),
              "13-D-S-SF_Docket_Svc.WorkCardRst");
    std::string name = "GetCnnString.RegOpenKeyEx.SoftWare\\Hollowmere\\Crestline\\ERP01:<ERP01>2";
    // An empty ErrorInfo has number 0 and two empty texts. The separators stay, so the result is
    // 0, three dashes and then the name.
    EXPECT_EQ(frame::LogErrInfo(name, ErrorInfo{}), "0---" + name);
    EXPECT_EQ(frame::LogErrInfo("M", ErrorInfo{-5, "line1\r\nline2", "S"}),
              "-5-line1\r\nline2-S-M");
    auto log = Environment::get().takeEventLog();
    ASSERT_EQ(log.size(), 3u);
    // rfind with position 0 tests for a prefix. The comparison stops at 0x because the thread ID
    // differs from run to run.
    EXPECT_EQ(log[0].rfind("Method: SF_Docket_Svc.WorkCardRst\r\n Thread ID: 0x", 0), 0u);
    EXPECT_NE(log[0].find("\r\n Err.Number: 13\r\n Err.Description: D\r\n Err.Source: S"),
              std::string::npos);
    // The last 16 characters are the line break (2), the space, "Err.Source:" (11), another space
    // and the S. The entry therefore ends with the source, with no line break after it.
    EXPECT_EQ(log[0].substr(log[0].size() - 16), "\r\n Err.Source: S");
    EXPECT_NE(log[1].find("\r\n Err.Number: 0\r\n Err.Description: \r\n Err.Source: "),
              std::string::npos);
    EXPECT_NE(log[2].find("Err.Description: line1\r\nline2\r\n"), std::string::npos);
}

// Every write to /dev/full fails for lack of space, and the text must come back all the same. The
// variable is then set back to the usual log, because later tests read their entries from there.
TEST(LogErrInfo, KeepsTheTextWhenTheLogCannotBeWritten) {
    ::setenv("SF_DOCKET_EVENTLOG", "/dev/full", 1);
    EXPECT_EQ(frame::LogErrInfo("M", ErrorInfo{1, "d", "s"}), "1-d-s-M");
    ::setenv("SF_DOCKET_EVENTLOG", Environment::get().eventLogPath().c_str(), 1);
}

// Only an upper-case T selects the traditional text. A lower-case t, S and an empty code all give
// the simplified one, so a user with no language set still gets a message.
TEST(Showmsg, PicksTheLanguageByExactCode) {
    struct Case {
        int id;
        const char* lang;
        const char* text;
    } cases[] = {
        {10030, "T", "沒有生產報表的讀權限！"},
        {10030, "t", "没有生产报表的读权限！"},
        {10030, "S", "没有生产报表的读权限！"},
        {10030, "", "没有生产报表的读权限！"},
        {10020, "", "对象没有运行在事务中，请与管理员联系！"},
        {10140, "T", "沒有需要更新的記錄!"},
        {10130, "T", "沒有工藝路綫的維護權限！"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame::Showmsg(c.id, c.lang, ""), c.text) << c.id << c.lang;
    Environment::get().takeEventLog();
    // A number without a text gives an empty string, not an exception. The log entry is the only
    // sign of it.
    EXPECT_EQ(frame::Showmsg(10015, "", ""), "");
    auto log = Environment::get().takeEventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Method: SF_Docket_Svc_Bas.Showmsg", 0), 0u);
}

// ---- connection strings from the registry -----------------------------------------------------

class CnnStringTest : public testing::Test {
  protected:
    // Replaces the whole registry file with the body under the usual header. The temporary stream
    // closes at the end of its statement, so the file is complete before its mode and the variable
    // are set. Mode 0600 is needed because a file that others can read is refused. The log is
    // emptied last, so a test counts only the failures that follow this call.
    void writeRegistry(const std::string& body) {
        std::string path = Environment::get().dir() + "/cnn.reg";
        std::ofstream(path) << "Windows Registry Editor Version 5.00\r\n\r\n" << body;
        ::chmod(path.c_str(), 0600);
        ::setenv("SF_DOCKET_REGISTRY", path.c_str(), 1);
        Environment::get().takeEventLog();
    }
    // Points the variable back at the shared registry file, because the tests after this one find
    // their accounts through it.
    void TearDown() override {
        ::setenv("SF_DOCKET_REGISTRY", Environment::get().registryPath().c_str(), 1);
    }
    // The bracket is left open on purpose: each test appends the account name and the closing
    // bracket.
    const std::string key = "[HKEY_LOCAL_MACHINE\\SoftWare\\Hollowmere\\Crestline\\";
};

// The string is compared whole, so its odd spacing counts too: two spaces before User ID and one
// between the catalog name and the semicolon.
TEST_F(CnnStringTest, BuildsTheNinePieces) {
    writeRegistry(key + "ERP01]\r\n\"Server\"=\"db1\"\r\n\"UserID\"=\"sa\"\r\n\"PWD\"=\"pw\"\r\n");
    EXPECT_EQ(frame::GetCnnString("ERP01"),
              "Provider=SQLOLEDB.1;Password=pw;Persist Security Info=False;  User "
              "ID=sa;Initial Catalog=ERP01 ;Data Source=db1");
    EXPECT_TRUE(Environment::get().takeEventLog().empty());
}

// The key is found without regard to letter case, but the catalog takes the key's own spelling:
// ERP01, erp01 and Erp01 all give Erp01.
TEST_F(CnnStringTest, TheCatalogIsSpelledAsTheKey) {
    writeRegistry(key + "Erp01]\r\n\"Server\"=\"db1\"\r\n\"UserID\"=\"sa\"\r\n\"PWD\"=\"pw\"\r\n");
    for (const char* given : {"ERP01", "erp01", "Erp01"})
        EXPECT_NE(frame::GetCnnString(given).find(";Initial Catalog=Erp01 ;"), std::string::npos)
            << given;
    EXPECT_TRUE(Environment::get().takeEventLog().empty());
}

// A missing key costs one log entry, not one for each value. The string is still built, with the
// account name as given for the catalog and nothing for server, user and password.
TEST_F(CnnStringTest, MissingKeyIsLoggedAndLeavesValuesEmpty) {
    writeRegistry("");
    EXPECT_EQ(frame::GetCnnString("ERP01"),
              "Provider=SQLOLEDB.1;Password=;Persist Security Info=False;  User ID=;Initial "
              "Catalog=ERP01 ;Data Source=");
    auto log = Environment::get().takeEventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].substr(0, log[0].find("\r\n")),
              "Method: GetCnnString.RegOpenKeyEx.SoftWare\\Hollowmere\\Crestline\\ERP01:<ERP01>2");
}

// A server name of 300 characters is too long for the read: its value stays empty and the entry
// ends with code 234. Reading goes on after that failure, as the user ID sa in the result shows.
TEST_F(CnnStringTest, LongServerIsLoggedWithMoreData) {
    writeRegistry(key + "ERP01]\r\n\"Server\"=\"" + std::string(300, 's') +
                  "\"\r\n\"UserID\"=\"sa\"\r\n\"PWD\"=hex(1):\r\n");
    EXPECT_EQ(frame::GetCnnString("ERP01"),
              "Provider=SQLOLEDB.1;Password=;Persist Security Info=False;  User ID=sa;Initial "
              "Catalog=ERP01 ;Data Source=");
    auto log = Environment::get().takeEventLog();
    ASSERT_EQ(log.size(), 1u);  // the empty PWD of size 0 is no failure
    EXPECT_NE(log[0].find("GetCnnString.RegQueryValueEx.Server:<ERP01>234"), std::string::npos);
}

// Unlike the zero-length PWD in the test above, a zero-length Server raises an error. FAIL returns
// from the test and throws nothing, so the handler sees only what GetCnnString raised.
TEST_F(CnnStringTest, ZeroLengthServerRaisesRenumbered) {
    writeRegistry(key + "ERP01]\r\n\"Server\"=hex(1):\r\n\"UserID\"=\"sa\"\r\n");
    try {
        frame::GetCnnString("ERP01");
        FAIL() << "no failure raised";
    } catch (const ComError& e) {
        EXPECT_EQ(e.number(), -2147221499);
        EXPECT_EQ(e.source().rfind("GetCnnString: ", 0), 0u);
    }
}

TEST_F(CnnStringTest, AccountNamesStayInTheirPlace) {
    // The nested key a\b really is in the file. Its server would turn up in the string if the
    // backslash were followed as a path, so the check below proves more than a missing key would.
    writeRegistry(key + "a;b]\r\n\"Server\"=\"s\"\r\n\"UserID\"=\"u\"\r\n\"PWD\"=\"\"\r\n" +
                  "[HKEY_LOCAL_MACHINE\\SoftWare\\Hollowmere\\Crestline]\r\n\"Server\"=\"prod\"\r\n"
                  "\"UserID\"=\"x\"\r\n\"PWD\"=\"\"\r\n" +
                  key + "a\\b]\r\n\"Server\"=\"nested\"\r\n\"UserID\"=\"x\"\r\n");
    // A name with a semicolon is put in quotes in the catalog. Without them its second half would
    // read as a new piece of the connection string.
    EXPECT_NE(frame::GetCnnString("a;b").find(";Initial Catalog=\"a;b\" ;Data Source=s"),
              std::string::npos);
    // a backslash names no key: no registry access, one open failure with code 2
    EXPECT_EQ(frame::GetCnnString("a\\b").find("nested"), std::string::npos);
    auto log = Environment::get().takeEventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(":<a\\b>2"), std::string::npos);
    // the empty name opens the product key itself
    EXPECT_NE(frame::GetCnnString("").find("Initial Catalog= ;Data Source=prod"),
              std::string::npos);
}

// The content is valid and only the mode differs, so the missing db1 comes from the refusal. The
// password must not show up in any log entry either.
TEST_F(CnnStringTest, ReadableRegistryFileIsRefused) {
    writeRegistry(key +
                  "ERP01]\r\n\"Server\"=\"db1\"\r\n\"UserID\"=\"sa\"\r\n\"PWD\"=\"secret\"\r\n");
    ::chmod((Environment::get().dir() + "/cnn.reg").c_str(), 0644);
    EXPECT_EQ(frame::GetCnnString("ERP01").find("db1"), std::string::npos);
    for (const auto& e : Environment::get().takeEventLog())
        EXPECT_EQ(e.find("secret"), std::string::npos);
}

TEST_F(CnnStringTest, OneCallReadsEachAccountOnceAndLogsEveryFailure) {
    const std::string erp01 =
        key + "ERP01]\r\n\"Server\"=\"db1\"\r\n\"UserID\"=\"sa\"\r\n\"PWD\"=\"pw\"\r\n";
    writeRegistry(erp01);
    {
        // The memo stands for one running call. While it lives, an account that was read once
        // keeps its string, and the closing brace ends that, so the read after the block finds
        // db2.
        frame::CnnStringMemo read;
        const std::string first = frame::GetCnnString("ERP01");
        EXPECT_NE(first.find("Data Source=db1"), std::string::npos);
        // a change while the call runs is not seen by it: all its statements go to one server
        writeRegistry(key + "ERP01]\r\n\"Server\"=\"db2\"\r\n\"UserID\"=\"sa\"\r\n");
        EXPECT_EQ(frame::GetCnnString("ERP01"), first);
        // an account without a key is looked up, and its failure logged, every time
        EXPECT_EQ(frame::GetCnnString("ERP02").find("db"), std::string::npos);
        EXPECT_EQ(frame::GetCnnString("ERP02").find("db"), std::string::npos);
        // writeRegistry emptied the log after the first read, so the two entries belong to the two
        // ERP02 lookups. A failure is not remembered.
        EXPECT_EQ(Environment::get().takeEventLog().size(), 2u);
    }
    // the next call reads the key again
    EXPECT_NE(frame::GetCnnString("ERP01").find("Data Source=db2"), std::string::npos);
}

TEST_F(CnnStringTest, CallsAfterOneAnotherSeeEachChangeOfTheFileAtOnce) {
    // With pwd false the PWD line is left out altogether. That is a missing value, which is
    // logged, whereas a PWD that is present but empty is not.
    const auto erp01 = [&](const std::string& server, bool pwd = true) {
        return key + "ERP01]\r\n\"Server\"=\"" + server + "\"\r\n\"UserID\"=\"sa\"\r\n" +
               (pwd ? "\"PWD\"=\"pw\"\r\n" : "");
    };
    const std::string path = Environment::get().dir() + "/cnn.reg";
    // each step rewrites the file at once, within the same second as the one before
    struct Step {
        std::string body;
        const char* server;  // in the string; null: none
        size_t logged;       // event-log entries of the two calls
    } steps[] = {
        {erp01("db1"), "db1", 0},
        {erp01("db2"), "db2", 0},
        {"", nullptr, 2},                 // the key is gone: each call logs its failure
        {erp01("db3", false), "db3", 2},  // so does a value that is missing
        {erp01("db3"), "db3", 0},
    };
    // No memo is alive here, so each GetCnnString is a call of its own. The second call on an
    // unchanged file must give the same result and log as much as the first: with the key gone,
    // two calls with one failure each make 2 entries.
    for (const Step& step : steps) {
        writeRegistry(step.body);
        for (int call = 0; call < 2; ++call) {
            const std::string text = frame::GetCnnString("ERP01");
            if (step.server)
                EXPECT_NE(text.find(std::string("Data Source=") + step.server), std::string::npos)
                    << text;
            else
                EXPECT_EQ(text.find("Data Source=db"), std::string::npos) << text;
        }
        EXPECT_EQ(Environment::get().takeEventLog().size(), step.logged) << step.body;
    }
    // The fourth step had no password and the fifth has one again, so the gap must not have been
    // kept from the earlier read.
    EXPECT_NE(frame::GetCnnString("ERP01").find("Password=pw;"), std::string::npos);
    // a file that others may read is refused on each call, whatever was read from it before
    ::chmod(path.c_str(), 0644);
    // chmod leaves the content as it was, so this holds only if the mode is checked on each call
    // and not just when the content changes.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(frame::GetCnnString("ERP01").find("db3"), std::string::npos);
        const auto log = Environment::get().takeEventLog();
        ASSERT_FALSE(log.empty());
        EXPECT_NE(log.back().find("GetCnnString.RegOpenKeyEx."), std::string::npos) << log.back();
    }
}

// ---- the skeletons ------------------------------------------------------------------------------

class SkeletonTest : public DbTest {};

// The account name goes second to last and the error text last. The error text is passed in and
// out, so a test can give it a value and see whether the call changed it.
std::vector<Variant> dailyArgs(const std::string& db, const std::string& err = "") {
    return {Variant(day(2003, 5, 1)),
            Variant(day(2003, 5, 31)),
            str(""),
            str(""),
            str(""),
            str(""),
            str(""),
            str(""),
            str(db),
            str(err)};
}

// The cast to unsigned char is needed because toupper is undefined for negative values. The
// assertion makes sure that the name had a lower-case letter to change, as otherwise the test
// would prove nothing.
TEST_P(SkeletonTest, AnAccountNamedInAnotherLetterCaseOpensItsDatabase) {
    std::string upper = db();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, db());
    auto r = call(kDocket, "WkDailyQueryRst", "reader", dailyArgs(upper, ""));
    EXPECT_TRUE(r.recordset()) << r.err();
    EXPECT_EQ(r.err(), "");
}

// A successful query leaves the caller's error text alone, so a text in it is no sign of failure;
// the recordset is. The recordset has no active connection and can be read without one.
TEST_P(SkeletonTest, QueryWithTheRightReturnsADetachedRecordsetAndKeepsErr) {
    auto r = call(kDocket, "WkDailyQueryRst", "reader", dailyArgs(db(), "left as passed"));
    ASSERT_TRUE(r.recordset()) << r.err();
    EXPECT_EQ(r.err(), "left as passed");
    EXPECT_EQ(r.recordset()->activeConnection(), nullptr);
    EXPECT_EQ(r.recordset()->fieldCount(), 22u);
    EXPECT_EQ(r.recordset()->field(15).name, "PlanTime");
}

// A refusal is no exception: the result is empty and the message stands in the error text. The
// user added with T gets the traditional wording.
TEST_P(SkeletonTest, MissingReadRightGivesMessageInTheUsersLanguage) {
    account->addUser("twnone", "T", {});
    struct Case {
        const char* user;
        const char* text;
    } cases[] = {{"nobody", "没有生产报表的读权限！"}, {"twnone", "沒有生產報表的讀權限！"}};
    for (const auto& c : cases) {
        auto r = call(kDocket, "WkDailyQueryRst", c.user, dailyArgs(db()));
        EXPECT_TRUE(r.result.isEmpty());
        EXPECT_EQ(r.err(), c.text);
    }
}

// The user's language is asked for before the right. When that fails, the error text is the user
// component's and not the message about a missing right, and nothing is logged.
TEST_P(SkeletonTest, FailedLanguageLookupAsksNoRight) {
    auto r = call(kDocket, "WkDailyQueryRst", "stranger", dailyArgs(db()));
    EXPECT_TRUE(r.result.isEmpty());
    EXPECT_NE(r.err().find("stranger"), std::string::npos);  // the user component's own text
    EXPECT_TRUE(Environment::get().takeEventLog().empty());
}

// The lookup of the key fails first and logs its own entry, then opening the connection fails on
// the string without a server. Hence at least two entries, with the registry one in front.
TEST_P(SkeletonTest, AccountWithoutKeyFailsWithTheOpenError) {
    auto r = call(kDocket, "WkDailyQueryRst", "reader", dailyArgs("NoSuchAccount"));
    EXPECT_TRUE(r.result.isEmpty());
    EXPECT_NE(r.err().find("SF_Docket.GetUserLang"), std::string::npos) << r.err();
    auto log = Environment::get().takeEventLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_NE(log[0].find("GetCnnString.RegOpenKeyEx."), std::string::npos);
}

// These methods return False without touching the error text or the log, so False here comes with
// no message of its own.
TEST_P(SkeletonTest, PlaceholdersDoNothing) {
    for (const char* m : {"SetPriority", "UpdateBomCost"}) {
        auto r = call(kDocket, m, "clerk", {str("X"), str(db()), str("kept")});
        EXPECT_EQ(r.result.toBool(), false);
        EXPECT_EQ(r.err(), "kept");
    }
    auto r = call(kDocket, "SetWkPrice", "clerk",
                  {Variant(day(2003, 5, 1)), Variant(day(2003, 5, 1)), str(""), str(""), str(db()),
                   str("kept")});
    EXPECT_EQ(r.result.toBool(), false);
    EXPECT_EQ(r.err(), "kept");
    EXPECT_TRUE(Environment::get().takeEventLog().empty());
}

// The catalog file written here takes the transaction away from the class, and the update then
// refuses to run. The variable is removed right after the two calls, before the checks, so that
// later tests get the usual setting.
TEST_P(SkeletonTest, UpdateOutsideATransactionIsRefused) {
    std::string path = Environment::get().dir() + "/catalog.ini";
    std::ofstream(path) << "[SF_Docket_Svc.SF_DocketE]\nTransaction=NotSupported\n";
    ::setenv("SF_DOCKET_CATALOG", path.c_str(), 1);
    auto r = call(kDocketE, "UpdateProcWkTime", "router", {str(db()), str("")});
    auto rt = call(kDocketE, "UpdateProcWkTime", "tw", {str(db()), str("")});
    ::unsetenv("SF_DOCKET_CATALOG");
    EXPECT_EQ(r.result.toBool(), false);
    EXPECT_EQ(r.err(), "对象没有运行在事务中，请与管理员联系！");
    EXPECT_EQ(rt.err(), "對象沒有運行在事務中，請與管理員聯繫！");
}

// SF0201 alone gives reading. SF0202 gives editing only together with SF0201: r01 holds just
// SF0202 and gets neither.
TEST_P(SkeletonTest, RightsFlags) {
    account->addUser("r10", "", {"SF0201"});
    account->addUser("r01", "", {"SF0202"});
    account->addUser("r11", "", {"SF0202", "SF0201"});
    account->addUser("rlow", "", {"sf0201", "Sf0202"});  // codes match without regard to case
    struct Case {
        const char* user;
        bool read, edit;
    } cases[] = {{"r10", true, false},
                 {"r01", false, false},
                 {"r11", true, true},
                 {"rlow", true, true},
                 {"nobody", false, false}};
    for (const auto& c : cases) {
        // Both flags go in as True, so a False that comes back was written by the method.
        auto r = call(kDocket, "ProcPriceEditRight", c.user,
                      {Variant(true), Variant(true), str(db()), str("")});
        ASSERT_TRUE(r.result.toBool()) << c.user << r.err();
        EXPECT_EQ(r.args[0].toBool(), c.read) << c.user;
        EXPECT_EQ(r.args[1].toBool(), c.edit) << c.user;
    }
    // The return value says whether the question could be answered, and the flag carries the
    // answer. For nobody the call succeeds with the flag False; for stranger it fails and the flag
    // stays as passed.
    auto r = call(kDocket, "CheckRight", "nobody", {Variant(true), str(db()), str("")});
    EXPECT_TRUE(r.result.toBool());
    EXPECT_FALSE(r.args[0].toBool());
    // a check whose question fails keeps the caller's flag
    r = call(kDocket, "CheckRight", "stranger", {Variant(true), str(db()), str("")});
    EXPECT_FALSE(r.result.toBool());
    EXPECT_TRUE(r.args[0].toBool());
}

TEST_P(SkeletonTest, UnknownMethodsAndWrongArgumentsAreRefusedByDispatch) {
    // These calls go straight to invoke and not through the call helper, so the test has to set
    // the caller itself.
    com::CallerScope who("reader");
    auto obj = com::CreateObject(kDocket);
    std::vector<Variant> none;
    EXPECT_THROW(obj.invoke("NoSuchMethod", none), ComError);
    EXPECT_THROW(obj.invoke("CheckRight", none), ComError);
    std::vector<Variant> bad{str("not a Boolean"), str(db()), str("")};
    try {
        obj.invoke("CheckRight", bad);
        FAIL();
    } catch (const ComError& e) {
        // The error names the parameter that could not be converted, so a caller can tell which
        // argument was wrong.
        EXPECT_NE(e.description().find("vblnRead"), std::string::npos);
    }
    EXPECT_THROW(com::CreateObject("No.Such"), ComError);
}

// An object built directly, not through CreateObject, has no object context. Its methods must not
// throw then: they return False or a null recordset and name themselves in the error text. The
// text is cleared between the calls so that the second check cannot pass on the first one's
// message.
TEST_P(SkeletonTest, NoObjectContextGivesFailureWithText) {
    frame::SF_Docket direct;
    std::string err;
    ado::VARIANT_BOOL read = 0;
    EXPECT_FALSE(direct.CheckRight(read, db(), err));
    EXPECT_NE(err.find("SF_Docket_Svc.CheckRight"), std::string::npos);
    err.clear();
    EXPECT_EQ(direct.WkCenterDateRst(day(2003, 1, 1), day(2003, 1, 2), "", db(), err), nullptr);
    EXPECT_NE(err.find("SF_Docket_Svc.WkCenterDateRst"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Backends, SkeletonTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
