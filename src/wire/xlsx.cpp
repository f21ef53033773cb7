#include "wire/xlsx.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "wire/json_mapping.h"

namespace sf::wire {
namespace {

namespace fs = std::filesystem;
using ado::Variant;
using K = Variant::Kind;

constexpr size_t kCellChars = 32767;       // what one cell holds
constexpr lxw_row_t kSheetRows = 1048576;  // LXW_ROW_MAX
constexpr size_t kSheetColumns = 16384;    // LXW_COL_MAX
// Caps the zeros in a number format: a value with 20 places is shown with 15, though its cell
// still receives the full double.
constexpr int kMaxPlaces = 15;
// In characters, applied after the margin is added: a column whose longest text has 80 characters
// is made 60 wide.
constexpr double kMaxWidth = 60;

// The code point at `i` of valid UTF-8 and its length in bytes; length 0 for a byte that does not
// start a valid sequence (an overlong form, a surrogate, a cut-off or stray byte).
char32_t decode(std::string_view s, size_t i, size_t& len) {
    // `i` must be inside `s`. `len` is set to 0 before any test, so each early return already
    // reports an invalid byte.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    len = 0;
    if (c < 0x80) {
        len = 1;
        return c;
    }
    size_t n;
    // The range allowed for the second byte. It is narrowed after four lead bytes: E0 and F0 would
    // otherwise admit overlong forms, ED the surrogates from U+D800, and F4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    // Starts at C2 because C0 and C1 could begin nothing but overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before the loop, which reads the further bytes without a bounds test of its own.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char cb = b(k);
        // The narrowed range applies to the second byte alone; the third and fourth take the full
        // 80 to BF.
        if (cb < (k == 1 ? lo : 0x80) || cb > (k == 1 ? hi : 0xBF)) return 0;
        cp = (cp << 6) | (cb & 0x3F);
    }
    len = n;
    return cp;
}

// Both letter cases count, so xlsxCellText escapes "_x00e9_" in a text as well as "_x00E9_".
bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Places of the fraction in a number's exact decimal text ("2.675" 3, "37" 0).
int placesOf(const std::string& text) {
    // Trailing zeros count as places, so "12.50" gives 2. A text with an exponent, such as
    // "1.5e-7", gives 0, because the digits after its dot do not tell its places.
    const size_t dot = text.find('.');
    if (dot == std::string::npos || text.find_first_of("eE") != std::string::npos) return 0;
    size_t end = dot + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return static_cast<int>(end - dot - 1);
}

// 2 gives "0.00"; 0 gives "0", with no dot.
std::string numberFormat(int places) {
    return places <= 0 ? "0" : "0." + std::string(static_cast<size_t>(places), '0');
}

// A value as a number cell holds it; nullopt for what no number cell can hold.
std::optional<double> numberOf(const Variant& v) {
    // Callers must be ready for nullopt: cell then leaves the number cell blank.
    switch (v.kind()) {
        case K::I4:
            return static_cast<double>(*v.get<int32_t>());
        case K::I8:
            return static_cast<double>(*v.get<int64_t>());
        case K::R8: {
            const double d = *v.get<double>();
            // Infinities and NaN have no form in a number cell.
            return std::isfinite(d) ? std::optional(d) : std::nullopt;
        }
        case K::Cy:
            return v.get<ado::Currency>()->toDecimal().toDouble();
        case K::Dec:
            return v.get<ado::Decimal>()->toDouble();
        default:
            return std::nullopt;
    }
}

// A date as a date cell holds it; nullopt for one before 1900 or invalid.
std::optional<lxw_datetime> datetimeOf(const ado::Date& d) {
    // parts() can throw for an invalid date. That is turned into nullopt, so cell can fall back to
    // text and go on with the sheet.
    try {
        const ado::Date::Parts p = d.parts();
        if (p.year < 1900) return std::nullopt;
        return lxw_datetime{p.year, p.month,  p.day,
                            p.hour, p.minute, static_cast<double>(p.second)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An invalid date counts as having no time, so it does not switch its column to the longer format.
bool hasTimeOfDay(const ado::Date& d) {
    try {
        const ado::Date::Parts p = d.parts();
        return p.hour || p.minute || p.second;
    } catch (const std::exception&) {
        return false;
    }
}

// What a column's values ask of its cells: the number format (the most places any number shows)
// and whether its dates need the time of day; and its width in characters.
struct Column {
    // Differs from 0, which means that whole numbers were seen: a column left at -1 gets no number
    // format.
    int places = -1;  // no number seen
    bool time = false;
    double width = 0;
    // Both formats belong to the workbook and are freed with it, so a Column must not be used once
    // the Book is closed.
    lxw_format* number = nullptr;
    lxw_format* date = nullptr;
};

// Must have seen each value of a column before its first cell is written. Places, time and width
// only grow, so the order of the values does not matter.
void look(Column& c, const Variant& v) {
    double width = 0;
    switch (v.kind()) {
        case K::I4:
        case K::I8:
        case K::R8:
        case K::Cy:
        case K::Dec: {
            const Json j = valueToJson(v);
            const std::string text = isExactNumber(j) ? exactNumberText(j) : j.dump();
            // The largest count wins: a column holding 1.5 and 2.675 gets three places and shows
            // 1.500 and 2.675.
            c.places = std::max(c.places, std::min(placesOf(text), kMaxPlaces));
            // Three characters are added to the text, so 2.675 asks for 8. The column's format may
            // show more places than this value has by itself.
            width = static_cast<double>(text.size() + 3);
            break;
        }
        case K::Date:
            // One date with a time of day gives the longer format to the whole column:
            // "2026-01-05" takes 10 characters, and with " 08:30:00" it takes 19.
            if (hasTimeOfDay(*v.get<ado::Date>())) c.time = true;
            width = c.time ? 19 : 10;
            break;
        case K::Str:
            width = static_cast<double>(displayWidth(*v.get<std::string>()));
            break;
        default:
            width = static_cast<double>(displayWidth(cellText(v)));
    }
    c.width = std::max(c.width, width);
}

// The removal of the private folder a workbook is assembled in, whatever happens.
struct TempDir {
    // Stays empty until the folder exists, so a failed creation removes nothing.
    std::string path;
    ~TempDir() {
        // The form of remove_all with an error code is used so that a failed removal does not
        // throw out of the destructor.
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// libxlsxwriter reports its failures on standard error itself, in lines of its own
// ("[ERROR][./src/packager.c:1541]: ..."), before it returns the error that becomes this
// program's one message. While workbooks are written, standard error goes to a file in memory;
// afterwards the library's lines are dropped and whatever else came (another thread's line) is
// written to standard error after all. Workbooks written at the same time share one diversion.
class LibraryMessages {
  public:
    LibraryMessages() {
        std::lock_guard lock(state().mutex);
        State& st = state();
        if (st.users++ > 0) return;
        std::fflush(stderr);
        st.saved = ::dup(STDERR_FILENO);
        st.memory = ::memfd_create("sf_docket-xlsx-messages", MFD_CLOEXEC);
        if (st.saved < 0 || st.memory < 0 || ::dup2(st.memory, STDERR_FILENO) < 0) restore(st);
    }
    ~LibraryMessages() {
        std::lock_guard lock(state().mutex);
        State& st = state();
        if (--st.users == 0) restore(st);
    }
    LibraryMessages(const LibraryMessages&) = delete;
    LibraryMessages& operator=(const LibraryMessages&) = delete;

  private:
    struct State {
        std::mutex mutex;
        int users = 0, saved = -1, memory = -1;
    };
    static State& state() {
        static State s;
        return s;
    }
    static void restore(State& st) {
        std::fflush(stderr);
        if (st.saved >= 0) ::dup2(st.saved, STDERR_FILENO);
        if (st.memory >= 0) {
            std::string text, others;
            char buf[4096];
            ssize_t n;
            while ((n = ::pread(st.memory, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0)
                text.append(buf, static_cast<size_t>(n));
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("[ERROR]", 0) != 0 && line.rfind("[WARNING]", 0) != 0)
                    others += line + "\n";
            if (!others.empty() && ::write(STDERR_FILENO, others.data(), others.size()) < 0) {
                // standard error is gone as well: nowhere left to say so
            }
            ::close(st.memory);
        }
        if (st.saved >= 0) ::close(st.saved);
        st.saved = st.memory = -1;
    }
};

// What a full disk under `dir` adds to the message of a write that failed there.
std::string spaceNote(const std::string& dir) {
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail == 0)
        return " (no space left on the device of " + dir + ")";
    return {};
}

// libxlsxwriter's text for an error, without its full stop.
std::string errorText(lxw_error e) {
    std::string text = lxw_strerror(e);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

class Book {
  public:
    explicit Book(const std::string& file, const std::string& tmpdir) {
        lxw_workbook_options options{};
        // rows go to a temporary file as they are written, so that 45,000 rows of 22 fields
        // take little memory; text is written into each cell (inline strings)
        options.constant_memory = LXW_TRUE;
        options.tmpdir = const_cast<char*>(tmpdir.c_str());
        base_ = fs::path(tmpdir).parent_path().string();
        book_ = workbook_new_opt(file.c_str(), &options);
        if (!book_)
            throw std::runtime_error("the workbook could not be created in " + tmpdir +
                                     spaceNote(base_));
        bold_ = workbook_add_format(book_);
        format_set_bold(bold_);
    }
    ~Book() {
        if (book_) workbook_close(book_);
    }
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;

    // A sheet of `header` over `rows` rows whose cells `value(r, c)` gives.
    template <typename ValueAt>
    void sheet(const std::string& name, const std::vector<std::string>& header, size_t rows,
               ValueAt value) {
        // Both limits are tested before the sheet is added, so a refused result leaves no
        // half-filled sheet in the workbook.
        if (header.size() > kSheetColumns)
            throw UsageError("the result has " + std::to_string(header.size()) +
                             " fields, more than the " + std::to_string(kSheetColumns) +
                             " columns of a sheet");
        // The comparison is >= because the header takes one row: 1048575 rows fit, 1048576 do not.
        if (rows >= kSheetRows)
            throw UsageError("the result has " + std::to_string(rows) + " rows, more than the " +
                             std::to_string(kSheetRows - 1) + " a sheet holds under its header");
        lxw_worksheet* ws = workbook_add_worksheet(book_, name.c_str());
        if (!ws) throw std::runtime_error("the workbook could not take a sheet " + name);

        std::vector<Column> cols(header.size());
        for (size_t c = 0; c < cols.size(); ++c) {
            cols[c].width = static_cast<double>(displayWidth(header[c]));
            // `value` must give the same answer for the same cell each time, as the formats
            // settled here are applied to what it returns in the second pass.
            for (size_t r = 0; r < rows; ++r) look(cols[c], value(r, c));
            // Without a number in the column the format stays null, and no cell asks for it.
            if (cols[c].places >= 0) cols[c].number = numberFormatOf(numberFormat(cols[c].places));
            cols[c].date = numberFormatOf(cols[c].time ? "yyyy-mm-dd hh:mm:ss" : "yyyy-mm-dd");
            const auto col = static_cast<lxw_col_t>(c);
            // Two characters of margin are added before the cap, so a longest text of 10 makes a
            // column 12 wide.
            check(worksheet_set_column(ws, col, col, std::min(cols[c].width + 2, kMaxWidth),
                                       nullptr));
        }
        for (size_t c = 0; c < header.size(); ++c)
            check(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c),
                                         xlsxCellText(header[c]).c_str(), bold_));
        // Without fields there is nothing to filter, and header.size() - 1 would wrap.
        if (!header.empty()) {
            worksheet_freeze_panes(ws, 1, 0);
            // The header is row 0, so `rows` is itself the index of the last data row.
            check(worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(rows),
                                       static_cast<lxw_col_t>(header.size() - 1)));
        }
        // Rows must be the outer loop. In constant-memory mode a row is written out once a later
        // one is begun, so going column by column would lose cells.
        for (size_t r = 0; r < rows; ++r)
            for (size_t c = 0; c < header.size(); ++c)
                cell(ws, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), value(r, c),
                     cols[c]);
    }

    // Closes the workbook: the file is complete once this returns.
    void close() {
        lxw_error e = workbook_close(book_);
        // Cleared before check can throw: workbook_close has freed the workbook even when it
        // fails, and the destructor must not close it again.
        book_ = nullptr;
        check(e);
    }

  private:
    void check(lxw_error e) {
        if (e != LXW_NO_ERROR)
            throw std::runtime_error(std::string("the workbook could not be written: ") +
                                     errorText(e) + spaceNote(base_));
    }

    // Keeps one format per code, so columns with the same code share it and a wide result does not
    // add a format per column.
    lxw_format* numberFormatOf(const std::string& code) {
        auto it = formats_.find(code);
        if (it != formats_.end()) return it->second;
        lxw_format* f = workbook_add_format(book_);
        format_set_num_format(f, code.c_str());
        return formats_[code] = f;
    }

    // `col` must be the Column that look filled for this same column, as its formats are the ones
    // used here.
    void cell(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const Variant& v, const Column& col) {
        switch (v.kind()) {
            case K::Empty:
            case K::Null:
                return;
            case K::Bool:
                check(worksheet_write_boolean(ws, r, c, *v.get<bool>() ? 1 : 0, nullptr));
                return;
            case K::I4:
            case K::I8:
            case K::R8:
            case K::Cy:
            case K::Dec:
                // col.number is set by now, because look saw this very value in the first pass.
                if (auto d = numberOf(v)) check(worksheet_write_number(ws, r, c, *d, col.number));
                return;
            case K::Date: {
                const ado::Date& d = *v.get<ado::Date>();
                if (auto dt = datetimeOf(d)) {
                    check(worksheet_write_datetime(ws, r, c, &*dt, col.date));
                    return;
                }
                text(ws, r, c, csvText(v));  // before 1900, or "" when invalid
                return;
            }
            case K::Str:
                text(ws, r, c, *v.get<std::string>());
                return;
            case K::Recordset:
                text(ws, r, c, cellText(v));
                return;
        }
    }

    void text(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, std::string_view s) {
        // An empty string leaves the cell blank, the same as a null.
        if (s.empty()) return;
        check(worksheet_write_string(ws, r, c, xlsxCellText(s).c_str(), nullptr));
    }

    lxw_workbook* book_ = nullptr;
    std::string base_;  // the folder of the workbook's own temporary folder
    lxw_format* bold_ = nullptr;
    // Keyed by format code. The pointers belong to the workbook and are not freed here.
    std::map<std::string, lxw_format*> formats_;
};

std::string sheetName(const std::string& method) {
    // a sheet name has at most 31 characters and none of []:*?/\ (method names are identifiers)
    std::string name;
    // Refused characters are dropped, not replaced. The apostrophe goes as well, although the list
    // above does not name it.
    for (char c : method)
        if (std::string_view("[]:*?/\\'").find(c) == std::string_view::npos) name += c;
    // A name made up of refused characters alone would leave nothing, and a sheet needs a name.
    if (name.empty()) name = "result";
    return name.substr(0, 31);
}

// Has to run after Book::close, because the library assembles the file just then. Binary mode
// keeps the bytes of the zip container as they are.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("the workbook could not be read back from " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Makes any bytes fit for a cell: ill-formed UTF-8 is replaced, characters that XML cannot carry
// are written as _xHHHH_, and text that is too long is shortened. A NUL byte becomes "_x0000_", so
// it does not end the string early when callers pass c_str() to the library.
std::string xlsxCellText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t chars = 0;
    size_t cut = std::string::npos;  // where the text ends when it is cut, before the "…"
    auto piece = [&](std::string_view p, size_t n) {
        // Remembers the last place where the text and one "…" still fit. With 32768 plain letters
        // it is set after 32766 of them, and the result is those plus "…", 32767 in all. A text of
        // exactly 32767 sets it too but is left whole. Because it lies between pieces, an escape
        // is never split.
        if (cut == std::string::npos && chars + n > kCellChars - 1) cut = out.size();
        out += p;
        chars += n;
    };
    auto escape = [&](unsigned cp) {
        // Seven characters and the terminator fill the buffer exactly. Four hex digits are enough
        // because no code point above 0xFFFF is escaped.
        char buf[8];
        std::snprintf(buf, sizeof buf, "_x%04X_", cp);
        piece(buf, 7);
    };
    // Stops as soon as the limit is passed, so a very long text is not walked to its end.
    for (size_t i = 0; i < s.size() && chars <= kCellChars;) {
        size_t len = 0;
        const char32_t cp = decode(s, i, len);
        if (len == 0) {
            piece("\xEF\xBF\xBD", 1);  // U+FFFD for a byte that is not UTF-8
            // Moves one byte on, so a valid character right after the bad byte is still read as
            // such.
            ++i;
            continue;
        }
        // Tab and line feed are kept as they are; a carriage return becomes "_x000D_".
        if ((cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0xFFFE || cp == 0xFFFF) {
            escape(static_cast<unsigned>(cp));
        } else if (cp == '_' && i + 6 < s.size() && s[i + 1] == 'x' && isHex(s[i + 2]) &&
                   isHex(s[i + 3]) && isHex(s[i + 4]) && isHex(s[i + 5]) && s[i + 6] == '_') {
            escape('_');  // "_x0041_" in the text itself: its underscore as "_x005F_"
        } else {
            piece(s.substr(i, len), 1);
        }
        i += len;
    }
    if (chars > kCellChars) {
        out.resize(cut);
        out += "\xE2\x80\xA6";  // …
    }
    return out;
}

std::string formatCallXlsx(const com::MethodInfo& m, const Variant& result,
                           const std::vector<Variant>& args, const View& view) {
    ado::RecordsetPtr rs;
    if (auto r = result.get<ado::RecordsetPtr>()) rs = *r;
    std::vector<size_t> inOut;
    for (size_t i = 0; i < m.params.size() && i < args.size(); ++i)
        if (m.params[i].dir == com::Dir::InOut) inOut.push_back(i);
    std::vector<std::string> argNames;
    for (size_t i : inOut) argNames.push_back(m.params[i].name);

    const char* base = std::getenv("TMPDIR");
    std::string pattern = (fs::path(base && *base ? base : "/tmp") / "sf_docket-xlsx-XXXXXX");
    TempDir dir;
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("no temporary folder for the workbook in " +
                                 fs::path(pattern).parent_path().string() + ": " +
                                 std::strerror(errno));
    dir.path = pattern;
    const std::string file = dir.path + "/result.xlsx";
    {
        LibraryMessages quiet;
        Book book(file, dir.path);
        if (rs) {
            const std::vector<size_t> cols = viewColumns(*rs, view);
            std::vector<std::string> header;
            for (size_t c : cols) header.push_back(rs->field(c).name);
            book.sheet(
                sheetName(m.name), header, viewRows(*rs, view),
                [&](size_t r, size_t c) -> const Variant& { return rs->visibleRow(r)[cols[c]]; });
            if (!inOut.empty())
                book.sheet("args", argNames, 1,
                           [&](size_t, size_t c) -> const Variant& { return args[inOut[c]]; });
        } else {
            std::vector<std::string> header{"result"};
            header.insert(header.end(), argNames.begin(), argNames.end());
            book.sheet(sheetName(m.name), header, 1, [&](size_t, size_t c) -> const Variant& {
                return c == 0 ? result : args[inOut[c - 1]];
            });
        }
        book.close();
    }
    return readWhole(file);
}

}  // namespace sf::wire
