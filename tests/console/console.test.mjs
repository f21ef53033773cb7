// The web console in a real browser (Debian's chromium, headless) against `sf_docket serve` on
// loopback with the demo account on SQLite. Every page must log no console error and no
// Content-Security-Policy violation. SF_CONSOLE_SCREENSHOTS=DIR also writes the screenshots that
// docs/ holds.

import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Accounts, Host, launch, watch, confirmAborted, readText, PASSWORD, BIG_ROWS_FROM, BIG_ROWS_TO } from './fixture.mjs';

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
  await confirmAborted(page, problems);
  await page.close();
  assert.deepEqual(problems, [], 'the page logged no error and no CSP violation');
});

// The load average of the last minute, said beside timings.
function loadAverage() {
  return readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
}

async function shot(name) {
  if (shots) await page.screenshot({ path: join(shots, `console-${name}.png`) });
}

async function login(user, { account = 'demo', path = '/', url = host.url, password = PASSWORD, wait = true } = {}) {
  if (!page.url().startsWith(url) || path !== '/') await page.goto(url + path);
  await page.fill('input[name=account]', account);
  await page.fill('input[name=user]', user);
  await page.fill('input[name=password]', password);
  await page.click('#login-form button[type=submit]');
  if (wait) await page.waitForSelector('nav a', { state: 'attached' });
  else await page.waitForSelector('#app:not([hidden])');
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

// A number as the table shows it, read back (thousands separators of zh-CN and en-US: ",").
const readNumber = (text) => Number(text.replace(/,/g, ''));

function sameNumber(text, v) {
  return v == null ? text === '' : readNumber(text) === Number(v);
}

// Writes to the demo database with the sqlite3 shell (as an administrator's tool would).
function writeDemo(statement) {
  execFileSync('sqlite3', [accounts.demoDb, statement]);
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

// What each demo user's rights let the menu offer, method by method: "SF10" the reports,
// "SF0201,SF0202" routings and their prices, "SF0801" wage prices, "FD0132" item cost.
const READS = ['WorkCardRst', 'WkDailyQueryRst', 'WkSingleDetailRst', 'WkSingleDateRst', 'WkCenterDateRst',
  'WkSingleTotalRst', 'CenterQtyDiffRst', 'WorkerNumDiffRst', 'WorkerCheckRst', 'CostAnalystRst', 'RoutingArticleRst',
  'ArtProcessRst'].map((m) => `${Q}/${m}`).concat([`${E}/SetPriority`]);
const LOOKUPS = ['ShopRst', 'CenterRst', 'ArtBaseInfo'].map((m) => `${Q}/${m}`);
const WAGES = [`${E}/SetWkPrice`, `${E}/EditWkPrice`];
const ROUTINGS = [`${Q}/RoutingPriceRst`, `${E}/UpdateProcPrice`, `${E}/UpdateProcWkTime`];
const COST = [`${E}/UpdateBomCost`];
const MENUS = {
  admin: [...READS, ...LOOKUPS, ...WAGES, ...ROUTINGS, ...COST],
  planner: [...READS, ...LOOKUPS],
  payroll: [...READS, ...LOOKUPS, ...WAGES],
  router: [...READS, ...LOOKUPS, ...ROUTINGS],
  costs: [...READS, ...LOOKUPS, ...COST],
  pricer: [...LOOKUPS, ...WAGES],
  guest: [],
};

test("the menu offers what the user's rights allow, never the technical checks", async () => {
  for (const [user, expectedMenu] of Object.entries(MENUS)) {
    await login(user, { wait: false });
    await page.waitForSelector('main#view h1');
    const links = await page.$$eval('nav a', (as) => as.map((a) => a.getAttribute('href').slice(2)));
    assert.deepEqual([...links].sort(), [...expectedMenu].sort(), user);
    for (const m of ['CheckRight', 'GetUserLang', 'PriceEditRight', 'ProcPriceEditRight'])
      assert.ok(!links.includes(`${Q}/${m}`), `${user}: ${m} is no menu item`);
    if (!expectedMenu.length) {
      await setLanguage(2);
      assert.equal(await page.textContent('main#view h1'), 'You have no rights in the shop-floor reports');
      assert.match(await page.textContent('.no-rights'), /^User guest of account demo may not read the reports/);
      await shot('no-rights');
    }
    await page.click('button[name=logout]');
  }
  // an address of a method the user may not use shows why, and no form
  await login('planner', { path: `/#/${E}/SetWkPrice` });
  await setLanguage(2);
  await page.waitForSelector('main .message.error');
  assert.equal(await page.textContent('main .message.error'), 'You have no right to use “Price wages”.');
  assert.equal(await page.$('form.method-form'), null);
});

test('every method of the menu opens with its form', async () => {
  await login('admin');
  const links = await page.$$eval('nav a', (as) => as.map((a) => a.getAttribute('href')));
  const tables = await (await fetch(host.url + '/v1/methods', { headers: { Authorization: 'Bearer ' + await host.login('demo', 'admin') } })).json();
  const expected = new Map();
  for (const c of tables.classes.filter((x) => x.progId === Q || x.progId === E))
    for (const m of c.methods) expected.set(`#/${c.progId}/${m.name}`, m);
  assert.equal(links.length, expected.size - 5 - 4, 'all but the placeholders and the checks');
  const groups = await page.$$eval('nav section:not([hidden])', (x) => x.map((g) => g.dataset.group));
  assert.deepEqual(groups, ['reports', 'routings', 'planning', 'wages']);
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
      assert.equal(type, { date: 'text', Boolean: 'checkbox', long: 'number', string: 'text' }[p.type], `${m.name}.${p.name}`);
      if (p.type === 'date') assert.equal(await page.getAttribute(`form.method-form [name="${p.name}"]`, 'data-kind'), 'date');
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
  assert.equal(await page.getAttribute('table.grid', 'aria-rowcount'), String(rows.length + 2), 'header, rows, totals');
  assert.equal(await page.textContent('table.grid caption'), `Work centres by day: ${rows.length} rows`);
  assert.equal(await page.evaluate(() => document.activeElement.className), 'grid-scroll', 'the focus goes to the result');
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
  assert.ok(Math.abs(readNumber(foot) - total) < 1e-6, `total ${foot} against ${total}`);
  await shot('report');

  // sort: by WkCount ascending, then descending
  const wk = fields.findIndex((f) => f.name === 'WkCount');
  await page.click('th[data-field=WkCount]');
  let counts = (await drawnRows()).map((c) => readNumber(c[wk]));
  assert.deepEqual(counts, [...counts].sort((a, b) => a - b));
  assert.equal(await page.getAttribute('th[data-field=WkCount]', 'aria-sort'), 'ascending');
  await page.click('th[data-field=WkCount]');
  counts = (await drawnRows()).map((c) => readNumber(c[wk]));
  assert.deepEqual(counts, [...counts].sort((a, b) => b - a));
  // filter by text
  await page.fill('input[name=filter]', 'C01');
  await page.waitForFunction(() => /of/.test(document.querySelector('.row-count').textContent));
  const c01 = rows.filter((r) => r.some((v) => String(v).includes('C01'))).length;
  assert.equal(await page.textContent('.row-count'), `${c01} of ${rows.length} rows`);

  // sort and filter are in the address: the bookmark reopens the same view
  const bookmark = page.url();
  assert.match(new URL(bookmark).hash, /&_sort=WkCount&_dir=desc&_filter=C01$/);
  const onScreen = await drawnRows();
  const captions = await page.$$eval('table.grid th[data-field] .caption', (t) => t.map((x) => x.textContent));

  // the CSV download holds the view: its rows in its order, the captions on screen over the
  // field names, named after the report and its period
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('button[name=csv]')]);
  assert.equal(download.suggestedFilename(), 'WkCenterDateRst_2026-03-02_2026-03-07.csv');
  const csv = parseCsv(readText(await download.path()).replace(/^\uFEFF/, ''));
  assert.deepEqual(csv[0], captions);
  assert.deepEqual(csv[1], fields.map((f) => f.name));
  const data = csv.slice(2, 2 + c01);
  assert.equal(data.length, c01);
  assert.deepEqual(csv[2 + c01], [''], 'a blank line before the arguments');
  assert.deepEqual(csv.slice(3 + c01).map((r) => r.slice(1)), [['vdtmBegin', '2026-03-02'], ['vdtmEnd', '2026-03-07'], ['vstrCenterID', '']]);
  data.forEach((cells, r) => fields.forEach((f, c) => {
    if ([131, 3, 6].includes(f.type)) assert.ok(sameNumber(onScreen[r][c], cells[c] === '' ? null : cells[c]), `csv row ${r} ${f.name}`);
    else assert.equal(cells[c], onScreen[r][c], `csv row ${r} ${f.name}`);
  }));

  const again = await browser.newPage();
  try {
    await again.goto(bookmark);
    await again.fill('input[name=account]', 'demo');
    await again.fill('input[name=user]', 'planner');
    await again.fill('input[name=password]', PASSWORD);
    await again.click('#login-form button[type=submit]');
    await again.waitForFunction(() => /of|共/.test(document.querySelector('.row-count')?.textContent ?? ''));
    await again.selectOption('header select[name=lang]', '2');
    assert.equal(await again.textContent('.row-count'), `${c01} of ${rows.length} rows`);
    assert.equal(await again.getAttribute('th[data-field=WkCount]', 'aria-sort'), 'descending');
    assert.equal(await again.inputValue('input[name=filter]'), 'C01');
  } finally {
    await again.close();
  }
  // Run with the same arguments runs the report again
  const rerun = page.waitForRequest((r) => r.url().endsWith('/WkCenterDateRst'));
  await page.click('button[name=run]');
  await rerun;
  await page.waitForFunction(() => !/of/.test(document.querySelector('.row-count')?.textContent ?? 'of'));
  assert.equal(new URL(page.url()).hash, '#/' + `${Q}/WkCenterDateRst?vdtmBegin=2026-03-02&vdtmEnd=2026-03-07`);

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
  await page.waitForFunction(() => document.querySelectorAll('.messages .message').length >= 3);
  const said = await page.$$eval('.messages .message', (m) => m.map((x) => x.textContent));
  assert.equal(said[0], 'Done.');
  assert.equal(unpriced(), 0);
  // how many reports of the period have a price now and what their wages come to
  const [n, amt] = accounts.sql("SELECT count(*), printf('%.2f', sum(Amt)) FROM SF_WkDaily WHERE CenterID='C02' AND Date >= '2026-01-05' AND Date < '2026-01-10' AND Price IS NOT NULL").split('|');
  const amount = Number(amt).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  assert.equal(said[1], `Priced ${n} daily work reports; their wages come to ${amount}.`);
  assert.equal(said[2], 'Every report of the period has a price.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'messages', 'the focus goes to what was said');
});

test('a refusal of the component reads in the console language with the original beside it', async () => {
  await login('payroll');
  await setLanguage(2);
  await page.click(`nav a[href="#/${E}/SetWkPrice"]`);
  await page.fill('input[name=vdtmBegin]', '2026-02-01');
  await page.fill('input[name=vdtmEnd]', '2026-02-02');
  // the right is taken away after the login
  writeDemo("DELETE FROM SM_UserRight WHERE UserID='payroll' AND RightID='SF0801'");
  try {
    await page.click('button[name=run]');
    await page.click('#confirm-ok');
    await page.waitForSelector('.messages .message.error');
    const json = await host.call(await host.login('demo', 'payroll'), E, 'SetWkPrice',
      { vdtmBegin: '2026-02-01', vdtmEnd: '2026-02-02', vstrCenterID: '', vstrWorker: '' });
    assert.equal(json.result, false);
    assert.equal(json.args.vstrErr, '没有生产日报工资单价的维护权限！');
    assert.equal(await page.textContent('.messages .message.error'),
      'You have no right to maintain the wage prices of daily work reports. (original: 没有生产日报工资单价的维护权限！)');
    await setLanguage(1);
    await page.click('button[name=run]');
    await page.click('#confirm-ok');
    await page.waitForFunction(() => /維護權限/.test(document.querySelector('.messages .message.error')?.textContent ?? ''));
    assert.equal(await page.textContent('.messages .message.error'), '沒有生產日報工資單價的維護權限！ (原文：没有生产日报工资单价的维护权限！)');
  } finally {
    writeDemo("INSERT INTO SM_UserRight (UserID, RightID) VALUES ('payroll', 'SF0801')");
  }
  // the read right's message 10030 in English for a report
  writeDemo("DELETE FROM SM_UserRight WHERE UserID='payroll' AND RightID='SF10'");
  try {
    await setLanguage(2);
    await page.click(`nav a[href="#/${Q}/WkSingleDetailRst"]`);
    await page.fill('input[name=vdtmBegin]', '2026-02-01');
    await page.fill('input[name=vdtmEnd]', '2026-02-02');
    await page.click('button[name=run]');
    await page.waitForSelector('.messages .message.error');
    assert.equal(await page.textContent('.messages .message.error'),
      'You have no right to read the production reports. (original: 没有生产报表的读权限！)');
  } finally {
    writeDemo("INSERT INTO SM_UserRight (UserID, RightID) VALUES ('payroll', 'SF10')");
  }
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

  // the decimal comma is taken; a bad or ambiguous cell is named before anything is sent
  await page.fill('input[name="vrstDetail.Price"] >> nth=0', '1,5');
  await page.click('button[name=run]');
  await page.waitForSelector('dialog#confirm[open]');
  await page.click('#confirm-ok');
  await page.waitForFunction(() => document.querySelector('.messages .message.ok')?.textContent === 'Done.');
  for (let i = 0; i < 50 && Number(price(ids[0]).split('|')[1]) !== 1.5; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(Number(price(ids[0]).split('|')[1]), 1.5, '"1,5" is stored as 1.5');
  for (const [typed, said] of [['abc', 'Row 2, Price: enter a number such as 1.5 or 1,5'],
    ['1,500', 'Row 2, Price: “1,500” is ambiguous: write 1.500 or 1500']]) {
    await page.fill('input[name="vrstDetail.Price"] >> nth=1', typed);
    await page.click('button[name=run]');
    await page.waitForSelector('.messages .message.error');
    assert.equal(await page.textContent('.messages .message.error'), said);
  }
});

test("the correction grid taken from daily report rows carries their pay mode and price", async () => {
  // a report priced by time at 2.75 (as an earlier correction leaves it)
  const id = accounts.sql("SELECT min(ID) FROM SF_WkDaily WHERE substr(Date, 1, 10) = '2026-02-03'");
  const set = await host.call(await host.login('demo', 'payroll'), E, 'EditWkPrice', { vrstDetail: {
    fields: [{ name: 'ID', type: 3 }, { name: 'PayMode', type: 3 }, { name: 'Price', type: 131 }], rows: [[Number(id), 0, 2.75]] } });
  assert.equal(set.result, true);
  const [pay, pr] = ['0', '2.75'];
  const [date, centre] = accounts.sql(`SELECT substr(Date, 1, 10), CenterID FROM SF_WkDaily WHERE ID = ${id}`).split('|');
  await login('payroll', { path: `/#/${Q}/WkDailyQueryRst?vdtmBegin=${date}&vdtmEnd=${date}&vstrCenterID=${centre}` });
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  const idCol = await page.$$eval('table.grid th[data-field]', (t) => t.findIndex((x) => x.dataset.field === 'ID'));
  const rows = await drawnRows();
  const at = rows.findIndex((r) => r[idCol + 1] === id);
  assert.ok(at >= 0, `report ${id} is in the result`);
  await page.check(`table.grid tbody tr:nth-child(${at + 1}) input[name=pick]`);
  await page.click('button[name=handover]');
  await page.waitForSelector('form.method-form[data-method=EditWkPrice]');
  assert.equal(await page.inputValue('input[name="vrstDetail.ID"]'), id);
  await page.waitForFunction(() => document.querySelector('input[name="vrstDetail.Price"]').value !== '');
  assert.equal(await page.inputValue('select[name="vrstDetail.PayMode"]'), pay);
  assert.equal(Number(await page.inputValue('input[name="vrstDetail.Price"]')), Number(pr));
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
  // the heading names the report at once; the answer replaces "Reading the history…"
  await page.waitForFunction((n) => document.querySelector('#history h2')?.textContent === `History of daily work report ${n}`
    && document.querySelector('#history .message')?.textContent !== 'Reading the history…', other);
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

// The first rows of a large result within a second of the click. The limit has a margin of
// 200 ms for a machine that other builds and tests keep busy.
const FIRST_ROWS_MS = 1000, LOADED_MACHINE_MS = 200;

test('a result of 49,000 rows draws its first rows at once, scrolls, sorts and filters', async () => {
  await login('bench', { account: 'big' });
  await setLanguage(2);
  await page.click(`nav a[href="#/${Q}/WkDailyQueryRst"]`);
  await page.fill('input[name=vdtmBegin]', BIG_ROWS_FROM);
  await page.fill('input[name=vdtmEnd]', BIG_ROWS_TO);
  // timed in the page: the click, the first rows in the document (and whether the rest was still
  // to come), the frame that painted them; the answer's own times from resource timing
  await page.evaluate(() => {
    const w = window;
    w.timing = {};
    document.addEventListener('click', (e) => {
      if (e.target.closest('button[name=run]')) w.timing.click = performance.now();
    }, { capture: true, once: true });
    const seen = new MutationObserver(() => {
      const row = document.querySelector('table.grid tbody tr:not(.spacer)');
      if (!row) return;
      seen.disconnect();
      w.timing.rows = performance.now();
      w.timing.busy = row.closest('table').getAttribute('aria-busy') === 'true';
      w.timing.count = document.querySelector('.row-count').textContent;
      requestAnimationFrame(() => setTimeout(() => { w.timing.painted = performance.now(); }, 0));
    });
    seen.observe(document.body, { childList: true, subtree: true });
  });
  await page.click('button[name=run]');
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  // the whole result: its widths, its count, no longer busy
  await page.waitForSelector('table.grid[data-widths=whole]:not([aria-busy])');
  await page.waitForFunction(() => window.timing.painted !== undefined);
  const tm = await page.evaluate(() => {
    const call = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/WkDailyQueryRst')).pop();
    const mark = (n) => performance.getEntriesByName(n, 'mark').pop()?.startTime;
    return Object.assign({}, window.timing, {
      request: call.requestStart, headers: call.responseStart, lastByte: call.responseEnd,
      bytes: call.encodedBodySize, decoded: call.decodedBodySize, all: mark('sf:all-rows'),
      answer: mark('sf:answer'), table: mark('sf:first-rows'),
    });
  });
  const ms = (x) => `${Math.round(x)} ms`;
  const firstRows = tm.painted - tm.click;
  console.log(`# click to first rows ${ms(firstRows)} (limit ${FIRST_ROWS_MS} + ${LOADED_MACHINE_MS} ms): `
    + `the page until the request ${ms(tm.request - tm.click)}, the server until the headers ${ms(tm.headers - tm.request)}, `
    + `the first piece, its parse and the table ${ms(tm.rows - tm.headers)} (the answer in the page ${ms(tm.answer - tm.headers)}, `
    + `its first rows read and parsed and their table made ${ms(tm.table - tm.answer)}), paint ${ms(tm.painted - tm.rows)}`);
  console.log(`# the whole answer: ${(tm.decoded / 1e6).toFixed(1)} MB (${(tm.bytes / 1e6).toFixed(1)} MB on the wire), `
    + `its last byte ${ms(tm.lastByte - tm.click)} and all its rows in the table ${ms(tm.all - tm.click)} after the click; load ${loadAverage()}`);
  assert.ok(tm.busy, `the first rows (${tm.count}) came before the last`);
  assert.ok(tm.rows < tm.lastByte, 'the first rows were drawn before the last byte arrived');
  assert.ok(firstRows < FIRST_ROWS_MS + LOADED_MACHINE_MS, `the first rows ${ms(firstRows)} after the click`);
  const text = await page.textContent('.row-count');
  const n = readNumber(text.replace(/ rows$/, ''));
  assert.match(text, /^\d{2},\d{3} rows$/, 'a thousands separator');
  assert.ok(n >= 45000, text);
  assert.equal(await page.getAttribute('table.grid', 'aria-rowcount'), String(n + 2), 'the header, the rows, the totals');
  assert.ok(await page.isEnabled('button[name=csv]'), 'the downloads once the rows are all in');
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

// A table that opens with its first rows: busy, without totals, filter or final widths until
// the last row is in; a sort asked for meanwhile is made over every row, at the scale of every row.
test('a table that opens with its first rows completes when the last is in', async () => {
  await page.goto(host.url + '/');
  const got = await page.evaluate(async () => {
    const { ResultTable } = await import('/console/table.js');
    const box = document.createElement('div');
    document.body.append(box);
    const fields = [{ name: 'Worker', type: 202 }, { name: 'WorkQty', type: 131 }];
    const table = new ResultTable(box, fields, [['E01', 3], ['E02', 1.5], ['E03', 4]], {
      caption: (n) => n, ui: (k, v) => `${k}${v ? ' ' + JSON.stringify(v) : ''}`, locale: () => 'en', title: () => 'T', loading: true,
    });
    const grid = box.querySelector('table.grid');
    const cells = () => [...box.querySelectorAll('tbody tr:not(.spacer)')].map((tr) => tr.cells[1].textContent);
    const loading = {
      busy: grid.getAttribute('aria-busy'), rowcount: grid.getAttribute('aria-rowcount'), widths: grid.dataset.widths ?? null,
      filter: box.querySelector('input[name=filter]').disabled, foot: box.querySelector('tfoot').textContent, count: box.querySelector('.row-count').textContent,
    };
    box.querySelector('th[data-field=WorkQty]').click();
    const sortedEarly = { sort: box.querySelector('th[data-field=WorkQty]').getAttribute('aria-sort'), cells: cells() };
    table.append([['E04', 0.25], ['E05', 2]]);
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const grown = box.querySelector('.row-count').textContent;
    table.finish();
    return {
      loading, sortedEarly, grown,
      done: {
        busy: grid.getAttribute('aria-busy'), rowcount: grid.getAttribute('aria-rowcount'), widths: grid.dataset.widths,
        filter: box.querySelector('input[name=filter]').disabled, foot: box.querySelector('tfoot td[data-field=WorkQty]').textContent,
        count: box.querySelector('.row-count').textContent, cells: cells(),
      },
    };
  });
  assert.deepEqual(got.loading, { busy: 'true', rowcount: '-1', widths: null, filter: true, foot: '', count: 'rowsSoFar {"n":"3"}' });
  assert.deepEqual(got.sortedEarly, { sort: 'ascending', cells: ['3.0', '1.5', '4.0'] }, 'the sort waits for the last row');
  assert.equal(got.grown, 'rowsSoFar {"n":"5"}');
  assert.deepEqual(got.done, {
    busy: null, rowcount: '7', widths: 'whole', filter: false, foot: '10.75', count: 'rows {"n":"5"}',
    cells: ['0.25', '1.50', '2.00', '3.00', '4.00'],
  });
});

// An answer that breaks off (here: a large one without its last lines, and a small one without
// its last line) leaves no table of the rows that did come, and says so.
test('an answer that breaks off shows none of its rows and says so', async () => {
  await login('bench', { account: 'big' });
  await setLanguage(2);
  for (const keep of [0.5, 12]) {
    await page.route('**/v1/call/*/WkDailyQueryRst', async (route) => {
      const res = await route.fetch();
      const lines = (await res.text()).split('\n');
      const n = keep < 1 ? Math.floor(lines.length * keep) : keep;
      await route.fulfill({ response: res, body: lines.slice(0, n).join('\n') + '\n' });
    });
    await page.goto(`${host.url}/#/${Q}/WkDailyQueryRst?vdtmBegin=${BIG_ROWS_FROM}&vdtmEnd=${BIG_ROWS_TO}&k=${keep}`);
    const said = await page.waitForSelector('.messages .message.error');
    assert.match(await said.textContent(), /The answer of the server broke off/, `${keep}`);
    assert.equal(await page.$('table.grid'), null, 'no table of the rows that came');
    assert.equal(await page.$('button[name=csv]'), null, 'no download');
    await page.unroute('**/v1/call/*/WkDailyQueryRst');
  }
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
  // a date is one field, typed year-month-day as the tables show it
  await tabTo('vdtmBegin');
  await page.keyboard.type('2026-03-01');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'vdtmEnd', 'one Tab stop per date');
  await page.keyboard.type('2026-3-31');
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
args = [[c.value for c in r] for r in wb.worksheets[1].iter_rows()]
print(json.dumps({"rows": rows, "bold": all(c.font.b for c in ws[1] if c.value is not None),
                  "freeze": ws.freeze_panes, "filter": ws.auto_filter.ref,
                  "sheets": wb.sheetnames, "args": args}))
`;

test('the XLSX download holds the view with its types, its captions and its arguments', async () => {
  const args = { vdtmBegin: '2026-03-02', vdtmEnd: '2026-03-04', vstrCenterID: 'C01', vstrWorker: '', vstrArtName: '' };
  await login('payroll', { path: `/#/${Q}/WkSingleDetailRst?vdtmBegin=2026-03-02&vdtmEnd=2026-03-04&vstrCenterID=C01` });
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  await page.click('th[data-field=ID]');
  await page.click('th[data-field=ID]');
  const captions = await page.$$eval('table.grid th[data-field] .caption', (t) => t.map((x) => x.textContent));
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('button[name=xlsx]')]);
  assert.equal(download.suggestedFilename(), 'WkSingleDetailRst_2026-03-02_2026-03-04.xlsx');
  const { execFileSync } = await import('node:child_process');
  const { existsSync } = await import('node:fs');
  // Debian's python3, which python3-openpyxl is installed for (SF_PYTHON names another)
  const python = process.env.SF_PYTHON || (existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3');
  // openpyxl goes by the file's extension
  const file = join(profile, 'download.xlsx');
  await download.saveAs(file);
  const book = JSON.parse(execFileSync(python, ['-c', readXlsx, file], { encoding: 'utf8' }));
  const answer = (await host.call(await host.login('demo', 'payroll'), Q, 'WkSingleDetailRst', args)).result;
  const { fields } = answer;
  const idAt = fields.findIndex((f) => f.name === 'ID');
  const rows = [...answer.rows].sort((a, b) => b[idAt] - a[idAt]); // the order on screen
  assert.deepEqual(book.rows[0].map((c) => c.v), captions);
  assert.equal(captions[0], '日期');
  assert.deepEqual(book.rows[1].map((c) => c.v), fields.map((f) => f.name));
  assert.ok(book.bold, 'the header row is bold');
  assert.equal(book.freeze, 'A3');
  assert.ok(book.filter, 'the header rows have an autofilter');
  assert.deepEqual(book.sheets, ['WkSingleDetailRst', '参数']);
  assert.deepEqual(book.args, [['参数', '字段名', '值'], ['开始日期', 'vdtmBegin', '2026-03-02'], ['结束日期', 'vdtmEnd', '2026-03-04'],
    ['工作中心', 'vstrCenterID', 'C01'], ['工人', 'vstrWorker', ''], ['物料名称', 'vstrArtName', '']]);
  assert.equal(book.rows.length - 2, rows.length);
  rows.forEach((row, r) => fields.forEach((f, c) => {
    const cell = book.rows[r + 2][c];
    const v = row[c];
    const where = `row ${r + 1} ${f.name}`;
    if (v == null) assert.equal(cell.t, 'none', where);
    else if (f.type === 135) { assert.equal(cell.t, 'date', where); assert.equal(cell.v.slice(0, 19), v.slice(0, 19), where); }
    else if ([131, 3, 6, 5].includes(f.type)) { assert.equal(cell.t, 'num', where); assert.equal(cell.v, Number(v), where); }
    else { assert.equal(cell.t, 'text', where); assert.equal(cell.v, v, where); }
  }));
  assert.ok(book.rows.slice(2).some((r) => /[\u4e00-\u9fff]/.test(r[fields.findIndex((f) => f.name === 'ArtName')].v)), 'Chinese text');
});

test('the CSV of the console is safe in a spreadsheet; the API CSV keeps the values as they are', async () => {
  const texts = ['=1+1', '=HYPERLINK("http://127.0.0.1/x","y")', '+2', '-3+4', '@SUM(A1)', '\tTab', '\rCR', 'plain'];
  const ids = accounts.sql("SELECT ID FROM SF_WkDaily WHERE substr(Date, 1, 10) = '2026-02-10' ORDER BY ID LIMIT 8").split('\n');
  assert.equal(ids.length, texts.length);
  ids.forEach((id, i) => writeDemo(`UPDATE SF_WkDaily SET Memo = '${texts[i].replace(/'/g, "''")}' WHERE ID = ${id}`));
  try {
    await login('planner', { path: `/#/${Q}/WkDailyQueryRst?vdtmBegin=2026-02-10&vdtmEnd=2026-02-10` });
    await page.waitForSelector('table.grid tbody tr:not(.spacer)');
    await page.click('th[data-field=ID]');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('button[name=csv]')]);
    const csv = parseCsv(readText(await download.path()).replace(/^\uFEFF/, ''));
    const memo = csv[1].indexOf('Memo');
    const id = csv[1].indexOf('ID');
    const byId = new Map(csv.slice(2).filter((r) => r.length > memo).map((r) => [r[id], r[memo]]));
    ids.forEach((i, k) => assert.equal(byId.get(i), texts[k] === 'plain' ? 'plain' : "'" + texts[k], `report ${i}`));
    // negative numbers stay numbers
    const api = readTextOf(await host.call(await host.login('demo', 'planner'), Q, 'WkDailyQueryRst',
      { vdtmBegin: '2026-02-10', vdtmEnd: '2026-02-10' }, 'text/csv'));
    const apiRows = parseCsv(api.replace(/^\uFEFF/, ''));
    const apiMemo = apiRows[0].indexOf('Memo');
    const apiId = apiRows[0].indexOf('ID');
    const apiBy = new Map(apiRows.slice(1).map((r) => [r[apiId], r[apiMemo]]));
    ids.forEach((i, k) => assert.equal(apiBy.get(i), texts[k], `the API keeps report ${i}'s memo`));
  } finally {
    writeDemo(`UPDATE SF_WkDaily SET Memo = NULL WHERE ID IN (${ids.join(',')})`);
  }
});

function readTextOf(buffer) {
  return buffer.toString('utf8');
}

test('phones and tablets: the menu folds away, every field lies whole on screen, tables scroll in their box', async () => {
  for (const [w, h] of [[390, 844], [768, 1024]]) {
    await page.setViewportSize({ width: w, height: h });
    await login('payroll', { path: '/' });
    const navBox = await page.evaluate(() => document.querySelector('nav').getBoundingClientRect().right);
    assert.ok(navBox <= 0, `${w}px: the menu is folded away`);
    assert.equal(await page.evaluate(() => document.activeElement.name), 'menu', `${w}px: the focus is on the menu's button`);
    await page.click('button[name=menu]');
    await page.waitForFunction(() => document.querySelector('nav').getBoundingClientRect().left >= 0);
    assert.equal(await page.getAttribute('button[name=menu]', 'aria-expanded'), 'true');
    if (w === 390) await shot('phone-menu');
    await page.click(`nav a[href="#/${Q}/WkSingleDetailRst"]`);
    await page.waitForSelector('form.method-form[data-method=WkSingleDetailRst]');
    await page.waitForFunction(() => document.querySelector('nav').getBoundingClientRect().right <= 0);
    const outside = await page.$$eval('form.method-form input, form.method-form button, form.method-form select', (els, width) =>
      els.filter((e) => { const r = e.getBoundingClientRect(); return r.left < 0 || r.right > width; }).map((e) => e.name), w);
    assert.deepEqual(outside, [], `${w}px: every form field lies whole on screen`);
    await page.fill('input[name=vdtmBegin]', '2026-03-02');
    await page.fill('input[name=vdtmEnd]', '2026-03-04');
    await page.click('button[name=run]');
    await page.waitForSelector('table.grid tbody tr:not(.spacer)');
    const m = await page.evaluate(() => {
      const s = document.querySelector('.grid-scroll');
      return { page: document.documentElement.scrollWidth, box: s.getBoundingClientRect().right, inner: s.scrollWidth, outer: s.clientWidth };
    });
    assert.ok(m.page <= w, `${w}px: the page does not scroll sideways (${m.page})`);
    assert.ok(m.box <= w, `${w}px: the table's box lies on screen`);
    assert.ok(m.inner > m.outer, `${w}px: the table scrolls inside its box`);
    if (w === 390) await shot('phone-report');
    await page.evaluate(() => { location.hash = '#/'; }); // the next login opens the home page
    await page.click('button[name=logout]');
    await page.waitForSelector('#login-form input[name=account]');
  }
});

// The texts of the table that are cut without their whole value on hover and focus.
const cut = () => page.evaluate(() => {
  const out = [];
  for (const e of document.querySelectorAll('table.grid th .caption, table.grid th .field-name, table.grid td')) {
    if (e.closest('tr.spacer') || e.classList.contains('pick')) continue;
    if (e.scrollWidth > e.clientWidth + 1 && !(e.classList.contains('cut') && e.title === e.textContent)) out.push(e.textContent);
  }
  return out;
});

test('nothing is cut short: widths from the longest value and the total, again after a language switch', async () => {
  const long = '长'.repeat(30) + ' the memo of a report that is longer than any column may be wide ' + '完'.repeat(20);
  const id = accounts.sql("SELECT min(ID) FROM SF_WkDaily WHERE substr(Date, 1, 10) = '2026-03-05'");
  writeDemo(`UPDATE SF_WkDaily SET Memo = '${long}' WHERE ID = ${id}`);
  try {
    await login('planner', { path: `/#/${Q}/WkDailyQueryRst?vdtmBegin=2026-03-01&vdtmEnd=2026-03-31` });
    await page.waitForSelector('table.grid[data-widths=whole] tbody tr:not(.spacer)');
    for (const l of [0, 2, 1]) {
      await setLanguage(l);
      assert.deepEqual(await cut(), [], `language ${l}: no text is cut without its whole value at hand`);
    }
    // the one value wider than a column may be: whole on hover (title) and on focus
    await page.fill('input[name=filter]', '长长长');
    await page.waitForFunction(() => /\//.test(document.querySelector('.row-count').textContent) || /of|共/.test(document.querySelector('.row-count').textContent));
    const cell = page.locator('table.grid td.cut').first();
    assert.equal(await cell.getAttribute('title'), long);
    await cell.focus();
    const shown = await cell.evaluate((e) => ({ ws: getComputedStyle(e).whiteSpace, fits: e.scrollWidth <= e.clientWidth + 1 }));
    assert.equal(shown.ws, 'normal');
    assert.ok(shown.fits, 'the focused cell shows its whole value');
    await shot('cut');
  } finally {
    writeDemo(`UPDATE SF_WkDaily SET Memo = NULL WHERE ID = ${id}`);
  }
  // the totals of the worker totals over a priced month: money at 2 places and whole
  const priced = await host.call(await host.login('demo', 'payroll'), E, 'SetWkPrice',
    { vdtmBegin: '2026-03-01', vdtmEnd: '2026-03-31', vstrCenterID: '', vstrWorker: '' });
  assert.equal(priced.result, true);
  await page.goto(host.url + '/');
  await login('planner', { path: `/#/${Q}/WkSingleTotalRst?vdtmBegin=2026-03-01&vdtmEnd=2026-03-31` });
  await page.waitForSelector('table.grid tfoot td');
  await setLanguage(2);
  const foot = await page.textContent('table.grid tfoot td[data-field=AmtTotal]');
  assert.match(foot, /^\d{1,3}(,\d{3})*\.\d{2}$/, `money at 2 places with separators: ${foot}`);
  const { fields, rows } = (await host.call(await host.login('demo', 'planner'), Q, 'WkSingleTotalRst',
    { vdtmBegin: '2026-03-01', vdtmEnd: '2026-03-31' })).result;
  const at = fields.findIndex((f) => f.name === 'AmtTotal');
  const exact = rows.reduce((s, r) => s + Math.round(Number(r[at] ?? 0) * 1e4), 0) / 1e4;
  assert.equal(readNumber(foot), Math.round(exact * 100) / 100);
  for (const l of [2, 0, 1]) {
    await setLanguage(l);
    assert.deepEqual(await cut(), [], `worker totals, language ${l}: the totals and their label are whole`);
  }
});

test('numbers and dates as people read them; answers before and after sending', async () => {
  await login('payroll', { path: `/#/${Q}/WkSingleDetailRst?vdtmBegin=2026-02-16&vdtmEnd=2026-02-17&vstrCenterID=C03` });
  await setLanguage(2);
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  // a column without a value (no report of these days is priced) has no total; the dates of
  // the table are written as the inputs take them
  assert.equal(accounts.sql("SELECT count(*) FROM SF_WkDaily WHERE CenterID = 'C03' AND Date >= '2026-02-16' AND Date < '2026-02-18' AND Amt IS NOT NULL"), '0');
  assert.equal(await page.textContent('table.grid tfoot td[data-field=Amt]'), '');
  assert.match(await page.textContent('table.grid tfoot td[data-field=UseTime]'), /^\d[\d,]*(\.\d+)?$/, 'a column with values has its total');
  const dates = (await drawnRows()).map((r) => r[1]); // after the pick column
  assert.ok(dates.length && dates.every((d) => /^2026-02-1[67]$/.test(d)), dates.join(' '));
  assert.equal(await page.getAttribute('input[name=vdtmBegin]', 'placeholder'), 'YYYY-MM-DD');
  // a period that ends before it begins is refused before sending
  let sent = 0;
  page.on('request', (r) => { if (r.url().endsWith('/WkSingleDetailRst')) sent++; });
  await page.fill('input[name=vdtmBegin]', '2026-03-09');
  await page.fill('input[name=vdtmEnd]', '2026-03-01');
  await page.click('button[name=run]');
  await page.waitForSelector('.messages .message.error');
  assert.equal(await page.textContent('.messages .message.error'), 'The period ends (2026-03-01) before it begins (2026-03-09).');
  await page.fill('input[name=vdtmEnd]', '2026-02-30');
  await page.click('button[name=run]');
  await page.waitForFunction(() => /year-month-day/.test(document.querySelector('.messages .message.error').textContent));
  assert.equal(sent, 0, 'nothing was sent');
  // an empty result says that no report matched
  await page.fill('input[name=vdtmBegin]', '2031-01-01');
  await page.fill('input[name=vdtmEnd]', '2031-01-02');
  await page.click('button[name=run]');
  await page.waitForSelector('.messages .message.info');
  assert.equal(await page.textContent('.messages .message.info'), 'No report matched these arguments.');
  assert.equal(await page.$('table.grid'), null);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'messages');
});

// axe-core from npm (tests/console/package-lock.json), run in the page: no violation of
// moderate impact or more.
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
async function axe(where) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => ['moderate', 'serious', 'critical'].includes(v.impact))
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
  });
  assert.deepEqual(found, [], where);
}

