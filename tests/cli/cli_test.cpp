// sf_docket run as a subprocess: exit status, what it prints, and what it leaves in the
// registry file and the account database.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/subprocess.h"
#include "db/account.h"
#include "db/schema_upgrade.h"
#include "platform/ado/connection.h"
#include "platform/ado/postgres_support.h"
#include "platform/ado/sqlite_support.h"
#include "platform/registry/reg_file.h"
#include "platform/settings/settings.h"
#include "siblings/passwords.h"
#include "siblings/user_admin.h"
#include "support/account.h"
#include "wire/json_mapping.h"

namespace sf::test {
namespace {

namespace fs = std::filesystem;
using wire::Json;
// Drives the commands of sf_docket and the demo script from outside, then opens the registry file
// and the databases directly to see whether a command did what it printed. Tests hand docket() an
// argument list and, where they need their own registry file, an Env; refusals go through
// expectRefused, so that they share one shape. Fixtures built on DbTest use the account it
// provides and run once per backend, while AccountMove needs a PostgreSQL server named by the
// SF_TEST_PG_ variables. Steps within a test build on one another, so rows, keys and files left by
// an early step are often what a later check relies on.
constexpr const char* kDocket = "SF_Docket_Svc.SF_Docket";
constexpr const char* kDocketE = "SF_Docket_Svc.SF_DocketE";
// The key path has no hive name, although the .reg text spells out HKEY_LOCAL_MACHINE in front of
// it. It ends with a backslash so that an account name can be appended directly.
const std::string kKeyRoot = "SoftWare\\Hollowmere\\Crestline\\";

using Env = std::map<std::string, std::optional<std::string>>;

// Gives the permission bits together with setuid, setgid and sticky (mask 07777), so an unexpected
// special bit fails a comparison with 0600 as well. A path that cannot be examined gives 0, which
// makes the comparison fail instead of ending the test.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Reads in binary mode, so two reads compare byte for byte, line ends included. A file that cannot
// be opened gives an empty string; a before-and-after comparison therefore proves something only
// when the file existed at the first read.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A refusal: status 2, nothing on standard output, one line on standard error that holds
// `message`.
void expectRefused(const Outcome& r, const std::string& message, const std::string& what) {
    EXPECT_EQ(r.status, 2) << what << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "") << what;
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(r.err.rfind("sf_docket: ", 0), 0u) << what << ": " << r.err;
    // The one newline is the end of the message itself. Usage text or a second message after it
    // would raise the count.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << what << ": " << r.err;
}

// ---- account create --------------------------------------------------------------------------

TEST(AccountCreate, WritesTheKeyWithMode0600AndKeepsTheOtherKeys) {
    std::string dir = freshDir("acct");
    std::string reg = dir + "/etc/registry.reg";  // its directory is made too

    // The directory is given with "." and ".." in it, and x is never made by the test. The output
    // and the Server value must both show the plain path, dir/db, because a key that kept the dots
    // would no longer equal the path the checks below build.
    Outcome first = docket({"account", "create", "first", "--dir", dir + "/db/./x/.."},
                           {{"SF_DOCKET_REGISTRY", reg}});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("account first created: " + dir + "/db/first.db"), std::string::npos)
        << first.out;
    EXPECT_TRUE(fs::exists(dir + "/db/first.db"));
    EXPECT_EQ(modeOf(reg), 0600u);
    auto f = registry::RegFile::load(reg);
    EXPECT_EQ(f.getString(kKeyRoot + "first", "Server"), "sqlite:" + dir + "/db");
    EXPECT_EQ(f.getString(kKeyRoot + "first", "UserID"), "");
    EXPECT_EQ(f.getString(kKeyRoot + "first", "PWD"), "");

    // an existing file with other keys, readable by others
    std::string other = dir + "/other.reg";
    // The file is made with another account, a key outside the accounts and CRLF line ends.
    // Creating an account rewrites the whole file, so whatever the program failed to carry over
    // would be missing when it is loaded again.
    std::ofstream(other) << "Windows Registry Editor Version 5.00\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\SoftWare\\Hollowmere\\Crestline\\prod]\r\n"
                            "\"Server\"=\"postgres://db.example:5432\"\r\n\"UserID\"=\"erp\"\r\n"
                            "\"PWD\"=\"s3cret\"\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Else]\r\n\"X\"=dword:0000002a\r\n";
    ::chmod(other.c_str(), 0644);
    Outcome second = docket({"account", "create", "second", "--dir", dir + "/db"},
                            {{"SF_DOCKET_REGISTRY", other}});
    ASSERT_EQ(second.status, 0) << second.err;
    // The mode was set to 0644 just before. Adding an account narrows it to 0600 even for a file
    // that exists already, since the file holds the passwords of the accounts.
    EXPECT_EQ(modeOf(other), 0600u);
    auto g = registry::RegFile::load(other);
    EXPECT_EQ(g.getString(kKeyRoot + "prod", "Server"), "postgres://db.example:5432");
    EXPECT_EQ(g.getString(kKeyRoot + "prod", "PWD"), "s3cret");
    // The .reg notation writes a dword in hexadecimal: 2a is 2 * 16 + 10 = 42.
    EXPECT_EQ(g.getDword("SOFTWARE\\Else", "X"), 42u);
    EXPECT_EQ(g.getString(kKeyRoot + "second", "Server"), "sqlite:" + dir + "/db");
}

TEST(AccountCreate, RefusesAndLosesNothing) {
    std::string dir = freshDir("acct");
    std::string reg = dir + "/registry.reg";
    Env env{{"SF_DOCKET_REGISTRY", reg}};
    // This account is the baseline. Its database and the registry file are read once here and
    // compared after the whole run of refusals.
    ASSERT_EQ(docket({"account", "create", "kept", "--dir", dir}, env).status, 0);
    std::string dbBefore = fileText(dir + "/kept.db");
    std::string regBefore = fileText(reg);
    // One password file holds two lines, one holds only a line end, and pw1 is well formed, so
    // that the case with the server mssql01 has nothing wrong but its server.
    std::ofstream(dir + "/pw2") << "one\ntwo\n";
    std::ofstream(dir + "/pw0") << "\n";
    std::ofstream(dir + "/pw1") << "secret\n";

    // The args follow "account create", and the message is a part of what standard error must
    // hold. Args must start with the account name, because the loop uses args[0] as the label of a
    // failure.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"kept", "--dir", dir}, "the database " + std::string(dir) + "/kept.db exists already"},
        {{"a/b", "--dir", dir}, "may not contain '/'"},
        {{"", "--dir", dir}, "may not be empty"},
        {{"x"}, "give either --dir DIR (SQLite) or --server"},
        {{"x", "--dir", dir, "--server", "postgres://h"}, "give either --dir"},
        {{"x", "--dir", dir, "--login", "u"}, "--login and --password-file belong to --server"},
        {{"x", "--server", "postgres://h"}, "--server needs --login USER and --password-file"},
        {{"x", "--server", "postgres://h", "--login", "u", "--password-file", dir + "/none"},
         "cannot read the password file"},
        {{"x", "--server", "postgres://h", "--login", "u", "--password-file", dir + "/pw2"},
         "holds more than one line"},
        {{"x", "--server", "postgres://h", "--login", "u", "--password-file", dir + "/pw0"},
         "is empty"},
        {{"x", "--server", "mssql01", "--login", "u", "--password-file", dir + "/pw1"},
         "the server is given as postgres://HOST[:PORT]"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"account", "create"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        expectRefused(docket(args, env), c.message, c.args[0]);
    }
    // The comparison comes once, after all cases. It shows that some refusal wrote something, not
    // which one; x.db is the file that the cases named x would have made.
    EXPECT_EQ(fileText(dir + "/kept.db"), dbBefore);
    EXPECT_EQ(fileText(reg), regBefore);
    EXPECT_FALSE(fs::exists(dir + "/x.db"));

    // a key of the same name for another server is not pointed elsewhere
    auto f = registry::RegFile::load(reg);
    // The new key shares only its name with the account about to be created. Without this refusal
    // the creation would replace the server in the key, and the database it named could no longer
    // be reached through the registry.
    f.setString(kKeyRoot + "elsewhere", "Server", "postgres://db.example");
    f.save(reg);
    // Saving has just changed the file, so the baseline is read again; the last check of this test
    // compares with it.
    regBefore = fileText(reg);
    expectRefused(docket({"account", "create", "elsewhere", "--dir", dir}, env),
                  "already holds the account \"elsewhere\" for the server "
                  "\"postgres://db.example\"",
                  "elsewhere");
    EXPECT_FALSE(fs::exists(dir + "/elsewhere.db"));

    // a registry file with lines that cannot be read would lose them when saved
    std::string broken = dir + "/broken.reg";
    std::ofstream(broken)
        << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n"
           "\"Server\"=\"unterminated\r\n";
    std::string brokenBefore = fileText(broken);
    expectRefused(
        docket({"account", "create", "y", "--dir", dir}, {{"SF_DOCKET_REGISTRY", broken}}),
        "has lines that cannot be read (the first at line 4", "broken");
    EXPECT_EQ(fileText(broken), brokenBefore);
    EXPECT_FALSE(fs::exists(dir + "/y.db"));
    EXPECT_EQ(fileText(reg), regBefore);
}

