// The web console in a real browser (Debian's chromium, headless) against `sf_docket serve` on
// loopback with the demo account on SQLite. Every page must log no console error and no
// Content-Security-Policy violation. SF_CONSOLE_SCREENSHOTS=DIR also writes the screenshots that
// docs/ holds.

import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Accounts, Host, launch, watch, readText, PASSWORD, BIG_ROWS_FROM, BIG_ROWS_TO } from './fixture.mjs';

const Q = 'SF_Docket_Svc.SF_Docket';
const E = 'SF_Docket_Svc.SF_DocketE';
const shots = process.env.SF_CONSOLE_SCREENSHOTS;

let accounts, host, browser, profile, page, problems;
// The statuses a test expects the host to answer with: chromium logs a line for each.
let expected = new Set();

before(async () => {
  accounts = new Accounts();
  host = await new Host(accounts, accounts.newKey('token.key')).start();
  profile = mkdtempSync(join(tmpdir(), 'sf-console-profile-'));
  browser = await launch(profile);
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
  if (profile) rmSync(profile, { recursive: true, force: true });
  if (accounts) accounts.remove();
});

beforeEach(async () => {
  page = await browser.newPage();
  page.setDefaultTimeout(10000);
  expected = new Set();
  problems = await watch(page, expected);
});

afterEach(async () => {
  await page.close();
  assert.deepEqual(problems, [], 'the page logged no error and no CSP violation');
});

async function shot(name) {
  if (shots) await page.screenshot({ path: join(shots, `console-${name}.png`) });
}

async function login(user, { account = 'demo', path = '/', url = host.url, password = PASSWORD } = {}) {
  await page.goto(url + path);
  await page.fill('input[name=account]', account);
  await page.fill('input[name=user]', user);
  await page.fill('input[name=password]', password);
  await page.click('#login-form button[type=submit]');
  await page.waitForSelector('nav a');
}

async function setLanguage(i) {
  await page.selectOption('header select[name=lang]', String(i));
}

// The cells of the rows drawn, as text.
function drawnRows() {
  return page.$$eval('table.grid tbody tr:not(.spacer)', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
}

// A JSON value as the table shows it.
function shown(v, type) {
  if (v == null) return '';
  if (type === 135) return v.endsWith('T00:00:00') ? v.slice(0, 10) : v.replace('T', ' ');
  return String(v);
}

function sameNumber(text, v) {
  return v == null ? text === '' : Number(text) === Number(v);
}

function parseCsv(text) {
  const rows = [];
  let row = [], cell = '', quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { cell += '"'; i++; } else if (c === '"') quoted = false; else cell += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(cell); cell = ''; } else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') i++;
      row.push(cell); rows.push(row); row = []; cell = '';
    } else cell += c;
  }
  if (cell || row.length) { row.push(cell); rows.push(row); }
  return rows;
}

test('login: a wrong password and held-back logins each say so and keep what was typed', async () => {
  expected.add(401).add(429);
  await page.goto(host.url + '/');
  await page.fill('input[name=account]', 'demo');
  await page.fill('input[name=user]', 'router');
  await page.fill('input[name=password]', 'not the password');
  await page.click('#login-form button[type=submit]');
  await page.waitForSelector('#login-message.error');
  assert.equal(await page.textContent('#login-message'), 'The account, user or password is wrong.');
  await shot('login');
  for (const [name, value] of [['account', 'demo'], ['user', 'router'], ['password', 'not the password']])
    assert.equal(await page.inputValue(`input[name=${name}]`), value, `${name} is kept`);
  // the host holds back a user's logins after three failures
  let text = '';
  for (let i = 0; i < 6 && !text.startsWith('Too many'); i++) {
    await page.evaluate(() => { document.querySelector('#login-message').textContent = ''; });
    await page.click('#login-form button[type=submit]');
    await page.waitForFunction(() => /wrong|Too many/.test(document.querySelector('#login-message').textContent));
    text = await page.textContent('#login-message');
  }
  assert.match(text, /^Too many failed logins: try again in \d+ s\.$/);
  assert.equal(await page.inputValue('input[name=user]'), 'router');
  assert.equal(await page.isVisible('#app'), false);
});

