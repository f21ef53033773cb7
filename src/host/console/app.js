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

import { LANGS, LANG_NAMES, GROUPS, METHODS, PARAMS, HINTS, FIELDS, UI, langFromUserLang, langFromBrowser, knownMessage } from './i18n.js';
import { ResultTable, separators, localise, roundText } from './table.js';
import { toCsv, toXlsx } from './export.js';
import { ResultChart, CHARTS } from './chart.js';
import { showReportHistory } from './history.js';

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
// The checks of the user's rights: they stay in the API and are no menu items.
const CHECKS = new Set(['CheckRight', 'GetUserLang', 'PriceEditRight', 'ProcPriceEditRight']);
// The right each method needs (a method not named here needs none): read the production
// reports ("SF10"), read and maintain routings ("SF0201,SF0202"), maintain wage prices
// ("SF0801"), maintain item costs ("FD0132").
const NEEDS = {
  SetPriority: 'read', RoutingPriceRst: 'routeRead', UpdateProcPrice: 'routeEdit', UpdateProcWkTime: 'routeEdit',
  SetWkPrice: 'wageEdit', EditWkPrice: 'wageEdit', UpdateBomCost: 'costEdit',
};
const FREE = new Set(['ShopRst', 'CenterRst', 'ArtBaseInfo']);
const needOf = (name) => NEEDS[name] || (FREE.has(name) ? null : 'read');
const LOCALES = ['zh-CN', 'zh-TW', 'en-US'];
const USERS = 'SM_User_Svc.SM_User';

let lang = langFromBrowser(navigator.languages);
let session = null; // {token, expires, account, user}
let methods = new Map(); // "ProgID/Method" -> {progId, m, update}
let handOver = null; // {method, rows}: picked report rows for a grid
let relabel = []; // [element, () => text, attribute or textContent] redone when the language changes
let view = null; // what the page shows now: {key, table}
let reLogin = null; // {resolve} while the login waits to renew an expired token
let rights = {}; // {read, routeRead, routeEdit, wageEdit, costEdit}: what the user's rights allow

const $ = (sel) => document.querySelector(sel);

function t(key, vars) {
  let s = UI[key] ? UI[key][lang] : key;
  if (vars) s = s.replace(/\{(\w+)\}/g, (_, k) => (vars[k] ?? ''));
  return s;
}
const param = (n) => (PARAMS[n] ? PARAMS[n][lang] : n);
const field = (n) => (FIELDS[n] ? FIELDS[n][lang] : n);
const title = (n) => (METHODS[n] ? METHODS[n][lang + 1] : n);
const locale = () => LOCALES[lang];
// A count as people read it in the interface's language.
const count = (n) => Number(n).toLocaleString(locale());
// A decimal text (exact) as money: 2 places, the interface's separators.
const money = (t) => localise(roundText(String(t), 2), separators(locale()), true);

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
  if (view && view.chart) view.chart.render();
  // the language's number format is made while the page is idle: made for a result's first
  // rows it would keep them from the screen for tens of milliseconds
  const warm = () => separators(locale());
  if (window.requestIdleCallback) requestIdleCallback(warm, { timeout: 1000 }); else setTimeout(warm, 0);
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

