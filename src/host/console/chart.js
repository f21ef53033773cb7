// Pictures of a result, drawn as SVG by this module: a line per centre or worker over the days
// of a date series, bars of a total per department or per order line. They follow the rows the
// table's filter keeps, the measure picked beside them and the language of the page. Text goes
// in as text nodes only.

const NS = 'http://www.w3.org/2000/svg';
const COLOURS = ['#2f6fa3', '#d0711f', '#3a8f4b', '#b8403a', '#7a5bb0', '#8a6a3a', '#c15a9a', '#5f7480', '#9aa12e', '#2aa0a6'];

// Which picture each report gets: kind, the field naming a series or a bar, its label field,
// and the measures that may be shown (the first with a value is shown first).
export const CHARTS = {
  WkCenterDateRst: { kind: 'line', key: 'CenterID', label: 'CenterName', measures: ['WkCount', 'TimeTotal', 'TimeQty', 'JobQty', 'TimeAmt', 'JobAmt'] },
  WkSingleDateRst: { kind: 'line', key: null, label: null, measures: ['WkCount', 'TimeTotal', 'TimeQty', 'JobQty', 'TimeAmt', 'JobAmt'] },
  WkSingleTotalRst: { kind: 'bars', key: 'DeptID', label: 'DeptName', measures: ['AmtTotal', 'WkCount', 'TimeAmt', 'JobAmt', 'TimeTotal', 'TimeQty', 'JobQty'] },
  CenterQtyDiffRst: { kind: 'bars', key: null, label: ['BillID', 'SortID', 'ProcID'], measures: ['DiffQty', 'WorkQty', 'Qty', 'WkCount'] },
};

function svg(tag, attrs, text) {
  const e = document.createElementNS(NS, tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, String(v));
  if (text != null) e.textContent = text;
  return e;
}

// Round steps for an axis from lo to hi.
function ticks(lo, hi, n = 5) {
  if (lo === hi) { hi = lo + 1; }
  const raw = (hi - lo) / n;
  const mag = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * mag).find((s) => s >= raw) || raw;
  const out = [];
  for (let v = Math.floor(lo / step) * step; ; v += step) {
    out.push(Number(v.toPrecision(12)));
    if (v >= hi - step * 1e-9) break;
  }
  return out;
}

export class ResultChart {
  // opts: {shape, caption(name) -> text, ui(key, vars) -> text, locale() -> tag, title() -> text}
  constructor(host, fields, opts) {
    this.host = host;
    this.fields = fields;
    this.opts = opts;
    this.at = (n) => fields.findIndex((f) => f.name === n);
    this.measures = opts.shape.measures.filter((m) => this.at(m) >= 0);
    this.measure = null;
    this.rows = [];
    this.select = document.createElement('select');
    this.select.name = 'measure';
    this.select.addEventListener('change', () => { this.measure = this.select.value; this.render(); });
    this.label = document.createElement('label');
    this.label.className = 'chart-measure';
    this.labelText = document.createElement('span');
    this.label.append(this.labelText, this.select);
    this.figure = document.createElement('figure');
    this.figure.className = 'chart';
    this.host.replaceChildren(this.label, this.figure);
  }

  // rows: the rows the table shows, in its order
  update(rows) {
    this.rows = rows;
    if (!this.measure) {
      const c = (m) => this.at(m);
      this.measure = this.measures.find((m) => rows.some((r) => r[c(m)] != null)) || this.measures[0];
    }
    this.render();
  }

  render() {
    const o = this.opts;
    this.labelText.textContent = o.ui('chartOf') + ' ';
    this.select.replaceChildren(...this.measures.map((m) => {
      const opt = document.createElement('option');
      opt.value = m;
      opt.textContent = `${o.caption(m)} (${m})`;
      return opt;
    }));
    this.select.value = this.measure;
    const fmt = new Intl.NumberFormat(o.locale(), { maximumFractionDigits: 2 });
    const data = this.opts.shape.kind === 'line' ? this.lines() : this.bars();
    const title = `${o.title()}: ${o.caption(this.measure)}`;
    const picture = this.opts.shape.kind === 'line' ? this.drawLines(data, fmt, title) : this.drawBars(data, fmt, title);
    const cap = document.createElement('figcaption');
    cap.textContent = title;
    this.figure.replaceChildren(picture, cap);
  }

  value(r) {
    const v = r[this.at(this.measure)];
    return v == null ? null : Number(v);
  }

  // [{key, name, points: [[date, value]]}] and the sorted dates
  lines() {
    const { key, label } = this.opts.shape;
    const date = this.at('Date');
    const series = new Map();
    const dates = new Set();
    for (const r of this.rows) {
      const k = key ? String(r[this.at(key)]) : '';
      if (!series.has(k)) series.set(k, { key: k, name: label ? `${k} ${r[this.at(label)] ?? ''}`.trim() : this.opts.title(), points: new Map() });
      const d = String(r[date]).slice(0, 10);
      dates.add(d);
      const v = this.value(r);
      if (v != null) series.get(k).points.set(d, (series.get(k).points.get(d) || 0) + v);
    }
    return { dates: [...dates].sort(), series: [...series.values()] };
  }

