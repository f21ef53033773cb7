#!/usr/bin/python3
"""Reads an .xlsx workbook with openpyxl and prints it as one JSON document, for tests to
compare with what they expect:

  {"sheets": [{"title": ..., "freeze": "A2" | null, "autofilter": "A1:C4" | null,
               "widths": {"A": 12.5, ...},
               "rows": [[null | {"type": "n" | "s" | "b" | "d", "value": TEXT,
                                 "format": NUMBER_FORMAT, "bold": true | false}, ...], ...]}]}

Every value is given as text: numbers as repr() of the double the cell holds (read back exactly
by strtod), dates as ISO 8601, Booleans as "true"/"false", strings with the format's "_xHHHH_"
escapes decoded as a spreadsheet program decodes them (openpyxl leaves them as written).
"""

import json
import re
import sys

import openpyxl

ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def text_of(cell):
    v = cell.value
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return repr(float(v))
    if isinstance(v, str):
        return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), v)
    if hasattr(v, "isoformat"):
        return v.isoformat()
    return str(v)


def main(path):
    book = openpyxl.load_workbook(path)
    sheets = []
    for ws in book.worksheets:
        rows = []
        for row in ws.iter_rows():
            cells = []
            for cell in row:
                if cell.value is None:
                    cells.append(None)
                    continue
                cells.append({
                    "type": cell.data_type,
                    "value": text_of(cell),
                    "format": cell.number_format,
                    "bold": bool(cell.font and cell.font.b),
                })
            rows.append(cells)
        widths = {k: d.width for k, d in ws.column_dimensions.items() if d.width}
        sheets.append({
            "title": ws.title,
            "freeze": ws.freeze_panes,
            "autofilter": ws.auto_filter.ref,
            "widths": widths,
            "rows": rows,
        })
    json.dump({"sheets": sheets}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