// Creating an account (with the demo data) on each backend, then reading it through a call.
class AccountOnBackend : public testing::TestWithParam<Backend> {};

TEST_P(AccountOnBackend, CreatesTheDemoAccountThatCallsRead) {
    std::string dir = freshDir("acct");
    std::string reg = dir + "/registry.reg";
    // The process number keeps the database names of test runs apart when they share one
    // PostgreSQL server.
    std::string name = "demo" + std::to_string(::getpid());
    Env env{{"SF_DOCKET_REGISTRY", reg}};
    std::vector<std::string> args{"account", "create", name, "--demo"};
    std::string password;
    // SQLite needs only a directory. For PostgreSQL the address comes from the environment, and
    // the password goes into a file, because the command takes it by --password-file and not as an
    // argument.
    if (GetParam() == Backend::Sqlite) {
        args.insert(args.end(), {"--dir", dir});
    } else {
        // A variable that is set but empty counts as unset and gives the default.
        auto get = [](const char* n, const char* d) {
            const char* v = std::getenv(n);
            return std::string(v && *v ? v : d);
        };
        password = get("SF_TEST_PG_PASSWORD", "");
        std::ofstream(dir + "/pw") << password << "\n";
        args.insert(args.end(), {"--server",
                                 "postgres://" + get("SF_TEST_PG_HOST", "127.0.0.1") + ":" +
                                     get("SF_TEST_PG_PORT", "5432"),
                                 "--login", get("SF_TEST_PG_USER", "postgres"), "--password-file",
                                 dir + "/pw"});
    }
    Outcome r = docket(args, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("daily work reports"), std::string::npos) << r.out;
    // An empty string is found at position 0 of any text, so the search would fail with an empty
    // password. The check therefore runs only when there is one.
    if (!password.empty()) {
        EXPECT_EQ(r.out.find(password), std::string::npos);
        EXPECT_EQ(registry::RegFile::load(reg).getString(kKeyRoot + name, "PWD"), password);
    }
    EXPECT_EQ(modeOf(reg), 0600u);

    // The account is named only by its registry key here, so a good answer shows that the key just
    // written leads to the database. The empty strings switch their filters off, and the worker
    // filter names a crew of two.
    Outcome q = docket({"call", kDocket, "WkDailyQueryRst", "--user", "planner", "--account", name,
                        "--format", "json", "--args",
                        R"({"vdtmBegin": "2026-01-01", "vdtmEnd": "2026-03-31", "vstrCenterID": "",
                        "vstrBillID": "", "vstrProcName": "", "vstrArtCode": "",
                        "vstrWorker": "E01/E07", "vstrMaker": ""})"},
                       env);
    ASSERT_EQ(q.status, 0) << q.err;
    Json j = wire::parseJson(q.out);
    EXPECT_EQ(j["args"]["vstrErr"], "");
    EXPECT_GT(j["result"]["rows"].size(), 5u) << q.out;  // the crew reports of E01 and E07

    // the users of the demo: with and without the read right, one in traditional Chinese
    Outcome guest = docket({"call", kDocket, "WkCenterDateRst", "--user", "guest", "--account",
                            name, "--format", "json", "--args",
                            R"({"vdtmBegin": "2026-01-01", "vdtmEnd": "2026-01-31",
                            "vstrCenterID": ""})"},
                           env);
    EXPECT_EQ(wire::parseJson(guest.out)["args"]["vstrErr"], "没有生产报表的读权限！");
    Outcome tw = docket(
        {"call", kDocket, "RoutingPriceRst", "--user", "taipei", "--account", name, "--format",
         "json", "--args", R"({"vstrCenterID": "", "vstrBegID": "", "vstrEndID": ""})"},
        env);
    EXPECT_EQ(wire::parseJson(tw.out)["args"]["vstrErr"], "沒有生產報表的讀權限！");
}

INSTANTIATE_TEST_SUITE_P(Backends, AccountOnBackend, testing::ValuesIn(backends()), backendName);

// ---- account move ----------------------------------------------------------------------------

