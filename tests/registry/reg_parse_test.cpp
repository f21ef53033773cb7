/*
 * Feeds text to the parser of registry files and compares the registry and the issue list it gives
 * back. One group of tests cuts, damages or overloads a text to pin down what survives bad input.
 * The other walks kImportCases, a table in which a file text stands beside its expectations:
 * withLineEnds and the encodings turn a row into several byte forms, parse reads them, and check
 * compares the result with the Expect entries. A new syntax rule is thus mostly a new row, built
 * with sz, dw, bin, none and the other small helpers.
 */
#include "platform/registry/reg_parse.h"

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "registry/test_files.h"

namespace sf::registry {
namespace {

using namespace std::string_literals;

// Keeps the expected outcome of a line beside its text. The default value has the name "", so a
// null pointer and an empty string mean different things: with nullptr the check passes over the
// line, with "" it looks up the value written as @.
struct Line {
    // Holds no line end; join adds CR LF, and the offsets in expectCompleteLinesRead count those
    // two characters on top of the size.
    std::string text;
    const char* name;  // the value the line sets, or nullptr
    // Exact bytes. A quoted string gains a NUL, so "default" takes eight, while hex(1) with
    // nothing after it stays empty. Literals with a zero byte need the s suffix, since a plain one
    // would end there.
    std::string data;
};

// One line of each kind, each value on a single line so that any complete line can be checked.
const std::vector<Line> kLines = {
    {"Windows Registry Editor Version 5.00", nullptr, ""},
    {"", nullptr, ""},
    {"; comment", nullptr, ""},
    {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]", nullptr, ""},
    {"@=\"default\"", "", "default\0"s},
    {"\"S\"=\"a\\\\b\\\"c\"", "S", "a\\b\"c\0"s},
    {"\"D\"=dword:0000001f", "D", "\x1f\0\0\0"s},
    {"\"H\"=hex:01,02,03", "H", "\x01\x02\x03"s},
    {"\"W\"=hex(2):41,00,42,00,00,00", "W", "AB\0"s},
    {"\"E\"=hex(1):", "E", ""},
    {"\"Z\"=\"中文\"", "Z", "中文\0"s},
};

// Ends the last line with CR LF too, so a line takes text.size() + 2 bytes of the result wherever
// it stands.
std::string join(const std::vector<Line>& lines) {
    std::string out;
    for (const auto& line : lines) out += line.text + "\r\n";
    return out;
}

// A file cut anywhere still gives every value whose line is complete, and nothing breaks.
void expectCompleteLinesRead(const std::vector<Line>& lines, bool utf16) {
    const std::string text = join(lines);
    // FF FE is the byte order mark of UTF-16LE; after it each ASCII character takes two bytes.
    const std::string bytes = utf16 ? "\xFF\xFE"s + testing::utf16le(text) : text;
    // Runs from the empty input to the whole file, both included. Where no value line is complete
    // yet, the check is just that parse returns.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        const ParseResult parsed = parse(std::string_view(bytes).substr(0, cut));
        // Turns the byte position into a count of whole characters. In UTF-16 the mark is taken
        // off first and the division drops half a character: cut 7 leaves 5 bytes, so 2
        // characters. The test for cut < 2 must come before the subtraction, which would wrap
        // around in an unsigned type.
        const std::size_t chars = !utf16 ? cut : cut < 2 ? 0 : (cut - 2) / 2;
        std::size_t end = 0;
        for (const auto& line : lines) {
            // end is the offset just past this line's LF, so end - 1 is just past its CR. The
            // header has 36 characters and gives end = 38. A value is demanded once its text and
            // CR lie inside the prefix; the LF may be missing.
            end += line.text.size() + 2;
            if (line.name == nullptr || end - 1 > chars) continue;  // the CR may be cut off
            const Value* v =
                parsed.registry.findValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme", line.name);
            // A fatal failure leaves this function at once, so the first cut that loses a value
            // ends the run instead of repeating the failure for the cuts after it. The trace tells
            // which cut it was.
            ASSERT_NE(v, nullptr) << line.text;
            EXPECT_EQ(v->data, line.data) << line.text;
        }
    }
}

// Cuts and offsets both count bytes here, as Line::text holds UTF-8. A cut can therefore also fall
// inside one of the three-byte characters of the last line.
TEST(RegParseTest, EveryPrefixOfAFileGivesTheValuesOfItsCompleteLines) {
    expectCompleteLinesRead(kLines, false);
}

TEST(RegParseTest, EveryPrefixOfAUtf16FileGivesTheValuesOfItsCompleteLines) {
    std::vector<Line> ascii;
    for (const auto& line : kLines) {
        // The check compares text.size() in bytes with a count of UTF-16 units, which agree for
        // ASCII alone: the two Chinese characters are six bytes in UTF-8 but two units in UTF-16.
        if (line.text.find("中") == std::string::npos) ascii.push_back(line);
    }
    expectCompleteLinesRead(ascii, true);
}

// Random damage must not crash the parser, and the damaged lines must be the only loss: the
// key line at the end, added after the damage, is always read.
TEST(RegParseTest, DamagedFilesAreReadAsFarAsTheyCanBe) {
    const std::string text = join(kLines);
    // The fixed seed gives the same damage on every run, so a failing round can be repeated.
    std::mt19937 random(12345);
    // Mostly characters with a meaning in the syntax, which disturb the parser more than random
    // letters would. The s suffix keeps the NUL in the middle and the characters after it.
    const std::string noise = "\\\"[]@=-:,;(\r\n\0\xFF\xFEhexdword"s;
    for (int round = 0; round < 2000; ++round) {
        std::string damaged = text;
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) {
            // 40 is the 36 characters of the header, its CR LF and the CR LF of the empty second
            // line, so the first byte at risk is the ';' of the comment. With a broken header the
            // parser would read no keys, and the check below would fail for that reason alone.
            const std::size_t at = 40 + random() % (damaged.size() - 40);  // keep the header
            // Overwriting keeps the length, and it may break a multi-byte character in two.
            damaged[at] = noise[random() % noise.size()];
        }
        // The CR LF in front puts the key line at the start of a line even when the damage hit the
        // last line end.
        damaged += "\r\n[HKEY_LOCAL_MACHINE\\Last]\r\n\"Ok\"=\"yes\"\r\n";
        const ParseResult parsed = parse(damaged);
        const Value* ok = parsed.registry.findValue("HKEY_LOCAL_MACHINE\\Last", "Ok");
        ASSERT_NE(ok, nullptr) << damaged;
        EXPECT_EQ(ok->data, "yes\0"s);
    }
}

