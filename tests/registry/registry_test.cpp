#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "registry/registry_fixture.h"

namespace sf::registry::test {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Relative to HKEY_LOCAL_MACHINE, as RegOpenKeyEx takes it; the texts put the hive name in front
// when they write the key line.
constexpr std::string_view kKey = "SOFTWARE\\Acme\\Docket";

// ---------------------------------------------------------------------------------------------
// Value types and their data

struct ValueCase {
    const char* line;  // as written in the file
    const char* name;  // queried name
    // For hex(...) this is the number in the brackets, read as hexadecimal: hex(b) is REG_QWORD,
    // and hex(4a) is kept as 0x4a although it has no named constant here.
    uint32_t type;
    std::string data;  // what the ANSI query returns
};

// Version 5 files hold UTF-16LE in hex strings and the query returns UTF-8: 2d,4e,87,65,00,00
// comes back as two characters of three bytes and a NUL, the surrogate pair 3d,d8,00,de as one
// character of four bytes. A quoted empty string is one NUL, but hex(1) without bytes is no data
// at all. "Long" is not a raw literal because it needs real line ends. Names must differ by more
// than case, since the rows share one key and a later line would replace an earlier one.
const ValueCase kValueCases[] = {
    {R"("Plain"="abc")", "Plain", REG_SZ, "abc\0"s},
    {R"("Empty"="")", "Empty", REG_SZ, "\0"s},
    {R"("Escaped"="C:\\Program Files\\\"Q\"")", "Escaped", REG_SZ, "C:\\Program Files\\\"Q\"\0"s},
    {R"("Utf8"="Grüße 中文")", "Utf8", REG_SZ, "Grüße 中文\0"s},
    {R"(@="the default")", "", REG_SZ, "the default\0"s},
    {R"("Spaced" = "around the equals sign")", "Spaced", REG_SZ, "around the equals sign\0"s},
    {R"("Count"=dword:0000001f)", "Count", REG_DWORD, "\x1f\0\0\0"s},
    {R"("Max"=dword:FFFFFFFF)", "Max", REG_DWORD, "\xff\xff\xff\xff"s},
    {R"("Short"=dword:102)", "Short", REG_DWORD, "\x02\x01\0\0"s},
    {R"("Bin"=hex:00,ff,10)", "Bin", REG_BINARY, "\x00\xff\x10"s},
    {R"("NoBytes"=hex:)", "NoBytes", REG_BINARY, ""},
    {"\"Long\"=hex:01,02,\\\r\n  03,04,\\\r\n  05", "Long", REG_BINARY, "\x01\x02\x03\x04\x05"s},
    {R"("Sz"=hex(1):61,00,62,00,00,00)", "Sz", REG_SZ, "ab\0"s},
    {R"("EmptyHexSz"=hex(1):)", "EmptyHexSz", REG_SZ, ""},
    {R"("NulOnly"=hex(1):00,00)", "NulOnly", REG_SZ, "\0"s},
    {R"("Chinese"=hex(1):2d,4e,87,65,00,00)", "Chinese", REG_SZ, "中文\0"s},
    {R"("Emoji"=hex(1):3d,d8,00,de,00,00)", "Emoji", REG_SZ, "\xF0\x9F\x98\x80\0"s},
    {R"("Expand"=hex(2):25,00,54,00,4d,00,50,00,25,00,00,00)", "Expand", REG_EXPAND_SZ, "%TMP%\0"s},
    {R"("Multi"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00)", "Multi", REG_MULTI_SZ, "a\0bc\0\0"s},
    {R"("Qword"=hex(b):01,02,03,04,05,06,07,08)", "Qword", REG_QWORD,
     "\x01\x02\x03\x04\x05\x06\x07\x08"s},
    {R"("None"=hex(0):)", "None", REG_NONE, ""},
    {R"("Odd"=hex(4a):7f)", "Odd", 0x4a, "\x7f"s},
};