std::string testEnv(const char* name, const char* fallback) {
    // An empty variable gives the fallback too, as in the lambda of the test above.
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Moving SQLite accounts to the test PostgreSQL server. Every database a test may leave on the
// server is dropped at its end.
class AccountMove : public testing::Test {
  protected:
    void SetUp() override {
        dir = freshDir("move");
        reg = dir + "/registry.reg";
        env = {{"SF_DOCKET_REGISTRY", reg}};
        // The counter is static, so it goes on counting across the tests of one process. With the
        // process number it gives each test its own database on the server, and a leftover of one
        // test cannot make the next one refuse.
        static int n = 0;
        name = "mv" + std::to_string(::getpid()) + "_" + std::to_string(++n);
        server = "postgres://" + testEnv("SF_TEST_PG_HOST", "127.0.0.1") + ":" +
                 testEnv("SF_TEST_PG_PORT", "5432");
        login = testEnv("SF_TEST_PG_USER", "postgres");
        // The move tests need a password that is not empty: an empty one would be found at the
        // start of any output and fail the checks that no output shows it.
        password = testEnv("SF_TEST_PG_PASSWORD", "");
        std::ofstream(dir + "/pw") << password << "\n";
    }
    void TearDown() override {
        // PostgreSQL refuses a plain DROP DATABASE while other sessions are connected to the
        // database, so pooled sessions are let go before the drop.
        ado::SessionPool::instance().clear();
        try {
            db::dropPostgresAccount(server, login, password, name);
        } catch (const std::exception& e) {
            // An exception must not leave TearDown unexplained. It becomes a test failure that
            // names the database still to be removed from the server.
            ADD_FAILURE() << "cannot drop the database " << name << ": " << e.what();
        }
    }

    // The login is fixed to the test's own; the account, server and password file vary, which is
    // what the refusal cases need.
    Outcome move(const std::string& account, const std::string& to,
                 const std::string& passwordFile) {
        return docket({"account", "move", account, "--server", to, "--login", login,
                       "--password-file", passwordFile},
                      env);
    }
    Outcome move() { return move(name, server, dir + "/pw"); }
    // Asks the server itself and not the registry, so it also notices a database that a failed
    // move left without a key.
    bool onServer() { return db::postgresAccountExists(server, login, password, name); }

    // Sessions of the providers on the account's database. On SQLite one that leaves the file
    // and its log as they are, so that the test's own reads and writes do not change the file
    // behind the move's back.
    std::unique_ptr<ado::Session> sqlite() const {
        return ado::openSqliteSessionLeavingFile(dir + "/" + name + ".db");
    }
    // Connects with the test's own parameters instead of the registry key, so what it reads does
    // not depend on whether the move rewrote that key correctly.
    std::unique_ptr<ado::Session> postgres() const {
        ado::ConnectionParams p;
        p.dataSource = server;
        p.catalog = name;
        p.user = login;
        p.password = password;
        return ado::openPostgresSession(p);
    }
    // Runs one statement and discards what it returns: both output pointers are null. The
    // parameters are bound and not written into the SQL, so exact decimals and quotes need no
    // escaping.
    static void exec(ado::Session& s, const std::string& sql, std::vector<Variant> params = {}) {
        ado::Statement st(sql);
        st.params = std::move(params);
        s.execute(st, nullptr, nullptr);
    }
    // Every row as text (exact decimals without trailing zeros, dates as stored), sorted.
    static std::vector<std::string> dump(ado::Session& s, const std::string& sql) {
        // Each value gets a "|" in front, so the row (1, 'first') becomes "|1|first", and callers
        // that want a single value cut off the first character. A null prints as NULL, the same as
        // the text NULL would.
        ado::Result r;
        s.execute(ado::Statement(sql), &r, nullptr);
        std::vector<std::string> out;
        for (const auto& row : r.rows) {
            std::string line;
            for (const Variant& v : row) {
                line += "|";
                if (v.isNull())
                    line += "NULL";
                else if (const auto* d = v.get<ado::Decimal>())
                    line += d->toCanonicalString();
                else if (const auto* t = v.get<Date>())
                    line += t->toSql();
                else
                    line += v.toString();
            }
            out.push_back(line);
        }
        // Sorting the finished lines by their bytes makes two dumps comparable although the
        // backends may return rows in different orders and sort text by different rules.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The account's file and its log, byte for byte.
    std::map<std::string, std::string> sqliteFiles() const {
        // A suffix enters the map only when its file exists. A log that appears or vanishes
        // therefore makes two maps differ, just as a changed byte does.
        std::map<std::string, std::string> out;
        for (const char* suffix : {"", "-wal"}) {
            std::string path = dir + "/" + name + ".db" + suffix;
            if (fs::exists(path)) out[suffix] = fileText(path);
        }
        return out;
    }
    // Goes through the registry key of the account, so the same call reads SQLite before the move
    // and PostgreSQL after it. That is what lets the tests compare the two answers as whole
    // documents.
    Json callJson(const std::string& method, const std::string& user, const std::string& args) {
        Outcome r = docket({"call", kDocket, method, "--user", user, "--account", name, "--format",
                            "json", "--args", args},
                           env);
        EXPECT_EQ(r.status, 0) << r.err;
        Json j = wire::parseJson(r.out);
        // a column's defined size is the backend's (VARCHAR(20) against citext)
        for (auto& f : j["result"]["fields"]) f.erase("size");
        return j;
    }

    // The name serves three times: as the account's key, as the stem of the SQLite file and as the
    // database on the server. The env carries the private registry file and must go with each
    // docket call, or the command would use another registry.
    std::string dir, reg, name, server, login, password;
    Env env;
};

TEST_F(AccountMove, CopiesEveryRowExactlyAndPointsTheKeyAtTheServer) {
    ASSERT_EQ(docket({"account", "create", name, "--dir", dir, "--demo"}, env).status, 0);
    auto lite = sqlite();
    // This row collects values that a careless copy would damage. Qty and TaxAmt have 18
    // significant digits, more than a binary double can hold reliably; WsQty is negative in the
    // last of six places; Amt is null; the date has a time of day; the memo has quotes, a
    // semicolon, a comment mark, a percent sign and a backslash. CenterID and WkBillID come from
    // an existing bill, so that the row refers to real records.
    exec(*lite,
         "INSERT INTO SF_WkDaily (ID, Date, CenterID, WkBillID, Qty, WsQty, Price, Amt, TaxAmt, "
         "Worker, Memo, MakerName) SELECT 900000, '2026-03-02 07:30:15', CenterID, ID, ?, ?, ?, "
         "NULL, ?, 'E01/E07', ?, '李文员' FROM SF_WkBill WHERE ID = (SELECT MIN(ID) FROM "
         "SF_WkBill)",
         {ado::Decimal::parse("123456789012.345678").value(),
          ado::Decimal::parse("-0.000001").value(), ado::Decimal::parse("0.1").value(),
          ado::Decimal::parse("9999999999999999.99").value(),
          std::string("返工 'quoted' \"twice\" ; -- 100%_\\")});
    // Two keys that have nothing to do with the move. They must still be there after it has
    // rewritten the registry file.
    auto f = registry::RegFile::load(reg);
    f.setString(kKeyRoot + "other", "Server", "postgres://db.example");
    f.setString("SOFTWARE\\Else", "X", "kept");
    f.save(reg);

    const std::string period = R"({"vdtmBegin": "2026-01-01", "vdtmEnd": "2026-03-31",
                                   "vstrCenterID": ""})";
    // The period covers 2 March, the day of the row inserted above, so its long decimals are part
    // of the compared answer.
    const std::string daily = R"({"vdtmBegin": "2026-03-02", "vdtmEnd": "2026-03-03",
        "vstrCenterID": "", "vstrBillID": "", "vstrProcName": "", "vstrArtCode": "",
        "vstrWorker": "", "vstrMaker": ""})";
    Json centresBefore = callJson("WkCenterDateRst", "planner", period);
    Json dailyBefore = callJson("WkDailyQueryRst", "planner", daily);
    // Two empty answers would be equal as well, so the comparison after the move needs an answer
    // with rows.
    ASSERT_GT(centresBefore["result"]["rows"].size(), 10u) << centresBefore;
    // Leaves out the tables SQLite keeps for itself, whose names start with sqlite; the move is
    // not expected to report those.
    std::vector<std::string> tables = dump(
        *lite, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'");
    std::map<std::string, std::vector<std::string>> rowsBefore;
    for (auto& t : tables) {
        // Cuts off the "|" that dump puts in front of the name. The loop takes the names by
        // reference, so the vector holds plain names afterwards.
        t = t.substr(1);
        rowsBefore[t] = dump(*lite, "SELECT * FROM " + t);
    }
    // The number is fixed, so a table added to the schema has to be counted here as well.
    ASSERT_EQ(tables.size(), 18u);
    // the demo's rows are in the file's log still: the move, as the file's last connection,
    // would move them into the file when it closes, unless it takes care not to
    lite.reset();
    const auto filesBefore = sqliteFiles();
    // With an empty log the later comparison could not show that the move leaves unmerged rows
    // where they are, so the test stops if there is nothing in it.
    ASSERT_TRUE(filesBefore.count("-wal") && !filesBefore.at("-wal").empty());

    Outcome r = move();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find(password), std::string::npos);
    size_t total = 0;
    // Checks one output line per table, and adds up the rows for the total that the first line of
    // the output must give.
    for (const auto& [t, rows] : rowsBefore) {
        total += rows.size();
        EXPECT_NE(r.out.find("\n  " + t + ": " + std::to_string(rows.size()) + " rows\n"),
                  std::string::npos)
            << t << "\n"
            << r.out;
    }
    EXPECT_EQ(r.out.rfind("account " + name + " moved to database " + name + " on " + server +
                              ": " + std::to_string(tables.size()) + " tables, " +
                              std::to_string(total) + " rows\n",
                          0),
              0u)
        << r.out;

    // the file is as it was; the key names the server, the other keys are kept
    EXPECT_TRUE(sqliteFiles() == filesBefore);
    EXPECT_EQ(modeOf(reg), 0600u);
    auto g = registry::RegFile::load(reg);
    // The key had an empty user and password while it named SQLite. All three values must change
    // together, or calls could not log in to the server.
    EXPECT_EQ(g.getString(kKeyRoot + name, "Server"), server);
    EXPECT_EQ(g.getString(kKeyRoot + name, "UserID"), login);
    EXPECT_EQ(g.getString(kKeyRoot + name, "PWD"), password);
    EXPECT_EQ(g.getString(kKeyRoot + "other", "Server"), "postgres://db.example");
    EXPECT_EQ(g.getString("SOFTWARE\\Else", "X"), "kept");

    // the same rows and the same answers, now from the server
    auto pg = postgres();
    for (const auto& [t, rows] : rowsBefore) EXPECT_EQ(dump(*pg, "SELECT * FROM " + t), rows) << t;
    // The casts show the stored scale, which dump would otherwise hide by dropping trailing zeros:
    // Price went in as 0.1 and stands as 0.100000 in a column of six places. The null test comes
    // back as a Boolean and prints as True.
    EXPECT_EQ(dump(*pg,
                   "SELECT Qty::text, WsQty::text, Price::text, Amt IS NULL, TaxAmt::text, "
                   "Date::text, Memo FROM SF_WkDaily WHERE ID = 900000"),
              std::vector<std::string>{"|123456789012.345678|-0.000001|0.100000|True|"
                                       "9999999999999999.99|2026-03-02 07:30:15|返工 'quoted' "
                                       "\"twice\" ; -- 100%_\\"});
    EXPECT_EQ(callJson("WkCenterDateRst", "planner", period), centresBefore);
    Json dailyAfter = callJson("WkDailyQueryRst", "planner", daily);
    EXPECT_EQ(dailyAfter, dailyBefore);
    // Equality alone would also hold if both answers had been rounded in the same way, so the
    // exact digits are looked for in the text.
    EXPECT_NE(wire::dumpJson(dailyAfter).find("123456789012.345678"), std::string::npos);

    // rows inserted without an ID get one above the copied ones
    struct Identity {
        const char* table;
        const char* column;
    } identities[] = {{"SF_WkDaily", "Memo"}, {"SF_WkBill", "Memo"}, {"FD_Article", "Name"}};
    for (const auto& i : identities) {
        // The file is opened again only now, after its bytes have been compared, and only on the
        // first pass.
        if (!lite) lite = sqlite();
        // The highest ID comes as "|N", and the new row must get N + 1: after 900000 it is 900001.
        // A sequence on the server that was not set after the copy would hand out low numbers and
        // collide with copied rows.
        std::string last = dump(*lite, std::string("SELECT MAX(ID) FROM ") + i.table).at(0);
        exec(*pg, std::string("INSERT INTO ") + i.table + " (" + i.column + ") VALUES ('new')");
        EXPECT_EQ(
            dump(*pg, std::string("SELECT ID FROM ") + i.table + " WHERE " + i.column + " = 'new'"),
            std::vector<std::string>{"|" + std::to_string(std::stoll(last.substr(1)) + 1)})
            << i.table;
    }

    // moved once, the account is no longer on SQLite
    std::string regBefore = fileText(reg);
    // The refusal rests on the key, which names the PostgreSQL server by now. The SQLite file is
    // still in its directory but no longer counts.
    expectRefused(move(), "the account \"" + name + "\" is not on SQLite", "again");
    EXPECT_EQ(fileText(reg), regBefore);
}

