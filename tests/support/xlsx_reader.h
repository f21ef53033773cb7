#pragma once
// Workbooks read back as a spreadsheet program reads them: Debian's python3 with openpyxl runs
// tests/support/xlsx_dump.py over the file, and its JSON is compared with the JSON answer of the
// same call.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace sf::test {

// The workbook at `path` as xlsx_dump.py prints it: {"sheets": [{"title", "freeze",
// "autofilter", "widths", "rows": [[null | {"type", "value", "format", "bold"}]]}]}. Fails the
// test (and returns null) when the script fails or prints something else than JSON.
nlohmann::json readXlsx(const std::string& path);

// The sheet cell reference of a row and column counted from 0 ("A1", "V45").
std::string cellRef(size_t row, size_t col);

// Expects `sheet` to hold the recordset `rs` of a call's JSON answer ({"fields": [{"name",
// "type"}], "rows": [[...]]}): a bold header row of the field names, frozen, with an autofilter
// over the header and the rows; under it each value in a cell of the type its JSON value asks:
// a number cell holding the same double for a number, a date cell of the same date and time for
// a date field's "YYYY-MM-DDTHH:MM:SS", a Boolean cell for true and false, a blank cell for null
// and "", a text cell of the same text otherwise.
void expectSheetHolds(const nlohmann::json& sheet, const nlohmann::json& rs,
                      const std::string& what);

// The number format of the cells of a column (that of the first row with a number), "" when no
// row has one.
std::string columnFormat(const nlohmann::json& sheet, size_t col);

}  // namespace sf::test
