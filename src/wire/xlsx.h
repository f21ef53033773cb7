#pragma once
// Call results as a spreadsheet workbook (Office Open XML, .xlsx), written with libxlsxwriter.
//
// The workbook holds what the CSV of the same call holds, with the cells typed:
// - a call whose result is a recordset: a sheet named after the method, a header row of the field
//   names over one row per visible record (the View chooses fields and rows as for CSV); when the
//   method has in/out parameters, a second sheet "args" with their names over one row of their
//   values as the call left them;
// - any other call: one sheet with the columns "result" and the in/out parameters over one row.
//
// Cells, as the JSON of the same call has the values:
// - numbers are number cells; a column's number format shows as many places as the longest
//   fraction among its values in their exact decimal text ("0" for whole numbers and longs,
//   "0.00" when the amounts go to cents), up to 15. A spreadsheet holds numbers as binary
//   doubles: a value of more than 15 significant digits is held to the nearest double;
// - dates are date cells, "yyyy-mm-dd", or "yyyy-mm-dd hh:mm:ss" in a column where any value has
//   a time of day; a date before 1900, which a spreadsheet cannot hold, is text
//   "YYYY-MM-DD HH:MM:SS" as the CSV writes it;
// - Booleans are Boolean cells; Null, Empty, an empty string and a date or double that no cell
//   can hold (an invalid date, NaN) are blank cells;
// - text is text, Chinese included. Invalid UTF-8 becomes U+FFFD; the characters that XML cannot
//   carry (control characters but tab and line feed, carriage return, U+FFFE, U+FFFF) are
//   written as the format's escapes "_xHHHH_", and text that reads as such an escape gets its
//   underscore escaped, so that a spreadsheet program shows exactly the text. A spreadsheet cell
//   holds at most 32,767 characters: longer text is cut there and ends with "…" (the JSON and the
//   CSV hold it whole).
// The header row is bold and frozen, with an autofilter over the header and the rows; columns are
// as wide as their content (up to 60 characters).

#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/variant.h"
#include "platform/com/object.h"
#include "wire/output.h"

namespace sf::wire {

inline constexpr const char* kXlsxMediaType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The workbook of one call, as the bytes of an .xlsx file: the same inputs as formatCall. The
// workbook is assembled in a private temporary folder ($TMPDIR, else /tmp; libxlsxwriter writes
// only to files), which is removed before returning. Raises UsageError for a result larger than a
// sheet holds (1,048,575 rows under the header, 16,384 columns) or a field the view names that the
// recordset does not have, runtime_error when the workbook cannot be written.
std::string formatCallXlsx(const com::MethodInfo& m, const ado::Variant& result,
                           const std::vector<ado::Variant>& args, const View& view = {});

// Text as a cell of the workbook holds it (see above): valid UTF-8, escapes for what XML cannot
// carry, at most 32,767 characters.
std::string xlsxCellText(std::string_view text);

}  // namespace sf::wire
