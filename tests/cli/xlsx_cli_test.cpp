// sf_docket call --format xlsx --output FILE on each backend: the workbook read back with openpyxl
// holds the JSON answer of the same call, and where the output goes is settled before the
// method runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/subprocess.h"
#include "support/account.h"
#include "support/xlsx_reader.h"

namespace sf::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
// The queries below go through this ProgID and the price edit through kDocketE; run() passes
// either one as the argument after "call".
constexpr const char* kDocket = "SF_Docket_Svc.SF_Docket";
constexpr const char* kDocketE = "SF_Docket_Svc.SF_DocketE";

// Read in binary, so that two outputs are compared byte for byte. A file that cannot be opened
// reads as "", which the comparison with "kept" would catch.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each call is a process of its own: the test fills the database through account, run() starts
// sf_docket on the same db(), and what comes back is the exit status, the two streams and the file
// written.
class XlsxCommand : public DbTest {
  protected:
    // The status is not checked here, since half of the tests want the call to fail. `more` comes
    // last, so the output options follow the arguments common to all calls.
    Outcome run(const std::string& progId, const std::string& method, const std::string& user,
                const std::string& args, std::vector<std::string> more = {}) {
        std::vector<std::string> argv{"call",      progId, method,   "--user", user,
                                      "--account", db(),   "--args", args};
        argv.insert(argv.end(), more.begin(), more.end());
        return docket(argv);
    }
    // The JSON answer of a call and the workbook of the same call.
    std::pair<json, json> both(const std::string& progId, const std::string& method,
                               const std::string& user, const std::string& args) {
        // The method runs twice, once for each format, so this suits calls that only read: one
        // that writes would do its work twice, and the second answer could differ from the first.
        Outcome j = run(progId, method, user, args, {"--format", "json"});
        EXPECT_EQ(j.status, 0) << j.err;
        // The number keeps the workbooks of repeated calls of one method apart:
        // WkDailyQueryRst1.xlsx, then WkDailyQueryRst2.xlsx and so on.
        const std::string file = dir + "/" + method + std::to_string(++n) + ".xlsx";
        Outcome x = run(progId, method, user, args, {"--format", "xlsx", "--output", file});
        EXPECT_EQ(x.status, 0) << x.err;
        // With --output nothing may reach standard output, and a call that succeeds has nothing to
        // say on standard error either.
        EXPECT_EQ(x.out, "");
        EXPECT_EQ(x.err, "");
        return {json::parse(j.out), readXlsx(file)};
    }
    // The dates are pasted into the JSON without escaping, so they must be plain text such as
    // 2026-03-01. The six other arguments are sent as empty text.
    static std::string daily(const char* begin, const char* end) {
        return std::string(R"({"vdtmBegin": ")") + begin + R"(", "vdtmEnd": ")" + end +
               R"(", "vstrCenterID": "", "vstrBillID": "", "vstrProcName": "",
               "vstrArtCode": "", "vstrWorker": "", "vstrMaker": ""})";
    }
    void SetUp() override {
        DbTest::SetUp();
        dir = freshDir("xlsx");
    }
    std::string dir;
    int n = 0;
};

