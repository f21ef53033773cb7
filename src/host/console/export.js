// The downloads of a result as the screen shows it: the columns, the rows the filter keeps in
// the order on screen, the captions of the interface's language with the field names under
// them, and a second part (an args sheet, or the lines after the rows) with the arguments of
// the run. Values keep their exact text: numbers as the host sent them, dates as dates.
//
// The CSV is made safe to open in a spreadsheet: a text cell that begins with "=", "+", "-",
// "@", a tab or a carriage return gets a leading apostrophe, so that no spreadsheet takes it
// for a formula. (The host's own CSV, `Accept: text/csv`, keeps every value as it is.)

import { columnKind } from './table.js';

const FORMULA_START = /^[=+\-@\t\r]/;

// A text cell of the console's CSV: neutralised if a spreadsheet would read it as a formula.
export function safeText(s) {
  return FORMULA_START.test(s) ? "'" + s : s;
}

function csvCell(s) {
  return /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
}

function plainValue(v, kind) {
  if (v == null) return '';
  if (kind === 'num') return String(v);
  if (kind === 'date') return String(v).endsWith('T00:00:00') ? String(v).slice(0, 10) : String(v).replace('T', ' ');
  if (kind === 'bool') return v ? '1' : '0';
  return safeText(String(v));
}

// view: {fields, captions, rows}; args: [{caption, name, value}]
export function toCsv(view, args) {
  const kinds = view.fields.map((f) => columnKind(f.type));
  const lines = [view.captions.map((c) => csvCell(safeText(c))).join(','),
    view.fields.map((f) => csvCell(safeText(f.name))).join(',')];
  for (const row of view.rows) lines.push(row.map((v, c) => csvCell(plainValue(v, kinds[c]))).join(','));
  if (args.length) {
    lines.push('');
    for (const a of args) lines.push([a.caption, a.name, a.value].map((x) => csvCell(safeText(String(x)))).join(','));
  }
  return '\uFEFF' + lines.join('\r\n') + '\r\n';
}

// ---- XLSX: an Office Open XML workbook in a ZIP archive of stored (uncompressed) parts ----

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// files: [[name, text]] -> Blob of a ZIP archive
function zip(files) {
  const enc = new TextEncoder();
  const parts = [];
  const central = [];
  let offset = 0;
  for (const [name, text] of files) {
    const nameBytes = enc.encode(name);
    const data = enc.encode(text);
    const crc = crc32(data);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);
    local.setUint16(6, 0x0800, true); // names in UTF-8
    local.setUint16(8, 0, true); // stored
    local.setUint32(14, crc, true);
    local.setUint32(18, data.length, true);
    local.setUint32(22, data.length, true);
    local.setUint16(26, nameBytes.length, true);
    parts.push(local, nameBytes, data);
    const entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);
    entry.setUint16(6, 20, true);
    entry.setUint16(8, 0x0800, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, data.length, true);
    entry.setUint32(24, data.length, true);
    entry.setUint16(28, nameBytes.length, true);
    entry.setUint32(42, offset, true);
    central.push(entry, nameBytes);
    offset += 30 + nameBytes.length + data.length;
  }
  const size = central.reduce((s, p) => s + p.byteLength, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, size, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...central, end], { type: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' });
}

// Text as XML character data: the characters XML cannot hold are left out.
function xml(s) {
  return String(s)
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g, '')
    .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function colName(c) {
  let s = '';
  for (c += 1; c > 0; c = Math.floor((c - 1) / 26)) s = String.fromCharCode(65 + ((c - 1) % 26)) + s;
  return s;
}

// Days since 1899-12-30 (the spreadsheet's day 0) of an ISO date-time text, or null.
function serialDate(v) {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?/.exec(String(v));
  if (!m) return null;
  const day = Date.UTC(+m[1], +m[2] - 1, +m[3]) / 86400000 + 25569;
  const secs = (+(m[4] || 0)) * 3600 + (+(m[5] || 0)) * 60 + (+(m[6] || 0));
  return { serial: day + secs / 86400, time: secs !== 0 };
}

