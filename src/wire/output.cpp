/*
 * Turns the answer of a call into text and puts finished bytes into a file. viewColumns and
 * viewRows decide what a table or CSV shows, cellText and csvText make the text of a value, and
 * displayWidth lets columns line up in terminal cells instead of bytes. formatCall and CallWriter
 * lean on each other: JSON, JSON lines and the CSV of a recordset are produced by CallWriter,
 * while the other forms are built whole and CallWriter fetches them from formatCall. Writing files
 * is independent of the formatting: writeOutputFile repeats checkOutputPath first, so a caller may
 * run the check early without having to rely on it later.
 */
#include "wire/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <stdexcept>

#include "wire/json_mapping.h"
#include "wire/xlsx.h"

namespace sf::wire {
namespace {

using ado::Variant;

struct Range {
    char32_t first, last;
};

// East Asian Width W and F, merged into runs (the emoji and the supplementary ideograph planes
// taken whole).
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3}, {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693}, {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE}, {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F5},   {0x26FA, 0x26FD},
    {0x2705, 0x2705}, {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274E},   {0x2753, 0x2757},
    {0x2795, 0x2797}, {0x27B0, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF}, {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x16FE0, 0x1B2FF}, {0x1F300, 0x1FAFF}, {0x20000, 0x3FFFD},
};

// Combining marks and zero-width characters that take no cell of their own.
constexpr Range kZero[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0x302A, 0x302D}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

// Binary search, so a table must stay sorted by `first` and its runs must not overlap. upper_bound
// finds the first run that starts after `c`, which leaves the run before it as the only candidate.
// For 0x232B that candidate is {0x2329, 0x232A}, whose last is smaller, so the answer is false; a
// `c` below the first run has no candidate at all.
template <size_t N>
bool inRanges(const Range (&ranges)[N], char32_t c) {
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                               [](char32_t v, const Range& r) { return v < r.first; });
    return it != std::begin(ranges) && c <= std::prev(it)->last;
}

// The next code point of `s` from `i`; an invalid byte is returned as itself (and counts one).
char32_t nextCodePoint(std::string_view s, size_t& i, bool& valid) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    valid = true;
    // The high bits of the lead byte give the sequence length; 0 stands for a byte that cannot
    // lead, such as a stray continuation byte.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // The length is checked against the end of the text before any continuation byte is read, so a
    // sequence cut off at the end is not read past.
    if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
        valid = false;
        ++i;
        return b;
    }
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. E4 B8 AD
    // starts as 4, becomes 0x138 and ends as 0x4E2D.
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        unsigned char cb = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((cb >> 6) != 0x2) {
            valid = false;
            // Only the lead byte is consumed, so that the byte which broke the sequence is
            // examined again as a possible start of its own.
            ++i;
            return b;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    i += static_cast<size_t>(len);
    return c;
}

bool numericType(int t) {
    switch (t) {
        case ado::adSmallInt:
        case ado::adInteger:
        case 4:  // adSingle
        case ado::adDouble:
        case ado::adCurrency:
        case ado::adDecimal:
        case 16:
        case 17:
        case 18:
        case 19:
        case ado::adBigInt:
        case 21:
        case ado::adNumeric:
        case 139:  // adVarNumeric
            return true;
        default:
            return false;
    }
}

// Takes the number from its JSON form, so a table shows the same digits as the JSON answer; a
// value whose JSON is null becomes empty text.
std::string numberText(const Variant& v) {
    Json j = valueToJson(v);
    if (isExactNumber(j)) return exactNumberText(j);
    return j.is_null() ? "" : j.dump();
}

std::string pad(const std::string& text, size_t width, bool right) {
    // Measured in cells, because the byte length of UTF-8 text says nothing about its width on
    // screen. The comparison below keeps the unsigned subtraction from wrapping when the text is
    // already wider than the column.
    size_t w = displayWidth(text);
    std::string fill(width > w ? width - w : 0, ' ');
    return right ? fill + text : text + fill;
}

