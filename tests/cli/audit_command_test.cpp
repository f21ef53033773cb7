// sf_docket audit: the trail as a table, CSV and JSON, its filters, and the refusals that exit 2.

#include <gtest/gtest.h>

#include "cli/subprocess.h"
#include "support/account.h"
#include "wire/json_mapping.h"

namespace sf::test {
namespace {

// Checks sf_docket audit against a trail that a real pricing run has written. SetUp inserts one
// centre priced 2.5 and two unpriced work reports, 31 and 32, and then has clerk call SetWkPrice
// through the command line, so the entries come from the program and not from hand-written rows.
// The tests read them back through audit(), which puts the account in front of whatever options a
// test adds, and compare formats, filters and refusals.
class AuditCommand : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        account->exec(
            "INSERT INTO SF_Center (ID, Name, PayMode, Price) VALUES ('T1', 'T1', 0, 2.5)");
        account->exec(
            "INSERT INTO SF_WkDaily (ID, Date, CenterID, UseTime, TaxRate) VALUES (31, ?, 'T1', "
            "4, 10), (32, ?, 'T1', 1, 10)",
            {day(2026, 3, 2), day(2026, 3, 3)});
        Outcome r = docket({"call", "SF_Docket_Svc.SF_DocketE", "SetWkPrice", "--user", "clerk",
                            "--account", db(), "--args",
                            R"({"vdtmBegin": "2026-03-01", "vdtmEnd": "2026-03-31",
                                "vstrCenterID": "", "vstrWorker": ""})"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_NE(r.out.find("result: true"), std::string::npos) << r.out;
    }
    Outcome audit(std::vector<std::string> more) {
        std::vector<std::string> args{"audit", "--account", db()};
        args.insert(args.end(), more.begin(), more.end());
        return docket(args);
    }
};

TEST_P(AuditCommand, TheTrailAsTableCsvAndJson) {
    Outcome csv = audit({"--as", "clerk", "--report", "32", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // one record per changed column (CSV's CRLF): PayMode, Price, Amt, TaxAmt of report 32,
    // each from null
    std::vector<std::string> lines;
    // Each step moves past the two bytes of the CRLF. Text after the last CRLF is not collected,
    // so a final record without its line end would make the count below too small.
    for (size_t at = 0, nl; (nl = csv.out.find("\r\n", at)) != std::string::npos; at = nl + 2)
        lines.push_back(csv.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 5u) << csv.out;
    EXPECT_EQ(lines[0].rfind("EntryID,Time,UserID,Method,Arguments,TableName,KeyID,RouteID,ProcID,"
                             "Column,OldValue,NewValue",
                             0),
              0u)
        << lines[0];
    // Report 32 has UseTime 1 at the centre price 2.5, so Amt is 1 * 2.5 = 2.5, and TaxRate 10
    // makes TaxAmt 2.5 * 10 / 100 = 0.25. The empty field before each new value is the null that
    // the column held.
    const char* tails[] = {",SF_WkDaily,32,,,PayMode,,0", ",SF_WkDaily,32,,,Price,,2.5",
                           ",SF_WkDaily,32,,,Amt,,2.5", ",SF_WkDaily,32,,,TaxAmt,,0.25"};
    for (size_t i = 0; i < 4; ++i) {
        const std::string& l = lines[i + 1];
        EXPECT_NE(l.find(",clerk,SetWkPrice,"), std::string::npos) << l;
        EXPECT_EQ(l.substr(l.size() - std::string(tails[i]).size()), tails[i]) << l;
    }

    Outcome json = audit({"--as", "clerk", "--user", "CLERK", "--method", "SetWkPrice", "--since",
                          "2000-01-01", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    wire::Json j = wire::parseJson(json.out);
    // Two reports with four changed columns each make 8 rows. The filter CLERK finds the entries
    // of clerk, so it ignores case.
    EXPECT_EQ(j["rows"].size(), 8u) << json.out;

    // No entry is older than this date, and the table still prints its header.
    Outcome table = audit({"--as", "clerk", "--until", "2000-01-01"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out.find("SetWkPrice"), std::string::npos) << table.out;
    EXPECT_EQ(table.out.rfind("EntryID", 0), 0u) << table.out;
}

TEST_P(AuditCommand, RefusalsExitTwoWithOneLine) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--as", "router", "--method", "EditWkPrice"}, "does not hold the right"},
        {{"--as", "nobody"}, "holds none of the rights"},
        {{"--as", "clerk", "--since", "March"}, "--since takes a date"},
        {{"--user", "clerk"}, "--as is required"},
    };
    for (const auto& c : cases) {
        Outcome r = audit(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.says;
    }
    Environment::get().takeEventLog();
}

INSTANTIATE_TEST_SUITE_P(Backends, AuditCommand, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