test('every group opens, without the placeholders of the query class, each method with its form', async () => {
  await login('planner');
  assert.equal(await page.getAttribute('html', 'lang'), 'zh-Hans', 'a user without a language gets simplified Chinese');
  const groups = await page.$$eval('nav section', (s) => s.map((x) => x.dataset.group));
  assert.deepEqual(groups, ['reports', 'routings', 'planning', 'wages']);
  const links = await page.$$eval('nav a', (as) => as.map((a) => a.getAttribute('href')));
  for (const m of ['SetPriority', 'UpdateBomCost', 'SetWkPrice', 'EditWkPrice', 'UpdateProcPrice'])
    assert.ok(!links.includes(`#/${Q}/${m}`), `${Q}.${m} is not shown`);
  const tables = await (await fetch(host.url + '/v1/methods', { headers: { Authorization: 'Bearer ' + await host.login('demo', 'planner') } })).json();
  const expected = new Map();
  for (const c of tables.classes.filter((x) => x.progId === Q || x.progId === E))
    for (const m of c.methods) expected.set(`#/${c.progId}/${m.name}`, m);
  assert.equal(links.length, expected.size - 5);
  for (const href of links) {
    await page.click(`nav a[href="${href}"]`);
    const m = expected.get(href);
    await page.waitForSelector(`form.method-form[data-method="${m.name}"]`);
    assert.equal(await page.textContent('main h1 code'), m.name);
    const names = await page.$$eval('form.method-form [data-param]', (ps) => ps.map((p) => p.dataset.param));
    assert.deepEqual(names, m.params.map((p) => p.name).filter((n) => n !== 'vstrDB' && n !== 'vstrErr'), m.name);
    for (const p of m.params) {
      if (p.name === 'vstrDB' || p.name === 'vstrErr' || p.type === 'Recordset') continue;
      const type = await page.getAttribute(`form.method-form [name="${p.name}"]`, 'type');
      assert.equal(type, { date: 'date', Boolean: 'checkbox', long: 'number', string: 'text' }[p.type], `${m.name}.${p.name}`);
    }
  }
  await page.click(`nav a[href="#/${E}/EditWkPrice"]`);
  assert.deepEqual(await page.$$eval('.grid-editor th[data-field]', (t) => t.map((x) => x.dataset.field)), ['ID', 'PayMode', 'Price']);
});