void rtrim(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// With 2 of 5 rows shown this gives "(2 of 5 rows shown)"; with everything shown, "(5 rows)".
std::string rowsLine(size_t shown, size_t n) {
    std::string count = std::to_string(n) + (n == 1 ? " row" : " rows");
    if (shown < n) return "(" + std::to_string(shown) + " of " + count + " shown)\n";
    return "(" + count + ")\n";
}

size_t rowCount(const ado::Recordset& rs) {
    // The open state is tested first, so a closed recordset counts as empty and is not asked for
    // its visible rows.
    return rs.state() == ado::adStateOpen ? rs.visibleCount() : 0;
}

std::string systemError(const std::string& path, int err) {
    return "cannot write " + path + ": " + std::strerror(err);
}

// write may take only part of the bytes, so the rest is offered again until nothing is left. On
// false, errno holds the reason for the caller to report.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, and a stale value would give a misleading
            // message.
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

size_t viewRows(const ado::Recordset& rs, const View& view) {
    size_t n = rowCount(rs);
    // A limit of 0 fails the first test and means all rows; a limit of 10 on 4 rows gives 4.
    return view.limit && view.limit < n ? view.limit : n;
}

std::vector<size_t> viewColumns(const ado::Recordset& rs, const View& view) {
    std::vector<size_t> cols;
    if (view.fields.empty()) {
        for (size_t c = 0; c < rs.fieldCount(); ++c) cols.push_back(c);
        return cols;
    }
    // The order of the names is kept, and a name given twice yields its column twice.
    for (const auto& name : view.fields) {
        int c = rs.findField(name);
        if (c < 0) {
            std::string all;
            for (const auto& f : rs.fields()) all += (all.empty() ? "" : ", ") + f.name;
            throw UsageError("the result has no field \"" + name + "\"; its fields are " + all);
        }
        cols.push_back(static_cast<size_t>(c));
    }
    return cols;
}

size_t displayWidth(std::string_view s) {
    size_t width = 0;
    for (size_t i = 0; i < s.size();) {
        bool valid = true;
        char32_t c = nextCodePoint(s, i, valid);
        if (!valid) {
            ++width;
        } else if (inRanges(kWide, c)) {
            width += 2;
        } else if (!inRanges(kZero, c)) {
            ++width;
        }
    }
    return width;
}

std::string cellText(const Variant& v) {
    using K = Variant::Kind;
    switch (v.kind()) {
        case K::Empty:
        case K::Null:
            return "";
        case K::Bool:
            return *v.get<bool>() ? "true" : "false";
        case K::I4:
        case K::I8:
        case K::R8:
        case K::Cy:
        case K::Dec:
            return numberText(v);
        case K::Date:
            // A date that cannot be turned into text shows as "?" instead of ending the whole
            // table with an exception.
            try {
                return v.toString();
            } catch (const std::exception&) {
                return "?";
            }
        case K::Str: {
            std::string s = *v.get<std::string>();
            // A line break inside a cell would split the table row, and a tab has no fixed width.
            // Each such character becomes one space, so CR LF gives two.
            for (char& c : s)
                if (c == '\n' || c == '\r' || c == '\t') c = ' ';
            return s;
        }
        case K::Recordset:
            return "(recordset)";
    }
    return "";
}

std::string csvText(const Variant& v) {
    // Dates and strings are taken out before cellText, which would shorten the one and flatten
    // line breaks in the other; csvField's quoting lets those breaks survive. An invalid date is
    // an empty field here, not "?".
    if (auto d = v.get<ado::Date>()) {
        try {
            return d->toSql();
        } catch (const std::exception&) {
            return "";
        }
    }
    if (auto s = v.get<std::string>()) return *s;
    return cellText(v);
}

std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        // A quote inside a quoted field is doubled: a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Works in two passes, since no line can be padded before the widest cell of its column is known:
// the first makes every cell's text and the widths, the second writes the lines.
std::string formatTable(const ado::Recordset& rs, const View& view) {
    const std::vector<size_t> cols = viewColumns(rs, view);
    const size_t n = cols.size();
    std::vector<bool> right(n);
    std::vector<size_t> width(n);
    for (size_t c = 0; c < n; ++c) {
        right[c] = numericType(rs.field(cols[c]).type);
        // The width starts from the field name, so a column is never narrower than its heading,
        // even with no rows.
        width[c] = displayWidth(rs.field(cols[c]).name);
    }
    const size_t rows = viewRows(rs, view);
    std::vector<std::vector<std::string>> cells(rows, std::vector<std::string>(n));
    for (size_t r = 0; r < rows; ++r) {
        const auto& row = rs.visibleRow(r);
        for (size_t c = 0; c < n; ++c) {
            cells[r][c] = cellText(row[cols[c]]);
            width[c] = std::max(width[c], displayWidth(cells[r][c]));
        }
    }
    std::string out;
    // Heading, dashes and rows share this builder; `cellOf` gives the padded text of one column.
    // Trailing spaces are trimmed, so padding after a last left-aligned column does not reach the
    // output.
    auto line = [&](auto cellOf) {
        std::string l;
        for (size_t c = 0; c < n; ++c) {
            if (c) l += "  ";
            l += cellOf(c);
        }
        rtrim(l);
        out += l;
        out += '\n';
    };
    line([&](size_t c) { return pad(rs.field(cols[c]).name, width[c], right[c]); });
    line([&](size_t c) { return std::string(width[c], '-'); });
    for (size_t r = 0; r < rows; ++r)
        line([&](size_t c) { return pad(cells[r][c], width[c], right[c]); });
    return out;
}

std::string formatCsv(const ado::Recordset& rs, const View& view) {
    const std::vector<size_t> cols = viewColumns(rs, view);
    std::string out;
    for (size_t c = 0; c < cols.size(); ++c) {
        if (c) out += ',';
        out += csvField(rs.field(cols[c]).name);
    }
    // CSV lines end in CR LF, the last one included. The byte order mark is not added here;
    // CallWriter::next and formatCall add it.
    out += "\r\n";
    const size_t rows = viewRows(rs, view);
    for (size_t r = 0; r < rows; ++r) {
        const auto& row = rs.visibleRow(r);
        for (size_t c = 0; c < cols.size(); ++c) {
            if (c) out += ',';
            out += csvField(csvText(row[cols[c]]));
        }
        out += "\r\n";
    }
    return out;
}

// Only a reference to the method description is kept, so it must outlive the writer.
CallWriter::CallWriter(const com::MethodInfo& m, Variant result, std::vector<Variant> args,
                       Format format, View view)
    : m_(m),
      result_(std::move(result)),
      args_(std::move(args)),
      format_(format),
      view_(std::move(view)) {
    // rs_ stays null when the result is no recordset or holds a null pointer. The later steps
    // choose their form by rs_, not by the kind of the result.
    if (auto r = result_.get<ado::RecordsetPtr>()) rs_ = *r;
}

// as dumpJson writes [{"name": ..., "type": ..., "size": ...}, ...], without building it
void CallWriter::writeFields(std::string& out) const {
    out += "\"fields\":[";
    bool first = true;
    for (const auto& f : rs_->fields()) {
        out += first ? "{\"name\":" : ",{\"name\":";
        first = false;
        appendJsonString(out, f.name);
        out += ",\"type\":";
        out += std::to_string(f.type);
        out += ",\"size\":";
        out += std::to_string(f.definedSize);
        out += '}';
    }
    out += ']';
}

std::string CallWriter::argsJson() const {
    Json a = Json::object();
    // Stops at the shorter of the two lists, so a missing argument is left out instead of read
    // past the end.
    for (size_t i = 0; i < m_.params.size() && i < args_.size(); ++i)
        if (m_.params[i].dir == com::Dir::InOut) a[m_.params[i].name] = valueToJson(args_[i]);
    return dumpJson(a);
}

// Besides the opening text, this fixes rows_, and for CSV cols_, which next() and writeRow depend
// on; it must run once before any row.
void CallWriter::writeStart(std::string& out) {
    if (format_ == Format::JsonLines) {
        out += '{';
        if (rs_) {
            writeFields(out);
            // The full visible count, not viewRows: the view's limit does not apply to JSON.
            rows_ = rs_->state() == ado::adStateOpen ? rs_->visibleCount() : 0;
        } else {
            out += "\"result\":";
            appendJson(out, result_);
        }
        out += "}\n";
        return;
    }
    if (format_ == Format::JSON) {
        out += "{\"result\":";
        // Leaves the text at {"result": and lets writeEnd supply the value, as there are no rows
        // in between.
        if (!rs_) return;
        out += '{';
        writeFields(out);
        out += ",\"rows\":[";
        rows_ = rs_->state() == ado::adStateOpen ? rs_->visibleCount() : 0;
        return;
    }
    // CSV of a recordset: its header line
    cols_ = viewColumns(*rs_, view_);
    for (size_t c = 0; c < cols_.size(); ++c) {
        if (c) out += ',';
        out += csvField(rs_->field(cols_[c]).name);
    }
    out += "\r\n";
    rows_ = viewRows(*rs_, view_);
}

void CallWriter::writeRow(std::string& out, size_t r) {
    const auto& row = rs_->visibleRow(r);
    if (format_ == Format::JSON || format_ == Format::JsonLines) {
        // In JSON the comma goes before every row but the first, so no row needs to know whether
        // another follows. JSON lines separates rows by the line feed alone.
        if (r && format_ == Format::JSON) out += ',';
        out += '[';
        for (size_t c = 0; c < row.size(); ++c) {
            if (c) out += ',';
            appendJson(out, row[c]);
        }
        out += format_ == Format::JSON ? "]" : "]\n";
        return;
    }
    for (size_t c = 0; c < cols_.size(); ++c) {
        if (c) out += ',';
        out += csvField(csvText(row[cols_[c]]));
    }
    out += "\r\n";
}

void CallWriter::writeEnd(std::string& out) {
    // The CSV of a recordset has no place for the in/out arguments, so it simply ends after its
    // last row.
    if (format_ == Format::Csv) return;
    if (format_ == Format::JsonLines) {
        out += "{\"args\":" + argsJson() + "}\n";
        return;
    }
    if (rs_)
        out += "]}";
    else
        appendJson(out, result_);
    out += ",\"args\":" + argsJson() + "}\n";
}

bool CallWriter::next(std::string& out, size_t want) {
    // Counted from what `out` already holds, so a caller may append to a filled buffer. `want`
    // must be above 0: with 0, no call after the first gets any further.
    const size_t target = out.size() + want;
    if (step_ == Step::Start) {
        // what has no rows to walk is written whole
        if (format_ == Format::Table || format_ == Format::Xlsx ||
            (format_ == Format::Csv && !rs_)) {
            out += formatCall(m_, result_, args_, format_, view_);
            step_ = Step::Done;
            return false;
        }
        if (format_ == Format::Csv) out += kCsvByteOrderMark;
        // Here viewColumns rejects an unknown field name for CSV, so UsageError comes from the
        // first next() and not from the constructor.
        writeStart(out);
        step_ = rs_ ? Step::Rows : Step::End;
    }
    // The size is tested before each row, so a piece may exceed `want` by the length of its last
    // row.
    while (step_ == Step::Rows && out.size() < target) {
        if (row_ == rows_) {
            step_ = Step::End;
            break;
        }
        writeRow(out, row_++);
    }
    // When the rows have already filled the piece, the ending waits for the next call, and this
    // one returns true although no row may be left.
    if (step_ == Step::End && out.size() < target) {
        writeEnd(out);
        step_ = Step::Done;
    }
    return step_ != Step::Done;
}

std::string formatCall(const com::MethodInfo& m, const Variant& result,
                       const std::vector<Variant>& args, Format format, const View& view) {
    if (format == Format::Xlsx) return formatCallXlsx(m, result, args, view);
    // This condition must stay the opposite of the one in next() that calls formatCall; a case
    // claimed by both, or by neither, would make the two functions call each other without end.
    if (format == Format::JSON || format == Format::JsonLines ||
        (format == Format::Csv && result.get<ado::RecordsetPtr>() &&
         *result.get<ado::RecordsetPtr>())) {
        CallWriter w(m, result, args, format, view);
        std::string out;
        // Large enough that one piece takes everything, while half the maximum keeps out.size() +
        // want from overflowing.
        while (w.next(out, SIZE_MAX / 2)) {
        }
        return out;
    }

    // From here on the format is a table, or a CSV whose result is no recordset or a null one.
    ado::RecordsetPtr rs;
    if (auto r = result.get<ado::RecordsetPtr>()) rs = *r;
    std::vector<size_t> inOut;
    for (size_t i = 0; i < m.params.size() && i < args.size(); ++i)
        if (m.params[i].dir == com::Dir::InOut) inOut.push_back(i);
    auto resultText = [&]() -> std::string {
        if (auto b = result.get<bool>()) return *b ? "true" : "false";
        return rs ? "(recordset)" : "nothing";
    };

    std::string out;
    // One heading line and one value line. A true result with one in/out parameter vstrErr left
    // empty gives "result,vstrErr" and then "true,".
    if (format == Format::Csv) {
        out += kCsvByteOrderMark;
        out += "result";
        for (size_t i : inOut) out += "," + csvField(m.params[i].name);
        out += "\r\n" + csvField(resultText());
        for (size_t i : inOut) out += "," + csvField(csvText(args[i]));
        return out + "\r\n";
    }

    if (rs) {
        out += formatTable(*rs, view);
        out += rowsLine(viewRows(*rs, view), rowCount(*rs));
    } else {
        out += "result: " + resultText() + "\n";
    }
    for (size_t i : inOut) {
        std::string v = cellText(args[i]);
        out += m.params[i].name + ":" + (v.empty() ? "" : " " + v) + "\n";
    }
    return out;
}

namespace fs = std::filesystem;

// Creates nothing, so it can run before the call whose output is to be saved.
void checkOutputPath(const std::string& path) {
    if (path.empty()) throw UsageError("the output file name is empty");
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw UsageError(path + " is a directory: name a file to write the output to");
        // A device or pipe is written in place, so only its own write permission counts and its
        // folder is not examined.
        if (!S_ISREG(st.st_mode)) {
            if (::access(path.c_str(), W_OK) != 0)
                throw std::runtime_error(systemError(path, errno));
            return;
        }
    } else if (errno != ENOENT) {
        throw std::runtime_error(systemError(path, errno));
    }
    // the new file is made in the folder of the file (of the one a link points to)
    std::error_code ec;
    fs::path target = fs::weakly_canonical(fs::path(path), ec);
    if (ec) target = fs::path(path);
    fs::path dir = target.parent_path();
    // A bare file name can have an empty parent path, which stands for the current folder.
    if (dir.empty()) dir = ".";
    struct stat ds {};
    if (::stat(dir.c_str(), &ds) != 0) throw std::runtime_error(systemError(path, errno));
    if (!S_ISDIR(ds.st_mode)) throw std::runtime_error(systemError(path, ENOTDIR));
    // The file is replaced by a rename, which needs write and search permission on the folder; the
    // mode of an existing file is therefore not tested.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) throw std::runtime_error(systemError(path, errno));
}

