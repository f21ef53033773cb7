// Results for people and spreadsheets: display widths of Chinese text, aligned tables, CSV
// quoting, and the whole output of one call in each format.

#include "wire/output.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/com/object.h"
#include "support/account.h"
#include "wire/json_mapping.h"

namespace sf::test {
namespace {

using ado::Decimal;

// Widths are terminal cells, neither bytes nor characters: "数控车床组" is 15 bytes and 5 characters
// but 10 cells. A combining mark adds nothing, so "e" plus the accent stays at 1.
TEST(DisplayWidth, CountsWideCharactersTwice) {
    struct Case {
        const char* text;
        size_t width;
    } cases[] = {
        {"", 0},
        {"C01", 3},
        {"数控车床组", 10},
        {"沒有生產報表的讀權限！", 22},  // traditional, fullwidth "！"
        {"ＡＢ", 4},                     // fullwidth Latin
        {"A、B", 4},                     // ideographic comma
        {"한글", 4},
        {"e\xcc\x81", 1},  // e + combining acute
        {"Φ40", 3},        // Greek is narrow
        {"\xff\xfe", 2},   // invalid bytes count one each
        {"\xe4\xb8", 2},   // a cut-off sequence
    };
    for (const auto& c : cases) EXPECT_EQ(wire::displayWidth(c.text), c.width) << c.text;
}

// Builds a new recordset on each call, so a test may add rows without touching another's. Its rows
// carry the awkward cases: wide characters, a comma with quotes, a line break, a null amount, and
// dates with and without a time. The table and CSV tests spell out these values literally, so a
// change here must be carried into their expected text.
ado::RecordsetPtr sample() {
    auto rs = std::make_shared<ado::Recordset>();
    rs->appendField("ID", ado::adVarWChar, 10);
    rs->appendField("Name", ado::adVarWChar, 20);
    rs->appendField("Amt", ado::adNumeric);
    rs->appendField("Date", ado::adDate);
    rs->open();
    struct Row {
        const char* id;
        const char* name;
        const char* amt;
        Date date;
    } rows[] = {
        {"C01", "数控车床组", "1234.5", day(2026, 3, 2)},
        {"C10", "Mill, \"big\"", "-0.25", day(2026, 3, 2, 8, 30)},
        {"C3", "a\nb", nullptr, day(2026, 3, 3)},
    };
    for (const auto& r : rows) {
        rs->addNew();
        rs->setValue("ID", Variant(r.id));
        rs->setValue("Name", Variant(r.name));
        // A missing amount is stored as a null, which later shows as blank cells in the table and
        // as an empty CSV field; only a present text may go to the parser.
        rs->setValue("Amt", r.amt ? Variant(*Decimal::parse(r.amt)) : Variant::null());
        rs->setValue("Date", Variant(r.date));
    }
    return rs;
}

// Splits at "\n" and drops it, so a final newline adds no empty entry, and a "\r" would stay on
// its line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

TEST(Table, AlignsColumnsByDisplayWidthAndNumbersRight) {
    auto out = lines(wire::formatTable(*sample()));
    // Heading, dashes and three rows make five lines. The check is an ASSERT because the lines
    // after it index into the vector.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], "ID   Name            Amt  Date");
    EXPECT_EQ(out[1], "---  -----------  ------  -------------------");
    // The Name column is 11 cells wide because of 'Mill, "big"'. The Chinese name fills 10, so one
    // cell of padding and the two-cell gap give three spaces. A midnight value shows the date
    // alone.
    EXPECT_EQ(out[2], "C01  数控车床组   1234.5  2026-03-02");
    EXPECT_EQ(out[3], "C10  Mill, \"big\"   -0.25  2026-03-02 08:30:00");
    // The line break inside the name becomes a space, which keeps the row on one line.
    EXPECT_EQ(out[4], "C3   a b                  2026-03-03");
    // the last column starts at the same cell on every line, Chinese names or not
    const size_t dateColumn = wire::displayWidth(out[0].substr(0, out[0].find("Date")));
    // Starts at 2 because the line of dashes holds no "2026". The find gives a byte offset, which
    // differs between Chinese and Latin rows, so the text before it is measured in cells; each
    // must come to 26.
    for (size_t i = 2; i < out.size(); ++i)
        EXPECT_EQ(wire::displayWidth(out[i].substr(0, out[i].find("2026"))), dateColumn) << out[i];
}

TEST(Table, ShowsTheChosenFieldsAndRows) {
    // The view lists the fields in output order, then the row limit. "amt" finds the field
    // whatever its case, and the heading keeps the recordset's own spelling, "Amt".
    wire::View v{{"amt", "ID"}, 2};
    auto out = lines(wire::formatTable(*sample(), v));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], "   Amt  ID");
    EXPECT_EQ(out[3], " -0.25  C10");
    // Caught by hand because the message matters as well as the type: it must name the unknown
    // field and list the ones that exist.
    try {
        wire::formatTable(*sample(), wire::View{{"Nope"}, 0});
        ADD_FAILURE() << "no refusal";
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(),
                     "the result has no field \"Nope\"; its fields are ID, Name, Amt, Date");
    }
}