// Styles: 0 plain, 1 bold header, 2 date, 3 date and time, 4 grey field names.
const STYLES = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/><numFmt numFmtId="165" formatCode="yyyy-mm-dd hh:mm:ss"/></numFmts>
<fonts count="3"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font><font><sz val="9"/><color rgb="FF5B6777"/><name val="Calibri"/></font></fonts>
<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>
<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>
<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>
<cellXfs count="5"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/><xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/><xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/><xf numFmtId="0" fontId="2" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>
</styleSheet>`;

function textCell(ref, s, style) {
  return `<c r="${ref}" t="inlineStr"${style ? ` s="${style}"` : ''}><is><t xml:space="preserve">${xml(s)}</t></is></c>`;
}

function cellXml(ref, v, kind) {
  if (v == null) return '';
  if (kind === 'num') {
    const t = String(v);
    return /^-?\d+(\.\d+)?(e[+-]?\d+)?$/i.test(t) ? `<c r="${ref}"><v>${t}</v></c>` : textCell(ref, t);
  }
  if (kind === 'bool') return `<c r="${ref}" t="b"><v>${v ? 1 : 0}</v></c>`;
  if (kind === 'date') {
    const d = serialDate(v);
    if (d) return `<c r="${ref}" s="${d.time ? 3 : 2}"><v>${d.serial}</v></c>`;
  }
  return textCell(ref, String(v));
}

function sheetXml(rowsXml, widths, freeze, filter) {
  const cols = widths.map((w, i) => `<col min="${i + 1}" max="${i + 1}" width="${w}" customWidth="1"/>`).join('');
  const pane = freeze ? `<sheetViews><sheetView workbookViewId="0"><pane ySplit="${freeze}" topLeftCell="A${freeze + 1}" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>` : '';
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">${pane}<cols>${cols}</cols><sheetData>${rowsXml}</sheetData>${filter ? `<autoFilter ref="${filter}"/>` : ''}</worksheet>`;
}

// view: {fields, captions, rows}; args: [{caption, name, value}]; names: {data, args} sheet names
export function toXlsx(view, args, names) {
  const kinds = view.fields.map((f) => columnKind(f.type));
  const last = colName(Math.max(view.fields.length - 1, 0));
  const out = [];
  out.push(`<row r="1">${view.captions.map((c, i) => textCell(colName(i) + 1, c, 1)).join('')}</row>`);
  out.push(`<row r="2">${view.fields.map((f, i) => textCell(colName(i) + 2, f.name, 4)).join('')}</row>`);
  const widths = view.fields.map((f, i) => Math.min(60, Math.max(8, view.captions[i].length * 2 + 2, f.name.length + 2)));
  view.rows.forEach((row, r) => {
    let s = `<row r="${r + 3}">`;
    for (let c = 0; c < row.length; c++) s += cellXml(colName(c) + (r + 3), row[c], kinds[c]);
    out.push(s + '</row>');
  });
  const data = sheetXml(out.join(''), widths, 2, `A2:${last}${view.rows.length + 2}`);
  const argRows = [`<row r="1">${[names.argName, names.fieldName, names.argValue].map((c, i) => textCell(colName(i) + 1, c, 1)).join('')}</row>`];
  args.forEach((a, i) => {
    const r = i + 2;
    argRows.push(`<row r="${r}">${textCell('A' + r, a.caption)}${textCell('B' + r, a.name, 4)}${textCell('C' + r, String(a.value))}</row>`);
  });
  const argSheet = sheetXml(argRows.join(''), [24, 16, 40], 1, '');
  const sheetName = (s) => xml(s.replace(/[\\/?*[\]:]/g, ' ').slice(0, 31) || 'Sheet');
  return zip([
    ['[Content_Types].xml', `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>`],
    ['_rels/.rels', `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>`],
    ['xl/workbook.xml', `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="${sheetName(names.data)}" sheetId="1" r:id="rId1"/><sheet name="${sheetName(names.args)}" sheetId="2" r:id="rId2"/></sheets><definedNames><definedName name="_xlnm._FilterDatabase" localSheetId="0" hidden="1">'${sheetName(names.data).replace(/'/g, "''")}'!$A$2:$${last}$${view.rows.length + 2}</definedName></definedNames></workbook>`],
    ['xl/_rels/workbook.xml.rels', `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>`],
    ['xl/styles.xml', STYLES],
    ['xl/worksheets/sheet1.xml', data],
    ['xl/worksheets/sheet2.xml', argSheet],
  ]);
}