TEST_F(AccountMove, TheRealsOfAnEarlierVersionsFileArriveAsTheDecimalsTheyStoodFor) {
    // as an earlier version made the file: DECIMAL(p,s) columns holding binary REALs, and only
    // some of the tables
    {
        auto s = ado::openSqliteSession(dir + "/" + name + ".db", true);
        // SQLite gives DECIMAL columns numeric affinity: the unquoted 0.1 is stored as a binary
        // REAL and the 7 as an integer. Neither carries the two places of its column, so the move
        // has to restore them from the declared type.
        s->executeScript(
            "CREATE TABLE FD_ArtCost (ID INTEGER NOT NULL PRIMARY KEY, SelfLabor DECIMAL(18,2), "
            "SelfOverhead DECIMAL(18,2));"
            "CREATE TABLE SF_Routing (ID VARCHAR(20) COLLATE NOCASE NOT NULL PRIMARY KEY, Name "
            "VARCHAR(40) COLLATE NOCASE, BatchQty DECIMAL(19,6));"
            "INSERT INTO FD_ArtCost VALUES (1, 0.1, 1234567890123.45), (2, 2.05, NULL), "
            "(3, 7, -0.01);"
            "INSERT INTO SF_Routing VALUES ('R1', '轴', 0.3), ('R2', 'x', 1234567.123456);");
        s.reset();
    }
    auto f = registry::RegFile::load(reg);
    // The file was made by hand, so its key has to be written by hand too. Server names only the
    // directory, and the file is found there by the account name.
    f.setString(kKeyRoot + name, "Server", "sqlite:" + dir);
    f.setString(kKeyRoot + name, "UserID", "");
    f.setString(kKeyRoot + name, "PWD", "");
    f.save(reg);
    const auto filesBefore = sqliteFiles();

    Outcome r = move();
    ASSERT_EQ(r.status, 0) << r.err;
    // Three rows of FD_ArtCost and two of SF_Routing make 5. Only the tables the file really had
    // are counted.
    EXPECT_NE(r.out.find(": 2 tables, 5 rows\n"), std::string::npos) << r.out;
    EXPECT_TRUE(sqliteFiles() == filesBefore);
    auto pg = postgres();
    // Two declared places turn 0.1 into 0.10 and 7 into 7.00, with no binary remainder such as
    // 0.1000000000000000055. In the same way 0.3 becomes 0.300000 in the column of six places
    // below.
    EXPECT_EQ(
        dump(*pg, "SELECT ID, SelfLabor::text, SelfOverhead::text FROM FD_ArtCost"),
        (std::vector<std::string>{"|1|0.10|1234567890123.45", "|2|2.05|NULL", "|3|7.00|-0.01"}));
    EXPECT_EQ(dump(*pg, "SELECT ID, Name, BatchQty::text FROM SF_Routing"),
              (std::vector<std::string>{"|R1|轴|0.300000", "|R2|x|1234567.123456"}));
    // a table the file did not have is there, empty, and counts from 1
    exec(*pg, "INSERT INTO FD_Article (Name) VALUES ('first')");
    EXPECT_EQ(dump(*pg, "SELECT ID, Name FROM FD_Article"), std::vector<std::string>{"|1|first"});
}

TEST(AccountUpgrade, UpgradesAFileWithDecimalsAsTextKeepingACopy) {
    std::string dir = freshDir("upgrade");
    std::string reg = dir + "/registry.reg";
    Env env{{"SF_DOCKET_REGISTRY", reg}};
    // The account is created for its registry key; the database file made with it is replaced
    // below.
    ASSERT_EQ(docket({"account", "create", "old", "--dir", dir}, env).status, 0);
    const std::string file = dir + "/old.db";
    // made again as the version that kept decimals as text made it
    fs::remove(file);
    {
        // The block ends the session before the upgrade starts, so the command does not meet a
        // file that the test still holds open.
        auto s = ado::openSqliteSession(file, true);
        s->executeScript(fileText(SF_SOURCE_DIR "/tests/dialect/text_decimals_schema.sql"));
        s->executeScript("INSERT INTO SF_Center (ID, Price) VALUES ('C1', '12.5')");
    }
    // The version is asked of the program, so the expected text stays right when the schema moves
    // on.
    const std::string version = std::to_string(db::currentSchemaVersion());
    Outcome r = docket({"account", "upgrade", "old"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    // A file made by the old script counts as version 0, and that number is also the ending of the
    // copy. The whole output is compared, so a changed wording has to be changed here too.
    EXPECT_EQ(r.out, "account old (" + file + ") upgraded from schema version 0 to " + version +
                         "\nthe file as it was is kept in " + file + ".schema0\n");
    // The copy holds the same data as the account.
    EXPECT_EQ(modeOf(file + ".schema0"), 0600u);
    // A second run finds the current version and reports it as a success, not as a refusal, so the
    // command can be repeated.
    Outcome again = docket({"account", "upgrade", "old"}, env);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out,
              "account old (" + file + ") is at schema version " + version + " already\n");
    expectRefused(docket({"account", "upgrade", "nosuch"}, env), "there is no account \"nosuch\"",
                  "nosuch");
}

TEST_F(AccountMove, ARefusedOrFailedMoveChangesNothing) {
    ASSERT_EQ(docket({"account", "create", name, "--dir", dir}, env).status, 0);
    auto lite = sqlite();
    exec(*lite, "INSERT INTO SF_Center (ID, Name, Price) VALUES ('C01', '车', 0.1)");
    exec(*lite, "INSERT INTO SF_WkBill (ID, BillID, Qty) VALUES (1, 'B1', 3)");
    // a day the file's check lets through (it looks at the form) and the server refuses; the
    // tables before SF_WkDaily are copied by the time it comes
    exec(*lite, "INSERT INTO SF_WkDaily (ID, Date, Qty) VALUES (1, '2026-02-30 08:00:00', 1)");
    auto f = registry::RegFile::load(reg);
    // A key that already names PostgreSQL, for the case where the account to move is not on
    // SQLite.
    f.setString(kKeyRoot + "onpg", "Server", server);
    f.save(reg);
    std::ofstream(dir + "/wrong") << "not-the-password-" << ::getpid() << "\n";
    // Both baselines are taken after the last write of the setup, so a difference later can come
    // only from a move.
    const std::string regBefore = fileText(reg);
    const auto filesBefore = sqliteFiles();

    struct Case {
        std::string account, server, passwordFile, message;
    } cases[] = {
        {"nosuch", server, dir + "/pw", "there is no account \"nosuch\" in the registry file"},
        {"onpg", server, dir + "/pw", "the account \"onpg\" is not on SQLite"},
        {name, "mssql01", dir + "/pw", "the server is given as postgres://HOST[:PORT]"},
        {name, "postgres://u@" + server.substr(11), dir + "/pw", "may name only a host and a port"},
        {name, server, dir + "/none", "cannot read the password file"},
        {name, server, dir + "/wrong", "password authentication failed"},
        {name, server, dir + "/pw", "date/time field value out of range"},
    };
    for (const auto& c : cases) {
        Outcome r = move(c.account, c.server, c.passwordFile);
        expectRefused(r, c.message, c.message);
        // Neither the right password nor the wrong one may show up in a message, although the text
        // of a failed login comes from the server.
        EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not-the-password"), std::string::npos) << r.err;
        EXPECT_EQ(fileText(reg), regBefore) << c.message;
        EXPECT_TRUE(sqliteFiles() == filesBefore) << c.message;
        // Matters most for the last case, where the database existed and some tables were filled
        // when the bad date came. It has to be gone again, or the next attempt would be refused
        // because the name is taken.
        EXPECT_FALSE(onServer()) << c.message;
    }

    // a database of that name on the server is someone else's: refused and left as it is
    db::createPostgresAccount(server, login, password, name);
    exec(*postgres(), "INSERT INTO MF_Shop (ID, Name) VALUES ('S1', 'theirs')");
    expectRefused(move(), "the database \"" + name + "\" exists already on " + server, "exists");
    EXPECT_EQ(fileText(reg), regBefore);
    EXPECT_TRUE(sqliteFiles() == filesBefore);
    EXPECT_EQ(dump(*postgres(), "SELECT ID, Name FROM MF_Shop"),
              std::vector<std::string>{"|S1|theirs"});
}

// ---- user ---------------------------------------------------------------------------------------

class UserCommands : public DbTest {
  protected:
    // The alias is quoted because PostgreSQL folds unquoted names to lower case, and the column
    // would then not be found under the name RightID on both backends. The result is ordered by
    // code, which gives the expected lists a fixed order.
    std::vector<std::string> rightsOf(const std::string& code) {
        return rowsOf(account->query("SELECT RightID AS \"RightID\" FROM SM_UserRight WHERE "
                                     "UserID = ? ORDER BY RightID",
                                     {str(code)}),
                      {"RightID"});
    }
    // Puts "user" in front and the account at the end, so a test writes only the command and its
    // options. The input becomes standard input, which passwd reads the password from.
    Outcome user(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), "user");
        args.insert(args.end(), {"--account", db()});
        return docket(args, {}, input);
    }
};