test('a bookmarked report runs after the login, its table matches the JSON answer, sorts, and downloads as CSV', async () => {
  const args = { vdtmBegin: '2026-03-02', vdtmEnd: '2026-03-07', vstrCenterID: '' };
  await login('planner', { path: `/#/${Q}/WkCenterDateRst?vdtmBegin=2026-03-02&vdtmEnd=2026-03-07` });
  await setLanguage(2);
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  assert.equal(await page.inputValue('input[name=vdtmBegin]'), '2026-03-02');
  const json = await host.call(await host.login('demo', 'planner'), Q, 'WkCenterDateRst', args);
  const { fields, rows } = json.result;
  assert.ok(rows.length > 10);
  assert.deepEqual(await page.$$eval('table.grid th[data-field]', (t) => t.map((x) => x.dataset.field)), fields.map((f) => f.name));
  assert.equal(await page.textContent('.row-count'), `${rows.length} rows`);
  const drawn = await drawnRows();
  assert.equal(drawn.length, rows.length, 'a short result is drawn whole');
  drawn.forEach((cells, r) => fields.forEach((f, c) => {
    if ([131, 3, 6].includes(f.type)) assert.ok(sameNumber(cells[c], rows[r][c]), `row ${r} ${f.name}: ${cells[c]} ${rows[r][c]}`);
    else assert.equal(cells[c], shown(rows[r][c], f.type), `row ${r} ${f.name}`);
  }));
  // numbers at their column's scale, right-aligned; totals of the numeric columns
  const ci = fields.findIndex((f) => f.name === 'TimeTotal');
  const scale = Math.max(...rows.map((r) => (String(r[ci]).split('.')[1] || '').length));
  assert.ok(drawn.every((cells) => (cells[ci].split('.')[1] || '').length === scale));
  assert.equal(await page.$eval('table.grid td.num', (td) => getComputedStyle(td).textAlign), 'right');
  const total = rows.reduce((s, r) => s + Number(r[ci]), 0);
  const foot = await page.textContent(`table.grid tfoot td[data-field=TimeTotal]`);
  assert.ok(Math.abs(Number(foot) - total) < 1e-6, `total ${foot} against ${total}`);
  await shot('report');

  // sort: by WkCount ascending, then descending
  const wk = fields.findIndex((f) => f.name === 'WkCount');
  await page.click('th[data-field=WkCount]');
  let counts = (await drawnRows()).map((c) => Number(c[wk]));
  assert.deepEqual(counts, [...counts].sort((a, b) => a - b));
  assert.equal(await page.getAttribute('th[data-field=WkCount]', 'aria-sort'), 'ascending');
  await page.click('th[data-field=WkCount]');
  counts = (await drawnRows()).map((c) => Number(c[wk]));
  assert.deepEqual(counts, [...counts].sort((a, b) => b - a));
  // filter by text
  await page.fill('input[name=filter]', 'C01');
  await page.waitForFunction(() => /of/.test(document.querySelector('.row-count').textContent));
  const c01 = rows.filter((r) => r.some((v) => String(v).includes('C01'))).length;
  assert.equal(await page.textContent('.row-count'), `${c01} of ${rows.length} rows`);

  // the CSV download holds the same rows
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('button[name=csv]')]);
  const csv = parseCsv(readText(await download.path()).replace(/^\uFEFF/, ''));
  assert.deepEqual(csv[0], fields.map((f) => f.name));
  assert.equal(csv.length - 1, rows.length);
  csv.slice(1).forEach((cells, r) => fields.forEach((f, c) => {
    if ([131, 3, 6].includes(f.type)) assert.ok(sameNumber(cells[c], rows[r][c]), `csv row ${r} ${f.name}`);
    else assert.equal(cells[c].slice(0, 10), String(rows[r][c] ?? '').slice(0, 10), `csv row ${r} ${f.name}`);
  }));

  // another run goes into the address; back walks to the earlier one
  await page.fill('input[name=vstrCenterID]', 'C02');
  await page.press('input[name=vstrCenterID]', 'Enter');
  await page.waitForFunction(() => location.hash.includes('vstrCenterID=C02'));
  await page.waitForFunction(() => !/of/.test(document.querySelector('.row-count')?.textContent ?? 'of')
    && document.querySelector('.row-count').textContent !== '');
  const c02 = rows.filter((r) => r[0] === 'C02').length;
  await page.waitForFunction((n) => document.querySelector('.row-count').textContent === `${n} rows`, c02);
  await page.goBack();
  await page.waitForFunction((n) => document.querySelector('.row-count')?.textContent === `${n} rows`, rows.length);
  assert.equal(await page.inputValue('input[name=vstrCenterID]'), '');
});

test('wage pricing asks first, says what it will price, and prices it', async () => {
  const unpriced = () => Number(accounts.sql("SELECT count(*) FROM SF_WkDaily WHERE CenterID='C02' AND Date >= '2026-01-05' AND Date < '2026-01-10' AND Price IS NULL"));
  const before = unpriced();
  assert.ok(before > 0, 'the demo leaves the reports unpriced');
  await login('payroll');
  await setLanguage(2);
  await page.click(`nav a[href="#/${E}/SetWkPrice"]`);
  await page.fill('input[name=vdtmBegin]', '2026-01-05');
  await page.fill('input[name=vdtmEnd]', '2026-01-09');
  await page.fill('input[name=vstrCenterID]', 'C02');
  await page.click('button[name=run]');
  await page.waitForSelector('dialog#confirm[open]');
  const text = await page.textContent('#confirm-text');
  assert.match(text, /from 2026-01-05 to 2026-01-09, work centre C02, every worker/);
  const count = (await host.call(await host.login('demo', 'payroll'), Q, 'WkSingleDetailRst',
    { vdtmBegin: '2026-01-05', vdtmEnd: '2026-01-09', vstrCenterID: 'C02', vstrWorker: '', vstrArtName: '' })).result.rows.length;
  assert.match(text, new RegExp(`about ${count} daily work reports`));
  await shot('confirm');
  await page.click('#confirm-cancel');
  await page.waitForSelector('.messages .message.info');
  assert.equal(unpriced(), before, 'cancelled: nothing priced');
  assert.equal(new URL(page.url()).hash, `#/${E}/SetWkPrice`, "an update's arguments stay out of the address");

  await page.click('button[name=run]');
  await page.waitForSelector('dialog#confirm[open]');
  await page.click('#confirm-ok');
  await page.waitForSelector('.messages .message.ok');
  assert.equal(await page.textContent('.messages .message.ok'), 'Done.');
  assert.equal(unpriced(), 0);
});

