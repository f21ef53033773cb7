// A result table: every row of a recordset in memory, only the rows in view in the document
// (a window of rows between two spacer rows, redrawn on scroll), so that tens of thousands of
// rows open at once and scroll smoothly. Sort by a column (click its header, again to reverse),
// filter by text over every column, numbers right-aligned at the scale their column uses, a
// totals row of the numeric columns over the rows the filter keeps. Cells are text nodes only.
// Numbers carry the thousands separators of the interface's language, money its 2 places;
// column widths come from the longest formatted value of the whole result and its total, and
// a cell that is still cut can be focused and shows its whole value on hover and on focus.
// A table can open with its first rows while the rest arrive (opts.loading, then append() and
// finish()): until the last row is in, it says how many it has so far, is busy for assistive
// technology, and has no totals, no filter and no final widths; a sort asked for meanwhile is
// made when the rows are all in.

const ROW_H = 28; // px; style.css gives every row this height
const OVERSCAN = 12;

// ADO type numbers by kind.
const NUMERIC = new Set([2, 3, 4, 5, 6, 14, 16, 17, 18, 19, 20, 21, 131, 139]);
const DATES = new Set([7, 133, 134, 135]);
const BOOL = 11;

export function columnKind(type) {
  if (NUMERIC.has(type)) return 'num';
  if (DATES.has(type)) return 'date';
  if (type === BOOL) return 'bool';
  return 'text';
}

// Keys and codes are numbers but no quantities: no total for them, no thousands separators.
function summable(name) {
  return !/(^|[a-z])ID$/.test(name) && name !== 'PayMode' && name !== 'Priority';
}

// Wages and fees: money, shown at 2 places (the exact value stays in the downloads).
const MONEY = new Set(['Amt', 'TimeAmt', 'JobAmt', 'AmtTotal', 'FixFee', 'VarFee']);
export const isMoney = (name) => MONEY.has(name);

// The group and decimal separators of a locale.
const separatorCache = new Map();
export function separators(locale) {
  if (!separatorCache.has(locale)) {
    const parts = new Intl.NumberFormat(locale).formatToParts(12345.6);
    separatorCache.set(locale, {
      group: (parts.find((p) => p.type === 'group') || { value: ',' }).value,
      decimal: (parts.find((p) => p.type === 'decimal') || { value: '.' }).value,
    });
  }
  return separatorCache.get(locale);
}

// A decimal text rounded half away from zero to `scale` places, exactly.
export function roundText(t, scale) {
  if (/e/i.test(t)) t = Number(t).toFixed(20).replace(/0+$/, '').replace(/\.$/, '');
  const neg = t.startsWith('-');
  if (neg) t = t.slice(1);
  const [int, frac = ''] = t.split('.');
  if (frac.length <= scale) return (neg ? '-' : '') + formatNumber(int + (frac ? '.' + frac : ''), scale);
  let b = BigInt(int + frac.slice(0, scale) || '0');
  if (frac.charCodeAt(scale) >= 53) b += 1n; // '5'
  const s = unscaled(b, scale);
  return (neg && /[1-9]/.test(s) ? '-' : '') + s;
}

// A decimal text with the separators of a locale (`group` false: keys and codes).
export function localise(t, seps, group) {
  const neg = t.startsWith('-');
  let [int, frac] = (neg ? t.slice(1) : t).split('.');
  if (group && int.length > 3) int = int.replace(/\B(?=(\d{3})+(?!\d))/g, seps.group);
  return (neg ? '-' : '') + int + (frac !== undefined ? seps.decimal + frac : '');
}

// Decimal text of a number cell (a JSON number or the exact text the parser kept for it).
function numText(v) {
  return String(v);
}

function fracDigits(t) {
  if (/e/i.test(t)) return 0;
  const p = t.indexOf('.');
  return p < 0 ? 0 : t.length - p - 1;
}

// The number at `scale` places, from its decimal text (no binary rounding on the way).
export function formatNumber(t, scale) {
  if (/e/i.test(t)) return t;
  let [int, frac = ''] = t.split('.');
  if (scale === 0) return frac ? t : int;
  return int + '.' + frac.padEnd(scale, '0');
}

function scaled(t, scale) {
  if (/e/i.test(t)) t = Number(t).toFixed(scale);
  const neg = t.startsWith('-');
  if (neg) t = t.slice(1);
  let [int, frac = ''] = t.split('.');
  frac = frac.padEnd(scale, '0').slice(0, scale);
  const b = BigInt(int + frac || '0');
  return neg ? -b : b;
}

