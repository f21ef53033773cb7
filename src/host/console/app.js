// The web console: a login, the methods of the component grouped for the people who use them,
// a form per method built from its interface table, results as a table, updates after a
// confirmation. It speaks only the host's public API: POST /v1/login, GET /v1/methods and
// POST /v1/call/{ProgID}/{Method}.
//
// The token lives in this module's memory only (never in storage or a cookie): no other page
// can send it, a script of another origin cannot read it (the Content-Security-Policy allows
// scripts of this origin only), and it is gone when the tab closes. A reload asks for the
// password again and comes back to the address it was at. Text from the server is only ever
// set as textContent, never parsed as HTML.

import { LANGS, LANG_NAMES, GROUPS, METHODS, PARAMS, HINTS, FIELDS, UI, langFromUserLang, langFromBrowser } from './i18n.js';
import { ResultTable } from './table.js';
import { showReportHistory } from './history.js';

const XLSX = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
const QUERIES = 'SF_Docket_Svc.SF_Docket';
const UPDATES = 'SF_Docket_Svc.SF_DocketE';
// The query class declares these with the update class's parameters and does nothing in them.
const PLACEHOLDERS = new Set(['SetPriority', 'UpdateBomCost', 'SetWkPrice', 'EditWkPrice', 'UpdateProcPrice']);
// The fields that the recordset parameters read.
const GRIDS = {
  EditWkPrice: [{ name: 'ID', type: 3 }, { name: 'PayMode', type: 3 }, { name: 'Price', type: 131 }],
  UpdateProcPrice: [{ name: 'RouteID', type: 202 }, { name: 'ProcID', type: 202 }, { name: 'Price', type: 131 }],
};
// Reports whose picked rows fill an update's grid, and the button that says so.
const PICKS = {
  WkDailyQueryRst: ['EditWkPrice', 'toEditWk'],
  WkSingleDetailRst: ['EditWkPrice', 'toEditWk'],
  RoutingPriceRst: ['UpdateProcPrice', 'toProcPrice'],
};
const HIDDEN_PARAMS = new Set(['vstrDB', 'vstrErr']);

let lang = langFromBrowser(navigator.languages);
let session = null; // {token, expires, account, user}
let methods = new Map(); // "ProgID/Method" -> {progId, m, update}
let handOver = null; // {method, rows}: picked report rows for a grid
let relabel = []; // [element, () => text, attribute or textContent] redone when the language changes
let view = null; // what the page shows now: {key, table}
let reLogin = null; // {resolve} while the login waits to renew an expired token

const $ = (sel) => document.querySelector(sel);

function t(key, vars) {
  let s = UI[key] ? UI[key][lang] : key;
  if (vars) s = s.replace(/\{(\w+)\}/g, (_, k) => (vars[k] ?? ''));
  return s;
}
const param = (n) => (PARAMS[n] ? PARAMS[n][lang] : n);
const field = (n) => (FIELDS[n] ? FIELDS[n][lang] : n);
const title = (n) => (METHODS[n] ? METHODS[n][lang + 1] : n);

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === false || v == null) continue;
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v === true ? '' : v);
  }
  e.append(...children.filter((c) => c != null));
  return e;
}
// An element whose text follows the language.
function words(tag, attrs, fn) {
  const e = el(tag, attrs);
  e.textContent = fn();
  relabel.push([e, fn]);
  return e;
}

function setLang(i) {
  lang = i;
  document.documentElement.lang = LANGS[i];
  document.title = t('title');
  for (const s of document.querySelectorAll('select[name=lang]')) s.value = String(i);
  relabel = relabel.filter(([e]) => e.isConnected);
  for (const [e, fn, attr] of relabel) {
    if (attr) e.setAttribute(attr, fn()); else e.textContent = fn();
  }
  if (view && view.table) view.table.relabel();
}