test('a user without the right sees the refusal of the method as a message', async () => {
  await login('guest');
  await page.click(`nav a[href="#/${E}/SetWkPrice"]`);
  await page.fill('input[name=vdtmBegin]', '2026-02-01');
  await page.fill('input[name=vdtmEnd]', '2026-02-02');
  await page.click('button[name=run]');
  await page.click('#confirm-ok');
  await page.waitForSelector('.messages .message.error');
  const json = await host.call(await host.login('demo', 'guest'), E, 'SetWkPrice',
    { vdtmBegin: '2026-02-01', vdtmEnd: '2026-02-02', vstrCenterID: '', vstrWorker: '' });
  assert.equal(json.result, false);
  assert.equal(await page.textContent('.messages .message.error'), json.args.vstrErr);
});

test("a wage price corrected from a report's rows is stored", async () => {
  await login('payroll', { path: `/#/${Q}/WkSingleDetailRst?vdtmBegin=2026-03-02&vdtmEnd=2026-03-04&vstrCenterID=C01&vstrWorker=E07` });
  await setLanguage(2);
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  const idCol = await page.$$eval('table.grid th[data-field]', (t) => t.findIndex((x) => x.dataset.field === 'ID'));
  const rows = await drawnRows();
  assert.ok(rows.length >= 2);
  const ids = rows.slice(0, 2).map((r) => r[idCol + 1]); // +1: the pick column
  await page.check('table.grid tbody tr:nth-child(1) input[name=pick]');
  await page.check('table.grid tbody tr:nth-child(2) input[name=pick]');
  await page.click('button[name=handover]');
  await page.waitForSelector('form.method-form[data-method=EditWkPrice]');
  assert.deepEqual(await page.$$eval('input[name="vrstDetail.ID"]', (i) => i.map((x) => x.value)), ids);
  const price = (id) => accounts.sql(`SELECT PayMode, Price, Amt FROM SF_WkDaily WHERE ID=${Number(id)}`);
  const [pay, , ] = price(ids[0]).split('|');
  assert.deepEqual(await page.$$eval('select[name="vrstDetail.PayMode"]', (s) => s.map((x) => x.value)).then((v) => v[0]), pay);
  await page.fill('input[name="vrstDetail.Price"] >> nth=0', '3.25');
  await page.fill('input[name="vrstDetail.Price"] >> nth=1', '2.5');
  await page.selectOption('select[name="vrstDetail.PayMode"] >> nth=1', '0');
  await page.selectOption('select[name="vrstDetail.PayMode"] >> nth=0', '1');
  await shot('grid');
  await page.click('button[name=run]');
  await page.waitForSelector('dialog#confirm[open]');
  assert.equal(await page.textContent('#confirm-text'), `This sets the pay mode, price and wage of 2 daily work reports (ID ${ids.join(', ')}).`);
  await page.click('#confirm-ok');
  await page.waitForSelector('.messages .message.ok');
  const [p, pr, amt] = price(ids[0]).split('|');
  assert.equal(p, '1');
  assert.equal(Number(pr), 3.25);
  const qty = Number(accounts.sql(`SELECT Qty FROM SF_WkDaily WHERE ID=${Number(ids[0])}`));
  assert.equal(Number(amt), Math.round(qty * 3.25 * 100) / 100);

  // a bad cell is named before anything is sent
  await page.fill('input[name="vrstDetail.Price"] >> nth=1', '1,5');
  await page.click('button[name=run]');
  await page.waitForSelector('.messages .message.error');
  assert.match(await page.textContent('.messages .message.error'), /^Row 2, Price: enter a number$/);
});