// A double is written as the shortest text that reads back as the same double, in every format
// and in the filter text a recordset gives back.
TEST(DoubleText, ShortestThatReadsBackTheSameDouble) {
    // The values cover a sum that needs 17 digits, a small number that must appear without an
    // exponent, and one just under 2^52 in size, where neighbouring doubles are 0.5 apart.
    const double values[] = {1234567890123.125, 0.1 + 0.2, 2.675, 0.1, 1e-7, -4503599627370495.5};
    const char* texts[] = {"1234567890123.125", "0.30000000000000004", "2.675", "0.1",
                           "0.0000001",         "-4503599627370495.5"};
    for (size_t i = 0; i < std::size(values); ++i) {
        ado::Recordset rs;
        rs.appendField("V", ado::adDouble);
        rs.open();
        rs.addNew({0}, {Variant(values[i])});
        EXPECT_EQ(wire::formatCsv(rs), std::string("V\r\n") + texts[i] + "\r\n") << texts[i];
        // Exact equality is intended here: the text must lead back to the very same double, not a
        // near one.
        EXPECT_EQ(std::stod(Variant(values[i]).toString()), values[i]) << texts[i];
        EXPECT_EQ(Variant(values[i]).toDecimal().toCanonicalString(), texts[i]);
        rs.setFilter({{"V", Variant(values[i])}});
        EXPECT_EQ(rs.filterText(), std::string("[V] = ") + texts[i]);
        // The filter made from the double must still match the row that holds it.
        EXPECT_EQ(rs.recordCount(), 1) << texts[i];
    }
}

TEST(Csv, QuotesAsRfc4180) {
    // Unlike the table, CSV keeps the line break inside quotes, doubles inner quotes, writes
    // midnight as a full time and ends records with "\r\n".
    EXPECT_EQ(wire::formatCsv(*sample()),
              "ID,Name,Amt,Date\r\n"
              "C01,数控车床组,1234.5,2026-03-02 00:00:00\r\n"
              "C10,\"Mill, \"\"big\"\"\",-0.25,2026-03-02 08:30:00\r\n"
              "C3,\"a\nb\",,2026-03-03 00:00:00\r\n");
    EXPECT_EQ(wire::csvField("plain"), "plain");
    // A lone carriage return needs quotes too, since readers may take it for the end of a record.
    EXPECT_EQ(wire::csvField("a\rb"), "\"a\rb\"");
}