TEST_P(UserCommands, AddGrantRevokeAndTheirEffectOnCalls) {
    Outcome add =
        user({"add", "alice", "--name", "爱丽丝", "--lang", "T", "--rights", "sf10, SF0801"});
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(rowsOf(account->query("SELECT Name AS \"Name\", Lang AS \"Lang\" FROM SM_User "
                                    "WHERE ID = 'alice'"),
                     {"Name", "Lang"}),
              std::vector<std::string>{"爱丽丝|T"});
    // Lower case and the blank after the comma were accepted, and the codes are stored in
    // capitals. SF0801 sorts before SF10 because "0" comes before "1" in the third place.
    EXPECT_EQ(rightsOf("alice"), (std::vector<std::string>{"SF0801", "SF10"}));

    // alice holds SF10 already, so only FD0132 is new: 1 of 2. A right she has is no error and
    // must not be stored twice.
    Outcome grant = user({"grant", "alice", "--rights", "SF10,FD0132"});
    ASSERT_EQ(grant.status, 0) << grant.err;
    EXPECT_EQ(grant.out, "granted 1 of 2 right code(s) to alice\n");
    // SF0801 is taken away, and SF0201 was never granted: 1 of 2 again.
    Outcome revoke = user({"revoke", "alice", "--rights", "SF0801,SF0201"});
    ASSERT_EQ(revoke.status, 0) << revoke.err;
    EXPECT_EQ(revoke.out, "revoked 1 of 2 right code(s) from alice\n");
    EXPECT_EQ(rightsOf("alice"), (std::vector<std::string>{"FD0132", "SF10"}));
    Outcome show = user({"show", "alice"});
    EXPECT_EQ(show.out,
              "code: alice\nname: 爱丽丝\nlanguage: T\nrights: FD0132,SF10\npassword: not set\n");

    // Returns the message of a read made by the given user. The exit status is 0 even when the
    // right is missing, so only the text tells the two apart.
    auto daily = [&](const std::string& who) {
        Outcome r = docket({"call", kDocket, "WkCenterDateRst", "--user", who, "--account", db(),
                            "--format", "json", "--args",
                            R"({"vdtmBegin": "2026-01-01", "vdtmEnd": "2026-01-31",
                            "vstrCenterID": ""})"});
        EXPECT_EQ(r.status, 0) << r.err;
        return wire::parseJson(r.out)["args"]["vstrErr"].get<std::string>();
    };
    // The right SF10 alone decides here: with it the refusal does not appear, and once it is
    // revoked the same call gives exactly that text.
    EXPECT_NE(daily("alice"), "沒有生產報表的讀權限！");
    ASSERT_EQ(user({"revoke", "alice", "--rights", "SF10"}).status, 0);
    EXPECT_EQ(daily("alice"), "沒有生產報表的讀權限！");  // language "T"

    // a user without a name is shown by the code
    ASSERT_EQ(user({"add", "bob"}).status, 0);
    EXPECT_EQ(account->scalar("SELECT Name FROM SM_User WHERE ID = 'bob'").toString(), "bob");
    EXPECT_TRUE(rightsOf("bob").empty());
}

TEST_P(UserCommands, RefusalsChangeNothing) {
    // Lengths are tried one past the limit: 21 characters where 20 are allowed for codes, 41 where
    // 40 are allowed for names. The user reader exists in the account that the fixture provides.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"add", "reader"}, "the user \"reader\" exists already in account \"" + db() + "\""},
        {{"add", "carol", "--rights", "SF10,,SF0801"},
         "the list of right codes has an empty entry"},
        {{"add", "carol", "--rights", "SF 10"}, "holds a blank"},
        {{"add", "carol", "--rights", std::string(21, 'R')}, "longer than 20 characters"},
        {{"add", std::string(21, 'c')}, "a user code may have at most 20 characters"},
        {{"add", " carol"}, "may not start or end with a blank"},
        {{"add", "carol", "--name", std::string(41, 'n')}, "a user name may have at most 40"},
        {{"grant", "nobody2", "--rights", "SF10"}, "there is no user \"nobody2\""},
        {{"revoke", "nobody2", "--rights", "SF10"}, "there is no user \"nobody2\""},
        {{"show", "nobody2"}, "there is no user \"nobody2\""},
        {{"grant", "reader"}, "--rights is required"},
    };
    for (const auto& c : cases) expectRefused(user(c.args), c.message, c.args[1]);
    // Several cases would have added carol with one bad option. No row may remain, so the options
    // are checked before the user is stored or the insert is undone.
    EXPECT_EQ(account->scalar("SELECT COUNT(*) FROM SM_User WHERE ID = 'carol'").toInt32(), 0);
    EXPECT_EQ(rightsOf("reader"), std::vector<std::string>{"SF10"});

    // Calls docket directly, because user() would add the fixture's own account as well.
    expectRefused(docket({"user", "add", "carol", "--account", "no_such_account"}),
                  "there is no account \"no_such_account\" in the registry file", "account");
}

TEST_P(UserCommands, PasswdStoresASaltedHashThatVerifies) {
    // Blanks and characters outside ASCII belong to the password and must survive the way through
    // standard input and the hash.
    const std::string password = "correct horse 电池";
    Outcome r = user({"passwd", "reader"}, password + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(password), std::string::npos);
    std::string hash =
        account->scalar("SELECT PasswordHash FROM SM_User WHERE ID = 'reader'").toString();
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    EXPECT_EQ(hash.find(password), std::string::npos);
    // A wrong password, an empty hash and a damaged hash give false and do not throw, so a login
    // for a user without a usable hash simply fails.
    EXPECT_TRUE(siblings::verifyPassword(password, hash));
    EXPECT_FALSE(siblings::verifyPassword("correct horse", hash));
    EXPECT_FALSE(siblings::verifyPassword(password, ""));
    EXPECT_FALSE(siblings::verifyPassword(password, "$argon2id$garbage"));
    EXPECT_TRUE(siblings::users::checkPassword(db(), "reader", password));
    // One more blank at the end makes another password; nothing is trimmed in the check.
    EXPECT_FALSE(siblings::users::checkPassword(db(), "reader", password + " "));
    EXPECT_FALSE(siblings::users::checkPassword(db(), "clerk", password));  // has none
    EXPECT_FALSE(siblings::users::checkPassword(db(), "nobody2", password));

    // the same password again: a new salt, a new hash
    ASSERT_EQ(user({"passwd", "reader"}, password + "\r\n").status, 0);
    std::string again =
        account->scalar("SELECT PasswordHash FROM SM_User WHERE ID = 'reader'").toString();
    // The salt is new for each hash, so equal passwords give different texts. Hashes can be
    // compared only through verifyPassword, never as strings.
    EXPECT_NE(again, hash);
    EXPECT_TRUE(siblings::verifyPassword(password, again));
    EXPECT_NE(user({"show", "reader"}).out.find("password: set\n"), std::string::npos);

    expectRefused(user({"passwd", "reader"}, ""), "the password may not be empty", "empty");
    expectRefused(user({"passwd", "nobody2"}, "x\n"), "there is no user \"nobody2\"", "nobody2");
    // After an empty password and an unknown user, the hash of reader is still the one from the
    // last good change.
    EXPECT_EQ(account->scalar("SELECT PasswordHash FROM SM_User WHERE ID = 'reader'").toString(),
              again);
}

INSTANTIATE_TEST_SUITE_P(Backends, UserCommands, testing::ValuesIn(backends()), backendName);

// ---- call ---------------------------------------------------------------------------------------

class CallCommand : public DbTest {
  protected:
    // Prints JSON unless a test asks for another format, and leaves the exit status to the caller.
    Outcome callJson(const std::string& progId, const std::string& method, const std::string& user,
                     const std::string& args, const std::string& format = "json") {
        return docket({"call", progId, method, "--user", user, "--account", db(), "--format",
                       format, "--args", args});
    }
    // The period runs from midnight to 17:00 of one day, so a report dated 2 March without a time
    // falls inside. The empty strings switch off the text filters.
    static constexpr const char* kDailyArgs =
        R"({"vdtmBegin": "2026-03-02", "vdtmEnd": "2026-03-02T17:00:00", "vstrCenterID": "",
            "vstrBillID": "", "vstrProcName": "", "vstrArtCode": "", "vstrWorker": "",
            "vstrMaker": ""})";
};

TEST_P(CallCommand, AnAccountWithoutAKeyIsNamedOnStandardError) {
    // An unknown account is no refusal of the command here: the method runs, fails in its own way
    // and reports it in vstrErr with status 0. The line on standard error is additional and must
    // leave the JSON on standard output whole.
    Outcome r = docket({"call", kDocket, "WkDailyQueryRst", "--user", "reader", "--account",
                        "no_such_account", "--format", "json", "--args", kDailyArgs});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "sf_docket: there is no account \"no_such_account\" in the registry file " +
                         Environment::get().registryPath() + "\n");
    Json j = wire::parseJson(r.out);
    EXPECT_TRUE(j["result"].is_null());
    EXPECT_FALSE(j["args"]["vstrErr"].get<std::string>().empty());
    // an account the registry holds: nothing on standard error
    Outcome ok = callJson(kDocket, "WkDailyQueryRst", "reader", kDailyArgs);
    EXPECT_EQ(ok.err, "");
}