test("a report's history, reached from its row, says who priced or corrected it, when, from what to what", async () => {
  await login('payroll', { path: `/#/${Q}/WkSingleDetailRst?vdtmBegin=2026-03-09&vdtmEnd=2026-03-11&vstrCenterID=C01&vstrWorker=` });
  await setLanguage(2);
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  const idCol = await page.$$eval('table.grid th[data-field]', (t) => t.findIndex((x) => x.dataset.field === 'ID'));
  const id = Number((await drawnRows())[0][idCol + 1]);
  // two corrections of the report by another client of the host: 7.5 by time, then its own pay
  // mode and price again (1 where it had none)
  const token = await host.login('demo', 'payroll');
  const [payMode, price] = accounts.sql(`SELECT PayMode, Price FROM SF_WkDaily WHERE ID=${id}`).split('|');
  const edit = (mode, p) => host.call(token, E, 'EditWkPrice', {
    vrstDetail: { fields: [{ name: 'ID', type: 3 }, { name: 'PayMode', type: 3 }, { name: 'Price', type: 131 }], rows: [[id, mode, p]] },
  });
  assert.equal((await edit(0, 7.5)).result, true);
  assert.equal((await edit(payMode === '' ? 1 : Number(payMode), price === '' ? 1 : Number(price))).result, true);
  await page.check('table.grid tbody tr:nth-child(1) input[name=pick]');
  await page.click('button[name=history]');
  await page.waitForSelector('table.history tbody tr');
  assert.equal(await page.textContent('#history h2'), `History of daily work report ${id}`);
  const shown = await page.$$eval('table.history tbody tr', (trs) => trs.map((tr) =>
    [...tr.cells].map((c) => c.dataset.column || c.textContent)));
  // every column the trail holds for the report, as the sqlite3 shell reads it, oldest first
  const kept = accounts.sql(`SELECT e.Time, e.UserID, e.Method, r.OldPayMode, r.NewPayMode, r.OldPrice, r.NewPrice,
    r.OldAmt, r.NewAmt, r.OldTaxAmt, r.NewTaxAmt FROM SF_AuditEntry e JOIN SF_AuditRow r ON r.EntryID = e.ID
    WHERE r.TableName = 'SF_WkDaily' AND r.KeyID = ${id} ORDER BY e.ID`).split('\n');
  const expectedRows = [];
  const titles = { EditWkPrice: 'Correct wage prices', SetWkPrice: 'Wage pricing' };
  for (const line of kept) {
    const [time, user, method, ...v] = line.split('|');
    ['PayMode', 'Price', 'Amt', 'TaxAmt'].forEach((col, i) => {
      const [from, to] = [v[2 * i], v[2 * i + 1]];
      if (from === to || (from !== '' && to !== '' && Number(from) === Number(to))) return;
      expectedRows.push([time, user, method, col, from === '' ? null : Number(from), to === '' ? null : Number(to)]);
    });
  }
  assert.ok(expectedRows.length >= 4, 'both corrections are kept');
  assert.equal(shown.length, expectedRows.length);
  shown.forEach((row, i) => {
    const [time, user, method, col, from, to] = expectedRows[i];
    assert.equal(row[0], time);
    assert.equal(row[1], user);
    assert.ok(row[2].length > 0 && row[2] !== '', method);
    assert.equal(row[3], col);
    assert.equal(row[4] === '—' ? null : Number(row[4]), from);
    assert.equal(row[5] === '—' ? null : Number(row[5]), to);
  });
  assert.ok(shown.some((r) => r[1] === 'payroll' && r[3] === 'Price' && Number(r[5]) === 7.5));
  await shot('history');

  // a report nobody changed says so
  const other = Number((await drawnRows())[1][idCol + 1]);
  assert.equal(accounts.sql(`SELECT COUNT(*) FROM SF_AuditRow WHERE TableName = 'SF_WkDaily' AND KeyID = ${other}`), '0');
  await page.uncheck('table.grid tbody tr:nth-child(1) input[name=pick]');
  await page.check('table.grid tbody tr:nth-child(2) input[name=pick]');
  await page.click('button[name=history]');
  await page.waitForFunction((n) => document.querySelector('#history h2')?.textContent === `History of daily work report ${n}`
    && document.querySelector('#history .message'), other);
  assert.equal(await page.textContent('#history .message'), 'No change of this report has been recorded.');
  assert.equal(await page.$('table.history'), null);
});

