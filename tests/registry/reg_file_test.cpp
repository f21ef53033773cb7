/*
 * Tests RegFile, which loads a .reg text file into a registry model, edits it and saves it,
 * against the registry read functions that open the same file. A typical test writes kExisting or
 * starts empty, changes values through a RegFile, saves to path_, and then checks both a fresh
 * RegFile::load and readValue, so writer and reader must agree on the format. Edits stay in memory
 * until save is called. Further cases cover refused names, file mode and ownership, replacement of
 * the file as a whole, symbolic links and failures.
 */
#include "platform/registry/reg_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "registry/registry_fixture.h"

namespace sf::registry::test {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// A file as an administrator might keep it: several hives, every kind of value, comments.
const std::string kExisting =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; accounts of the docket service\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Docket]\r\n"
    "@=\"default value\"\r\n"
    "\"Server\"=\"db01\"\r\n"
    "\"Path\"=\"C:\\\\Data\\\\\\\"quoted\\\"\"\r\n"
    "\"Port\"=dword:00001538\r\n"
    "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,\\\r\n"
    "  18,19,1a,1b,1c,1d,1e,1f,20\r\n"
    "\"Expand\"=hex(2):25,00,54,00,4d,00,50,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\r\n"
    "\"EmptySz\"=hex(1):\r\n"
    "\"Lines\"=hex(1):61,00,0d,00,0a,00,62,00,00,00\r\n"
    "\"Chinese\"=\"中文\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Docket\\Accounts\\bob]\r\n"
    "\"Password\"=\"b0b\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other Vendor]\r\n"
    "\"Keep\"=\"me\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Acme]\r\n"
    "\"User\"=\"setting\"\r\n";

// Keys are given without their hive; RegFile places them under HKEY_LOCAL_MACHINE. The alice key
// is absent from kExisting, so tests can add it as a new account.
constexpr std::string_view kDocket = "SOFTWARE\\Acme\\Docket";
constexpr std::string_view kAlice = "SOFTWARE\\Acme\\Docket\\Accounts\\alice";

// Adds nothing to the base fixture, but gives these tests a suite name of their own.
class RegFileTest : public RegistryFileTest {};

TEST_F(RegFileTest, LoadSaveLoadKeepsEveryKeyAndValue) {
    write(kExisting);
    const RegFile original = RegFile::load(path_);
    ASSERT_THAT(original.issues(), IsEmpty());
    const std::string saved = dir_.file("saved.reg");
    original.save(saved);
    const RegFile again = RegFile::load(saved);
    EXPECT_THAT(again.issues(), IsEmpty());
    // The models are compared, not the texts, because comments and the layout of the input need
    // not survive a save.
    EXPECT_EQ(again.registry(), original.registry());
    // Saving what was loaded from a saved file changes nothing.
    again.save(saved);
    // Compares bytes: the second save must give the same text as serializing the first model, so
    // the output depends on the content alone.
    EXPECT_EQ(sf::testing::readFile(saved), original.serialize());
}

TEST_F(RegFileTest, ASavedFileReadsLikeTheOriginal) {
    write(kExisting);
    const struct {
        std::string_view key;
        const char* name;
    } values[] = {
        {kDocket, ""},
        {kDocket, "Server"},
        {kDocket, "Path"},
        {kDocket, "Port"},
        {kDocket, "Blob"},
        {kDocket, "Expand"},
        {kDocket, "Multi"},
        {kDocket, "Qword"},
        {kDocket, "EmptySz"},
        {kDocket, "Lines"},
        {kDocket, "Chinese"},
        {"SOFTWARE\\Acme\\Docket\\Accounts\\bob", "Password"},
        {"SOFTWARE\\Other Vendor", "Keep"},
    };
    std::vector<Read> before;
    // These reads must come before the save below, which overwrites the same path. An empty name
    // in the table stands for the default value, written as @ in the file.
    for (const auto& v : values) before.push_back(readValue(v.key, v.name));

    RegFile::load(path_).save(path_);
    for (std::size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(fmt::format("{} {}", values[i].key, values[i].name));
        const Read after = readValue(values[i].key, values[i].name);
        // Guards the comparison: if the first read had failed, two equal failures would look like
        // a preserved value.
        ASSERT_EQ(before[i].status, ERROR_SUCCESS);
        EXPECT_EQ(after.status, ERROR_SUCCESS);
        EXPECT_EQ(after.type, before[i].type);
        EXPECT_EQ(after.data, before[i].data);
    }
}