TEST_P(CallCommand, AnEventLogThatCannotBeWrittenChangesNoAnswerAndIsReportedOnce) {
    // The two logs fail at different moments: the folder of the first does not exist, so it cannot
    // be opened, while /dev/full can be opened and fails on writing. The reason in the message is
    // the system's own text.
    struct Case {
        const char* log;
        const char* why;
    } cases[] = {
        {"/nonexistent-folder/eventlog.jsonl", "No such file or directory"},
        {"/dev/full", "No space left on device"},
    };
    for (const auto& c : cases) {
        // a call for an account without a key logs an entry per registry value it cannot read
        Outcome r = docket({"call", kDocket, "WkDailyQueryRst", "--user", "reader", "--account",
                            "no_such_account", "--format", "json", "--args", kDailyArgs},
                           {{"SF_DOCKET_EVENTLOG", std::string(c.log)}});
        ASSERT_EQ(r.status, 0) << r.err;
        Json j = wire::parseJson(r.out);
        EXPECT_TRUE(j["result"].is_null());
        EXPECT_FALSE(j["args"]["vstrErr"].get<std::string>().empty());
        const std::string line = std::string("SF_Docket_Svc: the event log ") + c.log +
                                 " cannot be written (" + c.why + ")";
        const size_t at = r.err.find(line);
        EXPECT_NE(at, std::string::npos) << r.err;
        // The second search starts one place after the first match. If there was none, at + 1
        // wraps around to 0 and this check passes, so the check before it is the one that notices
        // a missing line.
        EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "reported more than once";
        // a call that succeeds still does
        Outcome ok = docket({"call", kDocket, "WkDailyQueryRst", "--user", "reader", "--account",
                             db(), "--format", "json", "--args", kDailyArgs},
                            {{"SF_DOCKET_EVENTLOG", std::string(c.log)}});
        ASSERT_EQ(ok.status, 0) << ok.err;
        EXPECT_TRUE(wire::parseJson(ok.out)["result"].is_object()) << ok.out;
    }
}

TEST_P(CallCommand, AMethodThatFailsStillExitsZeroWithItsError) {
    // The result is compared as JSON text, so "null" and "false" stay distinct: a method returning
    // a recordset fails with nothing, one returning a Boolean with false. In the last case the
    // caller passes vstrErr itself, and the text comes back unchanged beside the false result.
    struct Case {
        const char* progId;
        const char* method;
        const char* user;
        const char* args;
        const char* result;
        const char* err;  // exact, or "" for "any text that is not empty"
    } cases[] = {
        {kDocket, "WkDailyQueryRst", "nobody", kDailyArgs, "null", "没有生产报表的读权限！"},
        {kDocket, "WkDailyQueryRst", "stranger", kDailyArgs, "null", ""},
        {kDocketE, "SetWkPrice", "reader",
         R"({"vdtmBegin": "2026-03-01", "vdtmEnd": "2026-03-31", "vstrCenterID": "",
             "vstrWorker": ""})",
         "false", "没有生产日报工资单价的维护权限！"},
        {kDocket, "SetWkPrice", "clerk",
         R"({"vdtmBegin": "2026-03-01", "vdtmEnd": "2026-03-31", "vstrCenterID": "",
             "vstrWorker": "", "vstrErr": "kept as passed"})",
         "false", "kept as passed"},
    };
    for (const auto& c : cases) {
        Outcome r = callJson(c.progId, c.method, c.user, c.args);
        ASSERT_EQ(r.status, 0) << c.method << " " << c.user << ": " << r.err;
        Json j = wire::parseJson(r.out);
        EXPECT_EQ(wire::dumpJson(j["result"]), c.result) << c.user;
        std::string err = j["args"]["vstrErr"].get<std::string>();
        // An empty expectation means that only the presence of a message is checked, not its
        // wording.
        if (*c.err)
            EXPECT_EQ(err, c.err) << c.user;
        else
            EXPECT_FALSE(err.empty()) << c.user;
    }

    // an account without a registry key: the method's error path, not a refusal of the command
    Outcome r =
        docket({"call", kDocket, "WkCenterDateRst", "--user", "reader", "--account",
                "no_such_account", "--format", "json", "--args",
                R"({"vdtmBegin": "2026-01-01", "vdtmEnd": "2026-01-31", "vstrCenterID": ""})"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json j = wire::parseJson(r.out);
    EXPECT_TRUE(j["result"].is_null());
    EXPECT_FALSE(j["args"]["vstrErr"].get<std::string>().empty());

    // In a table the missing recordset prints as the word nothing, with the message on the next
    // line.
    Outcome table = callJson(kDocket, "WkDailyQueryRst", "nobody", kDailyArgs, "table");
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.out, "result: nothing\nvstrErr: 没有生产报表的读权限！\n");
}

TEST_P(CallCommand, ResultsKeepExactNumbersDatesAndTextInEveryFormat) {
    // The rows hang together by their keys: the report names work bill 1 and centre C01, the bill
    // names B1 and 1 of the order detail, and that names article 1. A key changed in one insert
    // would take its columns out of the result.
    account->exec("INSERT INTO SF_Center (ID, Name) VALUES ('C01', '数控车床组')");
    account->exec(
        "INSERT INTO FD_Article (ID, ArtCode, Name, MeasID) VALUES (1, 'SH-100', "
        "'传动轴', '件')");
    // The serial number holds a comma and double quotes, which JSON and CSV have to escape each in
    // its own way.
    account->exec(
        "INSERT INTO MF_OrdDetail (BillID, SortID, ArtID, Qty, SerialNo) VALUES "
        "('B1', '1', 1, 37.5, 'SN, \"1\"')");
    // PlanTime comes out as 0.3, the sum of 0.1 and 0.2. Added as binary doubles they would print
    // as 0.30000000000000004, so this shows that the sum is made with exact decimals.
    account->exec(
        "INSERT INTO SF_WkBill (ID, BillID, SortID, ProcID, ProcName, SetupTime, "
        "Worktime) VALUES (1, 'B1', '1', '10', '粗车', 0.1, 0.2)");
    account->exec(
        "INSERT INTO SF_WkDaily (ID, Date, CenterID, WkBillID, Qty, WsQty, UseTime, Worker, "
        "MakerName) VALUES (7, ?, 'C01', 1, 2.675, 0, 1.25, 'E01/E07', '李文员')",
        {Variant(day(2026, 3, 2))});

    Outcome r = callJson(kDocket, "WkDailyQueryRst", "reader", kDailyArgs);
    ASSERT_EQ(r.status, 0) << r.err;
    Json j = wire::parseJson(r.out);  // exactly one JSON document
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(wire::dumpJson(j["args"]), "{\"vstrErr\":\"\"}");
    std::vector<std::string> names;
    for (const auto& f : j["result"]["fields"]) {
        names.push_back(f["name"].get<std::string>());
        EXPECT_TRUE(f["type"].is_number_integer());
        EXPECT_TRUE(f["size"].is_number_integer());
    }
    // The order counts as well as the names, because the rows below are plain arrays whose values
    // are matched to the fields by position.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Date",    "BillID",   "SortID",     "ProcID",   "ProcName", "ID",
                         "ArtID",   "ArtCode",  "ArtName",    "MeasID",   "SerialNo", "Qty",
                         "WorkQty", "CenterID", "CenterName", "PlanTime", "UseTime",  "Worker",
                         "Memo",    "Checker",  "WsQty",      "MakerName"}));
    ASSERT_EQ(j["result"]["rows"].size(), 1u);
    EXPECT_EQ(wire::dumpJson(j["result"]["rows"][0]),
              "[\"2026-03-02T00:00:00\",\"B1\",\"1\",\"10\",\"粗车\",7,1,\"SH-100\",\"传动轴\","
              "\"件\",\"SN, \\\"1\\\"\",37.5,2.675,\"C01\",\"数控车床组\",0.3,1.25,\"E01/E07\","
              "null,null,0,\"李文员\"]");

    Outcome csv = callJson(kDocket, "WkDailyQueryRst", "reader", kDailyArgs, "csv");
    ASSERT_EQ(csv.status, 0) << csv.err;
    // UTF-8 with a byte order mark, as the host's CSV is
    EXPECT_EQ(csv.out.rfind("\xEF\xBB\xBF"
                            "Date,",
                            0),
              0u)
        << csv.out.substr(0, 40);
    // Skips the header with its line end. The two nulls, Memo and Checker, are empty fields, and
    // the serial number is quoted with its inner quotes doubled.
    EXPECT_EQ(csv.out.substr(csv.out.find("\r\n") + 2),
              "2026-03-02 00:00:00,B1,1,10,粗车,7,1,SH-100,传动轴,件,\"SN, \"\"1\"\"\",37.5,"
              "2.675,C01,数控车床组,0.3,1.25,E01/E07,,,0,李文员\r\n");

    Outcome table = docket({"call", kDocket, "WkDailyQueryRst", "--user", "reader", "--account",
                            db(), "--fields", "CenterName,WorkQty,Worker", "--args", kDailyArgs});
    ASSERT_EQ(table.status, 0) << table.err;
    // Chinese characters take two columns each, so the five of the centre's name fill the 10 of
    // "CenterName". Numbers stand to the right: 2.675 has 5 characters and gets two blanks in a
    // column of 7.
    EXPECT_EQ(table.out,
              "CenterName  WorkQty  Worker\n"
              "----------  -------  -------\n"
              "数控车床组    2.675  E01/E07\n"
              "(1 row)\n"
              "vstrErr:\n");
}