test("routing piece prices picked into the process price grid are stored", async () => {
  await login('admin', { path: `/#/${Q}/RoutingPriceRst?vstrBegID=R01&vstrEndID=R01` });
  await setLanguage(2);
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  await page.check('table.grid tbody tr:nth-child(2) input[name=pick]');
  await page.click('button[name=handover]');
  await page.waitForSelector('form.method-form[data-method=UpdateProcPrice]');
  const route = await page.inputValue('input[name="vrstDetail.RouteID"]');
  const proc = await page.inputValue('input[name="vrstDetail.ProcID"]');
  assert.equal(route, 'R01');
  await page.fill('input[name="vrstDetail.Price"]', '2.05');
  await page.click('button[name=run]');
  assert.equal(await page.textContent('#confirm-text'), `This sets the piece price of 1 routing processes (R01/${proc}).`);
  await page.click('#confirm-ok');
  await page.waitForSelector('.messages .message.ok');
  assert.equal(Number(accounts.sql(`SELECT Price FROM SF_Process WHERE RouteID='R01' AND ProcID='${proc}'`)), 2.05);
});

test("the user's language chooses the words, the switch changes them, field names stay", async () => {
  await login('taipei', { path: `/#/${Q}/WkSingleDateRst?vdtmBegin=2026-03-01&vdtmEnd=2026-03-31&vstrWorker=E01` });
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  assert.equal(await page.getAttribute('html', 'lang'), 'zh-Hant');
  assert.equal(await page.textContent('nav section[data-group=reports] h2'), '報表');
  assert.equal(await page.textContent('main h1 span'), '個人按日彙總');
  assert.equal(await page.textContent('th[data-field=WkCount] .caption'), '報工筆數');
  assert.equal(await page.textContent('th[data-field=WkCount] .field-name'), 'WkCount');
  assert.equal(await page.textContent('[data-param=vdtmBegin] .label'), '開始日期');
  await shot('traditional');
  await setLanguage(2);
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.textContent('nav section[data-group=reports] h2'), 'Reports');
  assert.equal(await page.textContent('main h1 span'), 'One worker by day');
  assert.equal(await page.textContent('th[data-field=WkCount] .caption'), 'Reports');
  assert.equal(await page.textContent('[data-param=vdtmBegin] .label'), 'From');
  assert.equal(await page.textContent('th[data-field=WkCount] .field-name'), 'WkCount');
  await setLanguage(0);
  assert.equal(await page.textContent('main h1 span'), '个人按日汇总');
  assert.equal(await page.inputValue('input[name=vstrWorker]'), 'E01', 'the form keeps its values');
});