function langSelect() {
  const s = el('select', { name: 'lang', 'aria-label': 'Language / 语言', onchange: (e) => setLang(Number(e.target.value)) },
    ...LANG_NAMES.map((n, i) => el('option', { value: String(i), text: n })));
  s.value = String(lang);
  return s;
}

// ---- talking to the host ------------------------------------------------------------------

// JSON with exact numbers: a number whose text a double would change keeps its text. Only an
// answer with a run of 16 digits or more can hold such a number; the others (nearly all) are
// read without a reviver, which costs several times the plain parse.
function parseExact(text) {
  if (!/\d[\d.]{15}/.test(text)) return JSON.parse(text);
  return JSON.parse(text, (k, v, ctx) => {
    if (typeof v === 'number' && ctx && ctx.source !== undefined && String(v) !== ctx.source) return ctx.source;
    return v;
  });
}
const rawNumber = (text) => (JSON.rawJSON ? JSON.rawJSON(text) : Number(text));

class HostError extends Error {}

async function request(path, init, retried) {
  const headers = Object.assign({}, init.headers);
  if (session) headers.Authorization = 'Bearer ' + session.token;
  let res;
  try {
    res = await fetch(path, Object.assign({}, init, { headers, cache: 'no-store' }));
  } catch (e) {
    throw new HostError(t('unreachable', { e: e.message }));
  }
  if (res.status === 401 && session && !retried) {
    await renewLogin();
    return request(path, init, true);
  }
  if (!res.ok) {
    let msg = res.statusText;
    try { msg = (await res.json()).error || msg; } catch (_) { /* not JSON */ }
    throw new HostError(t('refused', { e: `${res.status} ${msg}` }));
  }
  return res;
}

async function call(progId, method, args, accept) {
  const res = await request(`/v1/call/${encodeURIComponent(progId)}/${encodeURIComponent(method)}`, {
    method: 'POST',
    headers: Object.assign({ 'Content-Type': 'application/json' }, accept ? { Accept: accept } : {}),
    body: JSON.stringify({ args }),
  });
  if (accept) return res;
  return parseExact(await res.text());
}

// ---- login ----------------------------------------------------------------------------------

function loginForm() {
  const msg = el('p', { class: 'message error', role: 'alert', id: 'login-message' });
  const input = (name, type, key, auto) => el('label', {}, words('span', {}, () => t(key)),
    el('input', { name, type, required: true, autocomplete: auto, spellcheck: 'false' }));
  const form = el('form', { id: 'login-form', class: 'card' },
    words('h1', {}, () => t('title')),
    input('account', 'text', 'account', 'organization'),
    input('user', 'text', 'user', 'username'),
    input('password', 'password', 'password', 'current-password'),
    el('div', { class: 'row' }, words('button', { type: 'submit', class: 'primary' }, () => t('login')), langSelect()),
    msg);
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const f = new FormData(form);
    const body = { account: f.get('account'), user: f.get('user'), password: f.get('password') };
    msg.textContent = t('loggingIn');
    msg.className = 'message';
    let res;
    try {
      res = await fetch('/v1/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body), cache: 'no-store' });
    } catch (err) {
      return say(msg, 'error', t('unreachable', { e: err.message }));
    }
    if (res.status === 401) return say(msg, 'error', t('wrongLogin'));
    if (res.status === 429) return say(msg, 'error', t('heldBack', { s: res.headers.get('Retry-After') || '?' }));
    if (!res.ok) {
      let m = res.statusText;
      try { m = (await res.json()).error || m; } catch (_) { /* not JSON */ }
      return say(msg, 'error', t('refused', { e: `${res.status} ${m}` }));
    }
    const j = await res.json();
    const renewing = reLogin;
    session = { token: j.token, expires: j.expires, account: body.account, user: body.user };
    form.elements.password.value = '';
    msg.textContent = '';
    if (renewing) {
      reLogin = null;
      $('#login').hidden = true;
      $('#login').classList.remove('overlay');
      renewing.resolve();
    } else {
      await start();
    }
  });
  return form;
}