// A call whose answer is read as it arrives: the host writes it as JSON lines (the fields, one
// row a line, the in/out arguments last). The answer it returns has the form of the JSON answer
// ({result, args}, the rows all in result.rows). An answer that is not whole once a screenful of
// rows is in hands its rows over as they come: onRows(fields, rows) gets each run of them
// (returning false stops the reading), the first run alone, with time for the page to paint it
// before the rest is parsed; after that the parsing yields to the page every few tens of
// milliseconds. A smaller answer is only returned.
const EARLY_ROWS = 60, FIRST_SLICE = 32 * 1024;
async function callLines(progId, method, args, onRows) {
  const res = await request(`/v1/call/${encodeURIComponent(progId)}/${encodeURIComponent(method)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/x-ndjson' },
    body: JSON.stringify({ args }),
  });
  performance.mark('sf:answer');
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  let text = '', head = null, tail = null, handed = 0, since = performance.now();
  const rows = [];
  const cut = (e) => new HostError(t('cutShort', { e }));
  for (;;) {
    let chunk;
    try {
      chunk = await reader.read();
    } catch (e) {
      throw cut(e.message);
    }
    if (chunk.done) {
      performance.mark('sf:read-to-end', { detail: res.url });
      break;
    }
    text += decoder.decode(chunk.value, { stream: true });
    for (;;) {
      let end = text.lastIndexOf('\n') + 1;
      if (end === 0) break;
      // the first rows of an answer that goes on: a screenful or two, parsed and shown at once
      if (!handed && end > FIRST_SLICE && text.lastIndexOf('\n{') < 0) end = text.indexOf('\n', FIRST_SLICE - 1) + 1;
      let at = 0;
      if (!head) {
        at = text.indexOf('\n') + 1;
        head = parseExact(text.slice(0, at - 1));
      }
      // the rows are arrays; the line of the arguments is the one object after them
      let argsAt = text.charCodeAt(at) === 123 ? at : text.indexOf('\n{', at) + 1;
      if (argsAt === 0 || argsAt > end) argsAt = end;
      if (argsAt > at) {
        if (!head.fields) throw cut('rows without fields');
        const batch = parseExact('[' + text.slice(at, argsAt - 1).replaceAll('\n', ',') + ']');
        for (const r of batch) rows.push(r);
      }
      if (argsAt < end) tail = parseExact(text.slice(argsAt, end - 1));
      text = text.slice(end);
      if (rows.length > handed && (handed || (!tail && rows.length >= EARLY_ROWS))) {
        const first = !handed;
        if (onRows(head.fields, rows.slice(handed)) === false) {
          reader.cancel().catch(() => {});
          return null;
        }
        handed = rows.length;
        if (first) {
          await afterPaint();
          since = performance.now();
        }
      }
      if (performance.now() - since > 40) {
        await new Promise((r) => setTimeout(r, 0));
        since = performance.now();
      }
    }
  }
  if (!head || !tail || text) throw cut('no end');
  return { result: head.fields ? { fields: head.fields, rows } : head.result, args: tail.args };
}

// After the next frame has been painted (or a moment, where the page is hidden and paints none).
function afterPaint() {
  return new Promise((resolve) => {
    let done = false;
    const go = () => { if (!done) { done = true; setTimeout(resolve, 0); } };
    requestAnimationFrame(go);
    setTimeout(go, 100);
  });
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
      if (c.progId === QUERIES && (PLACEHOLDERS.has(m.name) || CHECKS.has(m.name))) continue;
      methods.set(`${c.progId}/${m.name}`, { progId: c.progId, m, update: c.progId === UPDATES });
    }
  }
  const [langAnswer, found] = await Promise.all([
    call(QUERIES, 'GetUserLang', { vstrLang: '' }).catch(() => null),
    readRights(),
  ]);
  if (langAnswer && langAnswer.result === true) setLang(langFromUserLang(langAnswer.args.vstrLang));
  rights = found.rights;
  codeCache = new Map();
  $('#login').hidden = true;
  $('#app').hidden = false;
  shell(found.error);
  route();
  // the focus goes to the menu: its first entry, or its button where the menu is folded away
  const toggle = document.querySelector('button[name=menu]');
  const firstLink = document.querySelector('nav a');
  if (!firstLink) $('#view').focus();
  else if (getComputedStyle(toggle).display !== 'none') toggle.focus();
  else firstLink.focus();
}

// What the user may do, from the component's own checks (CheckRight, PriceEditRight,
// ProcPriceEditRight) and, for the item cost right that none of them asks, from the user
// service's QueryRights, each called as any client of the API calls it. A check that fails
// counts as a refusal, and the page says that the rights could not be read.
async function readRights() {
  const ask = async (progId, method, args, flags) => {
    const r = await call(progId, method, args);
    if (r.result !== true) throw new HostError(r.args && r.args.vstrErr ? r.args.vstrErr : method);
    return flags(r.args);
  };
  const asks = [
    ask(QUERIES, 'CheckRight', { vblnRead: false, vstrErr: '' }, (a) => ({ read: a.vblnRead === true })),
    ask(QUERIES, 'PriceEditRight', { vblnEdit: false, vstrErr: '' }, (a) => ({ wageEdit: a.vblnEdit === true })),
    ask(QUERIES, 'ProcPriceEditRight', { vblnRead: false, vblnEdit: false, vstrErr: '' },
      (a) => ({ routeRead: a.vblnRead === true, routeEdit: a.vblnEdit === true })),
    ask(USERS, 'QueryRights', { vstrRights: 'FD0132', vstrFlags: '', vstrErr: '' },
      (a) => ({ costEdit: String(a.vstrFlags || '').charAt(0) === '1' })),
  ];
  const out = { rights: {}, error: null };
  for (const r of await Promise.allSettled(asks)) {
    if (r.status === 'fulfilled') Object.assign(out.rights, r.value);
    else out.error = r.reason && r.reason.message ? r.reason.message : String(r.reason);
  }
  return out;
}

const allowed = (name) => { const n = needOf(name); return n === null ? Object.values(rights).some(Boolean) : !!rights[n]; };

function logout() {
  session = null;
  view = null;
  $('#app').hidden = true;
  $('#app').replaceChildren();
  $('#login').hidden = false;
  $('#login-form').elements.password.focus();
}

// ---- the page around the methods ---------------------------------------------------------

function shell(rightsError) {
  relabel = relabel.filter(([e]) => !$('#app').contains(e));
  const groups = new Map(Object.keys(GROUPS).map((g) => [g, []]));
  for (const [key, e] of methods) {
    if (!allowed(e.m.name)) continue;
    groups.get(METHODS[e.m.name] ? METHODS[e.m.name][0] : 'other').push([key, e]);
  }
  const nav = el('nav', { id: 'menu' });
  nav.append(savedSection());
  const navLabel = () => t('menu');
  nav.setAttribute('aria-label', navLabel());
  relabel.push([nav, navLabel, 'aria-label']);
  nav.addEventListener('click', (ev) => { if (ev.target.closest('a')) fold(true); });
  for (const [g, list] of groups) {
    if (!list.length) continue;
    nav.append(el('section', { 'data-group': g }, words('h2', {}, () => GROUPS[g][lang]),
      el('ul', {}, ...list.map(([key, e]) => el('li', {},
        el('a', { href: '#/' + key, 'data-method': e.m.name, title: `${e.progId}.${e.m.name}` },
          words('span', {}, () => title(e.m.name)), el('small', { text: e.m.name })))))));
  }
  const toggle = words('button', { type: 'button', name: 'menu', class: 'menu-toggle', 'aria-controls': 'menu', 'aria-expanded': 'false',
    onclick: () => fold(document.body.classList.contains('menu-open')) }, () => t('menu'));
  const header = el('header', {},
    words('a', { class: 'skip', href: '#view', onclick: (ev) => { ev.preventDefault(); $('#view').focus(); } }, () => t('skip')),
    toggle,
    words('a', { class: 'brand', href: '#/' }, () => t('title')),
    el('span', { class: 'who', text: `${session.user} @ ${session.account}` }),
    langSelect(),
    words('button', { type: 'button', onclick: logout, name: 'logout' }, () => t('logout')));
  const main = el('main', { id: 'view', tabindex: '-1' });
  $('#app').replaceChildren(header, el('div', { class: 'body' }, nav, main));
  home = () => {
    if (!nav.querySelector('a')) {
      main.replaceChildren(words('h1', {}, () => t('noRights')),
        words('p', { class: 'message warn no-rights' }, () => t('noRightsText', { u: session.user, a: session.account })),
        rightsError ? words('p', { class: 'message error' }, () => t('rightsFailed', { e: rightsError })) : null);
      return;
    }
    main.replaceChildren(words('h1', {}, () => t('title')), words('p', { class: 'hint' }, () => t('pick')),
      rightsError ? words('p', { class: 'message error' }, () => t('rightsFailed', { e: rightsError })) : null);
  };
}

let home = () => {};

// ---- saved reports: names and addresses (arguments, sort, filter) in the browser's storage --
// Kept per account and user in localStorage; an address holds no token and no password, and
// an update's arguments are never saved.

const savedKey = () => `sf_docket.saved.${session.account}.${session.user}`;
function savedList() {
  try {
    const v = JSON.parse(localStorage.getItem(savedKey()) || '[]');
    return Array.isArray(v) ? v.filter((x) => x && typeof x.name === 'string' && typeof x.hash === 'string' && x.hash.startsWith('#/')) : [];
  } catch (_) {
    return [];
  }
}
function storeSaved(list) {
  try { localStorage.setItem(savedKey(), JSON.stringify(list)); } catch (_) { /* storage full or off */ }
  const old = document.querySelector('nav section[data-group=saved]');
  if (old) old.replaceWith(savedSection());
}
function savedSection() {
  const list = savedList();
  const section = el('section', { 'data-group': 'saved', hidden: !list.length });
  section.append(words('h2', {}, () => t('saved')), el('ul', {}, ...list.map((x, i) => el('li', { class: 'saved' },
    el('a', { href: x.hash, 'data-saved': x.name, text: x.name }),
    (() => {
      const fn = () => t('forget', { n: x.name });
      const b = el('button', { type: 'button', class: 'small forget', name: 'forget', 'aria-label': fn(), title: fn(), text: '×',
        onclick: () => storeSaved(savedList().filter((_, k) => k !== i)) });
      relabel.push([b, fn, 'aria-label']);
      return b;
    })()))));
  return section;
}

// The menu on a narrow screen: folded away until its button opens it.
function fold(closed) {
  document.body.classList.toggle('menu-open', !closed);
  const b = document.querySelector('button[name=menu]');
  if (b) b.setAttribute('aria-expanded', String(!closed));
  if (!closed) { const a = document.querySelector('nav a'); if (a) a.focus(); }
}

// ---- addresses ------------------------------------------------------------------------------

// #/ProgID/Method for a method's form; #/ProgID/Method?name=value&... runs a query with those
// arguments. Updates never put their arguments into the address.
function parseHash() {
  const h = location.hash.replace(/^#\/?/, '');
  const q = h.indexOf('?');
  let key;
  try {
    key = decodeURIComponent(q < 0 ? h : h.slice(0, q));
  } catch (_) {
    key = null; // a malformed address: no such page
  }
  let args = null;
  try {
    args = q < 0 ? null : new URLSearchParams(h.slice(q + 1));
  } catch (_) { /* no arguments */ }
  return { key, raw: h, args };
}

// The view of a result (sort and filter) goes into the address after the arguments, as "_sort",
// "_dir" and "_filter" (no parameter name begins with "_").
function hashFor(key, args, tableState) {
  const p = new URLSearchParams();
  for (const [k, v] of Object.entries(args)) {
    if (v === '' || v == null || typeof v === 'object') continue;
    p.set(k, String(v));
  }
  if (tableState) {
    if (tableState.sort) { p.set('_sort', tableState.sort); p.set('_dir', tableState.dir < 0 ? 'desc' : 'asc'); }
    if (tableState.filter) p.set('_filter', tableState.filter);
  }
  return '#/' + key + '?' + p.toString();
}

// The address without the view of the result: another sort or filter is no new run.
const argsPart = (h) => h.replace(/&_(sort|dir|filter)=[^&]*/g, '');
let lastRun = null; // the address of the arguments the page shows the result of

function route() {
  if (!session || reLogin) return;
  const { key, raw, args } = parseHash();
  for (const a of document.querySelectorAll('nav a')) a.removeAttribute('aria-current');
  const main = $('#view');
  // a change of sort or filter alone: the result stays
  if (view && view.key === key && view.table && args && lastRun === argsPart(location.hash)) return;
  const e = key === null ? null : methods.get(key);
  relabel = relabel.filter(([x]) => !main.contains(x));
  lastRun = null;
  if (!e) {
    view = null;
    if (!raw) home();
    else main.replaceChildren(words('h1', {}, () => t('title')), words('p', { class: 'message error' }, () => t('unknownPage', { h: '#/' + raw })));
    return;
  }
  if (!allowed(e.m.name)) {
    view = null;
    main.replaceChildren(words('h1', {}, () => title(e.m.name)), words('p', { class: 'message error' }, () => t('notAllowed', { m: title(e.m.name) })));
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

// Dates are typed and shown as year-month-day in every language (one field, one Tab stop): the
// same text as the tables and the address.
function validDate(s) {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(s.trim());
  if (!m) return null;
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3]));
  if (d.getUTCFullYear() !== +m[1] || d.getUTCMonth() !== +m[2] - 1 || d.getUTCDate() !== +m[3]) return null;
  return d.toISOString().slice(0, 10);
}

// ---- people's codes: search lists from the component's own lookups ----------------------

// Per parameter: the kind of code, and how to read its list [{code, name}] from the component
// (ShopRst and CenterRst; workers and departments as the worker totals of every period know
// them; items as the routings hold them). Lists are read once per login.
const WIDE = { vdtmBegin: '1900-01-01', vdtmEnd: '2999-12-31' };
const CODE_LISTS = {
  vstrShopID: ['kShop', () => listOf(QUERIES, 'ShopRst', {}, 'ID', 'Name')],
  vstrCenterID: ['kCentre', () => listOf(QUERIES, 'CenterRst', {}, 'ID', 'Name')],
  vstrWorker: ['kWorker', () => listOf(QUERIES, 'WkSingleTotalRst', WIDE, 'ID', 'Name')],
  vstrDeptID: ['kDept', () => listOf(QUERIES, 'WkSingleTotalRst', WIDE, 'DeptID', 'DeptName')],
  vstrArtCode: ['kItem', () => listOf(QUERIES, 'RoutingArticleRst', {}, 'ArtCode', 'ArtName')],
};
let codeCache = new Map(); // parameter name -> Promise of [{code, name}]

async function listOf(progId, method, args, codeField, nameField) {
  const r = await call(progId, method, Object.assign({ vstrErr: '' }, args));
  if (!r.result || !Array.isArray(r.result.rows)) return null; // refused: no list, no check
  const c = r.result.fields.findIndex((f) => f.name === codeField);
  const n = r.result.fields.findIndex((f) => f.name === nameField);
  const seen = new Map();
  for (const row of r.result.rows) if (row[c] != null && !seen.has(row[c])) seen.set(String(row[c]), row[n] == null ? '' : String(row[n]));
  return [...seen].map(([code, name]) => ({ code, name })).sort((a, b) => a.code.localeCompare(b.code));
}

function codesFor(name) {
  if (!codeCache.has(name)) codeCache.set(name, CODE_LISTS[name][1]().catch(() => null));
  return codeCache.get(name);
}

// A text input of codes: a list to pick from, a name typed in place of its code becomes the
// code, and a text that matches no code and no name says so.
function codeInput(input, p) {
  const [kind] = CODE_LISTS[p.name];
  const list = el('datalist', { id: 'codes-' + p.name });
  const note = el('small', { class: 'code-note', id: 'note-' + p.name, 'aria-live': 'polite' });
  input.setAttribute('list', list.id);
  input.setAttribute('aria-describedby', note.id);
  let codes = null;
  const load = async () => {
    if (codes) return codes;
    codes = await codesFor(p.name);
    if (codes && !list.childElementCount) list.append(...codes.map((x) => el('option', { value: x.code, label: `${x.code} ${x.name}` })));
    return codes;
  };
  const check = async () => {
    const v = input.value.trim();
    note.className = 'code-note';
    note.textContent = '';
    if (!v) return;
    const all = await load();
    if (!all || input.value.trim() !== v) return;
    const lower = v.toLowerCase();
    if (all.some((x) => x.code.toLowerCase() === lower)) return;
    const byName = all.filter((x) => x.name === v);
    if (byName.length === 1) {
      input.value = byName[0].code;
      note.textContent = t('codeIs', { v, c: byName[0].code });
      return;
    }
    // a part of a code is a filter as well, for the methods that look for the text inside
    if (all.some((x) => x.code.toLowerCase().includes(lower))) return;
    note.className = 'code-note warn';
    note.textContent = t('noCode', { v, k: t(kind) });
  };
  input.addEventListener('focus', load, { once: true });
  input.addEventListener('change', check);
  input.codeCheck = check;
  return [list, note];
}

function inputFor(p, value) {
  const kind = kindOf(p);
  const required = p.direction === 'in' && !p.emptyMeansAll && kind !== 'bool' && kind !== 'text';
  if (kind === 'bool') return el('input', { type: 'checkbox', name: p.name, checked: value === 'true' || value === true });
  if (kind === 'date') {
    const i = el('input', { type: 'text', name: p.name, required, value: value || '', inputmode: 'numeric', autocomplete: 'off',
      spellcheck: 'false', 'data-kind': 'date', maxlength: '10', size: '11', pattern: '\\d{4}-\\d{1,2}-\\d{1,2}' });
    const fn = () => t('datePlaceholder');
    i.placeholder = fn();
    relabel.push([i, fn, 'placeholder']);
    return i;
  }
  if (kind === 'long') return el('input', { type: 'number', name: p.name, step: '1', required, value: value ?? (p.direction === 'in' ? '0' : '') });
  const i = el('input', { type: 'text', name: p.name, value: value || '', spellcheck: 'false' });
  if (p.emptyMeansAll) {
    const fn = () => t('emptyAll');
    i.placeholder = fn();
    relabel.push([i, fn, 'placeholder']);
  }
  return i;
}

// A message of the host in the console's language, with the component's original beside it.
function hostMessage(kind, text) {
  const [mine, original] = knownMessage(text, lang);
  const p = message(kind, mine);
  if (original) {
    p.append(' ', el('span', { class: 'original', lang: 'zh-Hans', text: `(${t('original', { m: original })})` }));
  }
  return p;
}

// The arguments as the print and the downloads name them: caption, parameter name, value.
function argList(params, a) {
  return params.filter((p) => kindOf(p) !== 'grid' && p.direction === 'in' && a[p.name] !== undefined)
    .map((p) => ({ caption: param(p.name), name: p.name, value: typeof a[p.name] === 'boolean' ? t(a[p.name] ? 'yes' : 'no') : a[p.name] }));
}

function methodView(key, e, args) {
  const { m, progId, update } = e;
  const main = $('#view');
  relabel = relabel.filter(([x]) => !main.contains(x));
  const params = m.params.filter((p) => !HIDDEN_PARAMS.has(p.name));
  const form = el('form', { class: 'method-form', 'data-method': m.name, novalidate: true });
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
    const hint = HINTS[p.name] ? words('small', { class: 'hint', id: 'h-' + p.name }, () => HINTS[p.name][lang]) : null;
    if (hint) input.setAttribute('aria-describedby', hint.id);
    const extra = CODE_LISTS[p.name] && kindOf(p) === 'text' ? codeInput(input, p) : [];
    form.append(el('div', { class: 'param' + (p.direction === 'in/out' ? ' inout' : ''), 'data-param': p.name }, label, input, hint, ...extra));
  }
  const runLabel = () => t(update ? 'runUpdate' : 'run');
  const saveBox = update ? null : saveControls(key, () => collect(form, params, grids), () => messages);
  form.append(el('div', { class: 'row' }, words('button', { type: 'submit', class: 'primary', name: 'run' }, runLabel), saveBox));
  const messages = el('div', { class: 'messages', id: 'messages', 'aria-live': 'polite', tabindex: '-1' });
  const returned = el('div', { class: 'returned', id: 'returned' });
  const result = el('div', { class: 'result', id: 'result' });
  const printArgs = el('dl', { class: 'print-args' });
  main.replaceChildren(
    el('h1', {}, words('span', {}, () => title(m.name)), ' ', el('code', { text: m.name })),
    el('p', { class: 'progid', text: progId }),
    form, printArgs, messages, returned, result);
  view = { key, table: null };
  const here = view;
  const first = form.querySelector('input, select');
  if (first && !args) first.focus();

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    await Promise.all([...form.querySelectorAll('input')].filter((i) => i.codeCheck).map((i) => i.codeCheck()));
    if (here !== view) return;
    let a;
    try {
      a = collect(form, params, grids);
    } catch (err) {
      messages.replaceChildren(message('error', err.message));
      messages.focus();
      return;
    }
    if (!update) {
      const h = hashFor(key, a);
      if (argsPart(location.hash) !== h) { location.hash = h; return; } // the hashchange runs it
      history.replaceState(null, '', h); // the same arguments again: a new run, sort and filter anew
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
    printArgs.replaceChildren(...argList(params, a).flatMap((x) => [el('dt', { text: x.caption }), el('dd', { text: String(x.value) })]));
    const button = form.querySelector('button[name=run]');
    button.disabled = true;
    for (const mark of ['sf:answer', 'sf:first-rows', 'sf:all-rows']) performance.clearMarks(mark);
    let r, early = false;
    try {
      // a large result shows its first rows while the rest arrives
      r = await callLines(progId, m.name, a, (fields, rows) => {
        if (here !== view) return false;
        if (early) view.table.append(rows);
        else {
          early = true;
          showTable({ fields, rows }, a, true);
          performance.mark('sf:first-rows');
        }
        return true;
      });
    } catch (err) {
      if (here === view) {
        if (early) result.replaceChildren();
        messages.replaceChildren(message('error', err.message));
        messages.focus();
      }
      return;
    } finally {
      button.disabled = false;
    }
    if (here !== view || !r) return;
    await showResult(r, a, early);
    if (here !== view) return;
    // the focus goes to the result, or to what was said instead
    const caption = result.querySelector('.grid-scroll');
    if (caption) caption.focus(); else messages.focus();
  }

  async function showResult(r, a, shown) {
    const err = r.args && r.args.vstrErr;
    const msgs = [];
    if (r.result && typeof r.result === 'object') {
      if (err) msgs.push(hostMessage('warn', err));
      if (Array.isArray(r.result.rows) && r.result.rows.length === 0) msgs.push(message('info', t('noMatch')));
    } else if (r.result === true) {
      msgs.push(message('ok', update ? t('done') : t('answeredTrue')));
      if (err) msgs.push(hostMessage('warn', err));
      if (m.name === 'SetWkPrice') msgs.push(...(await pricingSummary(a)));
    } else if (r.result === false) {
      msgs.push(err ? hostMessage('error', err) : message('error', t('answeredFalse')));
    } else {
      msgs.push(err ? hostMessage('error', err) : message('error', t('noResult')));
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
    if (r.result && typeof r.result === 'object' && Array.isArray(r.result.fields) && r.result.rows.length) {
      if (shown) {
        view.table.finish();
        tableReady();
      } else showTable(r.result, a);
      performance.mark('sf:all-rows');
    }
  }

  // The result table; `more`: its first rows, the rest to be appended (table.append) and the
  // whole made known (table.finish, then tableReady).
  function showTable(rs, a, more) {
    const pick = PICKS[m.name];
    const bar = el('div', { class: 'row downloads' });
    const tableBox = el('div', { class: 'table-box' });
    let pickButton = null;
    if (pick) {
      pickButton = words('button', { type: 'button', name: 'handover', disabled: true }, () => t(pick[1]));
      pickButton.addEventListener('click', () => {
        handOver = { method: pick[0], fields: rs.fields, rows: view.table.pickedRows(), from: m.name, args: a };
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
      // the downloads hold the whole view: they wait for the last row
      words('button', { type: 'button', name: 'csv', disabled: !!more, onclick: () => download(a, 'csv') }, () => t('csv')),
      words('button', { type: 'button', name: 'xlsx', disabled: !!more, onclick: () => download(a, 'xlsx') }, () => t('xlsx')),
      pickButton || '', historyButton || '');
    const chartBox = CHARTS[m.name] ? el('div', { class: 'chart-box' }) : null;
    result.replaceChildren(bar, chartBox, tableBox, historyBox);
    lastRun = argsPart(location.hash);
    view.chart = chartBox ? new ResultChart(chartBox, rs.fields, { shape: CHARTS[m.name], caption: field, ui: t, locale, title: () => title(m.name) }) : null;
    view.table = new ResultTable(tableBox, rs.fields, rs.rows, {
      caption: field,
      ui: t,
      locale,
      title: () => title(m.name),
      selectable: !!pick,
      loading: !!more,
      onPick: (n) => {
        if (pickButton) pickButton.disabled = n === 0;
        if (historyButton) historyButton.disabled = n !== 1;
      },
      // sort and filter go into the address in place (no new entry, no new run)
      onView: () => {
        if (here !== view || update) return;
        const h = hashFor(key, a, view.table.state());
        lastRun = argsPart(h);
        history.replaceState(null, '', h);
        if (view.chart) view.chart.update(view.table.viewData().rows);
      },
    });
    if (!more) tableReady();
  }

  // What follows from the whole result: its chart, and the sort and filter of the address.
  function tableReady() {
    for (const b of result.querySelectorAll('.downloads button[name=csv], .downloads button[name=xlsx]')) b.disabled = false;
    if (view.chart) view.chart.update(view.table.viewData().rows);
    if (args && !update) {
      const dir = args.get('_dir') === 'desc' ? -1 : 1;
      view.table.setState({ sort: args.get('_sort') || '', dir, filter: args.get('_filter') || '' });
    }
  }

  function download(a, ext) {
    const data = view.table.viewData();
    const list = argList(params, a);
    const blob = ext === 'csv'
      ? new Blob([toCsv(data, list)], { type: 'text/csv;charset=utf-8' })
      : toXlsx(data, list, { data: m.name, args: t('argsSheet'), argName: t('argName'), fieldName: t('fieldName'), argValue: t('argValue') });
    const url = URL.createObjectURL(blob);
    const link = el('a', { href: url, download: fileName(m.name, a, ext), hidden: true });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  if (args && !update) {
    try {
      run(collect(form, params, grids));
    } catch (err) {
      messages.replaceChildren(message('error', err.message));
    }
  }
}

// A name field and a button that keep the form's arguments (and the sort and filter of the
// result shown for them) under that name.
function saveControls(key, args, messages) {
  const name = el('input', { type: 'text', name: 'saveName', maxlength: '60', spellcheck: 'false' });
  const fn = () => t('saveName');
  name.placeholder = fn();
  name.setAttribute('aria-label', fn());
  relabel.push([name, fn, 'placeholder'], [name, fn, 'aria-label']);
  const save = () => {
    const n = name.value.trim();
    let a;
    try {
      if (!n) throw new Error(t('needName'));
      a = args();
    } catch (err) {
      messages().replaceChildren(message('error', err.message));
      return;
    }
    const state = view && view.table && lastRun === argsPart(hashFor(key, a)) ? view.table.state() : null;
    const list = savedList().filter((x) => x.name !== n);
    list.push({ name: n, hash: hashFor(key, a, state) });
    storeSaved(list);
    name.value = '';
    messages().replaceChildren(message('ok', t('savedOk', { n })));
  };
  name.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); save(); } });
  return el('span', { class: 'save-as' }, words('span', { class: 'label' }, () => t('saveAs')), name,
    words('button', { type: 'button', name: 'save', onclick: save }, () => t('save')));
}

// A download's name: the report and its period ("WkDailyQueryRst_2026-03-01_2026-03-31.csv").
function fileName(method, a, ext) {
  const period = [a.vdtmBegin, a.vdtmEnd].filter(Boolean).join('_');
  return `${method}${period ? '_' + period : ''}.${ext}`;
}

// After a wage pricing: how many reports of the period now have a price and what their wages
// come to, and which reports stay without one, read back through the worker detail report.
async function pricingSummary(a) {
  let r;
  try {
    r = await call(QUERIES, 'WkSingleDetailRst', { vdtmBegin: a.vdtmBegin, vdtmEnd: a.vdtmEnd, vstrCenterID: a.vstrCenterID, vstrWorker: a.vstrWorker, vstrArtName: '' });
  } catch (_) {
    return [];
  }
  if (!r.result || !Array.isArray(r.result.rows)) return [];
  const at = (n) => r.result.fields.findIndex((f) => f.name === n);
  const [id, price, amt] = [at('ID'), at('Price'), at('Amt')];
  let sum = 0n, priced = 0;
  const unpriced = [];
  for (const row of r.result.rows) {
    if (row[price] == null) { unpriced.push(row[id]); continue; }
    priced++;
    if (row[amt] != null) sum += cents(String(row[amt]));
  }
  const out = [message('ok', t('priced', { n: count(priced), amt: money(fromCents(sum)) }))];
  if (!unpriced.length) out.push(message('info', t('unpricedNone')));
  else {
    const ids = unpriced.length > 20 ? unpriced.slice(0, 20).join(', ') + ', …' : unpriced.join(', ');
    out.push(message('warn', t('unpriced', { n: count(unpriced.length), ids })));
  }
  return out;
}

// Exact sums of decimal texts in units of 1e-6.
function cents(s) {
  const neg = s.startsWith('-');
  const [i, f = ''] = (neg ? s.slice(1) : s).split('.');
  const b = BigInt(i + f.padEnd(6, '0').slice(0, 6));
  return neg ? -b : b;
}
function fromCents(b) {
  const neg = b < 0n;
  const s = (neg ? -b : b).toString().padStart(7, '0');
  return (neg ? '-' : '') + s.slice(0, -6) + '.' + s.slice(-6);
}

function message(kind, text) {
  return el('p', { class: 'message ' + kind, role: kind === 'error' ? 'alert' : 'status', text });
}

// The arguments of the form, by parameter name. A period that ends before it begins is refused
// here, before anything is sent.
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
      if (!input.value.trim()) { missing.push(param(p.name)); continue; }
      const d = validDate(input.value);
      if (!d) { input.focus(); throw new Error(t('badDate', { f: param(p.name) })); }
      input.value = d;
      a[p.name] = d;
    } else a[p.name] = input.value;
  }
  if (missing.length) throw new Error(t('fillFirst', { f: missing.join(', ') }));
  if (a.vdtmBegin && a.vdtmEnd && a.vdtmEnd < a.vdtmBegin) {
    form.elements.vdtmEnd.focus();
    throw new Error(t('periodBackwards', { b: a.vdtmBegin, e: a.vdtmEnd }));
  }
  return a;
}

// A decimal as the user typed it: "1.5" or, with the decimal comma, "1,5". A comma followed by
// exactly three digits could be a thousands separator as well, so it is refused with both
// readings spelled out. Returns the text with a decimal point, or throws the message.
function readDecimal(s) {
  const x = s.trim();
  if (/^-?\d+(\.\d+)?$/.test(x)) return x;
  const m = /^(-?\d+),(\d+)$/.exec(x);
  if (m && m[2].length === 3) throw t('ambiguous', { v: x, a: `${m[1]}.${m[2]}`, b: `${m[1]}${m[2]}` });
  if (m) return `${m[1]}.${m[2]}`;
  throw t('needDecimal');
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
    const given = handOver;
    const index = new Map(given.fields.map((f, i) => [f.name, i]));
    for (const row of given.rows) {
      const v = {};
      for (const f of fields) if (index.has(f.name)) v[f.name] = row[index.get(f.name)];
      addRow(v);
    }
    handOver = null;
    // The daily work query has no pay mode and price: they come from the worker detail report
    // of the same period, by report ID.
    if (method === 'EditWkPrice' && !index.has('PayMode') && given.args) fillPayFromDetail(body, given.args);
  } else addRow();
  const head = el('tr', {}, ...fields.map((f) => el('th', { 'data-field': f.name, title: f.name },
    words('span', {}, () => field(f.name)), el('small', { class: 'field-name', text: f.name }))),
  el('th', {}, words('span', { class: 'sr-only' }, () => t('removeRow'))));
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
          let d;
          try { d = readDecimal(s); } catch (msg) { throw bad(msg); }
          return rawNumber(d);
        }));
      });
      if (!rows.length) throw new Error(t('noRows'));
      return { fields: fields.map((f) => ({ name: f.name, type: f.type })), rows };
    },
  };
}

async function fillPayFromDetail(body, a) {
  let r;
  try {
    r = await call(QUERIES, 'WkSingleDetailRst', { vdtmBegin: a.vdtmBegin, vdtmEnd: a.vdtmEnd, vstrCenterID: a.vstrCenterID || '',
      vstrWorker: a.vstrWorker || '', vstrArtName: '' });
  } catch (_) {
    return; // the grid stays as it is, to be filled in by hand
  }
  if (!r.result || !Array.isArray(r.result.rows)) return;
  const at = (n) => r.result.fields.findIndex((f) => f.name === n);
  const [id, pay, price] = [at('ID'), at('PayMode'), at('Price')];
  const byId = new Map(r.result.rows.map((row) => [String(row[id]), row]));
  for (const tr of body.rows) {
    const idInput = tr.querySelector('[data-field=ID]');
    const row = idInput && byId.get(idInput.value.trim());
    if (!row) continue;
    const payInput = tr.querySelector('select');
    const priceInput = tr.querySelector('[data-field=Price]');
    if (payInput.value === '' && row[pay] != null) payInput.value = String(row[pay]);
    if (priceInput.value === '' && row[price] != null) priceInput.value = String(row[price]);
  }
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

// Printing draws every row the filter keeps (the screen draws only those in view).
const printing = (on) => { if (view && view.table) view.table.drawAll(on); };
window.addEventListener('beforeprint', () => printing(true));
window.addEventListener('afterprint', () => printing(false));
window.matchMedia('print').addEventListener('change', (e) => printing(e.matches));

$('#login').append(el('main', { id: 'login-main' }, loginForm()));
setLang(lang);
$('#login-form').elements.account.focus();
