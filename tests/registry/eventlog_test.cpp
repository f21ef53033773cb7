/*
 * Checks the event log from outside: reportError appends one JSON line to the file named by the
 * environment variable kFileVariable, unless a live CaptureScope takes the entry into memory. The
 * fixture points the variable at a file in a temporary directory; a test reports texts, then reads
 * the file back, splits it and parses each line. The cases cover the line format, the lookup of
 * the target, targets that fail or would block, and writers in several threads or processes. The
 * concurrent file tests wait for the writers to end before they read, because only then is the set
 * of entries complete.
 */
#include "platform/eventlog/eventlog.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "registry/test_files.h"

namespace sf::eventlog {
namespace {

using sf::testing::fileMode;
using sf::testing::readFile;
using sf::testing::ScopedEnv;
using sf::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// Splits at LF only, so a CR would stay in its line. "a\nb\n" gives {"a", "b"} without an empty
// last element, and empty content gives an empty vector.
std::vector<std::string> splitLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t nl = content.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(content.substr(start));  // a line without its end: not whole
            break;
        }
        lines.push_back(content.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Seconds since the epoch for "YYYY-MM-DDTHH:MM:SS.mmmZ", or -1.
double parseUtc(const std::string& s) {
    static const std::regex format(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})Z$)");
    std::smatch m;
    // regex_match has to cover the whole string, so the stoi calls below see digits only. The -1
    // lies before every test's start time, so a badly formed time fails the lower bound check.
    if (!std::regex_match(s, m, format)) return -1;
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    // timegm reads the fields as UTC, where mktime would shift them by the local time zone. The
    // milliseconds are added as a fraction: "250" becomes 0.25.
    return static_cast<double>(timegm(&tm)) + std::stoi(m[7]) / 1000.0;
}

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

class EventLogFileTest : public ::testing::Test {
  protected:
    // The order of these members matters: log_ is built from dir_, and env_ from log_. Destruction
    // runs backwards, so the variable is dealt with while the directory object still exists.
    TempDir dir_;
    std::string log_ = dir_.file("events.jsonl");
    ScopedEnv env_{kFileVariable, log_};

    // Parses the file afresh on each call, so it shows what has been written so far. A line that
    // is not valid JSON makes parse throw, which fails the test.
    std::vector<nlohmann::json> entries() const {
        std::vector<nlohmann::json> out;
        for (const auto& line : splitLines(readFile(log_)))
            out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

TEST_F(EventLogFileTest, EachEntryIsOneJsonLineWithTheExactText) {
    const std::vector<std::string> texts = {
        "The registry file cannot be read.",
        "first line\r\nsecond line\r\n",
        "bare LF\nand bare CR\r",
        "无法打开注册表文件 /etc/sf_docket/registry.reg",
        "quotes \" backslash \\ tab \t and control \x01 characters",
        "",
    };
    const double before = nowSeconds();
    for (const auto& text : texts) reportError(text);
    const double after = nowSeconds();

    const std::string content = readFile(log_);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
    const auto lines = splitLines(content);
    // The texts with CR or LF are what this count tests: one raw LF in the output would add a line
    // and break the match between lines and texts.
    ASSERT_EQ(lines.size(), texts.size()) << "line breaks in a text must be escaped";

    std::vector<std::string> seen;
    for (const auto& line : lines) {
        const auto entry = nlohmann::json::parse(line);
        ASSERT_TRUE(entry.is_object());
        std::set<std::string> fields;
        // The set sorts the names, so the check below demands exactly these four fields but does
        // not depend on their order in the line.
        for (const auto& [key, value] : entry.items()) fields.insert(key);
        EXPECT_THAT(fields, ElementsAre("source", "text", "time", "type"));
        EXPECT_EQ(entry["source"], "SF_Docket_Svc");
        EXPECT_EQ(entry["type"], "error");
        const double time = parseUtc(entry["time"].get<std::string>());
        // The second of slack absorbs rounding: with before at 100.0007, an entry stamped with
        // whole milliseconds may say 100.000, which is earlier.
        EXPECT_GE(time, before - 1) << entry["time"];
        EXPECT_LE(time, after + 1) << entry["time"];
        seen.push_back(entry["text"].get<std::string>());
    }
    EXPECT_THAT(seen, ElementsAreArray(texts));
}

TEST_F(EventLogFileTest, CreatesTheFileForItsOwnerOnlyAndAppendsToAnExistingOne) {
    reportError("one");
    EXPECT_EQ(fileMode(log_), 0600u);
    reportError("two");
    ASSERT_EQ(entries().size(), 2u);
    EXPECT_EQ(entries()[0]["text"], "one");
    EXPECT_EQ(entries()[1]["text"], "two");
}

TEST_F(EventLogFileTest, TheSettingIsReadAtEveryEntry) {
    const std::string other = dir_.file("other.jsonl");
    reportError("to the first file");
    {
        // Overrides the fixture's setting for this block only; the third entry shows that the
        // first file is in force again afterwards.
        ScopedEnv switched(kFileVariable, other);
        reportError("to the second file");
    }
    reportError("to the first file again");
    ASSERT_EQ(entries().size(), 2u);
    const auto second = splitLines(readFile(other));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(second[0])["text"], "to the second file");
}

TEST_F(EventLogFileTest, AnEntryThatCannotBeWrittenIsLostAndLaterEntriesStillArrive) {
    // Each target fails at a different step: /dev/full can be opened but refuses the data as if
    // the disk were full, the second path has no parent directory, and a directory cannot be
    // opened for writing.
    const std::vector<std::string> unwritable = {
        "/dev/full", dir_.file("no such directory/events.jsonl"),
        dir_.path(),  // a directory
    };
    for (const auto& target : unwritable) {
        SCOPED_TRACE(target);
        ScopedEnv bad(kFileVariable, target);
        reportError("this entry is lost");  // must return normally (it is noexcept)
    }
    // A missing parent directory must not be created on the way.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("no such directory")));
    reportError("this one arrives");
    const auto all = entries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["text"], "this one arrives");
}