TEST(FormatCall, BooleanResultAndInOutArgumentsInEachFormat) {
    Environment::get();
    const com::MethodInfo& m =
        *com::findClass("SF_Docket_Svc.SF_Docket")->iface->find("ArtBaseInfo");
    // One value per parameter, in order. "acct" appears in none of the expected outputs, while the
    // arguments around it are printed by name after the result.
    std::vector<Variant> args{Variant("SH-100"), Variant(int32_t{1001}), Variant("传动轴, 长"),
                              Variant("件"),     Variant("acct"),        Variant("")};
    EXPECT_EQ(wire::formatCall(m, Variant(true), args, wire::Format::Table),
              "result: true\nvstrArtCode: SH-100\nvlngArtID: 1001\nvstrArtName: 传动轴, 长\n"
              "vstrMeasID: 件\nvstrErr:\n");
    // A call's CSV opens with the UTF-8 byte order mark, which spreadsheets use to recognise the
    // encoding; formatCsv alone writes none. A plain result becomes the first column of a single
    // record, followed by the arguments.
    EXPECT_EQ(wire::formatCall(m, Variant(false), args, wire::Format::Csv),
              "\xEF\xBB\xBF"
              "result,vstrArtCode,vlngArtID,vstrArtName,vstrMeasID,vstrErr\r\n"
              "false,SH-100,1001,\"传动轴, 长\",件,\r\n");
    const com::MethodInfo& q = *com::findClass("SF_Docket_Svc.SF_Docket")->iface->find("ShopRst");
    std::vector<Variant> qa{Variant("acct"), Variant("没有生产报表的读权限！")};
    EXPECT_EQ(wire::formatCall(q, Variant(), qa, wire::Format::Table),
              "result: nothing\nvstrErr: 没有生产报表的读权限！\n");
    qa[1] = Variant("");
    // With a limit of 1 the five lines are heading, dashes, one row, the note on hidden rows and
    // the empty vstrErr.
    auto table = lines(wire::formatCall(q, Variant(sample()), qa, wire::Format::Table, {{}, 1}));
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[3], "(1 of 3 rows shown)");
    EXPECT_EQ(table[4], "vstrErr:");
    // A limit of 0 means no limit, so all three rows appear. For a recordset the CSV holds the
    // rows, and the empty vstrErr leaves no trace.
    EXPECT_EQ(wire::formatCall(q, Variant(sample()), qa, wire::Format::Csv, {{"ID"}, 0}),
              "\xEF\xBB\xBFID\r\nC01\r\nC10\r\nC3\r\n");
}

// The writer that streams a call's output must give exactly the text of the document built
// whole, however small the pieces asked for, for every kind of value a row can hold.
TEST(CallWriter, PiecesJoinToTheWholeDocumentInEveryFormat) {
    Environment::get();
    const com::MethodInfo& q = *com::findClass("SF_Docket_Svc.SF_Docket")->iface->find("ShopRst");
    auto rs = sample();
    rs->addNew();
    rs->setValue("ID", Variant(std::string("q\"\\/\x01\x7f\t\0end", 13)));
    // Ill-formed UTF-8 of several kinds: an overlong form, a surrogate, a code point above
    // U+10FFFF and a sequence cut short, with valid text after them to show that decoding
    // recovers.
    rs->setValue("Name", Variant("bad \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82 ok 数"));
    rs->setValue("Amt", Variant(*Decimal::parse("0.000001")));
    auto empty = std::make_shared<ado::Recordset>();
    empty->appendField("ID", ado::adVarWChar, 10);
    empty->open();
    std::vector<Variant> qa{Variant("acct"), Variant("错误 \"x\"")};
    // Covers rows, fields without rows, a plain value, no value, and a recordset pointer that is
    // null.
    const Variant results[] = {Variant(rs), Variant(empty), Variant(true), Variant(),
                               Variant(ado::RecordsetPtr{})};
    for (const Variant& result : results) {
        const std::string whole = wire::dumpJson(wire::callToJson(q, result, qa)) + "\n";
        EXPECT_EQ(wire::formatCall(q, result, qa, wire::Format::JSON), whole);
        for (auto format : {wire::Format::JSON, wire::Format::Csv, wire::Format::Table,
                            wire::Format::JsonLines}) {
            // JSON is held against the document built separately above; the other formats are held
            // against formatCall's own text.
            const std::string expected =
                format == wire::Format::JSON ? whole : wire::formatCall(q, result, qa, format);
            for (size_t want : {size_t{1}, size_t{7}, size_t{64 * 1024}}) {
                wire::CallWriter w(q, result, qa, format);
                // Each call to next appends to this string, so it is not cleared between pieces.
                std::string out;
                size_t pieces = 0;
                while (w.next(out, want)) ++pieces;
                EXPECT_EQ(out, expected) << "piece size " << want;
                // small pieces do come one row at a time
                if (want == 1 && format != wire::Format::Table && result.get<ado::RecordsetPtr>() &&
                    *result.get<ado::RecordsetPtr>() == rs) {
                    // The recordset has four rows, so at least four pieces must come. Tables are
                    // exempt, as their column widths depend on the rows.
                    EXPECT_GE(pieces, 4u);
                }
            }
        }
    }
}