TEST_P(CallCommand, ARecordsetArgumentIsWalkedFromTheRecordItStandsOn) {
    account->exec(
        "INSERT INTO SF_WkDaily (ID, Date, Qty, UseTime, TaxRate) VALUES (1, ?, 10, 2, 3), "
        "(2, ?, 4, 1.5, 0)",
        {Variant(day(2026, 3, 2)), Variant(day(2026, 3, 2))});
    // The position text is put in after the rows and has to bring its own comma; an empty one
    // leaves the field out. PayMode is sent without a type, as a caller may do.
    auto edit = [&](const std::string& position) {
        return callJson(kDocketE, "EditWkPrice", "clerk",
                        R"({"vrstDetail": {"fields": [{"name": "ID", "type": 3},
                            {"name": "PayMode"}, {"name": "Price", "type": 131}],
                            "rows": [[1, 0, 12.345], [2, 1, 2.675]])" +
                            position + "}}");
    };
    auto prices = [&] {
        return rowsOf(account->query("SELECT ID AS \"ID\", PayMode AS \"PayMode\", Price AS "
                                     "\"Price\", Amt AS \"Amt\" FROM SF_WkDaily ORDER BY ID"),
                      {"ID", "PayMode", "Price", "Amt"});
    };
    const std::vector<std::string> untouched{"1|NULL|NULL|NULL", "2|NULL|NULL|NULL"};

    // standing on the second of two records, the second step finds no current record
    Outcome late = edit(R"(, "position": 2)");
    ASSERT_EQ(late.status, 0) << late.err;
    Json j = wire::parseJson(late.out);
    EXPECT_EQ(j["result"], false);
    EXPECT_NE(j["args"]["vstrErr"].get<std::string>().find("SF_Docket_Svc.EditWkPrice"),
              std::string::npos)
        << late.out;
    // The walk began on an existing record and failed after it. Both rows are still null, so
    // nothing of the part already walked may stay.
    EXPECT_EQ(prices(), untouched);

    Outcome first = edit("");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(wire::dumpJson(wire::parseJson(first.out)),
              "{\"result\":true,\"args\":{\"vstrErr\":\"\"}}");
    // Report 1 has PayMode 0 and is paid by time: UseTime 2 * 12.345 = 24.69. Report 2 has PayMode
    // 1 and is paid by quantity: Qty 4 * 2.675 = 10.7.
    EXPECT_EQ(prices(), (std::vector<std::string>{"1|0|12.345|24.69", "2|1|2.675|10.7"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, CallCommand, testing::ValuesIn(backends()), backendName);

TEST(CallUsage, RefusedUsageIsOneLineWithStatus2) {
    std::string dir = freshDir("args");
    std::ofstream(dir + "/bad.json") << "{\"vstrDB\": }";
    const std::string shop = R"({"vstrDB": "acct"})";
    // Wrong usage is told apart from a failing method: these calls end with status 2, while a
    // method that fails exits 0. The accounts a and acct are mere names, since the arguments are
    // refused before an account matters. A long has 32 bits, so 99999999999 is beyond its limit of
    // 2147483647.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"No.Class", "M", "--user", "u"}, "there is no class No.Class"},
        {{kDocket, "Nope", "--user", "u"}, "SF_Docket_Svc.SF_Docket has no method Nope"},
        {{kDocket, "ShopRst"}, "--user is required"},
        {{kDocket, "ShopRst", "--user", ""}, "--user may not be empty"},
        {{kDocket, "ShopRst", "--user", "u", "--args", "{\"vstrDB\": "}, "invalid JSON"},
        {{kDocket, "ShopRst", "--user", "u", "--args-file", dir + "/bad.json"}, "invalid JSON"},
        {{kDocket, "ShopRst", "--user", "u", "--args-file", dir + "/none.json"}, "cannot read"},
        {{kDocket, "ShopRst", "--user", "u", "--args", shop, "--args-file", dir + "/bad.json"},
         "excludes"},
        {{kDocket, "ShopRst", "--user", "u", "--args", shop, "--format", "xml"}, "--format"},
        {{kDocket, "ShopRst", "--user", "u", "--args", shop, "--account", "acct"},
         "either with --account or as vstrDB"},
        {{kDocket, "ShopRst", "--user", "u"}, "missing argument vstrDB (string) of ShopRst"},
        {{kDocket, "WorkCardRst", "--user", "u", "--account", "a", "--args",
          R"({"vlngOption": 99999999999})"},
         "argument vlngOption is out of the range of a long"},
        {{kDocketE, "EditWkPrice", "--user", "u", "--account", "a", "--args",
          R"({"vrstDetail": {"fields": [{"name": "ID", "type": 3}], "rows": [["x"]]}})"},
         "argument vrstDetail, row 1, field \"ID\" takes a whole number, not a string"},
        {{kDocket, "ShopRst", "--user", "u", "--account", "a", "--limit", "-1"}, "--limit"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"call"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The label is args[1], the method, so each case needs at least a class and a method.
        expectRefused(docket(args), c.message, c.args[1]);
    }
}

TEST(Help, EveryCommandAnswersHelp) {
    const std::vector<std::vector<std::string>> commands = {
        {"--help"},
        {"account", "--help"},
        {"account", "create", "--help"},
        {"account", "move", "--help"},
        {"user", "--help"},
        {"user", "add", "--help"},
        {"user", "grant", "--help"},
        {"user", "revoke", "--help"},
        {"user", "passwd", "--help"},
        {"user", "show", "--help"},
        {"call", "--help"},
        {"methods", "--help"},
    };
    for (const auto& c : commands) {
        Outcome r = docket(c);
        EXPECT_EQ(r.status, 0) << c[0];
        std::string usage = "Usage: sf_docket";
        // Joins all words but the last, --help: for account create the usage must start with
        // "Usage: sf_docket account create".
        for (size_t i = 0; i + 1 < c.size(); ++i) usage += " " + c[i];
        EXPECT_NE(r.out.find(usage), std::string::npos) << usage << "\n" << r.out;
    }
    expectRefused(docket({}), "A subcommand is required", "none");
    expectRefused(docket({"frobnicate"}), "there is no command \"frobnicate\"", "unknown");
}

TEST(Help, NamesEverySettingAndEveryCommand) {
    Outcome top = docket({"--help"});
    Outcome serve = docket({"serve", "--help"});
    ASSERT_EQ(top.status, 0) << top.err;
    ASSERT_EQ(serve.status, 0) << serve.err;
    // The list comes from the program's own table of settings, so a setting added there has to
    // appear in both help texts without a change to this test.
    for (const settings::Setting& s : settings::all()) {
        EXPECT_NE(top.out.find(std::string("\n  ") + s.name + ": "), std::string::npos) << s.name;
        EXPECT_NE(serve.out.find(std::string("\n  ") + s.name + ": "), std::string::npos) << s.name;
    }
    // The blank after the name makes it a whole word, so a longer name that merely starts the same
    // way does not count.
    for (const char* command : {"account", "user", "call", "methods", "openapi", "serve"})
        EXPECT_NE(top.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
}

TEST(Help, AMistypedCommandIsRefusedWithTheNearestOne) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
        bool suggests;
    } cases[] = {
        {{"cal", kDocket, "ShopRst"}, "there is no command \"cal\"; did you mean \"call\"?", true},
        {{"mehtods"}, "did you mean \"methods\"?", true},
        {{"account", "cre", "x"},
         "no command \"account cre\"; did you mean \"account create\"?",
         true},
        {{"user", "pass", "lee"}, "did you mean \"user passwd\"?", true},
        {{"zzzzzzzz"}, "there is no command \"zzzzzzzz\" (see sf_docket --help)", false},
    };
    for (const auto& c : cases) {
        Outcome r = docket(c.args);
        expectRefused(r, c.message, c.args[0]);
        // Compares in both directions: a near miss must bring a suggestion, and a word that
        // resembles no command must not bring a misleading one.
        EXPECT_EQ(r.err.find("did you mean") != std::string::npos, c.suggests) << r.err;
    }
}

TEST(Settings, AValueThatIsNotValidIsRefusedNamingTheSetting) {
    const std::string dir = freshDir("settings");
    std::ofstream(dir + "/bad.ini") << "; the catalog\n[SF_Docket_Svc.SF_Docket]\n"
                                    << "Transaction=Sometimes\n";
    std::ofstream(dir + "/stray.ini") << "Installed=false\n[SF_Docket_Svc.SF_Docket]\n";
    std::ofstream(dir + "/good.ini") << "# fine\n[SF_Docket_Svc.SF_Docket]\nTransaction=Required\n"
                                     << "Installed=yes\n";
    struct Case {
        const char* name;
        std::string value;
        std::string message;  // empty: the value is valid
    } cases[] = {
        {"SF_DOCKET_MAX_SESSIONS", "abc", "SF_DOCKET_MAX_SESSIONS=abc is not valid"},
        {"SF_DOCKET_MAX_SESSIONS", "0", "SF_DOCKET_MAX_SESSIONS=0 is not valid"},
        {"SF_DOCKET_MAX_SESSIONS", "8", ""},
        {"SF_DOCKET_SESSION_WAIT", "30s", "SF_DOCKET_SESSION_WAIT=30s is not valid"},
        {"SF_DOCKET_SLOW_MS", "-5", "SF_DOCKET_SLOW_MS=-5 is not valid"},
        {"SF_DOCKET_SLOW_MS", "0", ""},
        {"SF_DOCKET_STATEMENT_TIMEOUT", "99999999", "SF_DOCKET_STATEMENT_TIMEOUT=99999999 is not"},
        {"SF_DOCKET_SQLITE_BUSY_TIMEOUT", "soon",
         "SF_DOCKET_SQLITE_BUSY_TIMEOUT=soon is not valid"},
        {"SF_DOCKET_SQLITE_BUSY_TIMEOUT", "0", ""},
        {"SF_DOCKET_SQLITE_SYNC", "off",
         "SF_DOCKET_SQLITE_SYNC=off is not valid: give full/normal"},
        {"SF_DOCKET_SQLITE_SYNC", "Normal", ""},
        {"SF_DOCKET_CATALOG", dir + "/none.ini",
         "SF_DOCKET_CATALOG=" + dir + "/none.ini cannot be read"},
        {"SF_DOCKET_CATALOG", dir + "/bad.ini", "line 3 (Transaction=Sometimes): Transaction is"},
        {"SF_DOCKET_CATALOG", dir + "/stray.ini", "line 1 (Installed=false): a key before"},
        {"SF_DOCKET_CATALOG", dir + "/good.ini", ""},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.name) + "=" + c.value;
        // The same value goes to two commands, so a setting cannot be checked by one and
        // overlooked by the other. Limits are tried as well: 0 is refused for the number of
        // sessions but valid for SF_DOCKET_SLOW_MS.
        Outcome methods = docket({"methods", kDocket}, {{c.name, c.value}});
        // the host refuses it before it looks for its token key
        Outcome serve = docket({"serve", "--token-key", dir + "/no.key"}, {{c.name, c.value}});
        if (c.message.empty()) {
            EXPECT_EQ(methods.status, 0) << what << ": " << methods.err;
            // With a valid setting serve still fails, because its token key does not exist. What
            // can be checked is that its message does not name the setting.
            EXPECT_EQ(serve.err.find(c.name), std::string::npos) << what << ": " << serve.err;
            continue;
        }
        expectRefused(methods, c.message, what);
        expectRefused(serve, c.message, what);
    }
}