function unscaled(b, scale) {
  const neg = b < 0n;
  let s = (neg ? -b : b).toString().padStart(scale + 1, '0');
  if (scale) s = s.slice(0, s.length - scale) + '.' + s.slice(s.length - scale);
  return (neg ? '-' : '') + s;
}

export function formatDate(v) {
  if (typeof v !== 'string') return v == null ? '' : String(v);
  return v.endsWith('T00:00:00') ? v.slice(0, 10) : v.replace('T', ' ');
}

// Display width of a text in character cells (Chinese counts two).
export function cells(s) {
  let n = 0;
  for (const ch of s) n += ch.codePointAt(0) > 0x2e80 ? 2 : 1;
  return n;
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
}

// The width of texts in the page's fonts, measured once per text and font.
let measureCtx = null;
function measure(text, font) {
  if (!measureCtx) measureCtx = document.createElement('canvas').getContext('2d');
  measureCtx.font = font;
  return measureCtx.measureText(text).width;
}

const LIMIT = 2 ** 52; // whole units below this add up exactly as doubles (two stay below 2^53)
const MAX_COL = 420;
const FIRST_LAYOUT = 2000; // rows // px: a wider value is cut and shows whole on hover and focus

export class ResultTable {
  // fields: [{name, type}], rows: arrays of cell values; opts: {caption(name) -> text,
  // ui(key, vars) -> text, locale() -> BCP 47 tag, title() -> text of the caption, selectable,
  // onPick(count), onView() after a sort or filter, rowAction: {label(row) -> text, run(row)}
  // for a button at the end of each row, loading: more rows follow}
  constructor(host, fields, rows, opts) {
    this.host = host;
    this.fields = fields;
    this.rows = rows.slice();
    this.opts = opts;
    this.loading = !!opts.loading;
    this.kinds = fields.map((f) => columnKind(f.type));
    this.scales = fields.map(() => 0);
    this.widen(0);
    this.summed();
    this.group = fields.map((f, c) => this.kinds[c] === 'num' && summable(f.name));
    this.seps = separators(opts.locale ? opts.locale() : 'en');
    this.order = this.rows.map((_, i) => i);
    this.view = this.order;
    this.sortCol = -1;
    this.sortDir = 1;
    this.filterText = '';
    this.picked = new Set();
    this.searchText = null;
    this.first = -1;
    this.build();
  }

  // The scales of the numeric columns over the rows from `from` on, and the scales shown.
  widen(from) {
    const rows = this.rows;
    this.fields.forEach((f, c) => {
      if (this.kinds[c] !== 'num') return;
      let s = this.scales[c];
      for (let i = from; i < rows.length; i++) {
        const v = rows[i][c];
        if (v == null || (typeof v === 'number' && Number.isInteger(v))) continue;
        const d = fracDigits(numText(v));
        if (d > s) s = d;
      }
      this.scales[c] = s;
    });
    this.shownScale = this.fields.map((f, c) => (isMoney(f.name) ? 2 : this.scales[c]));
  }

  // The columns with a total: numbers that are no keys, with a value in some row (none while
  // rows are still to come).
  summed() {
    this.sum = this.fields.map((f, c) => !this.loading && this.kinds[c] === 'num' && summable(f.name)
      && this.rows.some((r) => r[c] != null));
  }

  // More rows of a table that opened with its first ones: shown at the next frame.
  append(rows) {
    const from = this.rows.length;
    for (const r of rows) this.rows.push(r);
    for (let i = from; i < this.rows.length; i++) this.order.push(i);
    this.widen(from);
    if (!this.grown) {
      this.grown = requestAnimationFrame(() => {
        this.grown = 0;
        if (this.loading) this.refresh();
      });
    }
  }

  // The last row is in: the totals, the widths of the whole result, the filter, and a sort
  // asked for meanwhile.
  finish() {
    if (!this.loading) return;
    this.loading = false;
    if (this.grown) cancelAnimationFrame(this.grown);
    this.grown = 0;
    this.summed();
    this.candidates = null;
    this.allTotals = null;
    this.wholeSoon = false;
    this.filter.disabled = false;
    if (this.pickAll) this.pickAll.disabled = false;
    this.table.removeAttribute('aria-busy');
    this.layout();
    if (this.sortCol >= 0) this.sortBy(this.sortCol, this.sortDir);
    else {
      this.header();
      this.refresh();
    }
  }