test('a result of 49,000 rows draws its first rows at once, scrolls, sorts and filters', async () => {
  await login('bench', { account: 'big' });
  await setLanguage(2);
  await page.click(`nav a[href="#/${Q}/WkDailyQueryRst"]`);
  await page.fill('input[name=vdtmBegin]', BIG_ROWS_FROM);
  await page.fill('input[name=vdtmEnd]', BIG_ROWS_TO);
  const answered = page.waitForResponse((r) => r.url().endsWith('/WkDailyQueryRst'));
  await page.click('button[name=run]');
  const res = await answered;
  await res.finished();
  const t0 = Date.now();
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  const drawMs = Date.now() - t0;
  const text = await page.textContent('.row-count');
  const n = Number(text.replace(/ rows$/, ''));
  assert.ok(n >= 45000, text);
  console.log(`# ${n} rows drawn ${drawMs} ms after the answer arrived`);
  assert.ok(drawMs < 1000, `first rows drawn ${drawMs} ms after the answer`);
  const inDom = await page.$$eval('table.grid tbody tr', (t) => t.length);
  assert.ok(inDom < 200, `${inDom} rows in the document`);
  await shot('large');
  // to the end: the last row is drawn; each frame of scrolling stays short
  const frames = await page.evaluate(async () => {
    const s = document.querySelector('.grid-scroll');
    const times = [];
    for (let i = 0; i < 30; i++) {
      const t = performance.now();
      s.scrollTop += s.scrollHeight / 30;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      times.push(performance.now() - t);
    }
    return times;
  });
  const worst = Math.max(...frames);
  console.log(`# scrolling: worst frame pair ${worst.toFixed(1)} ms`);
  assert.ok(worst < 250, `a scroll step took ${worst} ms`);
  const last = await page.$$eval('table.grid tbody tr:not(.spacer)', (t) => t.length);
  assert.ok(last > 0);
  const t1 = Date.now();
  await page.click('th[data-field=UseTime]');
  await page.waitForFunction(() => document.querySelector('th[data-field=UseTime]').getAttribute('aria-sort') === 'ascending');
  console.log(`# sorting ${n} rows: ${Date.now() - t1} ms`);
  await page.fill('input[name=filter]', 'no such text anywhere');
  await page.waitForFunction(() => /^0 of/.test(document.querySelector('.row-count').textContent));
});

test('a form used with the keyboard alone', async () => {
  await page.goto(host.url + '/');
  await page.keyboard.type('demo');
  await page.keyboard.press('Tab');
  await page.keyboard.type('planner');
  await page.keyboard.press('Tab');
  await page.keyboard.type(PASSWORD);
  await page.keyboard.press('Enter');
  await page.waitForSelector('nav a');
  const target = `#/${Q}/WkSingleDateRst`;
  let found = false;
  for (let i = 0; i < 80 && !found; i++) {
    await page.keyboard.press('Tab');
    found = await page.evaluate((h) => document.activeElement?.getAttribute('href') === h, target);
  }
  assert.ok(found, 'Tab reaches the menu entry');
  await page.keyboard.press('Enter');
  await page.waitForSelector('form.method-form[data-method=WkSingleDateRst]');
  // Tab on into the form: the date fields take the date typed as the browser's locale writes it
  // opening a method puts the focus into its form; Tab goes on to the next field (within a date
  // field it first walks the field's parts)
  const tabTo = async (name) => {
    for (let i = 0; i < 8 && !(await page.evaluate((n) => document.activeElement?.name === n, name)); i++)
      await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.name), name);
  };
  await tabTo('vdtmBegin');
  await page.keyboard.type('03012026');
  await tabTo('vdtmEnd');
  await page.keyboard.type('03312026');
  await tabTo('vstrWorker');
  await page.keyboard.type('E02');
  await page.keyboard.press('Enter');
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  assert.match(page.url(), /vdtmBegin=2026-03-01&vdtmEnd=2026-03-31&vstrWorker=E02$/);
});