test('accessible: axe finds nothing on each kind of page; focus, skip link, row count, a malformed address', async () => {
  await page.goto(host.url + '/#/%E0%A4%A');
  await page.waitForSelector('#login-form');
  await axe('login');
  await login('payroll', { path: '/' });
  assert.equal(await page.evaluate(() => document.activeElement.closest('nav') !== null), true, 'the focus is in the menu after login');
  await axe('home');
  // a malformed address raises no error and says there is no such page
  await page.evaluate(() => { location.hash = '#/%E0%A4%A?%%'; });
  await page.waitForSelector('main#view .message.error');
  await page.click(`nav a[href="#/${Q}/WkSingleDetailRst"]`);
  await page.waitForSelector('form.method-form');
  await axe('a query form');
  await page.fill('input[name=vdtmBegin]', '2026-03-02');
  await page.fill('input[name=vdtmEnd]', '2026-03-03');
  await page.click('button[name=run]');
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  await axe('a result');
  const rowIndex = await page.$$eval('table.grid tbody tr:not(.spacer)', (t) => t.slice(0, 3).map((r) => r.getAttribute('aria-rowindex')));
  assert.deepEqual(rowIndex, ['2', '3', '4']);
  await page.check('table.grid tbody tr:nth-child(1) input[name=pick]');
  await page.click('button[name=handover]');
  await page.waitForSelector('form.method-form[data-method=EditWkPrice]');
  await axe('an update form with its grid');
  await page.click(`nav a[href="#/${E}/SetWkPrice"]`);
  await page.fill('input[name=vdtmBegin]', '2026-03-02');
  await page.fill('input[name=vdtmEnd]', '2026-03-03');
  await page.click('button[name=run]');
  await page.waitForSelector('dialog#confirm[open]');
  await axe('a confirmation');
  await page.click('#confirm-cancel');
  // the skip link is the first stop of the page, shows when focused and leads to the content
  assert.equal(await page.evaluate(() => document.querySelector('#app a[href], #app button, #app input, #app select').className), 'skip');
  await page.focus('a.skip');
  assert.ok(await page.evaluate(() => document.querySelector('a.skip').getBoundingClientRect().top >= 0));
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'view');
  // dark scheme
  await page.emulateMedia({ colorScheme: 'dark' });
  const bg = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
  assert.equal(bg, 'rgb(20, 25, 31)');
  await axe('the dark scheme');
  await shot('dark');
  await page.emulateMedia({ colorScheme: 'light' });
});