  text(r, c) {
    const v = this.rows[r][c];
    if (v == null) return '';
    switch (this.kinds[c]) {
      case 'num': return this.numberText(numText(v), c);
      case 'date': return formatDate(v);
      case 'bool': return v ? this.opts.ui('yes') : this.opts.ui('no');
      default: return String(v);
    }
  }

  // A number of column c (its decimal text) as the column shows it.
  numberText(t, c) {
    const sc = this.shownScale[c];
    const x = sc === this.scales[c] ? formatNumber(t, sc) : roundText(t, sc);
    return localise(x, this.seps, this.group[c]);
  }

  build() {
    const o = this.opts;
    this.host.replaceChildren();
    const bar = el('div', 'table-bar');
    this.count = el('span', 'row-count');
    const label = el('label', 'filter');
    this.filterLabel = el('span', null, o.ui('filter'));
    this.filter = el('input');
    this.filter.type = 'search';
    this.filter.name = 'filter';
    this.filter.disabled = this.loading;
    this.filter.addEventListener('input', () => {
      clearTimeout(this.filterTimer);
      this.filterTimer = setTimeout(() => this.applyFilter(this.filter.value), 120);
    });
    label.append(this.filterLabel, this.filter);
    this.pickCount = el('span', 'pick-count');
    bar.append(label, this.count, this.pickCount);
    this.bar = bar;

    this.scroller = el('div', 'grid-scroll');
    this.scroller.tabIndex = 0;
    const table = el('table', 'grid');
    if (this.loading) table.setAttribute('aria-busy', 'true');
    this.caption = el('caption', 'sr-only');
    this.cols = el('colgroup');
    this.thead = el('thead');
    this.tbody = el('tbody');
    this.tfoot = el('tfoot');
    table.append(this.caption, this.cols, this.thead, this.tbody, this.tfoot);
    this.table = table;
    this.scroller.append(table);
    this.host.append(bar, this.scroller);
    this.scroller.addEventListener('scroll', () => {
      if (!this.frame) this.frame = requestAnimationFrame(() => { this.frame = 0; this.draw(); });
    });
    this.tbody.addEventListener('change', (e) => {
      const box = e.target;
      if (box.dataset.row == null) return;
      const r = Number(box.dataset.row);
      if (box.checked) this.picked.add(r); else this.picked.delete(r);
      this.showPicked();
    });
    this.header();
    this.refresh();
  }

  // The longest texts of each column over every row, by their width in character cells: the
  // few candidates are then measured in the table's font. Numbers are compared by the length of
  // their integer part (their scale is the column's).
  longest(limit) {
    const n = Math.min(this.rows.length, limit || Infinity);
    return this.fields.map((f, c) => {
      if (this.kinds[c] === 'num') {
        // the largest and the smallest value are the widest (the scale is the column's)
        let hi = null, lo = null;
        for (let r = 0; r < n; r++) {
          const v = this.rows[r][c];
          if (v == null) continue;
          const x = typeof v === 'number' ? v : Number(v);
          if (hi === null || x > this.rows[hi][c] * 1) hi = r;
          if (lo === null || x < this.rows[lo][c] * 1) lo = r;
        }
        return hi === null ? [] : [this.text(hi, c), this.text(lo, c)];
      }
      if (this.kinds[c] === 'date') {
        // dates and times of one column differ in their length only by their time
        let best = null;
        for (let r = 0; r < n; r++) {
          const v = this.rows[r][c];
          if (v != null && (best === null || String(v).length > String(this.rows[best][c]).length)) best = r;
        }
        return best === null ? [] : [this.text(best, c)];
      }
      if (this.kinds[c] === 'bool') return [this.opts.ui('yes'), this.opts.ui('no')];
      let top = [], min = -1;
      for (let r = 0; r < n; r++) {
        const v = this.rows[r][c];
        if (v == null) continue;
        const t = typeof v === 'string' ? v : String(v);
        if (t.length * 2 <= min) continue; // cannot be wider than the 3 widest so far
        const w = cells(t);
        if (w <= min && top.length >= 3) continue;
        top.push([w, t]);
        top.sort((a, b) => b[0] - a[0]);
        if (top.length > 3) top.length = 3;
        min = top.length >= 3 ? top[2][0] : -1;
      }
      return top.map((x) => x[1]);
    });
  }

