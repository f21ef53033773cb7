/*
 * Runs a Python script over a workbook in a child process, parses the JSON it prints and compares
 * a sheet from it with a recordset in JSON form. readXlsx collects the whole output through a
 * pipe; expectSheetHolds and columnFormat then work on one sheet object of the result. Sheet row 0
 * is the header, so recordset row r is matched with sheet row r + 1, and cellRef turns such
 * positions into the names used in messages and in the autofilter range.
 */
#include "support/xlsx_reader.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace sf::test {
namespace {

// Debian's interpreter, which python3-openpyxl installs for (an interpreter earlier on PATH, such
// as one of a version manager, may not have it).
constexpr const char* kPython = "/usr/bin/python3";

bool isDateField(const nlohmann::json& field) {
    // A field without a type counts as 0 and so is no date.
    const int type = field.value("type", 0);
    return type == 7 || type == 133 || type == 135;  // adDate, adDBDate, adDBTimeStamp
}

}  // namespace

nlohmann::json readXlsx(const std::string& path) {
    int out[2];
    if (::pipe(out) != 0) {
        ADD_FAILURE() << "pipe failed";
        return nullptr;
    }
    const std::string script = SF_XLSX_DUMP;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // execv takes an array of non-const pointers ended by a null one. It returns only on
        // failure, and exit status 127 then makes the parent report it; _exit skips the exit
        // handlers and stdio buffers copied from the test process.
        std::vector<char*> argv{const_cast<char*>(kPython), const_cast<char*>(script.c_str()),
                                const_cast<char*>(path.c_str()), nullptr};
        ::execv(kPython, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[65536];
    // The pipe is drained before waitpid, since a child with more output than the pipe holds
    // blocks until someone reads. read returns 0 only once every write end is closed, which is why
    // the parent closes its own copy first.
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The status shown is the raw wait status, not the exit code: exit code 127 appears as
        // 32512 (127 x 256).
        ADD_FAILURE() << kPython << " " << script << " " << path << " failed (status " << status
                      << ")";
        return nullptr;
    }
    try {
        // Empty output ends in the catch as well, because parse throws on it.
        return nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "xlsx_dump.py printed no JSON: " << e.what();
        return nullptr;
    }
}

// Letters are digits from 1 to 26 without a zero, hence the c - 1 in each step. Column 21 gives c
// = 22 and "V"; column 26 gives c = 27, which yields "A", then c = 1 and another "A": "AA".
std::string cellRef(size_t row, size_t col) {
    std::string letters;
    for (size_t c = col + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row + 1);
}

void expectSheetHolds(const nlohmann::json& sheet, const nlohmann::json& rs,
                      const std::string& what) {
    ASSERT_TRUE(sheet.is_object()) << what;
    const nlohmann::json& fields = rs.at("fields");
    const nlohmann::json& rows = rs.at("rows");
    const nlohmann::json& cells = sheet.at("rows");
    ASSERT_GE(cells.size(), 1u) << what << ": no header row";
    EXPECT_EQ(sheet["freeze"], "A2") << what;
    // The range counts every recordset row, even blank ones at the end that the sheet leaves out:
    // 3 rows of 2 fields give A1:B4.
    EXPECT_EQ(sheet["autofilter"], "A1:" + cellRef(rows.size(), fields.size() - 1)) << what;
    ASSERT_EQ(cells[0].size(), fields.size()) << what;
    for (size_t c = 0; c < fields.size(); ++c) {
        const auto& h = cells[0][c];
        ASSERT_TRUE(h.is_object()) << what << ": header " << c;
        EXPECT_EQ(h["type"], "s") << what;
        EXPECT_EQ(h["value"], fields[c]["name"]) << what;
        EXPECT_EQ(h["bold"], true) << what << ": header " << h["value"];
    }
    // rows without any value are not in the sheet at all; every other row is
    size_t last = rows.size();
    // Only blank rows at the end lower the expected count. One between filled rows must keep its
    // place, or the r + 1 match below would shift.
    auto blankRow = [&](size_t r) {
        for (const auto& v : rows[r])
            if (!v.is_null() && v != "") return false;
        return true;
    };
    while (last > 0 && blankRow(last - 1)) --last;
    ASSERT_EQ(cells.size(), last + 1) << what;
    for (size_t r = 0; r < last; ++r) {
        const nlohmann::json& row = cells[r + 1];
        for (size_t c = 0; c < fields.size(); ++c) {
            const nlohmann::json& v = rows[r][c];
            // A sheet row may be shorter than the field list; a cell past its end is taken as
            // null, that is, blank.
            const nlohmann::json cell = c < row.size() ? row[c] : nlohmann::json();
            const std::string where = what + " " + cellRef(r + 1, c) + " (" +
                                      fields[c]["name"].get<std::string>() + " " + v.dump() + ")";
            if (v.is_null() || v == "") {
                EXPECT_TRUE(cell.is_null()) << where << ": " << cell.dump();
                continue;
            }
            ASSERT_TRUE(cell.is_object()) << where << ": blank";
            EXPECT_FALSE(cell["bold"].get<bool>()) << where;
            const std::string value = cell["value"];
            // Dates arrive as JSON strings, so after Booleans and numbers only the field's type
            // tells a date from text.
            if (v.is_boolean()) {
                EXPECT_EQ(cell["type"], "b") << where;
                EXPECT_EQ(value, v.get<bool>() ? "true" : "false") << where;
            } else if (v.is_number()) {
                EXPECT_EQ(cell["type"], "n") << where;
                // Compared as doubles without tolerance, so the spelling of the number does not
                // matter but its exact value does.
                EXPECT_EQ(std::strtod(value.c_str(), nullptr), v.get<double>()) << where;
            } else if (isDateField(fields[c])) {
                EXPECT_EQ(cell["type"], "d") << where;
                EXPECT_EQ(value, v.get<std::string>()) << where;
                const std::string format = cell["format"];
                EXPECT_TRUE(format == "yyyy-mm-dd" || format == "yyyy-mm-dd hh:mm:ss") << where;
            } else {
                EXPECT_EQ(cell["type"], "s") << where;
                EXPECT_EQ(value, v.get<std::string>()) << where;
            }
        }
    }
}

std::string columnFormat(const nlohmann::json& sheet, size_t col) {
    const nlohmann::json& cells = sheet.at("rows");
    // Starts at 1 to pass over the header. Date cells have type "d", so a column of dates alone
    // gives "".
    for (size_t r = 1; r < cells.size(); ++r)
        if (col < cells[r].size() && cells[r][col].is_object() && cells[r][col]["type"] == "n")
            return cells[r][col]["format"];
    return "";
}

}  // namespace sf::test