TEST_F(RegistryFileTest, ReadsEachKindOfValue) {
    std::string text = fmt::format("{}[HKEY_LOCAL_MACHINE\\{}]\r\n", kHeader, kKey);
    for (const auto& c : kValueCases) text += fmt::format("{}\r\n", c.line);
    write(text);
    for (const auto& c : kValueCases) {
        SCOPED_TRACE(c.line);
        const Read r = readValue(kKey, c.name);
        ASSERT_EQ(r.status, ERROR_SUCCESS);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.data, c.data);
    }
    // A skipped line would have left an entry, so this shows that no row counts as malformed.
    EXPECT_THAT(eventLog_.texts(), IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// File formats

std::string utf16leFile(std::string_view asciiText) {
    return "\xFF\xFE"s + sf::testing::utf16le(asciiText);
}

struct FormatCase {
    const char* label;
    std::string bytes;
};

// The same registry in each form that regedit writes or accepts.
std::vector<FormatCase> formatCases() {
    // Written with LF so that crlf can derive the other line end from it.
    const std::string v5 =
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\n"
        "\"Name\"=\"Docket\"\n"
        "\"Count\"=dword:00000003\n"
        "\"Expand\"=hex(2):25,00,54,00,4d,00,50,00,25,00,00,00\n";
    auto crlf = [](std::string s) {
        std::string out;
        for (char c : s) out += c == '\n' ? "\r\n"s : std::string(1, c);
        return out;
    };
    // Spells the same three values, but its hex(2) has 6 bytes where version 5 has 12: one against
    // two for each character and the NUL. It has its CR LF already and does not go through crlf.
    const std::string v4 =
        "REGEDIT4\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\r\n"
        "\"Name\"=\"Docket\"\r\n"
        "\"Count\"=dword:00000003\r\n"
        "\"Expand\"=hex(2):25,54,4d,50,25,00\r\n";  // single bytes in REGEDIT4
    return {
        {"version 5, UTF-8, LF", v5},
        {"version 5, UTF-8, CRLF", crlf(v5)},
        {"version 5, UTF-8 with BOM, CRLF", "\xEF\xBB\xBF" + crlf(v5)},
        {"version 5, UTF-16LE with BOM, CRLF", utf16leFile(crlf(v5))},
        {"version 5, UTF-16LE with BOM, LF", utf16leFile(v5)},
        {"REGEDIT4, CRLF", v4},
    };
}

TEST_F(RegistryFileTest, ReadsEveryFileFormat) {
    for (const auto& c : formatCases()) {
        SCOPED_TRACE(c.label);
        // The forms follow each other at the same path, so the cache must notice the new file; a
        // stale version would let a form pass without being read.
        sf::testing::replaceFile(path_, c.bytes);
        const Read name = readValue("SOFTWARE\\Acme", "Name");
        EXPECT_EQ(name.status, ERROR_SUCCESS);
        EXPECT_EQ(name.data, "Docket\0"s);
        EXPECT_EQ(readValue("SOFTWARE\\Acme", "Count").data, "\x03\0\0\0"s);
        const Read expand = readValue("SOFTWARE\\Acme", "Expand");
        EXPECT_EQ(expand.type, REG_EXPAND_SZ);
        EXPECT_EQ(expand.data, "%TMP%\0"s);
    }
}

TEST_F(RegistryFileTest, DecodesNonAsciiTextInUtf16Files) {
    // Key "Größe" and value "ü€" spelled in UTF-16LE by hand.
    const std::string bytes = utf16leFile(kHeader) +
                              sf::testing::utf16le("[HKEY_LOCAL_MACHINE\\Gr") +
                              "\xF6\x00\xDF\x00"s + sf::testing::utf16le("e]\r\n\"V\"=\"") +
                              "\xFC\x00\xAC\x20"s + sf::testing::utf16le("\"\r\n");
    // The units stand low byte first: F6 00 is ö, DF 00 is ß, and the euro sign U+20AC is AC 20.
    // The s suffix on those pieces keeps their zero bytes.
    write(bytes);
    // The key is asked for in UTF-8, so name and data must both have been converted. The data is
    // two bytes for ü, three for € and a NUL.
    const Read r = readValue("Größe", "V");
    ASSERT_EQ(r.status, ERROR_SUCCESS);
    EXPECT_EQ(r.data, "ü€\0"s);
}

// ---------------------------------------------------------------------------------------------
// Key paths and names

constexpr std::string_view kTree =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Docket]\r\n"
    "\"Password\"=\"s3cret\"\r\n"
    "\r\n"
    "[hkey_local_machine\\software\\acme\\docket\\Accounts]\r\n"
    "\"Alice\"=\"1\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Acme\\Elsewhere]\r\n"
    "\"Other\"=\"hive\"\r\n";