  // Column widths from the captions, the field names, the longest values and the totals, in
  // the fonts the table uses; made again when the language changes.
  layout() {
    const style = getComputedStyle(this.scroller);
    const family = style.fontFamily || 'sans-serif';
    const size = parseFloat(style.fontSize) || 14;
    const body = `${size}px ${family}`, bold = `600 ${size}px ${family}`, mono = '11px ui-monospace, monospace';
    // A large result is first laid out from its first rows, so that they show at once; the
    // widths of the whole result follow in the next task (data-widths="whole" says they are in).
    const whole = !this.loading && (this.rows.length <= FIRST_LAYOUT || this.wholeSoon === false);
    if (!this.candidates) this.candidates = this.longest(whole ? 0 : FIRST_LAYOUT);
    if (!whole && !this.loading && this.wholeSoon === undefined) {
      this.wholeSoon = true;
      setTimeout(() => {
        if (!this.host.isConnected) return;
        this.wholeSoon = false;
        this.candidates = null;
        this.layout();
        this.header();
        this.first = -1;
        this.refresh();
      }, 0);
    }
    if (whole) this.table.dataset.widths = 'whole';
    const totals = this.loading ? [] : this.totalTexts(this.order).slice();
    const at = this.totalLabelAt();
    if (at >= 0) totals[at] = this.opts.ui('total');
    this.widthsPx = this.fields.map((f, c) => {
      let w = Math.max(measure(this.opts.caption(f.name), bold) + 14, measure(f.name, mono));
      for (const t of this.candidates[c]) w = Math.max(w, measure(t, body));
      if (totals[c]) w = Math.max(w, measure(totals[c], bold));
      return Math.ceil(Math.min(Math.max(w + 20, 48), MAX_COL));
    });
    this.cutAt = this.widthsPx.map((w) => w - 18);
    this.font = body;
    const cols = [];
    if (this.opts.selectable) { const c = el('col'); c.style.width = '36px'; cols.push(c); }
    for (const w of this.widthsPx) { const c = el('col'); c.style.width = w + 'px'; cols.push(c); }
    if (this.opts.rowAction) { const c = el('col'); c.style.width = '120px'; cols.push(c); }
    this.cols.replaceChildren(...cols);
    this.table.style.width = this.widthsPx.reduce((a, b) => a + b, (this.opts.selectable ? 36 : 0)
      + (this.opts.rowAction ? 120 : 0)) + 'px';
  }