test('printing gives the whole result with its title, arguments and totals, without the menu', async () => {
  await login('bench', { account: 'big', path: `/#/${Q}/WkSingleTotalRst?vdtmBegin=${BIG_ROWS_FROM}&vdtmEnd=${BIG_ROWS_TO}` });
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  const total = await page.evaluate(() => Number(document.querySelector('table.grid').getAttribute('aria-rowcount')) - 2);
  assert.ok(total > 60, `${total} rows: more than a screen`);
  await page.emulateMedia({ media: 'print' });
  await page.waitForFunction((n) => document.querySelectorAll('table.grid tbody tr:not(.spacer)').length === n, total);
  const p = await page.evaluate(() => ({
    nav: getComputedStyle(document.querySelector('nav')).display,
    form: getComputedStyle(document.querySelector('form.method-form')).display,
    title: document.querySelector('main#view h1').textContent,
    args: [...document.querySelectorAll('.print-args dd')].map((d) => d.textContent),
    argsShown: getComputedStyle(document.querySelector('.print-args')).display,
    foot: document.querySelector('table.grid tfoot tr') !== null && getComputedStyle(document.querySelector('table.grid tfoot')).display,
  }));
  assert.equal(p.nav, 'none');
  assert.equal(p.form, 'none');
  assert.match(p.title, /WkSingleTotalRst/);
  assert.equal(p.argsShown, 'grid');
  assert.deepEqual(p.args.slice(0, 2), [BIG_ROWS_FROM, BIG_ROWS_TO]);
  assert.equal(p.foot, 'table-row-group');
  await page.emulateMedia({ media: 'screen' });
  await page.waitForFunction(() => document.querySelectorAll('table.grid tbody tr:not(.spacer)').length < 200);
});