TEST(RegParseTest, IssuesNameTheLineAndAreCapped) {
    std::string text = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n";
    for (int i = 0; i < 250; ++i) text += "nonsense\r\n";
    const ParseResult parsed = parse(text);
    // The count goes on past the cap, so a caller can tell how many lines were skipped beyond
    // those listed.
    EXPECT_EQ(parsed.issueCount, 250u);
    ASSERT_EQ(parsed.issues.size(), ParseResult::kMaxIssues);
    EXPECT_EQ(parsed.issues.front().line, 3u);
    EXPECT_EQ(parsed.issues.back().line, 2u + ParseResult::kMaxIssues);
}

TEST(RegParseTest, KeysDeeperOrLongerThanWindowsAllowsAreSkipped) {
    std::string deep = "HKEY_LOCAL_MACHINE";
    // The hive counts as the first level, so the loop starts at 1 and deep ends with exactly
    // kMaxKeyDepth levels; tooDeep has one more.
    for (std::size_t i = 1; i < kMaxKeyDepth; ++i) deep += "\\k";
    const std::string tooDeep = deep + "\\k";
    // The limit is on a single part of the path, so the hive and the backslash in front do not
    // count. longName is at the limit, tooLong one character past it.
    const std::string longName = "HKEY_LOCAL_MACHINE\\" + std::string(kMaxKeyNameLength, 'n');
    const std::string tooLong = longName + "n";
    const ParseResult parsed = parse(fmt::format("REGEDIT4\r\n[{}]\r\n[{}]\r\n[{}]\r\n[{}]\r\n",
                                                 deep, tooDeep, longName, tooLong));
    EXPECT_NE(parsed.registry.find(deep), parsed.registry.end());
    EXPECT_EQ(parsed.registry.find(tooDeep), parsed.registry.end());
    EXPECT_NE(parsed.registry.find(longName), parsed.registry.end());
    EXPECT_EQ(parsed.registry.find(tooLong), parsed.registry.end());
    // One issue for each of the two refused key lines; the two keys at the limit raise none.
    EXPECT_EQ(parsed.issueCount, 2u);
}