TEST(Settings, TheDefaultRegistryFileIsNamedAsTheDefault) {
    const std::string home = freshDir("home");
    // The nullopt takes the variable out of the child's environment. HOME and XDG_CONFIG_HOME
    // point to a fresh folder, so the default file is looked for there and not in the settings of
    // whoever runs the tests.
    const Env unset{{"SF_DOCKET_REGISTRY", std::nullopt},
                    {"HOME", home},
                    {"XDG_CONFIG_HOME", home + "/config"}};
    expectRefused(docket({"user", "show", "lee", "--account", "nosuch"}, unset),
                  " (the default; SF_DOCKET_REGISTRY names another file)", "default");
    Outcome set = docket({"user", "show", "lee", "--account", "nosuch"},
                         {{"SF_DOCKET_REGISTRY", home + "/registry.reg"}});
    expectRefused(set, "in the registry file " + home + "/registry.reg", "set");
    // Once the variable names a file, the message must not call it the default.
    EXPECT_EQ(set.err.find("the default"), std::string::npos) << set.err;
}

TEST(Methods, ListsTheInterfaceTablesInSlotOrder) {
    Outcome r = docket({"methods", kDocketE, "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json j = wire::parseJson(r.out);
    ASSERT_EQ(j["classes"].size(), 1u);
    const Json& c = j["classes"][0];
    EXPECT_EQ(c["progId"], kDocketE);
    EXPECT_EQ(c["interface"], "_SF_DocketE");
    EXPECT_EQ(c["transaction"], "Required");
    std::vector<std::string> names;
    for (const auto& m : c["methods"]) names.push_back(m["name"].get<std::string>());
    // The order is the slot order of the interface and must not be sorted or regrouped, since
    // callers that bind by slot depend on it.
    EXPECT_EQ(names,
              (std::vector<std::string>{"SetPriority", "UpdateBomCost", "SetWkPrice", "EditWkPrice",
                                        "UpdateProcPrice", "UpdateProcWkTime"}));
    // Slots count from 1 and the array from 0, so index 3 is slot 4.
    EXPECT_EQ(wire::dumpJson(c["methods"][3]),
              "{\"slot\":4,\"name\":\"EditWkPrice\",\"result\":\"Boolean\",\"params\":["
              "{\"name\":\"vrstDetail\",\"type\":\"Recordset\",\"direction\":\"in\"},"
              "{\"name\":\"vstrDB\",\"type\":\"string\",\"direction\":\"in\"},"
              "{\"name\":\"vstrErr\",\"type\":\"string\",\"direction\":\"in/out\"}]}");
    // a text filter that the empty string switches off says so
    EXPECT_EQ(wire::dumpJson(c["methods"][0]["params"][0]),
              "{\"name\":\"vstrCenterID\",\"type\":\"string\",\"direction\":\"in\","
              "\"emptyMeansAll\":true}");

    Outcome all = docket({"methods"});
    ASSERT_EQ(all.status, 0) << all.err;
    // Without a class the command lists all of them as text. Here the empty-filter rule is spelled
    // out in words, and only parameters that also return a value are marked in/out.
    EXPECT_NE(all.out.find("SF_Docket_Svc.SF_Docket  (class SF_Docket, interface _SF_Docket, "
                           "transaction Supported)\n   1  WorkCardRst(vlngOption long, vdtmBegin "
                           "date, vdtmEnd date, vstrShopID string (empty or left out: all), "
                           "vstrCenterID string (empty or left out: all), vstrBillID string "
                           "(empty or left out: all), vstrDB string, vstrErr string in/out) -> "
                           "Recordset\n"),
              std::string::npos)
        << all.out;
    EXPECT_NE(all.out.find("  23  ProcPriceEditRight(vblnRead Boolean in/out, vblnEdit Boolean "
                           "in/out, vstrDB string, vstrErr string in/out) -> Boolean\n"),
              std::string::npos);
    EXPECT_NE(all.out.find("SM_User_Svc.SM_User"), std::string::npos);
    expectRefused(docket({"methods", "No.Class"}), "there is no class No.Class", "methods");
}

// ---- the demo ---------------------------------------------------------------------------------

TEST(DemoScript, RunsEndToEndOnAFreshDirectory) {
    // Only the parent folder is fresh; var does not exist yet, so the script has to make it.
    std::string var = freshDir("demo") + "/var";
    // The script uses the programs already built in SF_BUILD_DIR. The registry variable is taken
    // out so that the script chooses its own file, which the check below expects inside var.
    Env env{{"SF_DEMO_DIR", var},
            {"SF_DEMO_SKIP_BUILD", "1"},
            {"SF_BUILD_DIR", SF_BUILD_DIR},
            {"SF_DOCKET_REGISTRY", std::nullopt}};
    auto start = std::chrono::steady_clock::now();
    Outcome r = runProcess({"/bin/bash", std::string(SF_SOURCE_DIR) + "/scripts/demo"}, env);
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A generous limit, measured with a clock that does not jump when the system time is set.
    EXPECT_LT(seconds, 60);
    EXPECT_EQ(r.err, "");
    // The texts are looked for one by one, not in sequence, so the loop proves that each step
    // printed its part but not the order of the steps.
    for (const char* text : {
             "account demo created: ",
             "demo data: 3 workshops, 6 work centres",
             "== Open work bills from March on, per work centre (WorkCardRst",
             "== Daily work reports of 2 March 2026 (WkDailyQueryRst)\n   one line per report: "
             "who made how much of which item, in how many hours\nDate ",
             "== Wage pricing refused for a user without right SF0801 (SetWkPrice as guest)\n",
             "nothing is priced\nresult: false\nvstrErr: 没有生产日报工资单价的维护权限！\n",
             "== Wage pricing of January to March (SetWkPrice as payroll, right SF0801)\n",
             "before pricing (WkCenterDateRst)\n   one line per centre and day",
             "after pricing (WkCenterDateRst)",
             "(WkSingleDateRst)",
             "(WkSingleTotalRst)",
             "vstrErr: 沒有生產報表的讀權限！\n",
             "To open the web console on the demo account, give one a\npassword",
             "open http://127.0.0.1:8080/ in a browser, logging in with account demo, user payroll",
             "user passwd payroll --account demo\n",
             "serve --listen 127.0.0.1:8080 --token-key ",
         })
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    EXPECT_EQ(modeOf(var + "/registry.reg"), 0600u);
    EXPECT_TRUE(fs::exists(var + "/demo.db"));

    // a second run takes the account as it is
    Outcome again = runProcess({"/bin/bash", std::string(SF_SOURCE_DIR) + "/scripts/demo"}, env);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.find("account demo created"), std::string::npos);
    EXPECT_NE(again.out.find("account demo: " + var + "/demo.db (already there)"),
              std::string::npos);
    EXPECT_EQ(again.out.find("before pricing"), std::string::npos);
    EXPECT_NE(again.out.find("already priced by an earlier run (WkCenterDateRst)"),
              std::string::npos);
}

}  // namespace
}  // namespace sf::test
