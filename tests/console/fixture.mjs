// What the browser tests run against: the demo account and a generated account of about 49,000
// daily work reports (SQLite, in a fresh folder), users with passwords, `sf_docket serve` on a
// free loopback port, and Debian's chromium driven by playwright-core.

import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, writeFileSync, chmodSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';
import { randomBytes } from 'node:crypto';
import { chromium } from 'playwright-core';

export const BIN = process.env.SF_DOCKET_BIN;
export const DATAGEN = process.env.SF_DATAGEN_BIN;
if (!BIN || !DATAGEN) throw new Error('SF_DOCKET_BIN and SF_DATAGEN_BIN name the programs under test');

export const PASSWORD = 'console test pass';
export const BIG_ROWS_FROM = '2000-01-01';
export const BIG_ROWS_TO = '2099-12-31';

export class Accounts {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), 'sf-console-'));
    this.env = Object.assign({}, process.env, {
      SF_DOCKET_REGISTRY: join(this.dir, 'registry.reg'),
      SF_DOCKET_EVENTLOG: join(this.dir, 'eventlog.jsonl'),
    });
    delete this.env.SF_DOCKET_CATALOG;
    const run = (bin, args, input) => execFileSync(bin, args, { env: this.env, input, stdio: ['pipe', 'pipe', 'pipe'] });
    run(BIN, ['account', 'create', 'demo', '--dir', this.dir, '--demo']);
    for (const u of ['admin', 'planner', 'payroll', 'taipei', 'guest', 'router', 'costs', 'pricer'])
      run(BIN, ['user', 'passwd', u, '--account', 'demo'], PASSWORD + '\n');
    run(DATAGEN, ['--sqlite', this.dir, '--account', 'big', '--scale', '0.05']);
    run(BIN, ['user', 'passwd', 'bench', '--account', 'big'], PASSWORD + '\n');
    this.demoDb = join(this.dir, 'demo.db');
  }

  newKey(name) {
    const file = join(this.dir, name);
    writeFileSync(file, randomBytes(32));
    chmodSync(file, 0o600);
    return file;
  }

  // One value or rows from the demo database, read with the sqlite3 shell.
  sql(query) {
    return execFileSync('sqlite3', ['-readonly', '-separator', '|', this.demoDb, query], { encoding: 'utf8' }).trim();
  }

  remove() {
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export class Host {
  constructor(accounts, keyFile, port = 0) {
    this.accounts = accounts;
    this.keyFile = keyFile;
    this.port = port;
  }

  async start() {
    this.proc = spawn(BIN, ['serve', '--listen', `127.0.0.1:${this.port}`, '--token-key', this.keyFile, '--threads', '4'],
      { env: this.accounts.env, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    this.port = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the host did not start: ' + err)), 15000);
      this.proc.stderr.on('data', (d) => {
        err += d;
        const m = /serving http:\/\/127\.0\.0\.1:(\d+)/.exec(err);
        if (m) { clearTimeout(timer); resolve(Number(m[1])); }
      });
      this.proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`the host exited (${code}): ${err}`)); });
    });
    this.url = `http://127.0.0.1:${this.port}`;
    return this;
  }

  async stop() {
    if (!this.proc || this.proc.exitCode !== null) return;
    const exited = new Promise((r) => this.proc.once('exit', r));
    this.proc.kill('SIGTERM');
    await exited;
  }

  async login(account, user, password = PASSWORD) {
    const r = await fetch(this.url + '/v1/login', { method: 'POST', body: JSON.stringify({ account, user, password }) });
    if (!r.ok) throw new Error(`login of ${user}: ${r.status}`);
    return (await r.json()).token;
  }

  async call(token, progId, method, args, accept) {
    const r = await fetch(`${this.url}/v1/call/${progId}/${method}`, {
      method: 'POST',
      headers: Object.assign({ Authorization: 'Bearer ' + token }, accept ? { Accept: accept } : {}),
      body: JSON.stringify({ args }),
    });
    if (!r.ok) throw new Error(`${method}: ${r.status} ${await r.text()}`);
    return accept ? Buffer.from(await r.arrayBuffer()) : r.json();
  }
}

// chromium from SF_CHROMIUM, else the first chromium on PATH. No browser is ever downloaded.
export function chromiumPath() {
  if (process.env.SF_CHROMIUM) return process.env.SF_CHROMIUM;
  for (const d of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(d, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error('chromium is not on PATH (scripts/bootstrap installs it; SF_CHROMIUM names another)');
}

export async function launch(profileDir) {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // launchPersistentContext gives chromium the fresh --user-data-dir
  return chromium.launchPersistentContext(profileDir, {
    executablePath: chromiumPath(), args, headless: true, acceptDownloads: true,
    locale: 'en-US', viewport: { width: 1360, height: 860 }, timeout: 30000,
  });
}

// Every console message of kind error or warning, every uncaught exception and every CSP
// violation of a page, so that a test can require none. Chromium logs each response with an
// error status as a console error; those whose status is in `statuses` (what the test provokes
// on purpose, such as a 401 for a wrong password) are left out.
export async function watch(page, statuses) {
  const problems = [];
  page.on('console', (m) => {
    if (m.type() !== 'error' && m.type() !== 'warning') return;
    const status = /^Failed to load resource: the server responded with a status of (\d+)/.exec(m.text());
    if (status && statuses.has(Number(status[1]))) return;
    problems.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  const aborted = [];
  unconfirmed.set(page, aborted);
  page.on('requestfailed', (r) => {
    if (r.url().startsWith('blob:')) return;
    const error = r.failure()?.errorText;
    if (error === 'net::ERR_ABORTED' && r.url().includes('/v1/call/')) aborted.push(r.url());
    else problems.push(`request failed: ${r.url()} ${error}`);
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  return problems;
}

// Chromium now and then reports a fetch whose body the page read to its end through a stream
// reader as aborted, while the page has had every byte. The console marks each call answer it
// read to its end (the user timing mark "sf:read-to-end", detail: the address); before the page
// closes, each call reported aborted must be one of those, else it is a problem.
const unconfirmed = new WeakMap();
export async function confirmAborted(page, problems) {
  const aborted = unconfirmed.get(page) || [];
  if (!aborted.length) return;
  const whole = await page.evaluate(() => performance.getEntriesByName('sf:read-to-end', 'mark').map((m) => m.detail));
  for (const url of aborted) {
    const at = whole.indexOf(url);
    if (at >= 0) whole.splice(at, 1);
    else problems.push(`request failed: ${url} net::ERR_ABORTED`);
  }
}

export function readText(file) {
  return readFileSync(file, 'utf8');
}