TEST_F(RegFileTest, AddingAnAccountKeepsEverythingElse) {
    write(kExisting);
    RegFile file = RegFile::load(path_);
    file.setString(kAlice, "Password", "pa\"ss\\word");
    file.setDword(kAlice, "Rights", 7);
    file.save(path_);

    const RegFile reloaded = RegFile::load(path_);
    // The lookups use another case than the one stored, since key and value names are matched
    // without regard to case.
    EXPECT_EQ(reloaded.getString(kAlice, "password"), "pa\"ss\\word");
    EXPECT_EQ(reloaded.getDword(kAlice, "RIGHTS"), 7u);
    // String data is read with its terminating NUL. The s suffix keeps that NUL in the expected
    // text, 11 bytes here, where a plain literal would be cut at it.
    EXPECT_EQ(readValue(kAlice, "Password").data, "pa\"ss\\word\0"s);

    // Taking the new key away again gives exactly the file that was there.
    RegFile trimmed = reloaded;
    EXPECT_TRUE(trimmed.removeKey(kAlice));
    EXPECT_EQ(trimmed.registry(), parse(kExisting).registry);
}

TEST_F(RegFileTest, ChangingAValueKeepsItsNameAndKey) {
    write(kExisting);
    RegFile file = RegFile::load(path_);
    file.setString("software\\acme\\docket\\ACCOUNTS\\BOB", "PASSWORD", "new");
    const auto& keys = file.registry().keys();
    const auto bob = keys.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Docket\\Accounts\\bob");
    ASSERT_NE(bob, keys.end());
    // The stored spelling is checked separately, because a lookup that ignores case would also
    // find a key renamed to the caller's spelling.
    EXPECT_EQ(bob->first, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Docket\\Accounts\\bob");
    // One value means that PASSWORD replaced Password instead of being added beside it.
    ASSERT_EQ(bob->second.size(), 1u);
    EXPECT_EQ(bob->second.begin()->first, "Password");
    EXPECT_EQ(file.getString("SOFTWARE\\Acme\\Docket\\Accounts\\bob", "Password"), "new");
}

TEST_F(RegFileTest, WritesVersion5Utf8WithCrlfAndEscapedStrings) {
    RegFile file;
    file.setString(kAlice, "Na\"me\\", "C:\\Data\\\"x\"");
    file.setString(kAlice, "", "default");
    file.setString(kAlice, "Chinese", "中文");
    const std::string text = file.serialize();

    EXPECT_THAT(text, StartsWith("Windows Registry Editor Version 5.00\r\n"));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            // The test for i > 0 keeps the look at the preceding byte inside the text.
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
        }
    }
    // The leading CRLF in these patterns ties each one to the start of a line, so a match in the
    // middle of another line does not count.
    EXPECT_THAT(text, HasSubstr("\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme\\Docket\\Accounts\\alice]"
                                "\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\n\"Na\\\"me\\\\\"=\"C:\\\\Data\\\\\\\"x\\\"\"\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\n@=\"default\"\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\n\"Chinese\"=\"中文\"\r\n"));  // UTF-8, no BOM
}

TEST_F(RegFileTest, TextThatCannotBeAQuotedStringRoundTrips) {
    // A quoted string has to fit on one line, so line breaks and NULs need another notation. The s
    // suffix keeps the text after the embedded NUL, which would otherwise be lost before the test
    // begins.
    const std::string cases[] = {
        "two\r\nlines", "bare\nLF", "bare\rCR", "embedded\0NUL"s, "", "中文\r\n",
    };
    RegFile file;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        file.setString(kAlice, fmt::format("V{}", i), cases[i]);
    }
    file.save(path_);
    const RegFile reloaded = RegFile::load(path_);
    EXPECT_THAT(reloaded.issues(), IsEmpty());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reloaded.getString(kAlice, fmt::format("V{}", i)), cases[i]);
        // The reader must return the whole text plus one NUL. For the empty text that is a single
        // byte, and an embedded NUL must not end the data early.
        EXPECT_EQ(readValue(kAlice, fmt::format("V{}", i)).data, cases[i] + '\0');
    }
}