function say(target, kind, text) {
  target.className = 'message ' + kind;
  target.textContent = text;
}

// The token has expired: the login comes up over the page, which keeps everything typed into
// it, and the request that met the refusal goes on once the user has logged in again.
function renewLogin() {
  if (reLogin) return reLogin.promise;
  const box = $('#login');
  const form = $('#login-form');
  form.elements.account.value = session.account;
  form.elements.user.value = session.user;
  form.elements.password.value = '';
  say($('#login-message'), 'error', t('expired'));
  box.classList.add('overlay');
  box.hidden = false;
  form.elements.password.focus();
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  reLogin = { resolve, promise };
  return promise;
}

async function start() {
  let tables;
  try {
    tables = await (await request('/v1/methods', { method: 'GET' })).json();
  } catch (e) {
    session = null;
    return say($('#login-message'), 'error', e.message);
  }
  methods = new Map();
  for (const c of tables.classes) {
    if (c.progId !== QUERIES && c.progId !== UPDATES) continue;
    if (!c.installed) continue;
    for (const m of c.methods) {
      if (c.progId === QUERIES && PLACEHOLDERS.has(m.name)) continue;
      methods.set(`${c.progId}/${m.name}`, { progId: c.progId, m, update: c.progId === UPDATES });
    }
  }
  try {
    const r = await call(QUERIES, 'GetUserLang', { vstrLang: '' });
    if (r.result === true) setLang(langFromUserLang(r.args.vstrLang));
  } catch (_) { /* the browser's language stays */ }
  $('#login').hidden = true;
  $('#app').hidden = false;
  shell();
  route();
}

function logout() {
  session = null;
  view = null;
  $('#app').hidden = true;
  $('#app').replaceChildren();
  $('#login').hidden = false;
  $('#login-form').elements.password.focus();
}

// ---- the page around the methods ---------------------------------------------------------

function shell() {
  relabel = relabel.filter(([e]) => !$('#app').contains(e));
  const groups = new Map(Object.keys(GROUPS).map((g) => [g, []]));
  for (const [key, e] of methods) groups.get(METHODS[e.m.name] ? METHODS[e.m.name][0] : 'other').push([key, e]);
  const nav = el('nav', { 'aria-label': 'methods' });
  for (const [g, list] of groups) {
    if (!list.length) continue;
    nav.append(el('section', { 'data-group': g }, words('h2', {}, () => GROUPS[g][lang]),
      el('ul', {}, ...list.map(([key, e]) => el('li', {},
        el('a', { href: '#/' + key, 'data-method': e.m.name, title: `${e.progId}.${e.m.name}` },
          words('span', {}, () => title(e.m.name)), el('small', { text: e.m.name })))))));
  }
  const header = el('header', {},
    words('span', { class: 'brand' }, () => t('title')),
    el('span', { class: 'who', text: `${session.user} @ ${session.account}` }),
    langSelect(),
    words('button', { type: 'button', onclick: logout, name: 'logout' }, () => t('logout')));
  $('#app').replaceChildren(header, el('div', { class: 'body' }, nav, el('main', { id: 'view', tabindex: '-1' })));
}

// ---- addresses ------------------------------------------------------------------------------

