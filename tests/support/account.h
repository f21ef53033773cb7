#pragma once
// Test accounts on real databases. Each test gets a fresh account database (SQLite file or
// PostgreSQL database), a key for it in a private registry file, and an event-log file, and
// calls the component through the class table exactly as a client does.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ado/provider.h"
#include "platform/ado/recordset.h"
#include "platform/ado/variant.h"

namespace sf::ado {

// How test names and failure messages show a backend ("Sqlite", "Postgres").
inline void PrintTo(Backend b, std::ostream* os) {
    *os << (b == Backend::Sqlite ? "Sqlite" : "Postgres");
}

}  // namespace sf::ado

namespace sf::test {

using ado::Backend;
using ado::Date;
using ado::RecordsetPtr;
using ado::Variant;

// The backends every database test runs on: SQLite and PostgreSQL. The PostgreSQL cases use
// the server that scripts/test starts (SF_TEST_PG_HOST, SF_TEST_PG_PORT, SF_TEST_PG_USER,
// SF_TEST_PG_PASSWORD) and fail when there is none; `SF_TEST_SQLITE_ONLY=1 scripts/test`
// leaves them out (ctest -E /Postgres).
std::vector<Backend> backends();
// The test server (postgres://HOST:PORT), its standby when scripts/pg-test-server started one
// (SF_TEST_PG_STANDBY_PORT), and their login.
std::string pgDataSource();
std::optional<std::string> pgStandbyDataSource();
std::string pgUser();
std::string pgPassword();
// A loopback port that nothing listens on.
int closedLoopbackPort();
std::string backendName(const testing::TestParamInfo<Backend>& info);

// The process-wide test environment: a temp directory holding the registry and event-log
// files, with SF_DOCKET_REGISTRY and SF_DOCKET_EVENTLOG pointing at them.
class Environment {
  public:
    static Environment& get();
    const std::string& dir() const { return dir_; }
    const std::string& registryPath() const { return registry_; }
    const std::string& eventLogPath() const { return eventLog_; }
    // Adds or replaces the registry key of an account.
    void setAccountKey(const std::string& account, const std::string& server,
                       const std::string& user, const std::string& password);
    // Adds or replaces one more value of an account's key (ReadServer, ReadMaxLag...).
    void setAccountValue(const std::string& account, const std::string& name,
                         const std::string& value);
    void removeAccountKey(const std::string& account);
    // Texts of the event-log entries written since the last call.
    std::vector<std::string> takeEventLog();

  private:
    Environment();
    std::string dir_, registry_, eventLog_;
};

class Account {
  public:
    // A fresh account with the schema and the users of the standard fixture:
    //   "reader"  rights SF10;                 "clerk" SF10, SF0801;
    //   "router"  SF10, SF0201, SF0202;        "costs" SF10, FD0132;
    //   "nobody"  no rights;                   "tw"    SF10, SF0801, language "T".
    static std::unique_ptr<Account> create(Backend b);
    // An account another process created (its database is left in place on destruction), on
    // the test server or in the test folder unless `server` names another data source (and
    // `user` and `password` the login of another PostgreSQL server).
    static std::unique_ptr<Account> attach(Backend b, const std::string& name,
                                           const std::string& server = "",
                                           const std::optional<std::string>& user = {},
                                           const std::optional<std::string>& password = {});
    ~Account();

    Backend backend() const { return backend_; }
    const std::string& name() const { return name_; }

    // Direct statements on the account database ('?' placeholders), outside the component.
    void exec(const std::string& sql, std::vector<Variant> params = {});
    RecordsetPtr query(const std::string& sql, std::vector<Variant> params = {});
    Variant scalar(const std::string& sql, std::vector<Variant> params = {});

    void addUser(const std::string& code, const std::string& lang,
                 const std::vector<std::string>& rights);

    // A trigger, forced_failure, that fails every update of an SF_WkDaily row for which
    // `condition` (on NEW) holds, as another program's trigger might.
    void failWkDailyUpdatesWhen(const std::string& condition);

  private:
    Account() = default;
    Backend backend_ = Backend::Sqlite;
    std::string name_;
    std::string connectionString_;
    bool owned_ = true;
};

// One call through the class table, as a client makes it: the object created by ProgID, the
// method called by name with every argument, the in/out arguments read back.
struct CallResult {
    Variant result;
    std::vector<Variant> args;
    const std::string& err() const;  // the last argument, vstrErr
    RecordsetPtr recordset() const { return result.toRecordset(); }
    bool ok() const;  // a Boolean true or a recordset
};
CallResult call(const std::string& progId, const std::string& method, const std::string& user,
                std::vector<Variant> args);

// Shorthands for arguments.
Date day(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0);
inline Variant str(const std::string& s) {
    return Variant(s);
}

// Every row of a recordset as text, fields joined by '|', for compact expectations.
std::vector<std::string> rowsOf(const RecordsetPtr& rs, const std::vector<std::string>& fields);

// Fixture parameterised over the backends: a fresh account per test.
class DbTest : public testing::TestWithParam<Backend> {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<Account> account;
    const std::string& db() const { return account->name(); }
};

}  // namespace sf::test