TEST_P(XlsxCommand, TheWorkbookHoldsTheJsonAnswerOfTheSameCall) {
    // The rows carry what an export can easily spoil: Chinese text, double and single quotes,
    // commas inside values, a NULL memo and numbers with differing counts of decimal places.
    account->exec("INSERT INTO SF_Center (ID, Name) VALUES ('C01', '数控车床组')");
    account->exec(
        "INSERT INTO FD_Article (ID, ArtCode, Name, MeasID) VALUES (1, 'SH-100', "
        "'传动轴 \"Φ40\"', '件')");
    account->exec(
        "INSERT INTO MF_OrdDetail (BillID, SortID, ArtID, Qty, SerialNo) VALUES "
        "('B1', '1', 1, 37.5, 'SN, \"1\"')");
    account->exec(
        "INSERT INTO SF_WkBill (ID, BillID, SortID, ProcID, ProcName, SetupTime, "
        "Worktime) VALUES (1, 'B1', '1', '10', '粗车', 0.1, 0.2)");
    account->exec(
        "INSERT INTO SF_WkDaily (ID, Date, CenterID, WkBillID, Qty, WsQty, UseTime, Worker, "
        "MakerName, Memo) VALUES (7, ?, 'C01', 1, 2.675, 0, 1.25, 'E01/E07', '李文员', "
        "'换刀 ''A'', \"B\"'), (8, ?, 'C01', 1, 12, 1.5, 8, 'E02', '周文员', NULL)",
        {Variant(day(2026, 3, 2)), Variant(day(2026, 3, 3))});

    auto [answer, book] =
        both(kDocket, "WkDailyQueryRst", "reader", daily("2026-03-01", "2026-03-31"));
    ASSERT_TRUE(book.is_object());
    ASSERT_TRUE(answer["result"].is_object()) << answer.dump();
    ASSERT_EQ(answer["result"]["rows"].size(), 2u);
    ASSERT_EQ(book["sheets"].size(), 2u);
    const json& sheet = book["sheets"][0];
    EXPECT_EQ(sheet["title"], "WkDailyQueryRst");
    expectSheetHolds(sheet, answer["result"], "WkDailyQueryRst");

    // number formats at the places of each column's values, the dates as dates
    const json& fields = answer["result"]["fields"];
    // Finds the column by its field name, so that the checks do not depend on the order of the
    // fields. An unknown name is recorded as a failure and gives column 0, and the test goes on.
    auto column = [&](const char* name) {
        for (size_t c = 0; c < fields.size(); ++c)
            if (fields[c]["name"] == name) return c;
        ADD_FAILURE() << "no field " << name;
        return size_t{0};
    };
    // A column has one format for all its rows, with as many places as its longest value needs:
    // WorkQty holds 2.675 and 12, so both are shown with "0.000". Qty here is the order's 37.5,
    // while the reported quantity comes out as WorkQty.
    struct Case {
        const char* field;
        const char* format;
    } cases[] = {
        {"ID", "0"},          {"Qty", "0.0"},  // 37.5 for both rows
        {"WorkQty", "0.000"},                  // 2.675, 12
        {"UseTime", "0.00"},                   // 1.25, 8
        {"WsQty", "0.0"},                      // 0, 1.5
    };
    for (const auto& c : cases)
        EXPECT_EQ(columnFormat(sheet, column(c.field)), c.format) << c.field;
    EXPECT_EQ(sheet["rows"][1][column("Date")]["format"], "yyyy-mm-dd");

    // the in/out arguments on the second sheet
    expectSheetHolds(
        book["sheets"][1],
        json{{"fields", {{{"name", "vstrErr"}}}}, {"rows", {{answer["args"]["vstrErr"]}}}}, "args");

    // a period without reports: the header alone, with its filter
    auto [noneAnswer, none] =
        both(kDocket, "WkDailyQueryRst", "reader", daily("2025-01-01", "2025-01-31"));
    ASSERT_TRUE(none.is_object());
    ASSERT_EQ(noneAnswer["result"]["rows"].size(), 0u);
    expectSheetHolds(none["sheets"][0], noneAnswer["result"], "empty");
    // With no data rows the filter spans row 1 alone; A to V are the 22 fields of the header.
    EXPECT_EQ(none["sheets"][0]["autofilter"], "A1:V1");

    // a refused call: the result and vstrErr in one row, as the JSON has them
    auto [refusedAnswer, refused] =
        both(kDocket, "WkDailyQueryRst", "nobody", daily("2026-03-01", "2026-03-31"));
    ASSERT_TRUE(refused.is_object());
    ASSERT_EQ(refused["sheets"].size(), 1u);
    // The message says that there is no right to read the production reports.
    EXPECT_EQ(refusedAnswer["args"]["vstrErr"], "没有生产报表的读权限！");
    expectSheetHolds(refused["sheets"][0],
                     json{{"fields", {{{"name", "result"}}, {{"name", "vstrErr"}}}},
                          {"rows", {{refusedAnswer["result"], refusedAnswer["args"]["vstrErr"]}}}},
                     "refused");

    // --output takes the other formats too: the file holds what standard output would
    Outcome csv = run(kDocket, "WkDailyQueryRst", "reader", daily("2026-03-01", "2026-03-31"),
                      {"--format", "csv"});
    Outcome toFile = run(kDocket, "WkDailyQueryRst", "reader", daily("2026-03-01", "2026-03-31"),
                         {"--format", "csv", "--output", dir + "/daily.csv"});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(fileText(dir + "/daily.csv"), csv.out);
    // The memo is stored as 换刀 'A', "B". CSV doubles the double quotes inside a quoted field and
    // leaves the single ones, hence ""B"".
    EXPECT_NE(csv.out.find("换刀 'A', \"\"B\"\""), std::string::npos) << csv.out;
}

