// Workbooks of call results, read back with openpyxl: cell types and values as the JSON of the
// same call has them, number formats at the values' places, text kept whatever it holds, the
// layout of scalar results and in/out arguments, and output files written whole or not at all.

#include "wire/xlsx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/com/object.h"
#include "support/account.h"
#include "support/xlsx_reader.h"
#include "wire/json_mapping.h"
#include "wire/output.h"

namespace sf::test {
namespace {

namespace fs = std::filesystem;
using ado::Decimal;
using nlohmann::json;

// The process id keeps test processes running at once apart. A second call with the same name in
// one process empties the folder again, so take a new name for files that must outlive the next
// call.
std::string freshFolder(const std::string& name) {
    std::string dir = Environment::get().dir() + "/" + name + std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string fileText(const std::string& path) {
    // Binary mode keeps NULs and line ends as they are. A file that cannot be opened reads as an
    // empty string, so a comparison with non-empty text fails rather than throws.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The workbook of a call, written to a file and read back.
json workbookOf(const com::MethodInfo& m, const Variant& result, const std::vector<Variant>& args,
                const wire::View& view = {}) {
    static int n = 0;
    // The folder is emptied on each call, so a workbook lasts until the next one is made; the
    // counter gives every book of the process its own name.
    const std::string path = freshFolder("xlsx") + "/book" + std::to_string(++n) + ".xlsx";
    wire::writeOutputFile(path, wire::formatCallXlsx(m, result, args, view));
    // Callers assert that the result is an object before they index into it.
    return readXlsx(path);
}

// The environment is set up before the lookup, as in the other tests. Both the class and the
// method are dereferenced unchecked, so the name must exist in the interface.
const com::MethodInfo& method(const char* name) {
    Environment::get();
    return *com::findClass("SF_Docket_Svc.SF_Docket")->iface->find(name);
}

// The JSON answer of the same call, as a client parses it.
json answerOf(const com::MethodInfo& m, const Variant& result, const std::vector<Variant>& args) {
    return json::parse(wire::dumpJson(wire::callToJson(m, result, args)));
}

Variant dec(const char* text) {
    return Variant(*Decimal::parse(text));
}

// Tests address these columns by position (2 is Amt, 8 Day, 9 At, 10 Name), so a new field belongs
// at the end. The rows mix signs, trailing zeros, extreme dates, NaN and nulls, with one row null
// throughout.
ado::RecordsetPtr typedRows() {
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("ID", ado::adInteger);
    rs->appendField("Big", ado::adBigInt);
    rs->appendField("Amt", ado::adNumeric);
    rs->appendField("Qty", ado::adNumeric);
    rs->appendField("Price", ado::adCurrency);
    rs->appendField("Rate", ado::adDouble);
    rs->appendField("Whole", ado::adNumeric);
    rs->appendField("Done", ado::adBoolean);
    rs->appendField("Day", ado::adDate);
    rs->appendField("At", ado::adDBTimeStamp);
    rs->appendField("Name", ado::adVarWChar, 50);
    rs->open();
    struct Row {
        // Same order as the fields appended above; the loop below pairs values and fields by index
        // alone.
        Variant id, big, amt, qty, price, rate, whole, done, day, at, name;
    } rows[] = {
        {Variant(int32_t{7}), Variant(int64_t{9007199254740993}), dec("24.69"), dec("37.500000"),
         Variant(ado::Currency::fromDecimal(*Decimal::parse("12.3456"))), Variant(0.1), dec("3"),
         Variant(true), Variant(day(2026, 3, 2)), Variant(day(2026, 3, 2, 8, 30, 15)),
         Variant("数控车床组")},
        {Variant(int32_t{-12}), Variant(int64_t{0}), dec("10.7"), dec("2.675"),
         Variant(ado::Currency::fromDecimal(*Decimal::parse("-0.5"))), Variant(-1e-3),
         dec("120.000"), Variant(false), Variant(day(1900, 1, 1)), Variant(day(2026, 12, 31)),
         Variant("Mill, \"big\" 'x'")},
        {Variant::null(), Variant::null(), dec("-0.05"), Variant::null(), Variant::null(),
         Variant(std::nan("")), Variant::null(), Variant::null(), Variant::null(),
         Variant(day(9999, 12, 31, 23, 59, 59)), Variant("")},
        {Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant::null(),
         Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant::null(),
         Variant::null()},
        {Variant(int32_t{2147483647}), Variant(int64_t{-1}), dec("1234567890.12"), dec("0.001"),
         Variant::null(), Variant(12345.678), dec("-7"), Variant(true), Variant(day(2000, 2, 29)),
         Variant(day(1970, 1, 1, 0, 0, 1)), Variant("C01 \xe5\x82\xb3\xe5\x8b\x95\xe8\xbb\xb8")},
    };
    for (const auto& r : rows) {
        rs->addNew();
        const Variant* values[] = {&r.id,    &r.big,  &r.amt, &r.qty, &r.price, &r.rate,
                                   &r.whole, &r.done, &r.day, &r.at,  &r.name};
        for (size_t c = 0; c < std::size(values); ++c) rs->setValue(rs->field(c).name, *values[c]);
    }
    return rs;
}

// The JSON answer is the reference for the values. What JSON does not carry, such as number
// formats, column widths and the split into sheets, is checked separately.
TEST(Xlsx, CellsHoldTheValuesOfTheJsonAnswerWithTheirTypesAndPlaces) {
    const com::MethodInfo& q = method("ShopRst");
    std::vector<Variant> args{Variant("acct"), Variant("")};
    const Variant result(typedRows());
    json book = workbookOf(q, result, args);
    ASSERT_TRUE(book.is_object());
    // A recordset fills a sheet by itself, so the in/out arguments need a second one.
    ASSERT_EQ(book["sheets"].size(), 2u);
    const json& sheet = book["sheets"][0];
    EXPECT_EQ(sheet["title"], "ShopRst");
    json answer = answerOf(q, result, args);
    // NaN is null in the JSON and a blank cell; every other value is compared with its JSON
    expectSheetHolds(sheet, answer["result"], "typed rows");

    // each numeric column shows the places of its longest fraction; dates with a time of day
    // where any has one
    struct Case {
        size_t col;
        const char* format;
    } cases[] = {
        {0, "0"},       // long
        {1, "0"},       // 64-bit integer
        {2, "0.00"},    // 24.69, 10.7, -0.05, 1234567890.12
        {3, "0.000"},   // 37.500000 is 37.5; 2.675, 0.001
        {4, "0.0000"},  // currency 12.3456
        {5, "0.000"},   // doubles 0.1, -0.001, 12345.678
        {6, "0"},       // 3, 120.000, -7
    };
    // The format belongs to the column, not the cell: 10.7 shares the two places of 24.69.
    // Trailing zeros do not count, so 120.000 needs no places and 37.500000 needs one, while 2.675
    // raises its column to three.
    for (const auto& c : cases)
        EXPECT_EQ(columnFormat(sheet, c.col), c.format) << answer["result"]["fields"][c.col];
    // Row 0 is the header, so row 1 is the first record. All dates in Day fall at midnight, and
    // the column shows no time.
    EXPECT_EQ(sheet["rows"][1][8]["format"], "yyyy-mm-dd");
    // One time of day, here 08:30:15, is enough to give the whole column the longer format.
    EXPECT_EQ(sheet["rows"][1][9]["format"], "yyyy-mm-dd hh:mm:ss");
    EXPECT_EQ(sheet["rows"][2][9]["value"], "2026-12-31T00:00:00");  // at midnight, same format
    EXPECT_EQ(sheet["rows"][2][9]["format"], "yyyy-mm-dd hh:mm:ss");
    // a 64-bit integer beyond 2^53 is the nearest double, as a spreadsheet holds numbers
    EXPECT_EQ(sheet["rows"][1][1]["value"], "9007199254740992.0");
    // columns as wide as their content: the long decimal wider than the header "Amt"
    EXPECT_GT(sheet["widths"]["C"].get<double>(), sheet["widths"]["A"].get<double>());

    // the in/out arguments on a second sheet, as the JSON's "args"
    const json& argsSheet = book["sheets"][1];
    EXPECT_EQ(argsSheet["title"], "args");
    // The expected sheet is written in the shape of a recordset's JSON, fields and rows, so the
    // same helper can compare it. The account is absent because it is not an in/out argument.
    expectSheetHolds(argsSheet, json{{"fields", {{{"name", "vstrErr"}}}}, {"rows", {{""}}}},
                     "args");
}

TEST(Xlsx, ScalarResultsAndInOutArgumentsAreOneRowUnderTheirNames) {
    const com::MethodInfo& m = method("ArtBaseInfo");
    struct Case {
        Variant result;
        std::vector<Variant> args;
    } cases[] = {
        {Variant(true),
         {Variant("SH-100"), Variant(int32_t{1001}), Variant("传动轴, \"长\""), Variant("件"),
          Variant("acct"), Variant("")}},
        {Variant(false),
         {Variant(""), Variant(int32_t{0}), Variant(""), Variant(""), Variant("acct"),
          Variant("没有物料的读权限！")}},
        {Variant(),
         {Variant("X"), Variant(int32_t{-3}), Variant(""), Variant(""), Variant("acct"),
          Variant("")}},
    };
    for (const auto& c : cases) {
        json book = workbookOf(m, c.result, c.args);
        ASSERT_TRUE(book.is_object());
        // Without a recordset the result and the arguments share one row, so there is no "args"
        // sheet.
        ASSERT_EQ(book["sheets"].size(), 1u);
        json answer = answerOf(m, c.result, c.args);
        // The expected columns are built from the method's own parameter list: the result first,
        // then the in/out parameters in declared order.
        json fields = json::array({{{"name", "result"}}});
        // json::array makes sure of a one-element list; plain braces round a single value may be
        // taken as the value itself.
        json row = json::array({answer["result"]});
        for (const auto& p : m.params) {
            if (p.dir != com::Dir::InOut) continue;
            fields.push_back({{"name", p.name}});
            row.push_back(answer["args"][p.name]);
        }
        expectSheetHolds(book["sheets"][0], json{{"fields", fields}, {"rows", {row}}},
                         answer.dump());
    }
}

TEST(Xlsx, AnEmptyRecordsetIsItsHeaderAndTheViewChoosesFieldsAndRows) {
    const com::MethodInfo& q = method("ShopRst");
    std::vector<Variant> args{Variant("acct"), Variant("")};
    auto empty = std::make_shared<ado::Recordset>();
    empty->appendField("ID", ado::adVarWChar, 10);
    empty->appendField("Qty", ado::adNumeric);
    empty->open();
    json book = workbookOf(q, Variant(empty), args);
    ASSERT_TRUE(book.is_object());
    expectSheetHolds(book["sheets"][0], answerOf(q, Variant(empty), args)["result"], "empty");
    // The filter covers the header across both columns even when no row follows it.
    EXPECT_EQ(book["sheets"][0]["autofilter"], "A1:B1");

    // fields in the view's order, at most `limit` rows, as the CSV shows them
    const Variant rows(typedRows());
    // Field names match whatever their case, and the view's order puts Name before Amt although
    // the recordset has them the other way round.
    json chosen = workbookOf(q, rows, args, wire::View{{"name", "AMT"}, 2});
    ASSERT_TRUE(chosen.is_object());
    json expected = answerOf(q, rows, args)["result"];
    // Positions 10 and 2 are Name and Amt in typedRows. Taking them from the full answer also
    // checks that the header keeps the recordset's spelling and not the view's.
    json fields = {expected["fields"][10], expected["fields"][2]};
    json firstTwo = json::array();
    for (size_t r = 0; r < 2; ++r)
        firstTwo.push_back({expected["rows"][r][10], expected["rows"][r][2]});
    expectSheetHolds(chosen["sheets"][0], json{{"fields", fields}, {"rows", firstTwo}}, "view");
    EXPECT_THROW(wire::formatCallXlsx(q, rows, args, wire::View{{"Nope"}, 0}), UsageError);
}

// A cell holds 32767 characters. Longer text is cut to leave room for one "…", so 40000 letters
// become 32766 and the mark, while exactly 32767 stay whole.
TEST(Xlsx, TextIsKeptWhateverItHoldsUpToWhatACellHolds) {
    const std::string nul("a\0b", 3);
    const std::string longAscii(40000, 'x');
    std::string longChinese;
    // Three bytes each in UTF-8. The limit counts characters, not bytes, so the cut expected below
    // falls at byte 32766 * 3.
    for (int i = 0; i < 33000; ++i) longChinese += "数";
    // Each is written as a seven-character escape. 32766 / 7 gives 4680 of them, 32760 characters,
    // plus the mark; one more would pass the limit.
    const std::string controls(5000, '\x01');
    // Text that already looks like a workbook escape, such as _x0041_, must come back as typed and
    // not as the letter A. Ill-formed UTF-8 turns into one U+FFFD per bad byte, so a cut-off pair
    // gives two and an encoded surrogate three.
    struct Case {
        std::string text;
        std::string shown;  // as a spreadsheet program shows it
    } cases[] = {
        {"粗车 \"SN, 1\" 'q' <&> ;", "粗车 \"SN, 1\" 'q' <&> ;"},
        {"  leading and trailing  ", "  leading and trailing  "},
        {"tab\there\nline\r\nend\r", "tab\there\nline\r\nend\r"},
        {"bell\x07 esc\x1b us\x1f del\x7f", "bell\x07 esc\x1b us\x1f del\x7f"},
        {nul, nul},
        {"_x0041_ and _x005F_ and _X0041_ and _x12_", "_x0041_ and _x005F_ and _X0041_ and _x12_"},
        {"\xef\xbf\xbe\xef\xbf\xbf", "\xef\xbf\xbe\xef\xbf\xbf"},  // U+FFFE, U+FFFF
        {"😀 𠀋", "😀 𠀋"},                                          // beyond the BMP
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"cut \xe6\x95", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {std::string(32767, 'y'), std::string(32767, 'y')},
        {longAscii, std::string(32766, 'x') + "…"},
        {longChinese, longChinese.substr(0, 32766 * 3) + "…"},
        // each control character takes seven characters of the cell, and none is cut in two
        {controls, std::string(32766 / 7, '\x01') + "…"},
    };
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("Text", ado::adVarWChar, 0);
    rs->open();
    for (const auto& c : cases) {
        rs->addNew();
        rs->setValue("Text", Variant(c.text));
    }
    const com::MethodInfo& q = method("ShopRst");
    json book = workbookOf(q, Variant(rs), {Variant("acct"), Variant("")});
    ASSERT_TRUE(book.is_object());
    const json& rows = book["sheets"][0]["rows"];
    // One more than the cases, for the header. It is an assertion that stops the test because the
    // loop indexes rows up to this count.
    ASSERT_EQ(rows.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const json& cell = rows[i + 1][0];
        ASSERT_TRUE(cell.is_object()) << i;
        // Whatever it contains, the value has to be stored as a string cell.
        EXPECT_EQ(cell["type"], "s") << i;
        EXPECT_EQ(cell["value"].get<std::string>(), cases[i].shown)
            << "case " << i << ": " << cases[i].text.substr(0, 60);
    }
}

TEST(Xlsx, DatesNoCellCanHoldAreTextOrBlank) {
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("Day", ado::adDate);
    rs->open();
    // A date before 1900 has no place in a spreadsheet's date range, so it becomes text; NaN is no
    // date at all and leaves the cell blank. 1900-03-01 shows that an early date within the range
    // stays a real date cell.
    for (Variant v : {Variant(day(1899, 12, 30)), Variant(day(1000, 6, 15, 12)),
                      Variant(ado::Date{std::nan("")}), Variant(day(1900, 3, 1))}) {
        rs->addNew();
        rs->setValue("Day", v);
    }
    json book = workbookOf(method("ShopRst"), Variant(rs), {Variant("acct"), Variant("")});
    ASSERT_TRUE(book.is_object());
    const json& rows = book["sheets"][0]["rows"];
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1][0]["type"], "s");
    // The text form gives the time even at midnight, as the CSV does.
    EXPECT_EQ(rows[1][0]["value"], "1899-12-30 00:00:00");
    EXPECT_EQ(rows[2][0]["value"], "1000-06-15 12:00:00");
    EXPECT_TRUE(rows[3][0].is_null());
    EXPECT_EQ(rows[4][0]["type"], "d");
    EXPECT_EQ(rows[4][0]["value"], "1900-03-01T00:00:00");
}

TEST(Xlsx, TheTemporaryFolderIsRemovedAndAMissingOneIsAClearError) {
    const char* saved = std::getenv("TMPDIR");
    // Created before TMPDIR changes and empty at the start, so a leftover found in it later can
    // only come from building the workbook.
    const std::string tmp = freshFolder("tmpdir");
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const com::MethodInfo& q = method("ShopRst");
    std::vector<Variant> args{Variant("acct"), Variant("")};
    const std::string bytes = wire::formatCallXlsx(q, Variant(typedRows()), args);
    EXPECT_EQ(bytes.substr(0, 2), "PK");  // a zip container
    // Building the workbook uses this folder, as the refusal below shows when TMPDIR names a
    // missing one; empty afterwards therefore means cleaned up.
    EXPECT_TRUE(fs::is_empty(tmp));
    // the same bytes through formatCall
    EXPECT_GT(wire::formatCall(q, Variant(typedRows()), args, wire::Format::Xlsx).size(), 1000u);

    ::setenv("TMPDIR", (tmp + "/missing").c_str(), 1);
    try {
        wire::formatCallXlsx(q, Variant(typedRows()), args);
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        // The message names the folder that was tried and the system's reason. It is searched for
        // rather than compared whole, which leaves room for other text around it.
        EXPECT_NE(std::string(e.what()).find("no temporary folder for the workbook in " + tmp +
                                             "/missing: No such file or directory"),
                  std::string::npos)
            << e.what();
    }
    if (saved)
        ::setenv("TMPDIR", saved, 1);
    else
        ::unsetenv("TMPDIR");
}

// Returns the permission bits, with set-id and sticky bits, and 0 if the path cannot be examined.
// stat follows links, so a link gives the mode of its target.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(OutputFile, IsWrittenWholeOrLeftAsItWas) {
    const std::string dir = freshFolder("out");
    // a new file, then replaced keeping its mode
    const std::string file = dir + "/answer.xlsx";
    wire::writeOutputFile(file, "first");
    EXPECT_EQ(fileText(file), "first");
    ::chmod(file.c_str(), 0640);
    // The length is given because of the NUL inside; the writer must go by size and not stop at
    // the NUL.
    wire::writeOutputFile(file, std::string("second\0bytes", 12));
    EXPECT_EQ(fileText(file), std::string("second\0bytes", 12));
    // A replacement that simply took the place of the old file would bring its own mode, so the
    // 0640 set above has to be carried over.
    EXPECT_EQ(modeOf(file), 0640u);
    // through a link: the file it points to is replaced, the link kept
    fs::create_symlink(file, dir + "/link.xlsx");
    wire::writeOutputFile(dir + "/link.xlsx", "third");
    // Renaming a new file onto the link's own path would put a plain file in place of the link and
    // leave the target with its old text.
    EXPECT_TRUE(fs::is_symlink(dir + "/link.xlsx"));
    EXPECT_EQ(fileText(file), "third");
    // a device is written into
    wire::writeOutputFile("/dev/null", "gone");

