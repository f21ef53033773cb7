// GET /v1/audit: the trail of the token's account for the token's user, its filters from the
// query, entries of methods whose right the user lacks left out or refused, and the queries it
// cannot read refused.

#include <gtest/gtest.h>

#include <map>

#include "host/host_fixture.h"
#include "siblings/user_admin.h"
#include "support/account.h"

namespace sf::test {
namespace {

// Drives one real wage change through the audit trail and reads it back over HTTP. SetUp writes a
// centre and two daily reports, runs SetWkPrice on them as clerk through call(), and only then
// starts the host, so the entries exist before the first request. The tests go through get(),
// which logs in and fetches a path, and changes(), which flattens the answer's rows into short
// strings to compare. The account database is what the direct call and the host share.
class AuditRouteTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        account->exec(
            "INSERT INTO SF_Center (ID, Name, PayMode, Price, Priority) VALUES ('T1', 'T1', 0, "
            "12.5, 0)");
        // The starting values differ from what SetWkPrice will set, so all four columns change and
        // each leaves an entry. Report 7 takes PayMode 0 and Price 12.5 from centre T1, so Amt
        // becomes 2 * 12.5 = 25 and TaxAmt 10% of that, 2.5. Report 8 has UseTime 4 and gets 50
        // and 5.
        account->exec(
            "INSERT INTO SF_WkDaily (ID, Date, CenterID, UseTime, TaxRate, PayMode, Price, Amt,"
            " TaxAmt) VALUES (7, ?, 'T1', 2, 10, 9, 1, 1, 1), (8, ?, 'T1', 4, 10, 9, 1, 1, 1)",
            {day(2024, 5, 6), day(2024, 5, 7)});
        // get() builds the same "pw-" password from the user's name, so a user missing from this
        // list cannot log in there.
        for (const char* user : {"clerk", "reader", "costs"})
            siblings::users::setPassword(db(), user, std::string("pw-") + user);
        auto r = call("SF_Docket_Svc.SF_DocketE", "SetWkPrice", "clerk",
                      {Variant(day(2024, 5, 1)), Variant(day(2024, 5, 31)), str(""), str(""),
                       str(db()), str("")});
        ASSERT_TRUE(r.ok()) << r.err();
        host = std::make_unique<TestHost>();
    }
    void TearDown() override {
        // The host goes before the base class's teardown, so that it is not serving the account
        // while that runs.
        host.reset();
        DbTest::TearDown();
    }
    // Status and body of GET PATH as `user`.
    std::pair<int, Json> get(const std::string& user, const std::string& path) {
        auto c = host->client();
        std::string token = login(c, db(), user, "pw-" + user);
        auto r = c.Get(path, bearer(token));
        // Without a response the status is 0 and the body null, so a caller's status check fails
        // instead of a null result being read.
        return {r ? r->status : 0, r ? bodyJson(r) : Json()};
    }
    // "KeyID Column old>new" of each row of an answer.
    static std::vector<std::string> changes(const Json& answer) {
        std::vector<std::string> out;
        const Json& fields = answer.at("result").at("fields");
        // Columns are found by name, so their order in the answer does not matter. A missing one
        // throws and fails the test.
        auto at = [&](const char* name) {
            for (size_t i = 0; i < fields.size(); ++i)
                if (fields[i].at("name") == name) return i;
            throw std::runtime_error(std::string("no field ") + name);
        };
        for (const Json& row : answer.at("result").at("rows"))
            out.push_back(wire::dumpJson(row[at("KeyID")]) + " " +
                          row[at("Column")].get<std::string>() + " " +
                          wire::dumpJson(row[at("OldValue")]) + ">" +
                          wire::dumpJson(row[at("NewValue")]));
        return out;
    }
    std::unique_ptr<TestHost> host;
};