TEST_P(XlsxCommand, WhereTheOutputCannotGoIsRefusedBeforeTheMethodRuns) {
    // The row is stored without a Price, so a NULL there shows afterwards that EditWkPrice has not
    // run.
    account->exec(
        "INSERT INTO SF_WkDaily (ID, Date, Qty, UseTime, TaxRate) VALUES (1, ?, 10, 2, 3)",
        {Variant(day(2026, 3, 2))});
    const std::string edit =
        R"({"vrstDetail": {"fields": [{"name": "ID", "type": 3}, {"name": "PayMode"},
            {"name": "Price", "type": 131}], "rows": [[1, 0, 12.345]]}})";
    // Asks the database anew at each use, since the price is changed by another process.
    auto price = [&] { return account->scalar("SELECT Price FROM SF_WkDaily WHERE ID = 1"); };
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the first call. It serves twice: as a file that must stay as it is, and as a path component
    // that is not a directory.
    std::ofstream(dir + "/kept.xlsx") << "kept";
    struct Case {
        std::vector<std::string> more;
        std::string message;
    } cases[] = {
        {{"--format", "xlsx"}, "--format xlsx writes a workbook: give --output FILE for it"},
        {{"--format", "xlsx", "--output", dir},
         dir + " is a directory: name a file to write the output to"},
        {{"--format", "json", "--output", dir + "/"}, " is a directory"},
        {{"--format", "xlsx", "--output", dir + "/missing/out.xlsx"},
         "cannot write " + dir + "/missing/out.xlsx: No such file or directory"},
        {{"--format", "xlsx", "--output", dir + "/kept.xlsx/out.xlsx"},
         "cannot write " + dir + "/kept.xlsx/out.xlsx: Not a directory"},
        {{"--format", "xlsx", "--output", ""}, "the output file name is empty"},
        {{"--format", "ods", "--output", dir + "/x.ods"}, "--format"},
    };
    // Every refusal has the same form: status 2, nothing on standard output, and a single line on
    // standard error that starts with the program's name.
    for (const auto& c : cases) {
        Outcome r = run(kDocketE, "EditWkPrice", "clerk", edit, c.more);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("sf_docket: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Looked at after each case, so that the failure names the one that let the method run.
        EXPECT_TRUE(price().isNull()) << c.message << ": the method ran";
    }
    EXPECT_EQ(fileText(dir + "/kept.xlsx"), "kept");
    // kept.xlsx is still the only entry: a refused call leaves neither an empty output file nor a
    // temporary one in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // a write that fails after the method ran says so, and the method's work stands
    Outcome full =
        run(kDocketE, "EditWkPrice", "clerk", edit, {"--format", "xlsx", "--output", "/dev/full"});
    // /dev/full can be opened but fails each write for lack of space, so the error comes only once
    // there is output to write, which is after the method has run.
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err, "sf_docket: cannot write /dev/full: No space left on device\n");
    ASSERT_FALSE(price().isNull());
    // Compared as decimals, so that the text form of the stored price plays no part.
    EXPECT_EQ(*ado::Decimal::parse(price().toString()), *ado::Decimal::parse("12.345"));

    // a workbook that cannot be put together in its temporary folder (here: files may not grow
    // past 1 KiB) says so in one line, without the library's own lines before it
    const std::vector<std::string> call{"/bin/bash",
                                        "-c",
                                        "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"",
                                        std::string(SF_BUILD_DIR) + "/sf_docket",
                                        "call",
                                        kDocketE,
                                        "EditWkPrice",
                                        "--user",
                                        "clerk",
                                        "--account",
                                        db(),
                                        "--args",
                                        edit,
                                        "--format",
                                        "xlsx",
                                        "--output",
                                        dir + "/kept.xlsx"};
    // bash takes the program's path as $0 and the rest as "$@". An ignored signal and the file
    // size limit both outlast exec, so a write past 1 KiB fails with an error that sf_docket can
    // report, where XFSZ would otherwise kill the process.
    Outcome cut = runProcess(call);
    EXPECT_EQ(cut.status, 2) << cut.err;
    EXPECT_EQ(cut.err.rfind("sf_docket: the workbook could not be written: ", 0), 0u) << cut.err;
    EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << cut.err;
    // The call named this existing file as its output. A workbook that fails while being put
    // together must leave the old content in place.
    EXPECT_EQ(fileText(dir + "/kept.xlsx"), "kept");
}

// Each TEST_P above runs once for every value of backends(), which DbTest receives as its
// parameter.
INSTANTIATE_TEST_SUITE_P(Backends, XlsxCommand, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