  // [{key, name, value}]
  bars() {
    const { key, label } = this.opts.shape;
    const out = new Map();
    this.rows.forEach((r, i) => {
      const k = key ? String(r[this.at(key)]) : String(i);
      const name = Array.isArray(label) ? label.map((n) => r[this.at(n)]).join('/') : `${r[this.at(label)] ?? k}`;
      if (!out.has(k)) out.set(k, { key: k, name, value: 0, any: false });
      const v = this.value(r);
      if (v != null) { out.get(k).value += v; out.get(k).any = true; }
    });
    return [...out.values()];
  }

  frame(w, h, title) {
    const s = svg('svg', { viewBox: `0 0 ${w} ${h}`, role: 'img', 'aria-label': title, class: 'chart-svg', width: '100%' });
    s.append(svg('title', {}, title));
    return s;
  }

  drawLines({ dates, series }, fmt, title) {
    const W = 760, H = 300, L = 64, R = 16, T = 14, B = 46;
    const s = this.frame(W, H + 24 * Math.ceil(series.length / 4), title);
    const values = series.flatMap((x) => [...x.points.values()]);
    const y = ticks(Math.min(0, ...values), Math.max(0, ...values));
    const yLo = y[0], yHi = y[y.length - 1];
    const X = (i) => L + (dates.length <= 1 ? (W - L - R) / 2 : (i * (W - L - R)) / (dates.length - 1));
    const Y = (v) => T + (H - T - B) * (1 - (v - yLo) / (yHi - yLo || 1));
    const axes = svg('g', { class: 'axes' });
    for (const v of y) {
      axes.append(svg('line', { x1: L, x2: W - R, y1: Y(v), y2: Y(v), class: 'grid-line' }));
      axes.append(svg('text', { x: L - 6, y: Y(v) + 4, 'text-anchor': 'end' }, fmt.format(v)));
    }
    const every = Math.max(1, Math.ceil(dates.length / 8));
    dates.forEach((d, i) => { if (i % every === 0) axes.append(svg('text', { x: X(i), y: H - B + 18, 'text-anchor': 'middle' }, d.slice(5))); });
    s.append(axes);
    series.forEach((x, k) => {
      const colour = COLOURS[k % COLOURS.length];
      const pts = dates.map((d, i) => (x.points.has(d) ? [X(i), Y(x.points.get(d)), d, x.points.get(d)] : null)).filter(Boolean);
      const g = svg('g', { class: 'series', 'data-series': x.key });
      if (pts.length > 1) g.append(svg('polyline', { points: pts.map((p) => `${p[0].toFixed(1)},${p[1].toFixed(1)}`).join(' '), fill: 'none', stroke: colour, 'stroke-width': 2 }));
      for (const p of pts) {
        const c = svg('circle', { cx: p[0].toFixed(1), cy: p[1].toFixed(1), r: 3, fill: colour, 'data-date': p[2], 'data-value': p[3] });
        c.append(svg('title', {}, `${x.name} ${p[2]}: ${fmt.format(p[3])}`));
        g.append(c);
      }
      s.append(g);
      const lx = L + (k % 4) * 170, ly = H + 4 + 24 * Math.floor(k / 4);
      const item = svg('g', { class: 'legend' });
      item.append(svg('rect', { x: lx, y: ly, width: 12, height: 12, fill: colour }), svg('text', { x: lx + 18, y: ly + 11 }, x.name));
      s.append(item);
    });
    return s;
  }

  drawBars(bars, fmt, title) {
    const row = 22, L = 190, R = 90, W = 760;
    const H = Math.max(60, bars.length * row + 30);
    const s = this.frame(W, H, title);
    const values = bars.map((b) => b.value);
    const x = ticks(Math.min(0, ...values), Math.max(0, ...values));
    const lo = x[0], hi = x[x.length - 1];
    const X = (v) => L + ((W - L - R) * (v - lo)) / (hi - lo || 1);
    const axes = svg('g', { class: 'axes' });
    for (const v of x) {
      axes.append(svg('line', { x1: X(v), x2: X(v), y1: 4, y2: H - 22, class: v === 0 ? 'zero-line' : 'grid-line' }));
      axes.append(svg('text', { x: X(v), y: H - 6, 'text-anchor': 'middle' }, fmt.format(v)));
    }
    s.append(axes);
    bars.forEach((b, i) => {
      const y0 = 6 + i * row;
      const g = svg('g', { class: 'bar', 'data-key': b.key });
      const left = Math.min(X(0), X(b.value)), width = Math.abs(X(b.value) - X(0));
      const rect = svg('rect', { x: left.toFixed(1), y: y0, width: Math.max(width, 0.5).toFixed(1), height: row - 6,
        fill: b.value < 0 ? COLOURS[3] : COLOURS[0], 'data-value': b.value });
      rect.append(svg('title', {}, `${b.name}: ${fmt.format(b.value)}`));
      g.append(svg('text', { x: L - 8, y: y0 + row / 2 + 1, 'text-anchor': 'end', class: 'bar-label' }, b.name.length > 24 ? b.name.slice(0, 23) + '…' : b.name),
        rect, svg('text', { x: Math.max(X(b.value), X(0)) + 4, y: y0 + row / 2 + 1, class: 'bar-value' }, b.any ? fmt.format(b.value) : ''));
      s.append(g);
    });
    return s;
  }
}