// What a file must give: a value with the given type and data, a value that is not there, or a
// key that is or is not there.
struct Expect {
    // kValue uses key, name and value, kNoValue key and name. The two key kinds look at key alone,
    // and their helpers pass an empty name.
    enum Kind { kValue, kNoValue, kKey, kNoKey };
    Kind kind;
    std::string key;  // the full path
    std::string name;
    // Compared for kValue alone; the default lets none, key and noKey leave it out of their
    // braces.
    Value value{};
};

// Must stay above kImportCases, as must kHead5 and kHead4. These objects are built at program
// start in the order of their definitions, and the helpers that fill the table read kAcme through
// below.
const std::string kAcme = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme";

// Turns a path relative to kAcme into a full one: "One" becomes
// HKEY_LOCAL_MACHINE\SOFTWARE\Acme\One. Empty gives kAcme without a trailing backslash, which
// noKey("") relies on to say that a refused header left even that key unread.
std::string below(std::string_view subkey) {
    return subkey.empty() ? kAcme : kAcme + "\\" + std::string(subkey);
}
// Takes the raw value, so string data must be given with its NULs, as in "%PATH%\0"s. sz, dw and
// bin build on it; sz callers leave the NUL off.
Expect is(std::string name, Value value, std::string_view subkey = "") {
    return {Expect::kValue, below(subkey), std::move(name), std::move(value)};
}
Expect sz(std::string name, std::string_view text, std::string_view subkey = "") {
    return is(std::move(name), Value::string(text), subkey);
}
Expect dw(std::string name, uint32_t n) {
    return is(std::move(name), Value::dword(n));
}
// A literal passed here would end at its first zero byte unless it has the s suffix.
Expect bin(std::string name, std::string bytes) {
    return is(std::move(name), Value{REG_BINARY, std::move(bytes)});
}
// Looks in kAcme itself. After a key line that is refused or that deletes, this shows that the
// next value did not fall back into the section before: V after the unknown hive must not turn up
// in Acme.
Expect none(std::string name) {
    return {Expect::kNoValue, kAcme, std::move(name)};
}
Expect key(std::string_view subkey) {
    return {Expect::kKey, below(subkey), ""};
}
Expect noKey(std::string_view subkey) {
    return {Expect::kNoKey, below(subkey), ""};
}

// ASSERT_NE leaves check but not its caller. A missing value is thus reported without following
// the null pointer, and the remaining expectations of the case still run.
void check(const Registry& registry, const Expect& e) {
    switch (e.kind) {
        case Expect::kValue: {
            const Value* v = registry.findValue(e.key, e.name);
            ASSERT_NE(v, nullptr) << e.key << " \"" << e.name << "\"";
            EXPECT_EQ(v->type, e.value.type) << e.name;
            EXPECT_EQ(v->data, e.value.data) << e.name;
            break;
        }
        case Expect::kNoValue:
            EXPECT_EQ(registry.findValue(e.key, e.name), nullptr) << "\"" << e.name << "\"";
            break;
        case Expect::kKey:
            EXPECT_NE(registry.find(e.key), registry.end()) << e.key;
            break;
        case Expect::kNoKey:
            EXPECT_EQ(registry.find(e.key), registry.end()) << e.key;
            break;
    }
}

const std::string kHead5 =
    "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\n";
// In a REGEDIT4 file the bytes of hex(2) are single characters, so 25,50,41,54,48,25,00 gives
// %PATH% and its NUL; version 5 would need two bytes for each.
const std::string kHead4 = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\n";