TEST_F(RegistryFileTest, OpensKeysByPath) {
    write(kTree);
    // SOFTWARE has no section of its own in the text and opens because deeper keys name it. One
    // trailing backslash is accepted; a second one, a leading one or a doubled one in the middle
    // makes an empty name, and the key is not found. A prefix such as Dock does not match, and the
    // hive name is not part of a path below the root.
    const struct {
        const char* path;
        LONG status;
    } cases[] = {
        {"", ERROR_SUCCESS},  // the root itself
        {"SOFTWARE", ERROR_SUCCESS},
        {"SOFTWARE\\Acme\\Docket", ERROR_SUCCESS},
        {"software\\ACME\\dOcKeT", ERROR_SUCCESS},
        {"SoftWare\\Acme\\Docket\\", ERROR_SUCCESS},
        {"SOFTWARE\\Acme\\Docket\\Accounts", ERROR_SUCCESS},
        {"SOFTWARE\\Acme\\Docket\\\\", ERROR_FILE_NOT_FOUND},
        {"SOFTWARE\\\\Acme", ERROR_FILE_NOT_FOUND},
        {"\\SOFTWARE", ERROR_FILE_NOT_FOUND},
        {"SOFTWARE\\Acme\\Dock", ERROR_FILE_NOT_FOUND},
        {"SOFTWARE\\Acme\\Docket\\Missing", ERROR_FILE_NOT_FOUND},
        {"SOFTWARE\\Acme\\Elsewhere", ERROR_FILE_NOT_FOUND},  // in another hive
        {"HKEY_LOCAL_MACHINE\\SOFTWARE", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(openStatus(c.path), c.status);
    }
}

TEST_F(RegistryFileTest, ValueNamesCompareWithoutCase) {
    write(kTree);
    for (const char* name : {"Password", "PASSWORD", "password", "pAsSwOrD"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readValue("software\\acme\\DOCKET", name).data, "s3cret\0"s);
    }
    // The key spelled in lower case in the file is the same key.
    EXPECT_EQ(readValue("SOFTWARE\\Acme\\Docket\\Accounts", "alice").data, "1\0"s);
}

TEST_F(RegistryFileTest, OpensKeysRelativeToAnOpenKey) {
    write(kTree);
    HKEY software = nullptr;
    // Opens a key that exists merely as a parent and goes on from its handle; the next path is
    // relative to it and must not repeat Software.
    ASSERT_EQ(RegOpenKeyEx(hkeyLocalMachine(), "Software", 0, KEY_QUERY_VALUE, &software),
              ERROR_SUCCESS);
    const UniqueKey softwareOwner(software);
    HKEY docket = nullptr;
    ASSERT_EQ(RegOpenKeyEx(software, "acme\\docket", 0, KEY_QUERY_VALUE, &docket), ERROR_SUCCESS);
    const UniqueKey docketOwner(docket);
    char buffer[16] = {};
    // The size goes in as the capacity, 16, and comes back as the bytes written, 7: six characters
    // and the NUL.
    uint32_t size = sizeof buffer;
    EXPECT_EQ(
        RegQueryValueEx(docket, "Password", nullptr, reinterpret_cast<uint8_t*>(buffer), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, size), "s3cret\0"s);

    HKEY same = nullptr;
    // An empty subkey succeeds on an open key and gives a handle that has to be closed on its own.
    EXPECT_EQ(RegOpenKeyEx(docket, "", 0, KEY_QUERY_VALUE, &same), ERROR_SUCCESS);
    RegCloseKey(same);
    // Starts as a non-null dummy that is not used as a handle, so the last check proves that the
    // failed open set it to null.
    HKEY none = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyEx(software, "Missing", 0, KEY_QUERY_VALUE, &none), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
}

TEST_F(RegistryFileTest, QueriesValuesOfThePredefinedRoot) {
    // The section is the hive itself, so the predefined handle has a value to give without any key
    // being opened first.
    write(fmt::format("{}[HKEY_LOCAL_MACHINE]\r\n\"AtRoot\"=\"yes\"\r\n", kHeader));
    char buffer[8] = {};
    uint32_t size = sizeof buffer;
    EXPECT_EQ(RegQueryValueEx(hkeyLocalMachine(), "atroot", nullptr,
                              reinterpret_cast<uint8_t*>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, size), "yes\0"s);
    EXPECT_EQ(RegQueryValueEx(hkeyLocalMachine(), "Missing", nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(hkeyLocalMachine()), ERROR_SUCCESS);  // closing it does nothing
    // The root still opens after the close, unlike a handle from RegOpenKeyEx, which
    // BadHandlesAreRefused shows to be dead afterwards.
    EXPECT_EQ(openStatus(""), ERROR_SUCCESS);
}

TEST_F(RegistryFileTest, MissingValuesAreNotFound) {
    write(kTree);
    // Near misses: the empty name asks for a default value that the section does not set,
    // "Passwor" would match if names were compared by prefix, and "Password " if blanks were
    // trimmed.
    for (const char* name : {"Missing", "", "Passwor", "Password "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readValue(kKey, name).status, ERROR_FILE_NOT_FOUND);
    }
    // A root without a section in the file opens but has no values.
    EXPECT_EQ(RegQueryValueEx(hkeyLocalMachine(), "Password", nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------------------------------------
// Buffer sizes

class QueryBufferTest : public RegistryFileTest {
  protected:
    // Runs after the fixture's members have set up the directory and the environment variable, so
    // the open below finds the file just written. The tests then query through this one handle.
    void SetUp() override {
        write(fmt::format("{}[HKEY_LOCAL_MACHINE\\{}]\r\n\"Long\"=\"{}\"\r\n\"Abc\"=\"abc\"\r\n",
                          kHeader, kKey, long_));
        ASSERT_EQ(RegOpenKeyEx(hkeyLocalMachine(), std::string(kKey), 0, KEY_QUERY_VALUE, &key_),
                  ERROR_SUCCESS);
    }
    // Runs even when SetUp failed to open the key; key_ is then null and RegCloseKey just returns
    // ERROR_INVALID_HANDLE.
    void TearDown() override { RegCloseKey(key_); }

    // With its NUL the value takes 301 bytes, the size the tests expect.
    const std::string long_ = std::string(300, 'L');
    HKEY key_ = nullptr;
};

TEST_F(QueryBufferTest, ATooSmallBufferGetsMoreDataAndTheSizeNeeded) {
    std::string buffer(255, '#');
    // Goes in as the capacity, 255, and comes back as the 301 bytes needed. The type is filled in
    // as well, although no data could be delivered.
    uint32_t size = 255;
    uint32_t type = 0;
    EXPECT_EQ(
        RegQueryValueEx(key_, "Long", &type, reinterpret_cast<uint8_t*>(buffer.data()), &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(size, 301u);
    EXPECT_EQ(type, REG_SZ);

    // The second step of the usual pattern: grow the buffer to the size just reported and ask
    // again. size still holds 301 and now serves as the capacity.
    buffer.assign(size, '#');
    EXPECT_EQ(
        RegQueryValueEx(key_, "Long", &type, reinterpret_cast<uint8_t*>(buffer.data()), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(size, 301u);
    EXPECT_EQ(buffer, long_ + '\0');
}

TEST_F(QueryBufferTest, TheBufferMustHoldTheTerminatingNul) {
    // Three bytes would hold the letters but not the NUL, so nothing is copied and the buffer
    // stays as it was. Four are just enough. With eight, the bytes after the data are left alone,
    // as the remaining '#' show.
    const struct {
        uint32_t capacity;
        LONG status;
        std::string contents;  // of a buffer of 8 '#'
    } cases[] = {
        {3, ERROR_MORE_DATA, "########"},
        {4, ERROR_SUCCESS, "abc\0####"s},
        {8, ERROR_SUCCESS, "abc\0####"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        std::string buffer(8, '#');
        uint32_t size = c.capacity;
        EXPECT_EQ(
            RegQueryValueEx(key_, "abc", nullptr, reinterpret_cast<uint8_t*>(buffer.data()), &size),
            c.status);
        // The bytes needed when the buffer is too small, the bytes written otherwise; both are 4.
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(buffer, c.contents);
    }
}

TEST_F(QueryBufferTest, ANullBufferAsksForTheSizeAndType) {
    uint32_t size = 0;
    uint32_t type = 0;
    // Asking for the size is not a failure: size goes in as 0, yet the status is success and not
    // ERROR_MORE_DATA.
    EXPECT_EQ(RegQueryValueEx(key_, "Long", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 301u);
    EXPECT_EQ(type, REG_SZ);
    // With neither buffer nor size it only tells whether the value exists.
    EXPECT_EQ(RegQueryValueEx(key_, "Long", nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(key_, "Nope", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    // A buffer without a size is an error.
    uint8_t byte = 0;
    // Without a size the call cannot know that there is room for one byte alone.
    EXPECT_EQ(RegQueryValueEx(key_, "Long", nullptr, &byte, nullptr), ERROR_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------------------------
// Handles

TEST_F(RegistryFileTest, BadHandlesAreRefused) {
    write(kTree);
    HKEY result = nullptr;
    EXPECT_EQ(RegOpenKeyEx(nullptr, "SOFTWARE", 0, KEY_QUERY_VALUE, &result), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueEx(nullptr, "x", nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    // Handle and path are good here; the missing place for the result is what is refused, hence
    // the other error code.
    EXPECT_EQ(RegOpenKeyEx(hkeyLocalMachine(), "SOFTWARE", 0, KEY_QUERY_VALUE, nullptr),
              ERROR_INVALID_PARAMETER);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(hkeyLocalMachine(), std::string(kKey), 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The closed handle is no longer accepted.
    EXPECT_EQ(RegQueryValueEx(key, "Password", nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyEx(key, "", 0, KEY_QUERY_VALUE, &result), ERROR_INVALID_HANDLE);
    // A second close is refused too: one successful open is matched by one close, which UniqueKey
    // takes over in other tests.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------------------------
// The file itself: missing, refused, unreadable

TEST_F(RegistryFileTest, WithoutAFileEveryOpenIsNotFound) {
    // Even the root cannot be opened, whereas a file without a usable header still lets it open.
    for (const char* key : {"", "SOFTWARE"}) EXPECT_EQ(openStatus(key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueEx(hkeyLocalMachine(), "x", nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    // A missing file is a normal state and leaves no entry, while a refused or unreadable one
    // does.
    EXPECT_THAT(eventLog_.texts(), IsEmpty());
}

TEST_F(RegistryFileTest, AFileOthersMayReadOrWriteIsRefusedAndLogged) {
    write(kTree);
    // Each mode gives group or others at least one bit; 0610 and 0601 show that execute alone is
    // enough for a refusal.
    for (const mode_t mode : {0644, 0640, 0604, 0620, 0602, 0610, 0601, 0666}) {
        SCOPED_TRACE(fmt::format("{:04o}", mode));
        // A capture for each mode, so the count below covers the single open of this round.
        eventlog::CaptureScope log;
        ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
        EXPECT_EQ(openStatus(kKey), ERROR_ACCESS_DENIED);
        const auto texts = log.texts();
        ASSERT_THAT(texts, SizeIs(1));
        EXPECT_THAT(texts[0], HasSubstr(path_));
        EXPECT_THAT(texts[0], HasSubstr(fmt::format("{:04o}", mode)));
        // Names and data from kTree must stay out of the log even when the file itself is open to
        // others.
        for (const char* secret : {"s3cret", "Password", "Alice", "Docket", "hive"}) {
            EXPECT_THAT(texts[0], Not(HasSubstr(secret)));
        }
    }
    // Each refused call is logged, and the refusal ends as soon as the mode is right again.
    {
        eventlog::CaptureScope log;
        // The file still has mode 0666 from the last round. The open and the query on the root
        // handle each look at the file, so two calls give two entries.
        EXPECT_EQ(openStatus(kKey), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegQueryValueEx(hkeyLocalMachine(), "x", nullptr, nullptr, nullptr),
                  ERROR_ACCESS_DENIED);
        EXPECT_THAT(log.texts(), SizeIs(2));
    }
    // The owner's read bit is enough, and the change of mode alone ends the refusal; the file is
    // not written again.
    for (const mode_t mode : {0600, 0400}) {
        eventlog::CaptureScope log;
        ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
        EXPECT_EQ(readValue(kKey, "Password").data, "s3cret\0"s);
        EXPECT_THAT(log.texts(), IsEmpty());
    }
}

TEST_F(RegistryFileTest, AFileThatCannotBeReadIsDeniedAndLogged) {
    // 0700 gives nothing to group or others, so the refusal does not come from those mode bits.
    ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);  // a directory where the file should be
    EXPECT_EQ(openStatus(""), ERROR_ACCESS_DENIED);
    const auto texts = eventLog_.texts();
    ASSERT_THAT(texts, SizeIs(1));
    EXPECT_THAT(texts[0], HasSubstr(path_));
}

// ---------------------------------------------------------------------------------------------
// Malformed input

TEST_F(RegistryFileTest, MalformedLinesAreSkippedAndTheRestIsRead) {
    // Each bad line is followed by a good value, which must still be read.
    const char* bad[] = {
        R"("NoEquals")",
        R"("NoData"=)",
        R"("TooLong"=dword:123456789)",
        R"("NotHex"=dword:xyz)",
        R"("BadByte"=hex:1,22,333)",
        R"("TrailingComma"=hex:00,)",
        R"("BadType"=hex(zz):00)",
        R"("NoColon"=hex(1)00)",
        R"("Unterminated"="abc)",
        R"("UnknownEscape"="C:\temp")",
        R"("Trailing"="x" y)",
        R"(Unquoted="x")",
        R"("Qword"=qword:1)",
        "garbage",
    };
    std::string text =
        fmt::format("{}\"BeforeAnyKey\"=\"lost\"\r\n[HKEY_LOCAL_MACHINE\\{}]\r\n", kHeader, kKey);
    std::size_t line = 5;  // header, blank line, value before any key, key line
    std::vector<std::size_t> badLines;
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        text += fmt::format("{}\r\n\"Good{}\"=\"value {}\"\r\n", bad[i], i, i);
        badLines.push_back(line);
        line += 2;
    }
    write(text);

    for (std::size_t i = 0; i < std::size(bad); ++i) {
        SCOPED_TRACE(bad[i]);
        // Shows where a refusal ends: an open quote or a trailing comma must not take in the next
        // line.
        EXPECT_EQ(readValue(kKey, fmt::format("Good{}", i)).data,
                  fmt::format("value {}", i) + '\0');
    }
    for (const char* name :
         {"NoEquals", "NoData", "TooLong", "NotHex", "BadByte", "TrailingComma", "BadType",
          "NoColon", "Unterminated", "UnknownEscape", "Trailing", "Qword", "BeforeAnyKey"}) {
        // A refused line leaves no partial value: "Trailing" is not stored as x, nor "TooLong" cut
        // to eight digits.
        EXPECT_EQ(readValue(kKey, name).status, ERROR_FILE_NOT_FOUND) << name;
    }

    // One entry for the file, naming each skipped line but quoting none of it.
    const auto texts = eventLog_.texts();
    ASSERT_THAT(texts, SizeIs(1));
    EXPECT_THAT(texts[0], HasSubstr(path_));
    EXPECT_THAT(texts[0], HasSubstr("line 3:"));  // the value before any key
    for (const std::size_t n : badLines)
        EXPECT_THAT(texts[0], HasSubstr(fmt::format("line {}:", n)));
    // Pieces of names and of data; a registry file can hold passwords, and a quoted piece of a
    // line would carry them into the log.
    for (const char* quoted : {"C:\\temp", "abc", "xyz", "333", "garbage", "lost", "Unquoted"}) {
        EXPECT_THAT(texts[0], Not(HasSubstr(quoted)));
    }
    // Read once, logged once.
    readValue(kKey, "Good0");
    EXPECT_THAT(eventLog_.texts(), SizeIs(1));
}

TEST_F(RegistryFileTest, ValuesUnderAnUnusableKeyLineAreIgnored) {
    // {0} is the key and {1} the header. An unknown hive, an empty name between two backslashes
    // and a missing bracket each make a key line unusable, and the value below it then belongs to
    // no key.
    write(
        fmt::format("{1}"
                    "[HKEY_NOWHERE\\{0}]\r\n\"A\"=\"no hive\"\r\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\\Acme]\r\n\"B\"=\"empty name\"\r\n"
                    "[HKEY_LOCAL_MACHINE\\{0}\r\n\"D\"=\"unclosed\"\r\n"
                    "[HKEY_LOCAL_MACHINE\\{0}]\r\n\"C\"=\"fine\"\r\n",
                    kKey, kHeader));
    // All are looked up in kKey, where "D" would land if the unclosed line were taken for the key
    // it nearly names.
    for (const char* name : {"A", "B", "D"}) {
        EXPECT_EQ(readValue(kKey, name).status, ERROR_FILE_NOT_FOUND) << name;
    }
    EXPECT_EQ(readValue(kKey, "C").data, "fine\0"s);
}

TEST_F(RegistryFileTest, AFileWithoutHeaderIsNotRead) {
    // The empty case starts directly with the key line. The 4.00 header is refused although it
    // differs from the accepted one by its number alone.
    for (const char* first : {"", "REGEDIT5\r\n", "Windows Registry Editor Version 4.00\r\n"}) {
        SCOPED_TRACE(first);
        eventlog::CaptureScope log;
        sf::testing::replaceFile(
            path_, fmt::format("{}[HKEY_LOCAL_MACHINE\\{}]\r\n\"A\"=\"x\"\r\n", first, kKey));
        // The file counts as an empty registry: the root opens, which it does not when the file is
        // missing, but there are no keys below it.
        EXPECT_EQ(openStatus(""), ERROR_SUCCESS);
        EXPECT_EQ(openStatus(kKey), ERROR_FILE_NOT_FOUND);
        // Two opens but one entry, as the file did not change between them.
        EXPECT_THAT(log.texts(), SizeIs(1));
    }
}

// ---------------------------------------------------------------------------------------------
// Deletions and repeated entries

TEST_F(RegistryFileTest, LaterLinesDeleteAndOverrideEarlierOnes) {
    // Lines take effect in file order. Old goes together with its child when the parent is
    // deleted. Reborn is deleted and named again, so it starts empty and has Z but not Y. The
    // second section of {0} deletes one value, overwrites one under another spelling and deletes
    // one that was never set.
    write(fmt::format(
        "{1}"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Old\\Child]\r\n\"X\"=\"1\"\r\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Old]\r\n\"AfterDelete\"=\"ignored\"\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Reborn]\r\n\"Y\"=\"1\"\r\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Reborn]\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Reborn]\r\n\"Z\"=\"2\"\r\n"
        "[HKEY_LOCAL_MACHINE\\{0}]\r\n\"Gone\"=\"1\"\r\n\"Twice\"=\"first\"\r\n"
        "[HKEY_LOCAL_MACHINE\\{0}]\r\n\"Gone\"=-\r\n\"TWICE\"=\"second\"\r\n\"NeverSet\"=-\r\n",
        kKey, kHeader));
    EXPECT_EQ(openStatus("SOFTWARE\\Acme\\Old"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(openStatus("SOFTWARE\\Acme\\Old\\Child"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(readValue("SOFTWARE\\Acme\\Reborn", "Y").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(readValue("SOFTWARE\\Acme\\Reborn", "Z").data, "2\0"s);
    EXPECT_EQ(readValue(kKey, "Gone").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(readValue(kKey, "Twice").data, "second\0"s);
    // Deleting Old leaves its parent in place.
    EXPECT_EQ(openStatus("SOFTWARE\\Acme"), ERROR_SUCCESS);
    // Neither a value below a deletion line nor the deletion of an unset value counts as
    // malformed.
    EXPECT_THAT(eventLog_.texts(), IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// The cache

std::string withPassword(std::string_view password) {
    return fmt::format("{}[HKEY_LOCAL_MACHINE\\{}]\r\n\"Password\"=\"{}\"\r\n", kHeader, kKey,
                       password);
}

TEST_F(RegistryFileTest, SeesANewFileAndOpenHandlesKeepTheirVersion) {
    write(withPassword("one"));
    HKEY before = nullptr;
    ASSERT_EQ(RegOpenKeyEx(hkeyLocalMachine(), std::string(kKey), 0, KEY_QUERY_VALUE, &before),
              ERROR_SUCCESS);
    const UniqueKey owner(before);

    sf::testing::replaceFile(path_, withPassword("two"));
    EXPECT_EQ(readValue(kKey, "Password").data, "two\0"s);

    char buffer[8] = {};
    uint32_t size = sizeof buffer;
    // The old handle goes on answering from its own version, so a size and the data that a caller
    // asks for in two steps belong together.
    ASSERT_EQ(
        RegQueryValueEx(before, "Password", nullptr, reinterpret_cast<uint8_t*>(buffer), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, size), "one\0"s);
}

TEST_F(RegistryFileTest, SeesAChangeInPlaceWithinTheSameClockTick) {
    // Same inode and size, written again at once. Where the kernel stamps files with a coarse
    // clock these writes share their timestamps, and only the settle rule shows the change.
    for (const char* password : {"one", "two", "333", "4-4"}) {
        write(withPassword(password));
        // Reading directly after the write matters: a pause would let the clock move on, and the
        // timestamps would show the change.
        EXPECT_EQ(readValue(kKey, "Password").data, password + "\0"s);
    }
}

TEST_F(RegistryFileTest, FollowsTheEnvironmentVariable) {
    const std::string other = dir_.file("other.reg");
    sf::testing::writeFile(other, withPassword("other"));
    write(withPassword("first"));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(readValue(kKey, "Password").data, "first\0"s);
        {
            sf::testing::ScopedEnv switched(kRegistryPathVariable, other);
            EXPECT_EQ(readValue(kKey, "Password").data, "other\0"s);
        }
    }
    // Without the variable the default path is read: the system's file for root or where it
    // exists, else the user's own below XDG_CONFIG_HOME.
    sf::testing::ScopedEnv unset(kRegistryPathVariable, std::nullopt);
    sf::testing::ScopedEnv config("XDG_CONFIG_HOME", dir_.file("config"));
    const bool system = ::geteuid() == 0 || ::access(kDefaultRegistryPath, F_OK) == 0;
    EXPECT_EQ(registryFilePath(), system ? std::string(kDefaultRegistryPath)
                                         : dir_.file("config") + "/sf_docket/registry.reg");
}

TEST_F(RegistryFileTest, AFileThatDisappearsAndComesBack) {
    write(withPassword("one"));
    EXPECT_EQ(readValue(kKey, "Password").data, "one\0"s);
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    // The version cached a moment ago must not stand in for a file that is gone.
    EXPECT_EQ(openStatus(kKey), ERROR_FILE_NOT_FOUND);
    write(withPassword("two"));
    EXPECT_EQ(readValue(kKey, "Password").data, "two\0"s);
}

TEST_F(RegistryFileTest, AnUnchangedFileIsNotParsedAgain) {
    write(withPassword("one"));
    readValue(kKey, "Password");
    const CacheStats first = cacheStats();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(readValue(kKey, "Password").data, "one\0"s);
    // The reads are not compared here: the file was written just now, so its bytes may be fetched
    // again, and it is the parse that must not be repeated.
    EXPECT_EQ(cacheStats().parses, first.parses);
}

TEST_F(RegistryFileTest, ASettledFileIsNotReadAgainUntilItChanges) {
    write(withPassword("one"));
    // Let the file's timestamps become older than the settle time (2 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    // May still have to fetch the file, so it comes before the baseline is taken.
    readValue(kKey, "Password");
    const CacheStats settled = cacheStats();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(readValue(kKey, "Password").data, "one\0"s);
    // Stricter than the parse count: for a settled file not even the bytes are fetched.
    EXPECT_EQ(cacheStats().reads, settled.reads);

    // Rewritten in place with the same size and the old mtime put back (as cp -p or rsync -t
    // do): only the ctime shows the change.
    struct stat st {};
    // The times must be taken before the write, which replaces the mtime that has to be put back.
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    write(withPassword("two"));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    // Takes the access time first, then the modification time. It cannot set the ctime and moves
    // it to the present itself, so the rewrite stays visible there.
    ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    EXPECT_EQ(readValue(kKey, "Password").data, "two\0"s);
}

// A settled file is watched: opens do not look at it again until something happens to it, and
// whatever happens to it, its directory or a directory above is seen by the very next open.
TEST_F(RegistryFileTest, AWatchedFileIsLookedAtAgainByTheOpenAfterAnyChange) {
    struct Paths {
        std::string top;   // the case's own directory
        std::string file;  // what SF_DOCKET_REGISTRY names
        std::string link;  // another name of the same file, elsewhere
    };
    struct Case {
        const char* name;
        const char* within;  // the file's path below the case's directory
        std::function<void(const Paths&)> change;
        LONG status;
        const char* password;  // after the change, when the status is ERROR_SUCCESS
        bool watched = true;
    } cases[] = {
        {"rewritten in place", "registry.reg",
         [](const Paths& p) { sf::testing::writeFile(p.file, withPassword("two")); }, ERROR_SUCCESS,
         "two"},
        {"replaced by a rename", "registry.reg",
         [](const Paths& p) { sf::testing::replaceFile(p.file, withPassword("two")); },
         ERROR_SUCCESS, "two"},
        {"opened to others", "registry.reg",
         [](const Paths& p) { ASSERT_EQ(::chmod(p.file.c_str(), 0644), 0); }, ERROR_ACCESS_DENIED,
         nullptr},
        {"removed", "registry.reg", [](const Paths& p) { ASSERT_EQ(::unlink(p.file.c_str()), 0); },
         ERROR_FILE_NOT_FOUND, nullptr},
        {"written through another link", "registry.reg",
         [](const Paths& p) { sf::testing::writeFile(p.link, withPassword("two")); }, ERROR_SUCCESS,
         "two"},
        {"its directory replaced", "sub/registry.reg",
         [](const Paths& p) {
             ASSERT_EQ(::rename((p.top + "/sub").c_str(), (p.top + "/old").c_str()), 0);
             ASSERT_EQ(::mkdir((p.top + "/sub").c_str(), 0700), 0);
             sf::testing::writeFile(p.top + "/sub/registry.reg", withPassword("two"));
         },
         ERROR_SUCCESS, "two"},
        {"a directory above it replaced", "sub/registry.reg",
         [](const Paths& p) {
             ASSERT_EQ(::rename(p.top.c_str(), (p.top + ".old").c_str()), 0);
             ASSERT_EQ(::mkdir(p.top.c_str(), 0700), 0);
             ASSERT_EQ(::mkdir((p.top + "/sub").c_str(), 0700), 0);
             sf::testing::writeFile(p.top + "/sub/registry.reg", withPassword("two"));
         },
         ERROR_SUCCESS, "two"},
        {"reached through a symbolic link", "link.reg",
         [](const Paths& p) { sf::testing::writeFile(p.top + "/target.reg", withPassword("two")); },
         ERROR_SUCCESS, "two", false},
    };
    // every file is written first and left to settle once
    const std::string links = dir_.file("links");
    ASSERT_EQ(::mkdir(links.c_str(), 0700), 0);
    std::vector<Paths> paths;
    for (const Case& c : cases) {
        const std::string n = std::to_string(paths.size());
        Paths p{dir_.file("case" + n), dir_.file("case" + n + "/" + c.within), links + "/" + n};
        ASSERT_EQ(::mkdir(p.top.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((p.top + "/sub").c_str(), 0700), 0);
        if (std::string_view(c.within) == "link.reg") {
            sf::testing::writeFile(p.top + "/target.reg", withPassword("one"));
            ASSERT_EQ(::symlink((p.top + "/target.reg").c_str(), p.file.c_str()), 0);
        } else {
            sf::testing::writeFile(p.file, withPassword("one"));
        }
        ASSERT_EQ(::link(p.file.c_str(), p.link.c_str()), 0);
        paths.push_back(p);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        sf::testing::ScopedEnv env(kRegistryPathVariable, paths[i].file);
        EXPECT_EQ(readValue(kKey, "Password").data, "one\0"s);
        const CacheStats before = cacheStats();
        for (int n = 0; n < 5; ++n) EXPECT_EQ(readValue(kKey, "Password").data, "one\0"s);
        EXPECT_EQ(cacheStats().looks - before.looks, c.watched ? 0u : 5u);
        EXPECT_EQ(cacheStats().reads, before.reads);
        c.change(paths[i]);
        const Read after = readValue(kKey, "Password");
        EXPECT_EQ(after.status, c.status);
        if (c.status == ERROR_SUCCESS) {
            EXPECT_EQ(after.data, c.password + "\0"s);
        }
    }
}

// A file written just now is read once: the watch, there before the read, vouches for it until
// it changes, even within the same tick of the file system's clock.
TEST_F(RegistryFileTest, AWatchedFileWrittenJustNowIsReadOnceUntilItChanges) {
    for (const char* password : {"one", "two", "333"}) {
        write(withPassword(password));
        EXPECT_EQ(readValue(kKey, "Password").data, password + "\0"s);
        const CacheStats read = cacheStats();
        for (int n = 0; n < 5; ++n) EXPECT_EQ(readValue(kKey, "Password").data, password + "\0"s);
        EXPECT_EQ(cacheStats().reads, read.reads);
        EXPECT_EQ(cacheStats().looks, read.looks);
    }
}

TEST_F(RegistryFileTest, AFileSnapshotScopeLooksAtTheFileOnceAndSeesOneVersion) {
    write(withPassword("one"));
    {
        // Must exist before the first query, whose version is then held for this thread until the
        // scope ends.
        FileSnapshotScope scope;
        // A file written just now is not settled: without the scope every open reads it again.
        const CacheStats first = cacheStats();
        EXPECT_EQ(readValue(kKey, "Password").data, "one\0"s);
        sf::testing::replaceFile(path_, withPassword("two"));
        {
            // The end of this scope must not release the version held by the outer one, which the
            // query after the block checks.
            FileSnapshotScope nested;
            for (int i = 0; i < 5; ++i) EXPECT_EQ(readValue(kKey, "Password").data, "one\0"s);
        }
        EXPECT_EQ(readValue(kKey, "Password").data, "one\0"s);
        // The one read belongs to the first query; the other six were answered from the held
        // version. This comes before the thread starts, since its query may read the file as well.
        EXPECT_EQ(cacheStats().reads, first.reads + 1);

        // another thread is not held to this one's version
        std::string seen;
        // Joined at once, so seen is written before it is compared and needs no lock.
        std::thread([&] { seen = readValue(kKey, "Password").data; }).join();
        EXPECT_EQ(seen, "two\0"s);
    }
    EXPECT_EQ(readValue(kKey, "Password").data, "two\0"s);
}

TEST_F(RegistryFileTest, AFileSnapshotScopeDoesNotHoldOnToAMissingFile) {
    FileSnapshotScope scope;
    // The scope holds a version that was read. A missing file gives none, so the next call looks
    // again.
    EXPECT_EQ(openStatus(kKey), ERROR_FILE_NOT_FOUND);
    write(withPassword("one"));
    EXPECT_EQ(readValue(kKey, "Password").data, "one\0"s);
}

TEST_F(RegistryFileTest, TheFileVersionStaysWhileTheContentsDoAndFailsAsAnOpenWouldSilently) {
    std::shared_ptr<const void> none = std::make_shared<int>(0);
    EXPECT_EQ(RegFileVersion(&none), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(RegFileVersion(nullptr), ERROR_INVALID_PARAMETER);

    write(withPassword("one"));
    std::shared_ptr<const void> first, again, changed, same;
    ASSERT_EQ(RegFileVersion(&first), ERROR_SUCCESS);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(RegFileVersion(&again), ERROR_SUCCESS);
    EXPECT_EQ(again, first);
    // rewritten at once in place, the same size: another version
    write(withPassword("two"));
    ASSERT_EQ(RegFileVersion(&changed), ERROR_SUCCESS);
    EXPECT_NE(changed, first);
    // the same bytes written again: the same contents, so the same version
    write(withPassword("two"));
    ASSERT_EQ(RegFileVersion(&same), ERROR_SUCCESS);
    EXPECT_EQ(same, changed);
    {
        // in a scope, the scope's version, which the opens that follow then see
        FileSnapshotScope scope;
        std::shared_ptr<const void> held, later;
        ASSERT_EQ(RegFileVersion(&held), ERROR_SUCCESS);
        sf::testing::replaceFile(path_, withPassword("333"));
        ASSERT_EQ(RegFileVersion(&later), ERROR_SUCCESS);
        EXPECT_EQ(later, held);
        EXPECT_EQ(readValue(kKey, "Password").data, "two\0"s);
    }
    EXPECT_EQ(readValue(kKey, "Password").data, "333\0"s);
    EXPECT_THAT(eventLog_.texts(), IsEmpty());

    // a refused file: the open's status, and nothing logged for the caller's open to log once
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    std::shared_ptr<const void> refused;
    EXPECT_EQ(RegFileVersion(&refused), ERROR_ACCESS_DENIED);
    EXPECT_EQ(refused, nullptr);
    EXPECT_THAT(eventLog_.texts(), IsEmpty());
    EXPECT_EQ(openStatus(kKey), ERROR_ACCESS_DENIED);
    EXPECT_THAT(eventLog_.texts(), SizeIs(1));
}

TEST_F(RegistryFileTest, ConcurrentReadersWhileTheFileIsReplaced) {
    write(withPassword("one"));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                // Asks for the size and then the data through one handle. As a handle keeps its
                // version, a replacement between the two steps must not mix them.
                const Read r = readValue(kKey, "Password");
                // Whole old or whole new data is right; an error, a missing file or a mixture
                // counts as wrong.
                if (r.status != ERROR_SUCCESS || (r.data != "one\0"s && r.data != "two\0"s)) {
                    ++wrong;
                }
            }
        });
    }
    // Round 199 is the last and is odd, so the file ends with "one", the value expected after the
    // loop.
    for (int i = 0; i < 200; ++i)
        sf::testing::replaceFile(path_, withPassword(i % 2 ? "one" : "two"));
    stop = true;
    // The threads use locals of this test by reference and must end before those go. The count of
    // wrong reads is final only after this.
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(readValue(kKey, "Password").data, "one\0"s);
}

}  // namespace
}  // namespace sf::registry::test

namespace sf::registry {
namespace {

// Passing the facts as arguments covers root and a missing system file without being root or
// touching the system. Root gets the system path even when that file is absent, another user when
// it exists. Otherwise the path is built from an absolute xdg, then from home with .config, and it
// falls back to the system path when home is null or empty.
TEST(DefaultRegistryFile, IsTheSystemsOrForAnotherUserWithoutItTheirOwn) {
    const std::string system = kDefaultRegistryPath;
    struct Case {
        bool root, systemFileExists;
        // Null, empty and relative are treated alike: "relative/cfg" is not used, and home
        // decides.
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {true, false, "/home/lee/.cfg", "/home/lee", system},
        {false, true, "/home/lee/.cfg", "/home/lee", system},
        {false, false, "/home/lee/.cfg", "/home/lee", "/home/lee/.cfg/sf_docket/registry.reg"},
        {false, false, nullptr, "/home/lee", "/home/lee/.config/sf_docket/registry.reg"},
        {false, false, "", "/home/lee", "/home/lee/.config/sf_docket/registry.reg"},
        {false, false, "relative/cfg", "/home/lee", "/home/lee/.config/sf_docket/registry.reg"},
        {false, false, nullptr, nullptr, system},
        {false, false, nullptr, "", system},
    };
    for (const auto& c : cases)
        EXPECT_EQ(defaultRegistryFilePath(c.root, c.systemFileExists, c.xdg, c.home), c.expected)
            << c.root << c.systemFileExists << (c.xdg ? c.xdg : "(none)")
            << (c.home ? c.home : "(none)");
}

}  // namespace
}  // namespace sf::registry