TEST_F(RegFileTest, LongBinaryValuesAreSplitIntoLinesThatReadBack) {
    std::string bytes;
    // The cast keeps the low 8 bits, so i = 37 gives 259 - 256 = 3. As 7 is odd, the first 256
    // steps produce every byte value once.
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
    RegFile file;
    file.setValue(kAlice, "Blob", Value{REG_BINARY, bytes});
    file.setValue(kAlice, std::string(300, 'N'), Value{REG_BINARY, "\x01\x02"s});
    // Lines stay within 80 columns, except where the name alone is longer.
    const std::string text = file.serialize();
    // Each line, the last one included, must end in CRLF: the body finds end first, and the step
    // then skips the two bytes of the line break.
    for (std::size_t start = 0, end; start < text.size(); start = end + 2) {
        end = text.find("\r\n", start);
        const std::string_view line(text.data() + start, end - start);
        if (!line.starts_with("\"NNN")) {
            EXPECT_LE(line.size(), 80u) << line;
        }
    }
    file.save(path_);
    EXPECT_EQ(readValue(kAlice, "Blob").data, bytes);
    // Also checks that a name longer than the line limit is read back whole, here asked for in
    // lower case.
    EXPECT_EQ(readValue(kAlice, std::string(300, 'n')).data, "\x01\x02"s);
}