// Rows that mix good and bad lines fix where a refusal ends: a hex list spoiled on a later line
// takes its own lines with it, but the value "After" below it must still be read.
struct ImportCase {
    const char* what;
    std::string text;  // lines end in LF here; every case is read with LF, CR LF and CR alone
    std::vector<Expect> expect;
    // False makes no claim: the issue count is then not checked at all.
    bool clean = false;  // nothing in it is noted as skipped
};

// Files as regedit imports them, the forms an administrator may write by hand included.
const std::vector<ImportCase> kImportCases = {
    {"values of each kind",
     kHead5 + "\"Host\"=\"db01\"\n"
              "\"Port\"=dword:00001538\n"
              "\"Blob\"=hex:aa,bb,cc,11\n",
     {sz("Host", "db01"), dw("Port", 0x1538), bin("Blob", "\xaa\xbb\xcc\x11")},
     true},
    {"REGEDIT4 file, its hex strings kept as single bytes",
     kHead4 + "\"Host\"=\"db01\"\n"
              "\"Path\"=hex(2):25,50,41,54,48,25,00\n",
     {sz("Host", "db01"), is("Path", Value{REG_EXPAND_SZ, "%PATH%\0"s})},
     true},
    {"blanks before the header and the key line",
     " \t Windows Registry Editor Version 5.00\n\n"
     "\t [HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\n"
     "\"Host\"=\"db01\"\n",
     {sz("Host", "db01")},
     true},
    {"header in lower case", "regedit4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\n", {noKey("")}},
    {"header with a word after it",
     "REGEDIT4 FOO\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\n",
     {noKey("")}},
    {"header of another version",
     "Windows Registry Editor Version 4.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\n",
     {noKey("")}},
    {"no line end after the last value",
     kHead5 + "\"Port\"=dword:00000050\n\n\"Host\"=\"db01\"",
     {dw("Port", 0x50), sz("Host", "db01")},
     true},
    {"blank lines between values",
     kHead5 + "\"A\"=\"1\"\n\n\"B\"=\"2\"\n\n\n\"C\"=\"3\"\n\n\n\n",
     {sz("A", "1"), sz("B", "2"), sz("C", "3")},
     true},
    {"string forms",
     kHead5 + "\"With=Equals\"=\"x\"\n"
              "\"Empty\"=\"\"\n"
              "\"\"=\"default by its empty name\"\n"
              "\"say \\\"hi\\\"\"=\"\\\"hi\\\" \\\\ bye\"\n"
              "\"semi;colon\"=\";not a comment\"\n"
              "\"hash#\"=\"#not a comment either\"\n"
              "\"Zero\"=\"\\\\0\"\n",
     {sz("With=Equals", "x"), sz("Empty", ""), sz("", "default by its empty name"),
      sz("say \"hi\"", "\"hi\" \\ bye"), sz("semi;colon", ";not a comment"),
      sz("hash#", "#not a comment either"), sz("Zero", "\\0")},
     true},
    {"strings that regedit refuses",
     kHead5 + "\"NoEnd\"=\"abc\n"
              "\"NoStart\"=abc\"\n"
              "\"Bare\"=abc\n"
              "\"Inner\"=\"a\"b\"\n"
              "\"Doubled\"=\"a\"\"b\"\n"
              "\"Nothing\"=\n"
              "\"Nul\"=\"\\0\"\n"
              "\"NameOpen=\"abc\"\n",
     {none("NoEnd"), none("NoStart"), none("Bare"), none("Inner"), none("Doubled"), none("Nothing"),
      none("Nul"), none("NameOpen"), none("NameOpen=")}},
    {"only hex lists go on after a trailing backslash",
     kHead5 + "\"Split\\\n"
              "Name\"=\"v\"\n"
              "\"Text\"=\"two \\\n"
              "lines\"\n"
              "\"Number\"=dword:1234\\\n"
              "5678\n"
              "\"After\"=\"ok\"\n",
     {none("SplitName"), none("Text"), none("Number"), sz("After", "ok")}},
    {"comment lines",
     kHead5 + ";plain\n"
              "#hash\n"
              "  ;indented\n"
              "\t#indented\n"
              ";\"Fake1\"=\"x\"\n"
              "#\"Fake2\"=\"y\"\n"
              ";ends in a backslash\\\n"
              "\"A\"=\"1\"\n"
              "#ends in a backslash\\\n"
              "\"B\"=\"2\"\n",
     {sz("A", "1"), sz("B", "2"), none("Fake1"), none("Fake2")},
     true},
    {"a ';' comment after a value",
     kHead5 + "\"S1\"=\"text\";note\n"
              "\"S2\"=\"text\" ;note\n"
              "\"S3\"=\"text\"\t\t;note\n"
              "\"S4\"=\"text\";\"Other\"=\"x\"\n"
              "@=\"default\" ;note\n"
              "\"D1\"=dword:00000001;note\n"
              "\"D2\"=dword:00000002 ;note\n"
              "\"D3\"=dword:1234;5678\n"
              "\"H1\"=hex:01,02  ;note\n"
              "\"H2\"=hex:01,02\t;note\n",
     {sz("S1", "text"), sz("S2", "text"), sz("S3", "text"), sz("S4", "text"), none("Other"),
      sz("", "default"), dw("D1", 1), dw("D2", 2), dw("D3", 0x1234), bin("H1", "\x01\x02"),
      bin("H2", "\x01\x02")},
     true},
    {"a '#' after a value drops the line",
     kHead5 + "\"S1\"=\"text\"#note\n"
              "\"S2\"=\"text\"  #note\n"
              "\"D1\"=dword:00000001#note\n"
              "\"D2\"=dword:00000002 #note\n"
              "\"H1\"=hex:01,02  #note\n",
     {none("S1"), none("S2"), none("D1"), none("D2"), none("H1")}},
    {"comment marks instead of data",
     kHead5 + "\"A\"=;\"x\"\n"
              "\"B\"=#\"x\"\n"
              "\"C\"=;dword:00000001\n"
              "\"D\"=#dword:00000001\n",
     {none("A"), none("B"), none("C"), none("D")}},
    {"dwords that regedit refuses",
     kHead5 + "\"A\"=dword:\n"
              "\"B\"=dword:hello\n"
              "\"C\"=dword:123456789\n"
              "\"D\"=dword:000000001\n"
              "\"E\"=dword:12345678abc\n"
              "\"F\"=dword:1234 5678\n"
              "\"G\"=dword:0x123\n",
     {none("A"), none("B"), none("C"), none("D"), none("E"), none("F"), none("G")}},
    {"blanks around names, '=' and data",
     kHead5 + "  \"A\"=\"lead\"\n"
              "\t\"B\"\t\t=\t \"tabs\"\n"
              "  \"  C  \"  =  \"  in quotes  \"  \n"
              "@  =  \"default\"\n"
              "\"D\"=dword:  00000008\n"
              "\"E\"=dword:\t00000009\t\n"
              "\"F\"=\"trailing\"\t  \t\n",
     {sz("A", "lead"), sz("B", "tabs"), sz("  C  ", "  in quotes  "), sz("", "default"), dw("D", 8),
      dw("E", 9), sz("F", "trailing")},
     true},
    {"key lines",
     kHead5 + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Trail ]\n"
              "[hkey_local_machine\\software\\acme\\Lower]\n"
              "[ HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Blank]\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Open\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Bare]\n",
     {key("Trail "), key("Lower"), noKey("Blank"), noKey("Open"), noKey("Bare")}},
    {"trailing backslashes of a key name",
     kHead5 + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\One\\]\n"
              "\"V\"=\"1\"\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Two\\\\\\]\n"
              "\"V\"=\"2\"\n",
     {sz("V", "1", "One"), sz("V", "2", "Two")},
     true},
    {"key deletion",
     kHead5 + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Gone\\Child]\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Kept1]\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Kept2]\n"
              "[-hkey_local_machine\\software\\acme\\GONE]\n"
              "\"Orphan\"=\"x\"\n"
              "[ -HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Kept1]\n"
              "[- HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Kept2]\n",
     {noKey("Gone"), noKey("Gone\\Child"), key("Kept1"), key("Kept2"), none("Orphan")}},
    {"values under an unknown hive",
     kHead5 + "[HKEY_LOCAL_MACHINES\\SOFTWARE\\Acme]\n"
              "\"V\"=\"1\"\n",
     {none("V")}},
    {"value deletion",
     kHead5 + "\"A\"=\"1\"\n\"B\"=\"2\"\n\"C\"=\"3\"\n\"D\"=\"4\"\n\"E\"=\"5\"\n\"F\"=\"6\"\n"
              "\"A\"=-\n"
              "\"B\"=  -\n"
              "\"C\"=  \t-\t  \n"
              "\"D\"=-\"x\"\n"
              "\"E\"=- ;note\n"
              "\"F\"=- #note\n",
     {none("A"), none("B"), none("C"), sz("D", "4"), none("E"), sz("F", "6")}},
    {"hex lists on one line",
     kHead5 + "\"T0\"=hex(0):56,61,00\n"
              "\"Tmax\"=hex(ffffffff):01\n"
              "\"Tbig\"=hex(100000000):01\n"
              "\"T0x\"=hex(0x2):01\n"
              "\"Empty\"=hex:\n"
              "\"Wide\"=hex:100\n"
              "\"Lead\"=hex:,01\n"
              "\"Twice\"=hex:01,,02\n"
              "\"Space\"=hex:01,02 03\n",
     {is("T0", Value{REG_NONE, "Va\0"s}), is("Tmax", Value{0xffffffff, "\x01"}), none("Tbig"),
      none("T0x"), bin("Empty", ""), none("Wide"), none("Lead"), none("Twice"), none("Space")}},
    {"hex lists that go on after ',\\'",
     kHead5 + "\"A\"=hex:11,22,\\\n"
              "  33,44\n"
              "\"B\"=hex:11,\\;note\n"
              "  22,\\\n"
              "  33,44\n"
              "\"C\"=hex:\\\n"
              "  11,22,33,44\n"
              "\"D\"=hex:11,22,  \\  ;note\n"
              "\t33,44\n"
              "\"E\"=hex:11,\\\n"
              "\n"
              "  \n"
              "\t\n"
              "  22,\\\n"
              "  ;comment\n"
              "  33,44\n",
     {bin("A", "\x11\x22\x33\x44"), bin("B", "\x11\x22\x33\x44"), bin("C", "\x11\x22\x33\x44"),
      bin("D", "\x11\x22\x33\x44"), bin("E", "\x11\x22\x33\x44")},
     true},
    {"hex text over several lines",
     kHead5 + "\"Multi\"=hex(7):4c,00,69,00,6e,00,65,00,20,00,\\\n"
              "  63,00,6f,00,\\;note\n"
              "  6e,00,00,00,00,00\n",
     {is("Multi", Value{REG_MULTI_SZ, "Line con\0\0"s})},
     true},
    {"a comma with no backslash after it spoils a hex list",
     kHead5 + "\"Trail\"=hex:01,02,\n"
              "\"A\"=hex:11,\\\n"
              "  22,\n"
              "  33,44\n"
              "\"B\"=hex:11,\\\n"
              "  22,;note\n"
              "  33\n"
              "\"After\"=\"read\"\n",
     {none("Trail"), none("A"), none("B"), sz("After", "read")}},
    {"a hex list that goes on past the end of the file",
     kHead5 + "\"A\"=hex:11,22,\\",
     {bin("A", "\x11\x22")},
     true},
    {"a hex list that goes on past blank lines at the end of the file",
     kHead5 + "\"A\"=hex:11,22,\\\n\n\n",
     {bin("A", "\x11\x22")},
     true},
    {"a backslash not after a comma spoils a hex list",
     kHead5 + "\"A\"=hex:11,22\\\n"
              "\"B\"=\"next\"\n"
              "\"C\"=hex:11,2\\\n"
              "2,33\n"
              "\"D\"=hex:11,22  \\  ;note\n"
              "  33\n"
              "\"E\"=hex:11,\\22\n"
              "\"F\"=hex:11,\\\\\n"
              "  22\n"
              "\"G\"=hex:11,\\#note\n"
              "  22\n"
              "\"H\"=hex:\\11\n"
              "\"I\"=hex:11,\\,22\n"
              "\"J\"=hex:11,\\\n"
              "\\\n"
              "  22\n"
              "\"K\"=hex:11,\\\n"
              "  ,22\n"
              "\"L\"=hex:11,22\\\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Next]\n"
              "\"V\"=\"1\"\n",
     {none("A"), sz("B", "next"), none("C"), none("D"), none("E"), none("F"), none("G"), none("H"),
      none("I"), none("J"), none("K"), none("L"), sz("V", "1", "Next")}},
    {"the line after ',\\' is more of the hex list, whatever it holds",
     kHead5 + "\"A\"=hex:11,\\\n"
              "\"B\"=\"taken\"\n"
              "\"C\"=hex:11,\\\n"
              ";note\n"
              "\"D\"=dword:00000001\n"
              "\"E\"=hex:11,\\\n"
              "\n"
              "@=\"taken too\"\n"
              "\"F\"=hex:11,\\\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Taken]\n"
              "\"G\"=\"after\"\n",
     {none("A"), none("B"), none("C"), none("D"), none("E"), none(""), none("F"), noKey("Taken"),
      sz("G", "after")}},
    {"a '#' line after ',\\' spoils the hex list, and the line after it is read",
     kHead5 + "\"A\"=hex:11,\\\n"
              "#note\n"
              "\"B\"=\"kept\"\n"
              "\"C\"=hex:11,\\\n"
              "  #note\n"
              "  22\n"
              "\"D\"=\"kept too\"\n",
     {none("A"), sz("B", "kept"), none("C"), sz("D", "kept too")}},
};

