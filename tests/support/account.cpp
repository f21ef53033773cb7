/*
 * Gives each test an account of its own on SQLite or PostgreSQL and runs component calls against
 * it. Environment is set up once per process: it settles the directory, registry file and event
 * log, exports their paths and then starts the component. Account::create makes a database, enters
 * it in that registry file under the account's name and adds the users; the destructor drops the
 * database again. call runs a method as one of those users and keeps the arguments, from which
 * CallResult reads the error text.
 */
#include "support/account.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "db/account.h"
#include "frame/sf_docket.h"
#include "platform/ado/connection.h"
#include "platform/com/object.h"
#include "platform/registry/reg_file.h"
#include "siblings/siblings.h"

namespace sf::test {
namespace {

// A variable set to an empty value counts as unset. Callers must test for null before making a
// string of the result.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// The process ID keeps test programs running side by side apart, and the counter keeps the
// accounts of one process apart: process 4711 gets acct4711_1, then acct4711_2.
std::string uniqueName(const char* prefix) {
    static std::atomic<int> n{0};
    return std::string(prefix) + std::to_string(::getpid()) + "_" + std::to_string(++n);
}

std::string pgHost() {
    return env("SF_TEST_PG_HOST") ? env("SF_TEST_PG_HOST") : "127.0.0.1";
}

}  // namespace

std::string pgDataSource() {
    return "postgres://" + pgHost() + ":" +
           (env("SF_TEST_PG_PORT") ? env("SF_TEST_PG_PORT") : "5432");
}
std::optional<std::string> pgStandbyDataSource() {
    if (!env("SF_TEST_PG_STANDBY_PORT")) return std::nullopt;
    return "postgres://" + pgHost() + ":" + env("SF_TEST_PG_STANDBY_PORT");
}
std::string pgUser() {
    return env("SF_TEST_PG_USER") ? env("SF_TEST_PG_USER") : "postgres";
}
std::string pgPassword() {
    return env("SF_TEST_PG_PASSWORD") ? env("SF_TEST_PG_PASSWORD") : "";
}

// Binding to port 0 lets the kernel choose a free port. The socket is closed before the number is
// returned, so a connection to it is refused as long as no other process listens there.
int closedLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::vector<Backend> backends() {
    // Both, whatever the environment: CTest lists the cases when a binary is built, and a list
    // that depended on a server being up at that moment would drop the PostgreSQL cases
    // without a word on a later run.
    return {Backend::Sqlite, Backend::Postgres};
}

std::string backendName(const testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

Environment& Environment::get() {
    // Never deleted, so the exit handler can still ask it for the directory.
    static Environment* e = new Environment();
    return *e;
}

Environment::Environment() {
    // A child process started by a test (crash tests) shares its parent's environment.
    if (const char* shared = env("SF_TEST_ENV_DIR")) {
        dir_ = shared;
    } else {
        char tmpl[] = "/tmp/sf_docket_test_XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::setenv("SF_TEST_ENV_DIR", dir_.c_str(), 1);
        // the directory of the process that made it goes when that process exits
        std::atexit([] {
            // With an error code remove_all reports failure instead of throwing; an exception
            // leaving an exit handler would end the process.
            std::error_code ec;
            std::filesystem::remove_all(Environment::get().dir(), ec);
        });
    }
    registry_ = dir_ + "/registry.reg";
    eventLog_ = dir_ + "/eventlog.jsonl";
    ::setenv("SF_DOCKET_REGISTRY", registry_.c_str(), 1);
    ::setenv("SF_DOCKET_EVENTLOG", eventLog_.c_str(), 1);
    ::unsetenv("SF_DOCKET_CATALOG");
    // A child process leaves the registry file alone, since its parent has already put accounts
    // there.
    if (!env("SF_TEST_CHILD")) registry::RegFile::load(registry_).save(registry_);
    // Comes after the exports above, so that the component starts with this directory's paths in
    // its environment.
    frame::initialize();
    siblings::registerSiblings();
}

void Environment::setAccountKey(const std::string& account, const std::string& server,
                                const std::string& user, const std::string& password) {
    static std::mutex m;
    std::lock_guard lock(m);
    // The file is loaded whole, changed and saved whole, which is how the keys of other accounts
    // survive.
    auto f = registry::RegFile::load(registry_);
    std::string key = "SoftWare\\Hollowmere\\Crestline\\" + account;
    f.setString(key, "Server", server);
    f.setString(key, "UserID", user);
    f.setString(key, "PWD", password);
    f.save(registry_);
}

void Environment::setAccountValue(const std::string& account, const std::string& name,
                                  const std::string& value) {
    static std::mutex m;
    std::lock_guard lock(m);
    auto f = registry::RegFile::load(registry_);
    f.setString("SoftWare\\Hollowmere\\Crestline\\" + account, name, value);
    f.save(registry_);
}

void Environment::removeAccountKey(const std::string& account) {
    auto f = registry::RegFile::load(registry_);
    f.removeKey("SoftWare\\Hollowmere\\Crestline\\" + account);
    f.save(registry_);
}

// Reading also empties the log, so each call returns what was written since the last one. A line
// that is not JSON or has no "text" throws.
std::vector<std::string> Environment::takeEventLog() {
    std::vector<std::string> out;
    std::ifstream in(eventLog_);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(nlohmann::json::parse(line).at("text").get<std::string>());
    in.close();
    std::ofstream(eventLog_, std::ios::trunc).close();
    return out;
}

std::unique_ptr<Account> Account::create(Backend b) {
    Environment& e = Environment::get();
    std::unique_ptr<Account> a(new Account());
    a->backend_ = b;
    a->name_ = uniqueName("acct");
    std::string server, user, password;
    if (b == Backend::Sqlite) {
        db::createSqliteAccount(e.dir(), a->name_);
        server = "sqlite:" + e.dir();
    } else {
        server = pgDataSource();
        user = pgUser();
        password = pgPassword();
        db::createPostgresAccount(server, user, password, a->name_);
    }
    // The component is handed only the account's name, so the server and login have to be in the
    // registry before the first call.
    e.setAccountKey(a->name_, server, user, password);
    // The name goes in unquoted because uniqueName yields only letters, digits and an underscore.
    // The string must be complete before addUser, which connects with it.
    a->connectionString_ = "Data Source=" + ado::quoteConnectionValue(server) +
                           ";Initial Catalog=" + a->name_ +
                           ";User ID=" + ado::quoteConnectionValue(user) +
                           ";Password=" + ado::quoteConnectionValue(password);
    // The users differ in their rights, so a test picks its caller by what that user may do.
    // nobody holds none, and tw has clerk's rights with another language.
    a->addUser("reader", "", {"SF10"});
    a->addUser("clerk", "", {"SF10", "SF0801"});
    a->addUser("router", "", {"SF10", "SF0201", "SF0202"});
    a->addUser("costs", "", {"SF10", "FD0132"});
    a->addUser("nobody", "", {});
    a->addUser("tw", "T", {"SF10", "SF0801"});
    return a;
}

std::unique_ptr<Account> Account::attach(Backend b, const std::string& name,
                                         const std::string& dataSource,
                                         const std::optional<std::string>& login,
                                         const std::optional<std::string>& secret) {
    Environment& e = Environment::get();  // the class table and settings, on either backend
    std::unique_ptr<Account> a(new Account());
    a->backend_ = b;
    a->name_ = name;
    // The database belongs to someone else: nothing is created or registered here, and the
    // destructor leaves it in place.
    a->owned_ = false;
    std::string server = !dataSource.empty()    ? dataSource
                         : b == Backend::Sqlite ? "sqlite:" + e.dir()
                                                : pgDataSource();
    // A login that is given but blank is used as it stands; only a missing one falls back to the
    // backend's default.
    std::string user = login ? *login : b == Backend::Sqlite ? "" : pgUser();
    std::string password = secret ? *secret : b == Backend::Sqlite ? "" : pgPassword();
    a->connectionString_ = "Data Source=" + ado::quoteConnectionValue(server) +
                           ";Initial Catalog=" + name +
                           ";User ID=" + ado::quoteConnectionValue(user) +
                           ";Password=" + ado::quoteConnectionValue(password);
    return a;
}

Account::~Account() {
    // Pooled sessions must go first: PostgreSQL refuses to drop a database while other sessions
    // are connected to it.
    ado::SessionPool::instance().clear();
    if (!owned_) return;
    if (backend_ == Backend::Sqlite) {
        std::string base = Environment::get().dir() + "/" + name_ + ".db";
        // In WAL mode SQLite keeps two more files beside the database. One that does not exist is
        // simply passed over.
        for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((base + suffix).c_str());
    } else {
        // An exception leaving a destructor would end the whole test program, so a failed drop is
        // recorded as a test failure instead.
        try {
            db::dropPostgresAccount(pgDataSource(), pgUser(), pgPassword(), name_);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "Cannot drop the test database " << name_ << ": " << e.what();
        }
    }
}

// Opens a connection of its own for each statement, so it takes no part in any transaction the
// component has open.
void Account::exec(const std::string& sql, std::vector<Variant> params) {
    ado::Connection c;
    c.open(connectionString_);
    ado::Statement st(sql);
    st.params = std::move(params);
    c.execute(st);
}

// The condition goes into the trigger's SQL as written and may use NEW and OLD: "NEW.ID = 20"
// fails the update of report 20 and lets the others through. The trigger's name is fixed, so one
// account can take only one such condition.
void Account::failWkDailyUpdatesWhen(const std::string& condition) {
    if (backend_ == Backend::Sqlite) {
        exec("CREATE TRIGGER forced_failure BEFORE UPDATE ON SF_WkDaily WHEN " + condition +
             " BEGIN SELECT RAISE(ABORT, 'forced'); END");
        return;
    }
    // The function has to exist before the trigger that names it.
    exec(
        "CREATE FUNCTION forced_failure() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE EXCEPTION 'forced'; END $$");
    exec("CREATE TRIGGER forced_failure BEFORE UPDATE ON SF_WkDaily FOR EACH ROW WHEN (" +
         condition + ") EXECUTE FUNCTION forced_failure()");
}

RecordsetPtr Account::query(const std::string& sql, std::vector<Variant> params) {
    ado::Connection c;
    c.open(connectionString_);
    ado::Statement st(sql);
    st.params = std::move(params);
    auto rs = std::make_shared<ado::Recordset>();
    rs->open(st, c);
    // Cuts the recordset loose from the connection, which closes when this function returns, so
    // the caller can go on reading the rows.
    rs->detach();
    return rs;
}

Variant Account::scalar(const std::string& sql, std::vector<Variant> params) {
    auto rs = query(sql, std::move(params));
    // No row and a null in the first column both come back as null; a caller that must tell them
    // apart should use query.
    if (rs->recordCount() == 0) return Variant::null();
    rs->moveFirst();
    return rs->value(size_t{0});
}

void Account::addUser(const std::string& code, const std::string& lang,
                      const std::vector<std::string>& rights) {
    exec("INSERT INTO SM_User (ID, Name, Lang) VALUES (?, ?, ?)", {code, code, lang});
    for (const auto& r : rights)
        exec("INSERT INTO SM_UserRight (UserID, RightID) VALUES (?, ?)", {code, r});
}

// The error text is the last argument, as the method left it. With no arguments, or a last one
// that is not a string, the result is empty; the static string keeps the returned reference valid.
const std::string& CallResult::err() const {
    static const std::string empty;
    if (args.empty()) return empty;
    const std::string* s = args.back().get<std::string>();
    return s ? *s : empty;
}

// Covers methods that answer true or false and those that return a recordset. A null recordset, or
// a result of any other kind, counts as failure.
bool CallResult::ok() const {
    if (auto b = result.get<bool>()) return *b;
    return result.kind() == Variant::Kind::Recordset && result.toRecordset() != nullptr;
}

CallResult call(const std::string& progId, const std::string& method, const std::string& user,
                std::vector<Variant> args) {
    // Must outlive both the creation of the object and the invoke, so that both run as this user.
    com::CallerScope caller(user);
    com::ObjectRef obj = com::CreateObject(progId);
    CallResult r;
    r.result = obj.invoke(method, args);
    // Moved only after invoke has returned, because the method writes its output, such as the
    // error text, into these same arguments.
    r.args = std::move(args);
    return r;
}

Date day(int y, int m, int d, int hh, int mm, int ss) {
    return Date::fromParts(y, m, d, hh, mm, ss);
}

// Reads the visible rows by index and so leaves the current record where it was. A null or closed
// recordset gives an empty list, just as one without rows does.
std::vector<std::string> rowsOf(const RecordsetPtr& rs, const std::vector<std::string>& fields) {
    std::vector<std::string> out;
    if (!rs || rs->state() != ado::adStateOpen) return out;
    for (size_t i = 0; i < rs->visibleCount(); ++i) {
        const auto& row = rs->visibleRow(i);
        std::string line;
        for (size_t f = 0; f < fields.size(); ++f) {
            if (f) line += "|";
            const Variant& v = row[rs->fieldIndex(fields[f])];
            // A null prints as NULL, which keeps it apart from an empty string in the compared
            // lines.
            line += v.isNull() ? "NULL" : v.toString();
        }
        out.push_back(line);
    }
    return out;
}

void DbTest::SetUp() {
    Environment::get();
    account = Account::create(GetParam());
    // Throws away anything logged before this point, so a test that reads the log sees only
    // entries from its own run.
    Environment::get().takeEventLog();
}

void DbTest::TearDown() {
    account.reset();
}

}  // namespace sf::test