TEST_F(RegFileTest, RemovesValuesAndKeys) {
    write(kExisting);
    RegFile file = RegFile::load(path_);
    EXPECT_TRUE(file.removeValue(kDocket, "SERVER"));
    // The value went with the call above, which used another case, so a second removal finds
    // nothing and says so.
    EXPECT_FALSE(file.removeValue(kDocket, "Server"));
    EXPECT_TRUE(file.removeKey("software\\acme\\docket"));
    EXPECT_FALSE(file.removeKey(kDocket));
    // Removing a key takes its subkeys along, so bob's account is gone too.
    EXPECT_FALSE(file.hasKey("SOFTWARE\\Acme\\Docket\\Accounts\\bob"));
    // No section of kExisting names this key in this hive; it exists only as a parent of Docket.
    // It must still count as a key after everything below it has been removed.
    EXPECT_TRUE(file.hasKey("SOFTWARE\\Acme"));
    EXPECT_EQ(file.getString("SOFTWARE\\Other Vendor", "Keep"), "me");
    file.save(path_);
    EXPECT_EQ(openStatus(kDocket), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(readValue("SOFTWARE\\Other Vendor", "Keep").data, "me\0"s);
}

TEST_F(RegFileTest, GettersAnswerOnlyForTheirType) {
    write(kExisting);
    const RegFile file = RegFile::load(path_);
    EXPECT_EQ(file.getString(kDocket, "Server"), "db01");
    // The text comes back as stored, with the variable left unexpanded.
    EXPECT_EQ(file.getString(kDocket, "Expand"), "%TMP%");
    // This value has no data at all, not even a terminating NUL, and still reads as an empty
    // string. That differs from nullopt, which stands for a missing value or another type.
    EXPECT_EQ(file.getString(kDocket, "EmptySz"), "");
    EXPECT_EQ(file.getString(kDocket, "Port"), std::nullopt);
    EXPECT_EQ(file.getString(kDocket, "Missing"), std::nullopt);
    // The digits after dword: are hexadecimal, so 00001538 is 0x1538, or 5432 in decimal.
    EXPECT_EQ(file.getDword(kDocket, "Port"), 0x1538u);
    EXPECT_EQ(file.getDword(kDocket, "Server"), std::nullopt);
    EXPECT_EQ(file.getDword("SOFTWARE\\Missing", "Port"), std::nullopt);
}

TEST_F(RegFileTest, RefusesNamesThatTheFormatCannotCarry) {
    RegFile file;
    // The cases are an empty key component, a leading backslash, line breaks in a key or value
    // name, and names one character over the registry limits of 255 for a key and 16383 for a
    // value.
    const struct {
        std::string key;
        std::string name;
    } cases[] = {
        {"SOFTWARE\\\\Acme", "x"},
        {"\\SOFTWARE", "x"},
        {"SOFTWARE\\A\r\nB", "x"},
        {"SOFTWARE", "line\nbreak"},
        {"SOFTWARE", "cr\r"},
        {std::string(256, 'k'), "x"},
        {"SOFTWARE", std::string(16384, 'n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.substr(0, 20) + " / " + c.name.substr(0, 20));
        EXPECT_THROW(file.setString(c.key, c.name, "v"), std::invalid_argument);
    }
    // A refused call must leave nothing behind, not even the key when only the value name was bad.
    EXPECT_TRUE(file.registry().keys().empty());
}

TEST_F(RegFileTest, SavesWithModeSixHundredWhateverTheUmask) {
    // This umask would reduce a requested 0600 to 0400, so the check passes only if save sets the
    // mode itself instead of relying on the mode given at creation.
    const mode_t old = ::umask(0277);
    RegFile file;
    file.setString(kAlice, "Password", "x");
    file.save(path_);  // a new file
    EXPECT_EQ(sf::testing::fileMode(path_), 0600u);
    ::umask(022);
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    file.save(path_);  // over a file that others may read
    EXPECT_EQ(sf::testing::fileMode(path_), 0600u);
    ::umask(old);
    EXPECT_EQ(readValue(kAlice, "Password").data, "x\0"s);
}

// A file that root rewrites (an administrator adding an account) stays its owner's, so that a
// service running as that owner can still read it.
TEST_F(RegFileTest, SavingKeepsTheFilesOwnerAndGroup) {
    RegFile file;
    file.setString(kAlice, "Password", "x");
    file.save(path_);
    // The skip comes after a first save, so an ordinary user still runs that part.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(path_.c_str(), kNobody, kNobody), 0);
    // A replacement file created by root would belong to root, so save has to carry the owner and
    // group over from the old file.
    file.setString(kAlice, "Password", "y");
    file.save(path_);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    // The mask drops the file type bits from st_mode and keeps the permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readValue(kAlice, "Password").data, "y\0"s);
}

TEST_F(RegFileTest, SavingReplacesTheFileWhole) {
    write(kExisting);
    HKEY before = nullptr;
    ASSERT_EQ(RegOpenKeyEx(hkeyLocalMachine(), std::string(kDocket), 0, KEY_QUERY_VALUE, &before),
              ERROR_SUCCESS);
    // Closes the handle when the test ends, also when an assertion returns early.
    const UniqueKey owner(before);
    struct stat old {};
    ASSERT_EQ(::stat(path_.c_str(), &old), 0);

    RegFile file = RegFile::load(path_);
    file.setString(kDocket, "Server", "db02");
    file.save(path_);

    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // A new inode number shows that another file took over the name. Readers then see either the
    // old content or the new, not a half-written mixture.
    EXPECT_NE(st.st_ino, old.st_ino) << "written in place instead of renamed";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(names, ElementsAre("registry.reg")) << "a temporary file was left behind";
    EXPECT_EQ(readValue(kDocket, "Server").data, "db02\0"s);
    // The handle opened before still reads its own version.
    uint32_t size = 0;
    // With a null data pointer the call only reports the size: four characters of "db01" and the
    // NUL make 5.
    ASSERT_EQ(RegQueryValueEx(before, "Server", nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
}

TEST_F(RegFileTest, SavingThroughASymbolicLinkUpdatesTheTarget) {
    const std::string target = dir_.file("real.reg");
    RegFile file;
    file.setString(kDocket, "Server", "db01");
    file.save(target);
    // The link text is relative, so it is resolved in the directory of the link, where real.reg
    // lies.
    ASSERT_EQ(::symlink("real.reg", path_.c_str()), 0);
    file.setString(kDocket, "Server", "db02");
    file.save(path_);
    // Renaming a new file onto the link's own path would replace the link and leave real.reg with
    // the old value, so save must follow the link first.
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(RegFile::load(target).getString(kDocket, "Server"), "db02");
}

TEST_F(RegFileTest, LoadAndSaveFailuresThrowSystemErrors) {
    // A missing file loads as an empty registry, so a first account can be added without creating
    // the file beforehand. Other failures to read must throw, or a later save could overwrite
    // content that was not loaded.
    EXPECT_TRUE(RegFile::load(dir_.file("missing.reg")).registry().keys().empty());
    EXPECT_THROW(RegFile::load(dir_.path()), std::system_error);  // a directory
    RegFile file;
    file.setString(kDocket, "Server", "db01");
    EXPECT_THROW(file.save(dir_.file("no such directory/registry.reg")), std::system_error);
    // /dev/full is a device and not a directory, so no file can be created below it.
    EXPECT_THROW(file.save("/dev/full/registry.reg"), std::system_error);
}

TEST_F(RegFileTest, AFileThatIsRefusedForReadingCanBeLoadedAndFixed) {
    write(kExisting, 0644);
    // The registry functions refuse a file that others may read, while RegFile::load accepts it.
    // That makes the repair possible: load it, then save it, which sets mode 0600.
    EXPECT_EQ(openStatus(kDocket), ERROR_ACCESS_DENIED);
    RegFile::load(path_).save(path_);
    EXPECT_EQ(readValue(kDocket, "Server").data, "db01\0"s);
    EXPECT_THAT(eventLog_.texts(), Not(IsEmpty()));  // the refusal before the fix
}

}  // namespace
}  // namespace sf::registry::test