test("people's codes: lists from the component's lookups, a name becomes its code, an unknown text says so", async () => {
  await login('planner');
  await setLanguage(2);
  await page.click(`nav a[href="#/${Q}/WkSingleDetailRst"]`);
  await page.waitForSelector('form.method-form[data-method=WkSingleDetailRst]');
  const centres = accounts.sql('SELECT ID FROM SF_Center ORDER BY ID').split('\n');
  await page.focus('input[name=vstrCenterID]');
  await page.waitForFunction((n) => document.querySelectorAll('#codes-vstrCenterID option').length === n, centres.length);
  assert.deepEqual(await page.$$eval('#codes-vstrCenterID option', (o) => o.map((x) => x.value)), centres);
  for (const [name, typed, value, note] of [
    ['vstrWorker', '张伟', 'E01', '“张伟” is E01 (its code is filled in)'],
    ['vstrWorker', '无此人', '无此人', 'No worker has the code or name “无此人”'],
    ['vstrCenterID', '磨床组', 'C03', '“磨床组” is C03 (its code is filled in)'],
    ['vstrCenterID', 'C9', 'C9', 'No work centre has the code or name “C9”'],
    ['vstrCenterID', 'C02', 'C02', ''],
  ]) {
    await page.fill(`input[name=${name}]`, typed);
    await page.press(`input[name=${name}]`, 'Tab');
    await page.waitForFunction(([n, t]) => document.querySelector(`#note-${n}`).textContent === t, [name, note]);
    assert.equal(await page.inputValue(`input[name=${name}]`), value, `${typed}`);
  }
  // a name typed and sent at once runs with its code
  await page.fill('input[name=vdtmBegin]', '2026-03-01');
  await page.fill('input[name=vdtmEnd]', '2026-03-31');
  await page.fill('input[name=vstrCenterID]', '');
  await page.fill('input[name=vstrWorker]', '张伟');
  await page.press('input[name=vstrWorker]', 'Enter');
  await page.waitForFunction(() => location.hash.includes('vstrWorker=E01'));
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  // departments, shops and items have their lists too
  // (departments as the worker totals know them: those with reports)
  for (const [method, name, sql] of [['WkSingleTotalRst', 'vstrDeptID', 'SELECT ID FROM FD_Dept ORDER BY ID'],
    ['WorkCardRst', 'vstrShopID', 'SELECT ID FROM MF_Shop ORDER BY ID'], ['WkDailyQueryRst', 'vstrArtCode', 'SELECT ArtCode FROM FD_Article ORDER BY ArtCode']]) {
    await page.click(`nav a[href="#/${Q}/${method}"]`);
    await page.waitForSelector(`form.method-form[data-method=${method}]`);
    await page.focus(`input[name=${name}]`);
    await page.waitForFunction((n) => document.querySelectorAll(`#codes-${n} option`).length > 0, name);
    const listed = await page.$$eval(`#codes-${name} option`, (o) => o.map((x) => x.value));
    const known = accounts.sql(sql).split('\n');
    assert.ok(listed.every((c) => known.includes(c)), `${name}: ${listed.join(' ')} are codes of ${known.join(' ')}`);
    assert.ok(listed.length >= Math.min(known.length, 3), `${name}: ${listed.join(' ')}`);
  }
});