TEST_F(EventLogFileTest, AFifoWithoutReaderDoesNotBlockTheCaller) {
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing normally waits for a reader. The call runs in a child process
    // because a blocked process can be killed, while a blocked thread would hang the whole test
    // run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv(kFileVariable, fifo.c_str(), 1);
        reportError("nobody reads this");
        ::_exit(0);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // With WNOHANG, waitpid returns 0 while the child is still running, so this polls every 10 ms
    // for up to 10 seconds. After a kill, the second waitpid collects the child so that no zombie
    // remains.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "reportError blocked on a FIFO without reader";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Long texts with line breaks, so that a line split by a concurrent writer would show.
std::string concurrentText(int writer, int n) {
    // The length depends on n, from 3000 x's for entry 0 to 6383 for entry 199, and the writer and
    // entry numbers make each text unique. A lost, doubled or mixed entry therefore shows up in
    // the comparison.
    return fmt::format("writer {} entry {}\r\n{}", writer, n, std::string(3000 + 17 * n, 'x'));
}

void expectWholeLines(const std::string& log, const std::vector<std::string>& expected) {
    const std::string content = readFile(log);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
    std::vector<std::string> texts;
    for (const auto& line : splitLines(content)) {
        // The false argument makes parse return a discarded value instead of throwing, so a broken
        // line can be reported with its first 80 characters.
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(entry.is_discarded()) << "not a whole JSON line: " << line.substr(0, 80);
        texts.push_back(entry["text"].get<std::string>());
    }
    // Writers may interleave in any order, so only the collection of texts is compared. Duplicates
    // count, so an entry written twice fails.
    EXPECT_THAT(texts, UnorderedElementsAreArray(expected));
}

TEST_F(EventLogFileTest, ConcurrentThreadsWriteOnlyWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kEntries = 200;
    std::vector<std::string> expected;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        for (int n = 0; n < kEntries; ++n) expected.push_back(concurrentText(t, n));
        // t is captured by value because the loop changes it while the thread is already running.
        threads.emplace_back([t] {
            for (int n = 0; n < kEntries; ++n) reportError(concurrentText(t, n));
        });
    }
    for (auto& thread : threads) thread.join();
    expectWholeLines(log_, expected);
}

TEST_F(EventLogFileTest, ConcurrentProcessesWriteOnlyWholeLines) {
    constexpr int kProcesses = 4;
    constexpr int kEntries = 200;
    std::vector<std::string> expected;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        for (int n = 0; n < kEntries; ++n) expected.push_back(concurrentText(p, n));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it runs neither the fixture's destructors nor the
        // remaining tests; those belong to the parent.
        if (child == 0) {
            for (int n = 0; n < kEntries; ++n) reportError(concurrentText(p, n));
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    expectWholeLines(log_, expected);
}

TEST_F(EventLogFileTest, ACaptureScopeTakesTheEntriesInsteadOfTheFile) {
    {
        CaptureScope capture;
        reportError("first");
        reportError("second\r\nwith a line break");
        EXPECT_THAT(capture.texts(), ElementsAre("first", "second\r\nwith a line break"));
    }
    // The file is created by the first entry that goes to it, so its absence proves that the
    // captured entries did not reach it as well.
    EXPECT_FALSE(std::filesystem::exists(log_));
    reportError("after the scope");
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0]["text"], "after the scope");
}

TEST(EventLogCaptureTest, TheNewestLiveScopeReceivesTheEntries) {
    CaptureScope outer;
    reportError("a");
    {
        // While inner lives it takes the entries alone: "b" must not appear in outer, which
        // resumes with "c" once inner is gone.
        CaptureScope inner;
        reportError("b");
        EXPECT_THAT(inner.texts(), ElementsAre("b"));
    }
    reportError("c");
    EXPECT_THAT(outer.texts(), ElementsAre("a", "c"));
}

TEST(EventLogCaptureTest, CollectsEntriesFromOtherThreads) {
    constexpr int kThreads = 8;
    constexpr int kEntries = 250;
    CaptureScope capture;
    std::vector<std::string> expected;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        for (int n = 0; n < kEntries; ++n) expected.push_back(fmt::format("{}/{}", t, n));
        threads.emplace_back([t] {
            for (int n = 0; n < kEntries; ++n) reportError(fmt::format("{}/{}", t, n));
        });
    }
    // Reading while the threads write must be safe too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls until half of the 2000 entries have arrived, so that reads overlap with writes. The
    // deadline only ends the polling; the comparison after the joins decides the result.
    while (capture.texts().size() < expected.size() / 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    for (auto& thread : threads) thread.join();
    EXPECT_THAT(capture.texts(), UnorderedElementsAreArray(expected));
}

}  // namespace
}  // namespace sf::eventlog