  header() {
    const o = this.opts;
    const tr = el('tr');
    tr.setAttribute('aria-rowindex', '1');
    if (o.selectable) {
      const th = el('th', 'pick');
      const all = el('input');
      all.type = 'checkbox';
      all.name = 'pickAll';
      all.disabled = this.loading;
      this.pickAll = all;
      all.title = o.ui('pickAll');
      all.setAttribute('aria-label', o.ui('pickAll'));
      all.addEventListener('change', () => {
        for (const r of this.view) if (all.checked) this.picked.add(r); else this.picked.delete(r);
        this.showPicked();
        this.first = -1;
        this.draw();
      });
      th.append(all);
      tr.append(th);
    }
    this.fields.forEach((f, c) => {
      const th = el('th', this.kinds[c] === 'num' ? 'num' : null);
      th.dataset.field = f.name;
      th.title = f.name;
      th.tabIndex = 0;
      th.setAttribute('aria-sort', c === this.sortCol ? (this.sortDir > 0 ? 'ascending' : 'descending') : 'none');
      const cap = el('span', 'caption', o.caption(f.name));
      const name = el('small', 'field-name', f.name);
      th.append(cap, name);
      const sort = () => this.sortBy(c);
      th.addEventListener('click', sort);
      th.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); sort(); } });
      tr.append(th);
    });
    if (o.rowAction) tr.append(el('th', 'action', o.rowAction.heading()));
    this.thead.replaceChildren(tr);
  }

  relabel() {
    this.filterLabel.textContent = this.opts.ui('filter');
    this.seps = separators(this.opts.locale ? this.opts.locale() : 'en');
    this.searchText = null;
    this.candidates = null;
    this.allTotals = null;
    if (this.wholeSoon) this.wholeSoon = false; // laid out whole now; the pending pass only repeats it
    this.layout();
    this.header();
    this.refresh();
  }

  // Sort and filter, as the address keeps them: {sort: field name, dir: 1 or -1, filter}.
  state() {
    return { sort: this.sortCol >= 0 ? this.fields[this.sortCol].name : '', dir: this.sortDir, filter: this.filterText };
  }

  setState({ sort, dir, filter }) {
    const c = this.fields.findIndex((f) => f.name === sort);
    if (c >= 0) {
      this.sortCol = -1;
      this.sortBy(c, dir < 0 ? -1 : 1, true);
    }
    if (filter) {
      this.filter.value = filter;
      this.applyFilter(filter, false, true);
    }
  }

  // What the screen shows, for the downloads: the columns (with their captions) and the rows
  // the filter keeps, in the order on screen.
  viewData() {
    return { fields: this.fields, captions: this.fields.map((f) => this.opts.caption(f.name)),
      rows: this.view.map((r) => this.rows[r]) };
  }

  // Every row the filter keeps in the document (for printing); draw() goes back to a window.
  drawAll(all) {
    this.printing = all;
    this.first = -1;
    this.draw();
  }

  sortBy(c, dir, quiet) {
    if (dir) { this.sortCol = c; this.sortDir = dir; } else if (this.sortCol === c) this.sortDir = -this.sortDir;
    else { this.sortCol = c; this.sortDir = 1; }
    if (this.loading) { this.header(); return; } // made when the last row is in
    const sign = this.sortDir, rows = this.rows, kind = this.kinds[c];
    let key;
    if (kind === 'num') key = (r) => (rows[r][c] == null ? null : Number(rows[r][c]));
    else if (kind === 'bool') key = (r) => (rows[r][c] == null ? null : rows[r][c] ? 1 : 0);
    else key = (r) => (rows[r][c] == null ? null : String(rows[r][c]));
    const keys = new Array(rows.length);
    for (let r = 0; r < rows.length; r++) keys[r] = key(r);
    const coll = new Intl.Collator(['zh', 'en'], { numeric: true });
    const cmp = kind === 'num' || kind === 'bool' ? (a, b) => a - b : coll.compare;
    this.order = rows.map((_, i) => i).sort((a, b) => {
      const x = keys[a], y = keys[b];
      if (x === null || y === null) return x === y ? a - b : x === null ? 1 : -1; // empty last
      return cmp(x, y) * sign || a - b;
    });
    this.applyFilter(this.filterText, true, true);
    this.header();
    if (!quiet && this.opts.onView) this.opts.onView();
  }

  applyFilter(text, keepScroll, quiet) {
    this.filterText = text;
    const q = text.trim().toLowerCase();
    if (!q) this.view = this.order;
    else {
      if (!this.searchText) {
        this.searchText = this.rows.map((_, r) => {
          let s = '';
          for (let c = 0; c < this.fields.length; c++) s += this.text(r, c) + '\u0001';
          return s.toLowerCase();
        });
      }
      this.view = this.order.filter((r) => this.searchText[r].includes(q));
    }
    if (!keepScroll) this.scroller.scrollTop = 0;
    this.refresh();
    if (!quiet && this.opts.onView) this.opts.onView();
  }

  refresh() {
    const o = this.opts;
    if (!this.widthsPx) this.layout();
    const loc = o.locale ? o.locale() : 'en';
    const n = (x) => x.toLocaleString(loc);
    this.count.textContent = this.loading ? o.ui('rowsSoFar', { n: n(this.rows.length) })
      : this.view.length === this.rows.length
        ? o.ui('rows', { n: n(this.rows.length) })
        : o.ui('rowsFiltered', { n: n(this.view.length), t: n(this.rows.length) });
    this.caption.textContent = o.ui('rowsCaption', { t: o.title ? o.title() : '', n: n(this.view.length) });
    // the header row, the rows the filter keeps, the totals row (-1: not known yet)
    this.table.setAttribute('aria-rowcount', this.loading ? '-1'
      : String(this.view.length + 1 + (this.sum.some(Boolean) ? 1 : 0)));
    this.totals();
    this.showPicked();
    this.first = -1;
    this.draw();
  }

  // The exact total of each summed column over `rows` as the column shows it; '' for the
  // columns without a total and for a column without a value in those rows.
  // Sums in units of the column's scale: JSON numbers as doubles holding whole units (exact
  // below 2^53), the texts the parser kept for long numbers as BigInt.
  totalTexts(rows) {
    if (rows.length === this.rows.length && this.allTotals) return this.allTotals;
    const texts = this.fields.map((f, c) => {
      if (!this.sum[c]) return '';
      let big = 0n, small = 0, any = false;
      const sc = this.scales[c];
      const unit = 10 ** sc;
      for (let i = 0; i < rows.length; i++) {
        const v = this.rows[rows[i]][c];
        if (v == null) continue;
        any = true;
        if (typeof v === 'number') {
          const u = Math.round(v * unit);
          if (Math.abs(u) < LIMIT) {
            if (Math.abs(small) >= LIMIT) { big += BigInt(small); small = 0; }
            small += u;
            continue;
          }
        }
        big += scaled(numText(v), sc);
      }
      return any ? this.numberText(unscaled(big + BigInt(small), sc), c) : '';
    });
    if (rows.length === this.rows.length) this.allTotals = texts;
    return texts;
  }

  // The column that says "total": the first, when it has no total of its own.
  totalLabelAt() {
    if (!this.sum.some(Boolean)) return -1;
    const firstSum = this.sum.indexOf(true);
    return this.sum.indexOf(false) < firstSum ? this.sum.indexOf(false) : -1;
  }

  totals() {
    if (!this.sum.some(Boolean)) { this.tfoot.replaceChildren(); return; }
    const tr = el('tr', 'totals');
    tr.setAttribute('aria-rowindex', String(this.view.length + 2));
    const labelAt = this.totalLabelAt();
    if (this.opts.selectable) tr.append(el('td'));
    const texts = this.totalTexts(this.view);
    this.fields.forEach((f, c) => {
      const text = c === labelAt ? this.opts.ui('total') : texts[c];
      const td = el('td', this.kinds[c] === 'num' ? 'num' : null, text);
      td.dataset.field = f.name;
      this.markCut(td, text, c);
      tr.append(td);
    });
    if (this.opts.rowAction) tr.append(el('td'));
    this.tfoot.replaceChildren(tr);
  }

  // A text wider than its column: the cell can be focused and shows it whole (style.css).
  markCut(td, text, c) {
    if (text.length * 4 < this.cutAt[c]) return;
    if (measure(text, this.font) <= this.cutAt[c]) return;
    td.classList.add('cut');
    td.title = text;
    td.tabIndex = 0;
  }

  showPicked() {
    this.pickCount.textContent = this.opts.selectable && this.picked.size ? this.opts.ui('picked', { n: this.picked.size }) : '';
    if (this.opts.onPick) this.opts.onPick(this.picked.size);
  }

  draw() {
    const n = this.view.length;
    const height = this.scroller.clientHeight || 600;
    const top = this.scroller.scrollTop;
    const first = this.printing ? 0 : Math.max(0, Math.floor(top / ROW_H) - OVERSCAN);
    const last = this.printing ? n : Math.min(n, Math.ceil((top + height) / ROW_H) + OVERSCAN);
    if (first === this.first && last === this.last) return;
    this.first = first;
    this.last = last;
    const span = this.fields.length + (this.opts.selectable ? 1 : 0) + (this.opts.rowAction ? 1 : 0);
    const frag = document.createDocumentFragment();
    const spacer = (h) => {
      const tr = el('tr', 'spacer');
      tr.setAttribute('aria-hidden', 'true');
      const td = el('td');
      td.colSpan = span;
      tr.style.height = h + 'px';
      tr.append(td);
      return tr;
    };
    if (first > 0) frag.append(spacer(first * ROW_H));
    for (let i = first; i < last; i++) {
      const r = this.view[i];
      const tr = el('tr');
      tr.dataset.row = r;
      tr.setAttribute('aria-rowindex', String(i + 2));
      if (this.opts.selectable) {
        const td = el('td', 'pick');
        const box = el('input');
        box.type = 'checkbox';
        box.name = 'pick';
        box.dataset.row = r;
        box.checked = this.picked.has(r);
        box.setAttribute('aria-label', this.opts.ui('pickRow'));
        td.append(box);
        tr.append(td);
      }
      for (let c = 0; c < this.fields.length; c++) {
        const t = this.text(r, c);
        const td = el('td', this.kinds[c] === 'num' ? 'num' : null, t);
        this.markCut(td, t, c);
        tr.append(td);
      }
      if (this.opts.rowAction) {
        const a = this.opts.rowAction;
        const td = el('td', 'action');
        const b = el('button', 'small', a.label(this.rows[r]));
        b.type = 'button';
        b.name = 'rowAction';
        b.addEventListener('click', () => a.run(this.rows[r]));
        td.append(b);
        tr.append(td);
      }
      frag.append(tr);
    }
    if (last < n) frag.append(spacer((n - last) * ROW_H));
    this.tbody.replaceChildren(frag);
  }

  pickedRows() {
    return [...this.picked].sort((a, b) => a - b).map((r) => this.rows[r]);
  }
}