test('pictures: a line per centre or worker over the days, bars of totals, in each language and in print', async () => {
  const token = await host.login('demo', 'admin');
  await login('admin', { path: `/#/${Q}/WkCenterDateRst?vdtmBegin=2026-03-02&vdtmEnd=2026-03-07` });
  await setLanguage(2);
  await page.waitForSelector('figure.chart svg');
  const { fields, rows } = (await host.call(token, Q, 'WkCenterDateRst', { vdtmBegin: '2026-03-02', vdtmEnd: '2026-03-07', vstrCenterID: '' })).result;
  const at = (n) => fields.findIndex((f) => f.name === n);
  const centres = [...new Set(rows.map((r) => r[at('CenterID')]))];
  assert.deepEqual(await page.$$eval('figure.chart g.series', (g) => g.map((x) => x.dataset.series)), centres);
  for (const c of centres) {
    const drawn = await page.$$eval(`figure.chart g.series[data-series="${c}"] circle`, (cs) => cs.map((x) => [x.dataset.date, Number(x.dataset.value)]));
    const want = rows.filter((r) => r[at('CenterID')] === c).map((r) => [r[at('Date')].slice(0, 10), Number(r[at('WkCount')])]);
    assert.deepEqual(drawn, want, c);
  }
  assert.equal(await page.textContent('figure.chart figcaption'), 'Work centres by day: Reports');
  assert.deepEqual(await page.$$eval('figure.chart .legend text', (t) => t.map((x) => x.textContent)),
    centres.map((c) => `${c} ${rows.find((r) => r[at('CenterID')] === c)[at('CenterName')]}`));
  await shot('chart-lines');
  await setLanguage(1);
  assert.equal(await page.textContent('figure.chart figcaption'), '工作中心按日彙總: 報工筆數');
  // the picture follows the filter of the table
  await page.fill('input[name=filter]', 'C01');
  await page.waitForFunction(() => document.querySelectorAll('figure.chart g.series').length === 1);
  await page.emulateMedia({ media: 'print' });
  assert.notEqual(await page.$eval('figure.chart', (f) => getComputedStyle(f).display), 'none', 'printed');
  await page.emulateMedia({ media: 'screen' });

  // bars: the worker totals by department, the quantity differences by order line
  await setLanguage(2);
  await page.evaluate((h) => { location.hash = h; }, `#/${Q}/WkSingleTotalRst?vdtmBegin=2026-01-01&vdtmEnd=2026-03-31`);
  await page.waitForSelector('figure.chart g.bar');
  const tot = (await host.call(token, Q, 'WkSingleTotalRst', { vdtmBegin: '2026-01-01', vdtmEnd: '2026-03-31', vstrDeptID: '' })).result;
  const tAt = (n) => tot.fields.findIndex((f) => f.name === n);
  await page.selectOption('select[name=measure]', 'WkCount');
  const depts = new Map();
  for (const r of tot.rows) depts.set(r[tAt('DeptID')], (depts.get(r[tAt('DeptID')]) || 0) + Number(r[tAt('WkCount')]));
  const bars = await page.$$eval('figure.chart g.bar', (g) => g.map((x) => [x.dataset.key, Number(x.querySelector('rect').dataset.value)]));
  assert.deepEqual(bars, [...depts]);
  assert.equal(await page.textContent('figure.chart figcaption'), 'Worker totals by department: Reports');
  await shot('chart-bars');
  await page.evaluate((h) => { location.hash = h; }, `#/${Q}/CenterQtyDiffRst?vdtmBegin=2026-01-01&vdtmEnd=2026-03-10&vblnMore=false`);
  await page.waitForSelector('figure.chart g.bar');
  const diff = (await host.call(token, Q, 'CenterQtyDiffRst', { vdtmBegin: '2026-01-01', vdtmEnd: '2026-03-10', vstrCenterID: '', vblnMore: false })).result;
  const dAt = diff.fields.findIndex((f) => f.name === 'DiffQty');
  assert.deepEqual(await page.$$eval('figure.chart g.bar rect', (r) => r.map((x) => Number(x.dataset.value))), diff.rows.map((r) => Number(r[dAt])));
  // one worker by day: a single line
  await page.evaluate((h) => { location.hash = h; }, `#/${Q}/WkSingleDateRst?vdtmBegin=2026-03-01&vdtmEnd=2026-03-31&vstrWorker=E01`);
  await page.waitForFunction(() => document.querySelector('figure.chart figcaption')?.textContent.startsWith('One worker by day'));
  assert.equal(await page.$$eval('figure.chart g.series', (g) => g.length), 1);
});