// Replaces each LF, so the text given must hold no CR of its own. With CR LF, "a\nb" becomes
// "a\r\nb".
std::string withLineEnds(std::string_view text, std::string_view eol) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += eol;
        } else {
            out += c;
        }
    }
    return out;
}

// A row is parsed in 9 forms, 3 line ends times 3 encodings, or in 6 where UTF-16 is left out. The
// expectations stay the same, so a rule that works for CR LF but not for a lone CR shows up
// without a row of its own.
TEST(RegParseTest, ReadsFilesAsRegeditImportsThem) {
    const struct {
        const char* name;
        std::string_view eol;
    } lineEnds[] = {{"LF", "\n"}, {"CR LF", "\r\n"}, {"CR", "\r"}};
    for (const ImportCase& c : kImportCases) {
        for (const auto& lineEnd : lineEnds) {
            const std::string text = withLineEnds(c.text, lineEnd.eol);
            std::vector<std::pair<const char*, std::string>> files = {
                {"UTF-8", text}, {"UTF-8 with BOM", "\xEF\xBB\xBF" + text}};
            // regedit writes UTF-16 files as version 5 only.
            if (text.find("REGEDIT4") == std::string::npos) {
                // The search heeds case, so the row with the header "regedit4" is still tried in
                // UTF-16.
                files.emplace_back("UTF-16LE", "\xFF\xFE"s + testing::utf16le(text));
            }
            for (const auto& [encoding, bytes] : files) {
                SCOPED_TRACE(fmt::format("{}, {}, {}", c.what, lineEnd.name, encoding));
                const ParseResult parsed = parse(bytes);
                for (const Expect& e : c.expect) check(parsed.registry, e);
                if (c.clean) {
                    EXPECT_EQ(parsed.issueCount, 0u);
                }
            }
        }
    }
}

// Lines are counted alike whatever ends them.
TEST(RegParseTest, SkippedLinesAreCountedAlikeWhateverEndsThem) {
    for (std::string_view eol : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(eol.size() == 2 ? "CR LF" : eol == "\r" ? "CR" : "LF");
        const std::string text = withLineEnds(
            "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\n\"V\"=\"1\"\nnonsense\n\"W\"=\"2\"\n", eol);
        const ParseResult parsed = parse(text);
        // Fatal, because front() on an empty vector is undefined.
        ASSERT_EQ(parsed.issues.size(), 1u);
        // The blank third line counts too. Taking the CR and LF of a pair for two line ends would
        // give 9 instead of 5.
        EXPECT_EQ(parsed.issues.front().line, 5u);
        EXPECT_NE(parsed.registry.findValue("HKEY_LOCAL_MACHINE\\A", "W"), nullptr);
    }
}

}  // namespace
}  // namespace sf::registry