// JSON lines hold what the JSON answer holds: its fields (or its result), each row on a line of
// its own, and its arguments last, every line a JSON value that the JSON library reads.
TEST(JsonLines, EachRowOnALineBetweenTheFieldsAndTheArguments) {
    Environment::get();
    const com::MethodInfo& q = *com::findClass("SF_Docket_Svc.SF_Docket")->iface->find("ShopRst");
    auto rs = sample();
    rs->addNew();
    rs->setValue("ID", Variant("line\nbreak \"quoted\""));
    rs->setValue("Name", Variant("\xC0 bad, then 数"));
    // Has a field but is not opened. The branch below follows whatever shape the whole JSON answer
    // gives it.
    auto closed = std::make_shared<ado::Recordset>();
    closed->appendField("ID", ado::adVarWChar, 10);
    std::vector<Variant> qa{Variant("acct"), Variant("错误\n\"x\"")};
    for (const Variant& result : {Variant(rs), Variant(closed), Variant(false), Variant()}) {
        // Both sides are parsed, so the test compares values rather than spacing.
        const wire::Json whole =
            wire::parseJson(wire::formatCall(q, result, qa, wire::Format::JSON));
        const std::string text = wire::formatCall(q, result, qa, wire::Format::JsonLines);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::vector<wire::Json> got;
        // Splits by hand instead of using lines(), which would accept a last line without its
        // newline. Line breaks inside values must be escaped, or a piece would fail to parse.
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            ASSERT_NE(end, std::string::npos);
            got.push_back(wire::parseJson(std::string_view(text).substr(at, end - at)));
            at = end + 1;
        }
        ASSERT_GE(got.size(), 2u);
        const wire::Json& head = got.front();
        if (whole["result"].is_object()) {
            // The extra parentheses keep the macro from splitting its arguments at the commas
            // inside the braces.
            EXPECT_EQ(head, (wire::Json{{"fields", whole["result"]["fields"]}}));
            const auto& rows = whole["result"]["rows"];
            // One line for the fields and one for the arguments surround the rows, so four rows
            // give six lines.
            ASSERT_EQ(got.size(), rows.size() + 2);
            for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(got[r + 1], rows[r]) << r;
        } else {
            EXPECT_EQ(got.size(), 2u);
            EXPECT_EQ(head, (wire::Json{{"result", whole["result"]}}));
        }
        EXPECT_EQ(got.back(), (wire::Json{{"args", whole["args"]}}));
    }
}

// Strings go out as the JSON library would write them, ill-formed UTF-8 included.
TEST(JsonString, EscapesAsTheJsonLibraryDoes) {
    std::string all;
    // The counter is an int because a char could not reach 256 and the loop would not end. From
    // 0x80 up, the run is ill-formed UTF-8.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    const std::string cases[] = {
        "",
        "plain",
        "数控车床组",
        "\"\\\b\f\n\r\t\x1f\x7f",
        std::string("\0nul", 4),
        all,
        "\xC3",
        "\xC3\x28",
        "\xE0\x80\xAF",
        "\xED\xBF\xBF",
        "\xF0\x9F\x98\x80",
        "\xF5\x80\x80\x80",
        "ok \xFF then \"quote\" and 数",
        std::string(100000, 'x') + "\xC0",
    };
    for (const std::string& s : cases) {
        std::string out;
        wire::appendJsonString(out, s);
        // The dump is compact, leaves non-ASCII characters unescaped, and puts U+FFFD in place of
        // bad bytes; the library's default handler would throw on them.
        EXPECT_EQ(out, wire::Json(s).dump(-1, ' ', false, wire::Json::error_handler_t::replace))
            << s.substr(0, 40);
    }
}

}  // namespace
}  // namespace sf::test