// #/ProgID/Method for a method's form; #/ProgID/Method?name=value&... runs a query with those
// arguments. Updates never put their arguments into the address.
function parseHash() {
  const h = location.hash.replace(/^#\/?/, '');
  const q = h.indexOf('?');
  const key = decodeURIComponent(q < 0 ? h : h.slice(0, q));
  return { key, args: q < 0 ? null : new URLSearchParams(h.slice(q + 1)) };
}

function hashFor(key, args) {
  const p = new URLSearchParams();
  for (const [k, v] of Object.entries(args)) {
    if (v === '' || v == null || typeof v === 'object') continue;
    p.set(k, String(v));
  }
  return '#/' + key + '?' + p.toString();
}

function route() {
  if (!session || reLogin) return;
  const { key, args } = parseHash();
  for (const a of document.querySelectorAll('nav a')) a.removeAttribute('aria-current');
  const e = methods.get(key);
  const main = $('#view');
  if (!e) {
    view = null;
    main.replaceChildren(words('p', { class: 'hint' }, () => t('pick')));
    return;
  }
  const link = document.querySelector(`nav a[href="#/${CSS.escape(key)}"]`);
  if (link) link.setAttribute('aria-current', 'page');
  methodView(key, e, e.update ? null : args);
}

window.addEventListener('hashchange', route);

// ---- a method: its form, its run, its result -----------------------------------------------

function kindOf(p) {
  return { date: 'date', Boolean: 'bool', long: 'long', string: 'text', Recordset: 'grid' }[p.type] || 'text';
}

function inputFor(p, value) {
  const kind = kindOf(p);
  const required = p.direction === 'in' && !p.emptyMeansAll && kind !== 'bool' && kind !== 'text';
  if (kind === 'bool') return el('input', { type: 'checkbox', name: p.name, checked: value === 'true' || value === true });
  if (kind === 'date') return el('input', { type: 'date', name: p.name, required, value: value || '' });
  if (kind === 'long') return el('input', { type: 'number', name: p.name, step: '1', required, value: value ?? (p.direction === 'in' ? '0' : '') });
  const i = el('input', { type: 'text', name: p.name, value: value || '', spellcheck: 'false' });
  if (p.emptyMeansAll) {
    const fn = () => t('emptyAll');
    i.placeholder = fn();
    relabel.push([i, fn, 'placeholder']);
  }
  return i;
}

function methodView(key, e, args) {
  const { m, progId, update } = e;
  const main = $('#view');
  relabel = relabel.filter(([x]) => !main.contains(x));
  const params = m.params.filter((p) => !HIDDEN_PARAMS.has(p.name));
  const form = el('form', { class: 'method-form', 'data-method': m.name, novalidate: false });
  const grids = {};
  for (const p of params) {
    if (kindOf(p) === 'grid') {
      const g = gridEditor(m.name, p);
      grids[p.name] = g;
      form.append(g.element);
      continue;
    }
    const value = args ? args.get(p.name) : null;
    const input = inputFor(p, value);
    const id = 'p-' + p.name;
    input.id = id;
    const label = el('label', { for: id, class: kindOf(p) === 'bool' ? 'check' : null },
      words('span', { class: 'label' }, () => param(p.name)), el('small', { class: 'field-name', text: p.name }));
    const hint = HINTS[p.name] ? words('small', { class: 'hint' }, () => HINTS[p.name][lang]) : null;
    form.append(el('div', { class: 'param' + (p.direction === 'in/out' ? ' inout' : ''), 'data-param': p.name }, label, input, hint));
  }
  const runLabel = () => t(update ? 'runUpdate' : 'run');
  form.append(el('div', { class: 'row' }, words('button', { type: 'submit', class: 'primary', name: 'run' }, runLabel)));
  const messages = el('div', { class: 'messages', id: 'messages', 'aria-live': 'polite' });
  const returned = el('div', { class: 'returned', id: 'returned' });
  const result = el('div', { class: 'result', id: 'result' });
  main.replaceChildren(
    el('h1', {}, words('span', {}, () => title(m.name)), ' ', el('code', { text: m.name })),
    el('p', { class: 'progid', text: progId }),
    form, messages, returned, result);
  view = { key, table: null };
  const here = view;
  const first = form.querySelector('input, select');
  if (first && !args) first.focus();

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    if (!form.reportValidity()) return;
    let a;
    try {
      a = collect(form, params, grids);
    } catch (err) {
      messages.replaceChildren(message('error', err.message));
      return;
    }
    if (!update) {
      const h = hashFor(key, a);
      if (location.hash !== h) { location.hash = h; return; } // the hashchange runs it
      return run(a);
    }
    const text = await confirmText(m.name, a);
    if (here !== view) return;
    if (!(await confirmDialog(text))) {
      messages.replaceChildren(message('info', t('cancelled')));
      return;
    }
    run(a);
  });

  async function run(a) {
    messages.replaceChildren(message('info', t('running')));
    returned.replaceChildren();
    result.replaceChildren();
    const button = form.querySelector('button[name=run]');
    button.disabled = true;
    let r;
    try {
      r = await call(progId, m.name, a);
    } catch (err) {
      button.disabled = false;
      if (here === view) messages.replaceChildren(message('error', err.message));
      return;
    } finally {
      button.disabled = false;
    }
    if (here !== view) return;
    showResult(r, a);
  }

  function showResult(r, a) {
    const err = r.args && r.args.vstrErr;
    const msgs = [];
    if (r.result && typeof r.result === 'object') {
      if (err) msgs.push(message('warn', err));
    } else if (r.result === true) {
      msgs.push(message('ok', update ? t('done') : t('answeredTrue')));
      if (err) msgs.push(message('warn', err));
    } else if (r.result === false) {
      msgs.push(message('error', err || t('answeredFalse')));
    } else {
      msgs.push(message('error', err || t('noResult')));
    }
    messages.replaceChildren(...msgs);
    const outs = m.params.filter((p) => p.direction === 'in/out' && p.name !== 'vstrErr' && r.args && p.name in r.args);
    if (outs.length) {
      returned.replaceChildren(words('h2', {}, () => t('returned')), el('dl', {}, ...outs.flatMap((p) => {
        const v = r.args[p.name];
        const shown = typeof v === 'boolean' ? () => t(v ? 'yes' : 'no') : () => (v == null ? '' : String(v));
        return [el('dt', {}, words('span', {}, () => param(p.name)), el('small', { class: 'field-name', text: p.name })),
          words('dd', { 'data-param': p.name }, shown)];
      })));
    }
    if (r.result && typeof r.result === 'object' && Array.isArray(r.result.fields)) showTable(r.result, a);
  }

  function showTable(rs, a) {
    const pick = PICKS[m.name];
    const bar = el('div', { class: 'row downloads' });
    const tableBox = el('div', { class: 'table-box' });
    let pickButton = null;
    if (pick) {
      pickButton = words('button', { type: 'button', name: 'handover', disabled: true }, () => t(pick[1]));
      pickButton.addEventListener('click', () => {
        handOver = { method: pick[0], fields: rs.fields, rows: view.table.pickedRows() };
        location.hash = `#/${UPDATES}/${pick[0]}`;
      });
    }
    // a report's history, from its picked row
    const historyBox = el('section', { class: 'history-box', id: 'history', 'aria-live': 'polite' });
    let historyButton = null;
    if (pick && pick[0] === 'EditWkPrice') {
      historyButton = words('button', { type: 'button', name: 'history', disabled: true }, () => t('history'));
      historyButton.addEventListener('click', () => {
        const row = view.table.pickedRows()[0];
        const id = row[rs.fields.findIndex((f) => f.name === 'ID')];
        showReportHistory(historyBox, id, { request, parse: parseExact, t, field, title });
      });
    }
    bar.append(
      words('button', { type: 'button', name: 'csv', onclick: () => download(a, 'text/csv', 'csv') }, () => t('csv')),
      words('button', { type: 'button', name: 'xlsx', onclick: () => download(a, XLSX, 'xlsx') }, () => t('xlsx')),
      pickButton || '', historyButton || '');
    result.replaceChildren(bar, tableBox, historyBox);
    view.table = new ResultTable(tableBox, rs.fields, rs.rows, {
      caption: field,
      ui: t,
      selectable: !!pick,
      onPick: (n) => {
        if (pickButton) pickButton.disabled = n === 0;
        if (historyButton) historyButton.disabled = n !== 1;
      },
    });
  }

  async function download(a, accept, ext) {
    try {
      const res = await call(progId, m.name, a, accept);
      const type = res.headers.get('Content-Type') || '';
      if (ext === 'xlsx' && !type.includes('spreadsheetml')) throw new HostError(t('notSheet', { e: type }));
      const blob = await res.blob();
      const url = URL.createObjectURL(blob);
      const link = el('a', { href: url, download: `${m.name}.${ext}`, hidden: true });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    } catch (err) {
      messages.replaceChildren(message('error', err.message));
    }
  }

  if (args && !update) {
    try {
      run(collect(form, params, grids));
    } catch (err) {
      messages.replaceChildren(message('error', err.message));
    }
  }
}

