#pragma once
// Printing call results for people (aligned tables) and for spreadsheets (CSV; the XLSX
// workbook is in wire/xlsx.h), and writing an output file whole.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/recordset.h"
#include "platform/ado/variant.h"
#include "platform/com/object.h"

namespace sf::wire {

enum class Format { Table, Csv, JSON, Xlsx, JsonLines };

// A call's answer as JSON lines, for a reader that shows rows as they arrive: every line one
// JSON value, each ending with a line feed. The first line is {"fields": [...]} for a recordset
// (as the JSON answer's result.fields), else {"result": VALUE}; one JSON array per row follows;
// the last line is {"args": {...}}, the in/out arguments, so a stream cut short is known by its
// missing last line.
constexpr const char* kJsonLinesMediaType = "application/x-ndjson";

// Terminal cells that UTF-8 text takes: East Asian wide and fullwidth characters (Chinese,
// Japanese, Korean, fullwidth punctuation) two, combining marks none, anything else one. A
// byte that is not valid UTF-8 counts as one cell.
size_t displayWidth(std::string_view utf8);

// A value as a table cell shows it: Null empty, dates without a midnight time, numbers from
// their exact decimal text, Booleans true/false; line breaks and tabs become spaces.
std::string cellText(const ado::Variant& v);
// A value as CSV writes it: as cellText, but dates always "YYYY-MM-DD HH:MM:SS" and text as is.
std::string csvText(const ado::Variant& v);
// One CSV field, quoted as RFC 4180 says when it holds a comma, a quote or a line break.
std::string csvField(std::string_view text);

// Which part of a recordset a table or CSV shows: the named fields in that order (all when
// empty; names compare without regard to case) and at most `limit` rows (all when 0).
struct View {
    std::vector<std::string> fields;
    size_t limit = 0;
};
// The positions of the fields a view shows, in its order; raises UsageError for a field name the
// recordset does not have. And how many of its rows it shows (none of a closed recordset).
std::vector<size_t> viewColumns(const ado::Recordset& rs, const View& view);
size_t viewRows(const ado::Recordset& rs, const View& view);

// The visible rows under a header line, columns padded to their display width; numeric
// columns aligned right. Raises UsageError for a field name the recordset does not have.
std::string formatTable(const ado::Recordset& rs, const View& view = {});
// A header line of field names and one line per visible row, CRLF line ends.
// A call's CSV (formatCall, CallWriter), from the command line and the host alike, is UTF-8
// with this byte order mark first, so that spreadsheet programs read its Chinese text as UTF-8;
// the values are written as they are.
constexpr std::string_view kCsvByteOrderMark = "\xEF\xBB\xBF";
std::string formatCsv(const ado::Recordset& rs, const View& view = {});

// The output of one call, piece by piece, so that a large answer is never held whole: each
// next() appends the following piece to `out` (about `want` bytes; a row is never split) and
// says whether more follows. The pieces together are exactly formatCall's text. JSON, JSON
// lines and CSV are written as they go; a table needs every row for its column widths and a
// workbook is one file, so each of those comes at once.
class CallWriter {
  public:
    CallWriter(const com::MethodInfo& m, ado::Variant result, std::vector<ado::Variant> args,
               Format format, View view = {});
    bool next(std::string& out, size_t want);

  private:
    enum class Step { Start, Rows, End, Done };
    void writeStart(std::string& out);
    void writeRow(std::string& out, size_t r);
    void writeEnd(std::string& out);
    void writeFields(std::string& out) const;
    std::string argsJson() const;

    const com::MethodInfo& m_;
    ado::Variant result_;
    std::vector<ado::Variant> args_;
    Format format_;
    View view_;
    ado::RecordsetPtr rs_;
    std::vector<size_t> cols_;
    size_t row_ = 0, rows_ = 0;
    Step step_ = Step::Start;
};

// The whole output of one call in a format: the result (a recordset, a Boolean or nothing)
// and the in/out arguments as the call left them. The view applies to tables, CSV and XLSX;
// JSON and JSON lines always hold the whole result. Format::Xlsx gives the bytes of
// formatCallXlsx.
std::string formatCall(const com::MethodInfo& m, const ado::Variant& result,
                       const std::vector<ado::Variant>& args, Format format, const View& view = {});

// Output files. checkOutputPath refuses, before any work is done, a path that cannot take a file:
// a directory (UsageError), a folder that does not exist or cannot be written (runtime_error
// naming the path and the reason). writeOutputFile writes `bytes` whole or not at all: into a
// new file beside the target, flushed to disk, then renamed over it, so that a failed write
// leaves an existing file as it was (a replaced file keeps its mode; a new one gets 0666 less
// the umask; a link is followed and kept). A path that names a device or a pipe is written
// into directly. Failures raise runtime_error naming the path and the reason.
void checkOutputPath(const std::string& path);
void writeOutputFile(const std::string& path, std::string_view bytes);

}  // namespace sf::wire
