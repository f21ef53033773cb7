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

struct Line {
    std::string text;
    const char* name;  // the value the line sets, or nullptr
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

std::string join(const std::vector<Line>& lines) {
    std::string out;
    for (const auto& line : lines) out += line.text + "\r\n";
    return out;
}

// A file cut anywhere still gives every value whose line is complete, and nothing breaks.
void expectCompleteLinesRead(const std::vector<Line>& lines, bool utf16) {
    const std::string text = join(lines);
    const std::string bytes = utf16 ? "\xFF\xFE"s + testing::utf16le(text) : text;
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        const ParseResult parsed = parse(std::string_view(bytes).substr(0, cut));
        const std::size_t chars = !utf16 ? cut : cut < 2 ? 0 : (cut - 2) / 2;
        std::size_t end = 0;
        for (const auto& line : lines) {
            end += line.text.size() + 2;
            if (line.name == nullptr || end - 1 > chars) continue;  // the CR may be cut off
            const Value* v =
                parsed.registry.findValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme", line.name);
            ASSERT_NE(v, nullptr) << line.text;
            EXPECT_EQ(v->data, line.data) << line.text;
        }
    }
}

TEST(RegParseTest, EveryPrefixOfAFileGivesTheValuesOfItsCompleteLines) {
    expectCompleteLinesRead(kLines, false);
}

TEST(RegParseTest, EveryPrefixOfAUtf16FileGivesTheValuesOfItsCompleteLines) {
    std::vector<Line> ascii;
    for (const auto& line : kLines) {
        if (line.text.find("中") == std::string::npos) ascii.push_back(line);
    }
    expectCompleteLinesRead(ascii, true);
}

// Random damage must not crash the parser, and the damaged lines must be the only loss: the
// key line at the end, added after the damage, is always read.
TEST(RegParseTest, DamagedFilesAreReadAsFarAsTheyCanBe) {
    const std::string text = join(kLines);
    std::mt19937 random(12345);
    const std::string noise = "\\\"[]@=-:,;(\r\n\0\xFF\xFEhexdword"s;
    for (int round = 0; round < 2000; ++round) {
        std::string damaged = text;
        const int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = 40 + random() % (damaged.size() - 40);  // keep the header
            damaged[at] = noise[random() % noise.size()];
        }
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
    EXPECT_EQ(parsed.issueCount, 250u);
    ASSERT_EQ(parsed.issues.size(), ParseResult::kMaxIssues);
    EXPECT_EQ(parsed.issues.front().line, 3u);
    EXPECT_EQ(parsed.issues.back().line, 2u + ParseResult::kMaxIssues);
}

TEST(RegParseTest, KeysDeeperOrLongerThanWindowsAllowsAreSkipped) {
    std::string deep = "HKEY_LOCAL_MACHINE";
    for (std::size_t i = 1; i < kMaxKeyDepth; ++i) deep += "\\k";
    const std::string tooDeep = deep + "\\k";
    const std::string longName = "HKEY_LOCAL_MACHINE\\" + std::string(kMaxKeyNameLength, 'n');
    const std::string tooLong = longName + "n";
    const ParseResult parsed = parse(fmt::format("REGEDIT4\r\n[{}]\r\n[{}]\r\n[{}]\r\n[{}]\r\n",
                                                 deep, tooDeep, longName, tooLong));
    EXPECT_NE(parsed.registry.find(deep), parsed.registry.end());
    EXPECT_EQ(parsed.registry.find(tooDeep), parsed.registry.end());
    EXPECT_NE(parsed.registry.find(longName), parsed.registry.end());
    EXPECT_EQ(parsed.registry.find(tooLong), parsed.registry.end());
    EXPECT_EQ(parsed.issueCount, 2u);
}

}  // namespace
}  // namespace sf::registry