function message(kind, text) {
  return el('p', { class: 'message ' + kind, role: kind === 'error' ? 'alert' : 'status', text });
}

// The arguments of the form, by parameter name.
function collect(form, params, grids) {
  const a = {};
  const missing = [];
  for (const p of params) {
    const kind = kindOf(p);
    if (kind === 'grid') { a[p.name] = grids[p.name].value(); continue; }
    const input = form.elements[p.name];
    if (kind === 'bool') a[p.name] = input.checked;
    else if (kind === 'long') {
      if (input.value === '') { if (p.direction === 'in') missing.push(param(p.name)); else a[p.name] = 0; continue; }
      a[p.name] = Number(input.value);
    } else if (kind === 'date') {
      if (!input.value) { missing.push(param(p.name)); continue; }
      a[p.name] = input.value;
    } else a[p.name] = input.value;
  }
  if (missing.length) throw new Error(t('fillFirst', { f: missing.join(', ') }));
  return a;
}

// ---- recordset parameters: an editable grid of the fields the method reads ----------------

function gridEditor(method, p) {
  const fields = GRIDS[method] || [{ name: 'ID', type: 3 }];
  const body = el('tbody');
  const addRow = (values) => {
    const tr = el('tr');
    for (const f of fields) {
      const v = values ? values[f.name] : undefined;
      let input;
      if (f.name === 'PayMode') {
        input = el('select', { name: `${p.name}.${f.name}`, 'aria-label': f.name },
          el('option', { value: '', text: '' }),
          words('option', { value: '0' }, () => t('payTime')),
          words('option', { value: '1' }, () => t('payPiece')));
        input.value = v == null ? '' : String(v);
      } else {
        input = el('input', { type: 'text', name: `${p.name}.${f.name}`, 'aria-label': f.name, value: v == null ? '' : String(v),
          inputmode: f.type === 202 ? null : 'decimal', spellcheck: 'false', 'data-field': f.name });
      }
      tr.append(el('td', {}, input));
    }
    tr.append(el('td', {}, words('button', { type: 'button', class: 'small', name: 'remove', onclick: () => tr.remove() }, () => t('removeRow'))));
    body.append(tr);
  };
  if (handOver && handOver.method === method) {
    const index = new Map(handOver.fields.map((f, i) => [f.name, i]));
    for (const row of handOver.rows) {
      const v = {};
      for (const f of fields) if (index.has(f.name)) v[f.name] = row[index.get(f.name)];
      addRow(v);
    }
    handOver = null;
  } else addRow();
  const head = el('tr', {}, ...fields.map((f) => el('th', { 'data-field': f.name, title: f.name },
    words('span', {}, () => field(f.name)), el('small', { class: 'field-name', text: f.name }))), el('th'));
  const element = el('fieldset', { class: 'grid-editor', 'data-param': p.name },
    el('legend', {}, words('span', {}, () => param(p.name)), ' ', el('small', { class: 'field-name', text: p.name })),
    el('table', { class: 'edit' }, el('thead', {}, head), body),
    words('button', { type: 'button', class: 'small', name: 'addRow', onclick: () => addRow() }, () => t('addRow')));
  return {
    element,
    value() {
      const rows = [];
      [...body.rows].forEach((tr, r) => {
        const cells = [...tr.querySelectorAll('input, select')];
        if (cells.every((c) => c.value.trim() === '')) return;
        rows.push(fields.map((f, i) => {
          const s = cells[i].value.trim();
          const bad = (e) => new Error(t('badCell', { r: r + 1, f: field(f.name), e }));
          if (f.type === 202) { if (!s) throw bad(t('needText')); return s; }
          if (s === '') { if (f.name === 'PayMode') return null; throw bad(t('needNumber')); }
          if (f.type === 3) { if (!/^-?\d+$/.test(s)) throw bad(t('needWhole')); return Number(s); }
          if (!/^-?\d+(\.\d+)?$/.test(s)) throw bad(t('needNumber'));
          return rawNumber(s);
        }));
      });
      if (!rows.length) throw new Error(t('noRows'));
      return { fields: fields.map((f) => ({ name: f.name, type: f.type })), rows };
    },
  };
}