TEST_P(AuditRouteTest, TheTrailForTheTokensUserWithTheQuerysFilters) {
    // The rows are compared as a vector, so the order of the entries counts too: by report, then
    // PayMode, Price, Amt, TaxAmt.
    const std::vector<std::string> seven = {"7 PayMode 9>0", "7 Price 1>12.5", "7 Amt 1>25",
                                            "7 TaxAmt 1>2.5"};
    const std::vector<std::string> eight = {"8 PayMode 9>0", "8 Price 1>12.5", "8 Amt 1>50",
                                            "8 TaxAmt 1>5"};
    std::vector<std::string> both = seven;
    both.insert(both.end(), eight.begin(), eight.end());
    // CLERK finds the entries of clerk, so the user filter ignores case. An empty filter counts as
    // none: the last case is narrowed by its report alone. %3A must be decoded to a colon for the
    // until time to be read.
    struct Case {
        const char* path;
        std::vector<std::string> rows;
    } cases[] = {
        {"/v1/audit", both},
        {"/v1/audit?report=8", eight},
        {"/v1/audit?user=CLERK&method=SetWkPrice&since=2000-01-01", both},
        {"/v1/audit?user=reader", {}},
        {"/v1/audit?until=2000-01-01T00%3A00%3A00", {}},
        {"/v1/audit?report=7&user=&since=", seven},
    };
    for (const auto& c : cases) {
        auto [status, body] = get("clerk", c.path);
        // Checked first because changes() throws on an answer without a result.
        ASSERT_EQ(status, 200) << c.path << " " << body;
        EXPECT_EQ(changes(body), c.rows) << c.path;
    }
    // the answer names the call: who, when, with what
    auto [status, body] = get("clerk", "/v1/audit?report=7");
    ASSERT_EQ(status, 200);
    const Json& row = body["result"]["rows"].at(0);
    const Json& fields = body["result"]["fields"];
    std::map<std::string, Json> named;
    for (size_t i = 0; i < fields.size(); ++i) named[fields[i]["name"]] = row[i];
    EXPECT_EQ(named["UserID"], "clerk");
    EXPECT_EQ(named["Method"], "SetWkPrice");
    // The recorded arguments leave out the last two that SetUp passed, the account's name and the
    // empty text after it.
    EXPECT_EQ(named["Arguments"], R"({"vdtmBegin":"2024-05-01 00:00:00","vdtmEnd":"2024-05-31 )"
                                  R"(00:00:00","vstrCenterID":"","vstrWorker":""})");
}

TEST_P(AuditRouteTest, RightsAndQueriesThatCannotBeRead) {
    // a priority reader sees no wage entries; asking for them is refused
    auto [status, body] = get("reader", "/v1/audit");
    EXPECT_EQ(status, 200) << body;
    EXPECT_EQ(changes(body), std::vector<std::string>{});
    // A query that cannot be read is refused rather than bent into one that can: 7x is not cut to
    // 7, and of two report filters neither is picked. An account filter is refused as well, since
    // the token already fixes the account.
    struct Case {
        const char* user;
        const char* path;
        int status;
        const char* says;
    } cases[] = {
        {"reader", "/v1/audit?method=SetWkPrice", 403, "does not hold the right"},
        {"clerk", "/v1/audit?method=WorkCardRst", 403, "writes no audit entries"},
        {"clerk", "/v1/audit?since=May", 400, "since takes a date"},
        {"clerk", "/v1/audit?report=7x", 400, "report takes the ID"},
        {"clerk", "/v1/audit?report=7&report=8", 400, "more than once"},
        {"clerk", "/v1/audit?account=other", 400, "takes no filter \"account\""},
        {"clerk", "/v1/audit?user=%zz", 400, "no %XX escape"},
    };
    for (const auto& c : cases) {
        auto [s, b] = get(c.user, c.path);
        EXPECT_EQ(s, c.status) << c.path << " " << b;
        EXPECT_NE(b.value("error", "").find(c.says), std::string::npos) << c.path << " " << b;
    }
    // no token, no trail
    auto c = host->client();
    auto r = c.Get("/v1/audit");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    Environment::get().takeEventLog();
}

INSTANTIATE_TEST_SUITE_P(Backends, AuditRouteTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