void writeOutputFile(const std::string& path, std::string_view bytes) {
    checkOutputPath(path);
    struct stat st {};
    // `st` is needed again further down, where the new file takes over the old one's mode.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // a device or a pipe (/dev/stdout, a FIFO): there is no file to replace
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) throw std::runtime_error(systemError(path, errno));
        const bool ok = writeAll(fd, bytes);
        // close may change errno, so the reason for a failed write is saved before it.
        const int err = errno;
        if (::close(fd) != 0 && ok) throw std::runtime_error(systemError(path, errno));
        if (!ok) throw std::runtime_error(systemError(path, err));
        return;
    }
    std::error_code ec;
    // Resolving links first makes the rename replace the file a link points to, rather than the
    // link itself.
    fs::path target = fs::weakly_canonical(fs::path(path), ec);
    if (ec) target = fs::path(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";

    // a new file of a name no one else uses, created with O_EXCL so that nothing already there
    // (a link planted under that name) is written through
    std::random_device random;
    std::string temp;
    int fd = -1;
    // Only a name that is already taken leads to another try; any other error would recur and is
    // reported at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        // The temporary file lies in the target's own folder because rename cannot cross file
        // systems. For out.csv the name looks like .out.csv.0012ab34.part.
        temp = (dir / ("." + target.filename().string() + "." + suffix + ".part")).string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) throw std::runtime_error(systemError(path, errno));
    }
    if (fd < 0) throw std::runtime_error(systemError(path, EEXIST));
    // Holds the first failure. Each later step runs only while it is 0, except close, which runs
    // in any case so that the descriptor is not leaked.
    int err = 0;
    // The umask may have reduced the mode given to open; fchmod is not subject to it and restores
    // the old file's bits exactly.
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) err = errno;
    if (!err && !writeAll(fd, bytes)) err = errno;
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on a file with missing content.
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    // Up to the rename the target is untouched, so removing the temporary file is all the cleanup
    // a failure needs.
    if (err) {
        ::unlink(temp.c_str());
        throw std::runtime_error(systemError(path, err));
    }
}

}  // namespace sf::wire