test('an expired token brings the login back over the page, which keeps its form', async () => {
  const key = accounts.newKey('short.key');
  let second = await new Host(accounts, key).start();
  expected.add(401);
  try {
    await login('payroll', { url: second.url });
    await setLanguage(2);
    await page.click(`nav a[href="#/${Q}/WkSingleDetailRst"]`);
    await page.fill('input[name=vdtmBegin]', '2026-03-02');
    await page.fill('input[name=vdtmEnd]', '2026-03-03');
    await page.fill('input[name=vstrWorker]', 'E07');
    // a new key file ends every token the host gave, as their expiry does
    await second.stop();
    accounts.newKey('short.key');
    second = await new Host(accounts, key, second.port).start();
    await page.click('button[name=run]');
    await page.waitForSelector('#login.overlay');
    assert.equal(await page.textContent('#login-message'), 'Your login has expired. Log in again; what you entered is kept.');
    assert.equal(await page.inputValue('input[name=user]'), 'payroll');
    assert.equal(await page.inputValue('input[name=account]'), 'demo');
    await page.fill('input[name=password]', PASSWORD);
    await page.click('#login-form button[type=submit]');
    await page.waitForSelector('table.grid tbody tr:not(.spacer)');
    assert.equal(await page.isVisible('#login'), false);
    assert.equal(await page.inputValue('input[name=vstrWorker]'), 'E07');
    const json = await second.call(await second.login('demo', 'payroll'), Q, 'WkSingleDetailRst',
      { vdtmBegin: '2026-03-02', vdtmEnd: '2026-03-03', vstrWorker: 'E07' });
    assert.equal(await page.textContent('.row-count'), `${json.result.rows.length} rows`);
  } finally {
    await second.stop();
  }
});

// The spreadsheet download, read back with openpyxl: numbers as numbers, dates as dates, text
// (Chinese included) as text, a bold frozen header row with an autofilter.
const readXlsx = `
import json, sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
def cell(c):
    v = c.value
    if isinstance(v, datetime.datetime): return {"t": "date", "v": v.isoformat()}
    if isinstance(v, bool): return {"t": "bool", "v": v}
    if isinstance(v, (int, float)): return {"t": "num", "v": v, "f": c.number_format}
    if v is None: return {"t": "none"}
    return {"t": "text", "v": str(v)}
rows = [[cell(c) for c in r] for r in ws.iter_rows()]
print(json.dumps({"rows": rows, "bold": all(c.font.b for c in ws[1] if c.value is not None),
                  "freeze": ws.freeze_panes, "filter": ws.auto_filter.ref}))
`;

test('the XLSX download holds the answer with its types', async () => {
  const args = { vdtmBegin: '2026-03-02', vdtmEnd: '2026-03-04', vstrCenterID: 'C01', vstrWorker: '', vstrArtName: '' };
  await login('payroll', { path: `/#/${Q}/WkSingleDetailRst?vdtmBegin=2026-03-02&vdtmEnd=2026-03-04&vstrCenterID=C01` });
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('button[name=xlsx]')]);
  assert.match(download.suggestedFilename(), /\.xlsx$/);
  const { execFileSync } = await import('node:child_process');
  const { existsSync } = await import('node:fs');
  // Debian's python3, which python3-openpyxl is installed for (SF_PYTHON names another)
  const python = process.env.SF_PYTHON || (existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3');
  // openpyxl goes by the file's extension
  const file = join(profile, 'download.xlsx');
  await download.saveAs(file);
  const book = JSON.parse(execFileSync(python, ['-c', readXlsx, file], { encoding: 'utf8' }));
  const { fields, rows } = (await host.call(await host.login('demo', 'payroll'), Q, 'WkSingleDetailRst', args)).result;
  assert.deepEqual(book.rows[0].map((c) => c.v), fields.map((f) => f.name));
  assert.ok(book.bold, 'the header row is bold');
  assert.equal(book.freeze, 'A2');
  assert.ok(book.filter, 'the header row has an autofilter');
  assert.equal(book.rows.length - 1, rows.length);
  rows.forEach((row, r) => fields.forEach((f, c) => {
    const cell = book.rows[r + 1][c];
    const v = row[c];
    const where = `row ${r + 1} ${f.name}`;
    if (v == null) assert.equal(cell.t, 'none', where);
    else if (f.type === 135) { assert.equal(cell.t, 'date', where); assert.equal(cell.v.slice(0, 19), v.slice(0, 19), where); }
    else if ([131, 3, 6, 5].includes(f.type)) { assert.equal(cell.t, 'num', where); assert.equal(cell.v, Number(v), where); }
    else { assert.equal(cell.t, 'text', where); assert.equal(cell.v, v, where); }
  }));
  assert.ok(book.rows.slice(1).some((r) => /[\u4e00-\u9fff]/.test(r[fields.findIndex((f) => f.name === 'ArtName')].v)), 'Chinese text');
});