test('saved reports: a name keeps the arguments, sort and filter in the browser, never the token', async () => {
  let auth = null;
  page.on('request', (r) => { const h = r.headers().authorization; if (h) auth = h.replace(/^Bearer /, ''); });
  await login('planner', { path: `/#/${Q}/WkCenterDateRst?vdtmBegin=2026-03-02&vdtmEnd=2026-03-07` });
  await setLanguage(2);
  await page.waitForSelector('table.grid tbody tr:not(.spacer)');
  await page.click('th[data-field=WkCount]');
  await page.fill('input[name=filter]', 'C02');
  await page.waitForFunction(() => /of/.test(document.querySelector('.row-count').textContent));
  await page.click('button[name=save]');
  await page.waitForSelector('.messages .message.error');
  assert.equal(await page.textContent('.messages .message.error'), 'Give it a name.');
  await page.fill('input[name=saveName]', 'Milling, first week of March');
  await page.click('button[name=save]');
  await page.waitForSelector('nav a[data-saved]');
  assert.equal(await page.textContent('.messages .message.ok'), 'Saved “Milling, first week of March”.');
  const stored = await page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
  assert.ok(auth && auth.length > 20, 'the page sent a token');
  assert.ok(!stored.includes(auth), 'the token is not in the storage');
  assert.ok(!stored.includes(PASSWORD), 'nor the password');
  assert.match(stored, /sf_docket\.saved\.demo\.planner/);
  // another login later: the saved report reopens the same view
  await page.click('button[name=logout]');
  await login('planner');
  await setLanguage(2);
  await page.click('nav a[data-saved="Milling, first week of March"]');
  await page.waitForFunction(() => /of/.test(document.querySelector('.row-count')?.textContent ?? ''));
  assert.equal(await page.inputValue('input[name=filter]'), 'C02');
  assert.equal(await page.getAttribute('th[data-field=WkCount]', 'aria-sort'), 'ascending');
  assert.equal(await page.inputValue('input[name=vdtmBegin]'), '2026-03-02');
  // another user does not see it; removing it removes it
  await page.click('button[name=logout]');
  await login('payroll');
  assert.equal(await page.$('nav a[data-saved]'), null);
  await page.click('button[name=logout]');
  await login('planner');
  await page.click('nav button[name=forget]');
  await page.waitForFunction(() => !document.querySelector('nav a[data-saved]'));
  assert.equal(await page.evaluate(() => localStorage.getItem('sf_docket.saved.demo.planner')), '[]');
});