// ---- updates ask first -------------------------------------------------------------------

async function confirmText(method, a) {
  const centre = a.vstrCenterID ? t('centre', { v: a.vstrCenterID }) : t('allCentres');
  const worker = a.vstrWorker ? t('worker', { v: a.vstrWorker }) : t('allWorkers');
  const ids = (rs, names) => {
    const list = rs.rows.map((r) => names.map((n) => r[rs.fields.findIndex((f) => f.name === n)]).join('/'));
    return list.length > 8 ? list.slice(0, 8).join(', ') + ', …' : list.join(', ');
  };
  switch (method) {
    case 'SetWkPrice': {
      let n = '…';
      try {
        const r = await call(QUERIES, 'WkSingleDetailRst', { vdtmBegin: a.vdtmBegin, vdtmEnd: a.vdtmEnd, vstrCenterID: a.vstrCenterID, vstrWorker: a.vstrWorker, vstrArtName: '' });
        if (r.result && r.result.rows) n = t('reportsCount', { n: r.result.rows.length });
      } catch (_) { /* the count is left out */ }
      return t('cSetWkPrice', { b: a.vdtmBegin, e: a.vdtmEnd, c: centre, w: worker, n });
    }
    case 'EditWkPrice':
      return t('cEditWkPrice', { n: a.vrstDetail.rows.length, ids: ids(a.vrstDetail, ['ID']) });
    case 'UpdateProcPrice':
      return t('cUpdateProcPrice', { n: a.vrstDetail.rows.length, ids: ids(a.vrstDetail, ['RouteID', 'ProcID']) });
    case 'SetPriority':
      return t('cSetPriority', { c: centre });
    case 'UpdateBomCost':
      return t('cUpdateBomCost', { i: a.vstrArtCode ? t('item', { v: a.vstrArtCode }) : t('allItems') });
    case 'UpdateProcWkTime':
      return t('cUpdateProcWkTime');
    default:
      return t('cOther', { m: method });
  }
}

function confirmDialog(text) {
  const d = $('#confirm');
  $('#confirm-text').textContent = text;
  $('#confirm-ok').textContent = t('confirm');
  $('#confirm-cancel').textContent = t('cancel');
  return new Promise((resolve) => {
    const done = (v) => { d.close(); resolve(v); };
    $('#confirm-ok').onclick = () => done(true);
    $('#confirm-cancel').onclick = () => done(false);
    d.oncancel = (e) => { e.preventDefault(); done(false); };
    d.showModal();
    $('#confirm-cancel').focus();
  });
}

// ---- start -------------------------------------------------------------------------------

$('#login').append(loginForm());
setLang(lang);
$('#login-form').elements.account.focus();
