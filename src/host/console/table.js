// A result table: every row of a recordset in memory, only the rows in view in the document
// (a window of rows between two spacer rows, redrawn on scroll), so that tens of thousands of
// rows open at once and scroll smoothly. Sort by a column (click its header, again to reverse),
// filter by text over every column, numbers right-aligned at the scale their column uses, a
// totals row of the numeric columns over the rows the filter keeps. Cells are text nodes only.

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

// Keys and codes are numbers but no quantities: no total for them.
function summable(name) {
  return !/(^|[a-z])ID$/.test(name) && name !== 'PayMode' && name !== 'Priority';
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
function cells(s) {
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

export class ResultTable {
  // fields: [{name, type}], rows: arrays of cell values; opts: {caption(name) -> text,
  // ui(key, vars) -> text, selectable, onPick(count)}
  constructor(host, fields, rows, opts) {
    this.host = host;
    this.fields = fields;
    this.rows = rows;
    this.opts = opts;
    this.kinds = fields.map((f) => columnKind(f.type));
    this.scales = fields.map((f, c) => {
      if (this.kinds[c] !== 'num') return 0;
      let s = 0;
      for (const r of rows) if (r[c] != null) s = Math.max(s, fracDigits(numText(r[c])));
      return s;
    });
    this.sum = fields.map((f, c) => this.kinds[c] === 'num' && summable(f.name));
    this.order = rows.map((_, i) => i);
    this.view = this.order;
    this.sortCol = -1;
    this.sortDir = 1;
    this.filterText = '';
    this.picked = new Set();
    this.searchText = null;
    this.first = -1;
    this.build();
  }

  text(r, c) {
    const v = this.rows[r][c];
    if (v == null) return '';
    switch (this.kinds[c]) {
      case 'num': return formatNumber(numText(v), this.scales[c]);
      case 'date': return formatDate(v);
      case 'bool': return v ? this.opts.ui('yes') : this.opts.ui('no');
      default: return String(v);
    }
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
    const cols = el('colgroup');
    const widths = this.widths();
    if (o.selectable) {
      const c = el('col');
      c.style.width = '36px';
      cols.append(c);
    }
    widths.forEach((w) => {
      const c = el('col');
      c.style.width = w + 'px';
      cols.append(c);
    });
    this.thead = el('thead');
    this.tbody = el('tbody');
    this.tfoot = el('tfoot');
    table.append(cols, this.thead, this.tbody, this.tfoot);
    table.style.width = widths.reduce((a, b) => a + b, o.selectable ? 36 : 0) + 'px';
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

  widths() {
    const sample = Math.min(this.rows.length, 300);
    return this.fields.map((f, c) => {
      let w = Math.max(cells(this.opts.caption(f.name)) * 9, cells(f.name) * 7.5);
      for (let r = 0; r < sample; r++) w = Math.max(w, cells(this.text(r, c)) * 9);
      return Math.round(Math.min(Math.max(w + 22, 56), 320));
    });
  }

  header() {
    const o = this.opts;
    const tr = el('tr');
    if (o.selectable) {
      const th = el('th', 'pick');
      const all = el('input');
      all.type = 'checkbox';
      all.name = 'pickAll';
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
    this.thead.replaceChildren(tr);
  }

  relabel() {
    this.filterLabel.textContent = this.opts.ui('filter');
    this.header();
    this.refresh();
  }

  sortBy(c) {
    if (this.sortCol === c) this.sortDir = -this.sortDir; else { this.sortCol = c; this.sortDir = 1; }
    const dir = this.sortDir, rows = this.rows, kind = this.kinds[c];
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
      return cmp(x, y) * dir || a - b;
    });
    this.applyFilter(this.filterText, true);
    this.header();
  }

  applyFilter(text, keepScroll) {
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
  }

  refresh() {
    const o = this.opts;
    this.count.textContent = this.view.length === this.rows.length
      ? o.ui('rows', { n: this.rows.length })
      : o.ui('rowsFiltered', { n: this.view.length, t: this.rows.length });
    this.totals();
    this.showPicked();
    this.first = -1;
    this.draw();
  }

  totals() {
    if (!this.sum.some(Boolean)) { this.tfoot.replaceChildren(); return; }
    const tr = el('tr', 'totals');
    const firstSum = this.sum.indexOf(true);
    const labelAt = this.sum.indexOf(false) < firstSum ? this.sum.indexOf(false) : -1;
    if (this.opts.selectable) tr.append(el('td'));
    this.fields.forEach((f, c) => {
      let text = '';
      if (this.sum[c]) {
        let s = 0n;
        const sc = this.scales[c];
        for (const r of this.view) { const v = this.rows[r][c]; if (v != null) s += scaled(numText(v), sc); }
        text = unscaled(s, sc);
      } else if (c === labelAt) text = this.opts.ui('total');
      const td = el('td', this.kinds[c] === 'num' ? 'num' : null, text);
      td.dataset.field = f.name;
      tr.append(td);
    });
    this.tfoot.replaceChildren(tr);
  }

  showPicked() {
    this.pickCount.textContent = this.opts.selectable && this.picked.size ? this.opts.ui('picked', { n: this.picked.size }) : '';
    if (this.opts.onPick) this.opts.onPick(this.picked.size);
  }

  draw() {
    const n = this.view.length;
    const height = this.scroller.clientHeight || 600;
    const top = this.scroller.scrollTop;
    const first = Math.max(0, Math.floor(top / ROW_H) - OVERSCAN);
    const last = Math.min(n, Math.ceil((top + height) / ROW_H) + OVERSCAN);
    if (first === this.first && last === this.last) return;
    this.first = first;
    this.last = last;
    const span = this.fields.length + (this.opts.selectable ? 1 : 0);
    const frag = document.createDocumentFragment();
    const spacer = (h) => {
      const tr = el('tr', 'spacer');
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
        if (t.length > 12) td.title = t;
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