    // The usage flag separates names that can't be right, a folder or an empty string, from
    // failures the system reports, which carry its reason. /dev/full accepts being opened and
    // fails on writing, so it tests an error that comes late.
    struct Case {
        std::string path;
        std::string message;
        bool usage;
    } cases[] = {
        {dir, dir + " is a directory: name a file to write the output to", true},
        {"", "the output file name is empty", true},
        {dir + "/no/such/folder.xlsx",
         "cannot write " + dir + "/no/such/folder.xlsx: No such file or directory", false},
        {file + "/below.xlsx", "cannot write " + file + "/below.xlsx: Not a directory", false},
        {"/dev/full", "cannot write /dev/full: No space left on device", false},
    };
    for (const auto& c : cases) {
        // The handler for UsageError stands first, so the more specific error is not taken by the
        // runtime_error one. Each handler checks that the kind was expected before comparing the
        // exact message.
        try {
            wire::writeOutputFile(c.path, "never");
            ADD_FAILURE() << c.path << ": no refusal";
        } catch (const UsageError& e) {
            EXPECT_TRUE(c.usage) << c.path;
            EXPECT_EQ(e.what(), c.message);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.usage) << c.path;
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // The refused writes, one of them to a path beneath this very file, must leave its content
    // alone.
    EXPECT_EQ(fileText(file), "third");
    // nothing left behind: the file and the link only
    size_t entries = 0;
    // A temporary file left by a successful or a refused write would turn up here as a further
    // entry.
    for (const auto& e : fs::directory_iterator(dir)) {
        ++entries;
        EXPECT_TRUE(e.path().filename() == "answer.xlsx" || e.path().filename() == "link.xlsx")
            << e.path();
    }
    EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace sf::test
