// The host's OpenAPI document: valid by an OpenAPI validator (swagger-parser), the same whether
// printed by `sf_docket openapi` or served at /v1/openapi.json, one call path per method of the
// interface tables with that method's parameters, and real answers of `sf_docket serve` that
// the document's schemas accept (ajv), on a scratch demo account.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import SwaggerParser from '@apidevtools/swagger-parser';
import Ajv2020 from 'ajv/dist/2020.js';

const BIN = process.env.SF_DOCKET_BIN;
if (!BIN) throw new Error('SF_DOCKET_BIN names the program under test');
const PASSWORD = 'openapi test pass';
const Q = 'SF_Docket_Svc.SF_Docket';

let dir, env, host, url, token, doc, ajv;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'sf-openapi-'));
  env = Object.assign({}, process.env, {
    SF_DOCKET_REGISTRY: join(dir, 'registry.reg'),
    SF_DOCKET_EVENTLOG: join(dir, 'eventlog.jsonl'),
  });
  delete env.SF_DOCKET_CATALOG;
  const run = (args, input) => execFileSync(BIN, args, { env, input, stdio: ['pipe', 'pipe', 'pipe'] });
  run(['account', 'create', 'demo', '--dir', dir, '--demo']);
  for (const u of ['admin', 'guest']) run(['user', 'passwd', u, '--account', 'demo'], PASSWORD + '\n');
  doc = JSON.parse(run(['openapi']).toString());

  const key = join(dir, 'token.key');
  writeFileSync(key, randomBytes(32));
  chmodSync(key, 0o600);
  host = spawn(BIN, ['serve', '--listen', '127.0.0.1:0', '--token-key', key, '--threads', '4'],
    { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the host did not start: ' + err)), 15000);
    host.stderr.on('data', (d) => {
      err += d;
      const m = /serving http:\/\/127\.0\.0\.1:(\d+)/.exec(err);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    host.on('exit', (code) => { clearTimeout(timer); reject(new Error(`the host exited (${code}): ${err}`)); });
  });
  url = `http://127.0.0.1:${port}`;
  token = await login('admin');

  ajv = new Ajv2020({ strict: false, allErrors: true });
  ajv.addSchema(doc, 'openapi.json');
});

after(async () => {
  if (host && host.exitCode === null) {
    const exited = new Promise((r) => host.once('exit', r));
    host.kill('SIGTERM');
    await exited;
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function login(user) {
  const r = await fetch(url + '/v1/login', { method: 'POST', body: JSON.stringify({ account: 'demo', user, password: PASSWORD }) });
  assert.equal(r.status, 200, `login of ${user}`);
  return (await r.json()).token;
}

const pointer = (...parts) => parts.map((p) => String(p).replaceAll('~', '~0').replaceAll('/', '~1')).join('/');

// The validator of a schema inside the document, by the path of its parts.
function schemaAt(...parts) {
  const v = ajv.getSchema('openapi.json#/' + pointer(...parts));
  assert.ok(v, 'no schema at ' + parts.join(' '));
  return v;
}

function check(validate, value, what) {
  const ok = validate(value);
  assert.ok(ok, `${what}: ${JSON.stringify(validate.errors, null, 1)}\n${JSON.stringify(value).slice(0, 2000)}`);
}

const callPath = (progId, method) => `/v1/call/${progId}/${method}`;
const jsonSchema = (path, method, status) => schemaAt('paths', path, method, 'responses', status, 'content', 'application/json', 'schema');

test('the document is valid OpenAPI 3.1 by the validator', async () => {
  assert.equal(doc.openapi, '3.1.0');
  // validate() dereferences the document it is given: a copy
  await SwaggerParser.validate(structuredClone(doc));
  // and the validator does find faults: an answer without its description, a parameter
  // without its place
  const faults = [
    (d) => delete d.paths['/healthz'].get.responses['200'].description,
    (d) => delete d.paths['/console/{name}'].get.parameters[0].in,
  ];
  for (const fault of faults) {
    const broken = structuredClone(doc);
    fault(broken);
    await assert.rejects(SwaggerParser.validate(broken), String(fault));
  }
});

test('GET /v1/openapi.json serves the same document, with a token only', async () => {
  const without = await fetch(url + '/v1/openapi.json');
  assert.equal(without.status, 401);
  check(schemaAt('components', 'schemas', 'Error'), await without.json(), 'the 401');
  const r = await fetch(url + '/v1/openapi.json', { headers: { Authorization: 'Bearer ' + token } });
  assert.equal(r.status, 200);
  assert.match(r.headers.get('content-type'), /^application\/json/);
  assert.deepEqual(await r.json(), doc);
});

test('every method of the interface tables is a call path with its parameters, and no other call path', async () => {
  const r = await fetch(url + '/v1/methods', { headers: { Authorization: 'Bearer ' + token } });
  assert.equal(r.status, 200);
  const tables = await r.json();
  check(jsonSchema('/v1/methods', 'get', '200'), tables, '/v1/methods');
  const expected = new Set();
  for (const c of tables.classes) {
    for (const m of c.methods) {
      const path = callPath(c.progId, m.name);
      expected.add(path);
      const op = doc.paths[path]?.post;
      assert.ok(op, 'no path ' + path);
      assert.equal(op.operationId, `${c.progId}.${m.name}`);
      const args = op.requestBody.content['application/json'].schema.properties.args;
      assert.deepEqual(Object.keys(args.properties), m.params.map((p) => p.name), path);
      const required = m.params.filter((p) => p.direction === 'in' && !p.emptyMeansAll && p.name !== 'vstrDB').map((p) => p.name);
      assert.deepEqual(args.required ?? [], required, path + ' required');
      const kinds = { string: ['string', 'null'], date: 'string', long: 'integer', Boolean: 'boolean' };
      for (const p of m.params) {
        const s = args.properties[p.name];
        if (p.type === 'Recordset') assert.equal(s.anyOf[0].$ref, '#/components/schemas/RecordsetArgument');
        else assert.deepEqual(s.type, kinds[p.type], `${path} ${p.name}`);
      }
      const answer = op.responses['200'].content['application/json'].schema;
      assert.deepEqual(Object.keys(answer.properties.args.properties), m.params.filter((p) => p.direction === 'in/out').map((p) => p.name), path);
      assert.equal(answer.properties.result.anyOf !== undefined, m.result === 'Recordset', path + ' result');
    }
  }
  const calls = Object.keys(doc.paths).filter((p) => p.startsWith('/v1/call/'));
  assert.deepEqual(new Set(calls), expected);
  for (const fixed of ['/healthz', '/v1/login', '/v1/methods', '/v1/openapi.json', '/metrics', '/', '/console/{name}'])
    assert.ok(doc.paths[fixed], 'no path ' + fixed);
});

// Real calls and the schemas of their answers: reports with recordsets, in/out Booleans, longs
// and strings, an update, a method's own failure (a right the user lacks, a missing item).
const calls = [
  ['admin', Q, 'WkCenterDateRst', { vdtmBegin: '2026-03-02', vdtmEnd: '2026-03-07' }, (b) => b.result.rows.length > 0],
  ['admin', Q, 'WkDailyQueryRst', { vdtmBegin: '2026-03-02', vdtmEnd: '2026-03-02', vstrCenterID: 'C01' }, (b) => b.result.rows.length > 0],
  ['admin', 'MF_Shop_Svc.MF_Shop', 'ShopList', {}, (b) => b.result.rows.length > 0],
  ['admin', Q, 'ProcPriceEditRight', {}, (b) => b.args.vblnRead === true],
  ['admin', Q, 'ArtBaseInfo', { vstrArtCode: 'NO-SUCH-ITEM' }, (b) => b.result === false && b.args.vstrErr !== '' && b.args.vlngArtID === 0],
  ['admin', 'SF_Docket_Svc.SF_DocketE', 'SetPriority', { vstrCenterID: 'C01' }, (b) => b.result === true],
  ['guest', Q, 'WkCenterDateRst', { vdtmBegin: '2026-03-02', vdtmEnd: '2026-03-02' }, (b) => b.result === null && b.args.vstrErr !== ''],
];

test('real answers match the document\'s schemas', async () => {
  const tokens = { admin: token, guest: await login('guest') };
  for (const [user, progId, method, args, expect] of calls) {
    const path = callPath(progId, method);
    const what = `${user} ${progId}.${method}`;
    check(schemaAt('paths', path, 'post', 'requestBody', 'content', 'application/json', 'schema'), { args }, what + ' request');
    const r = await fetch(url + path, { method: 'POST', headers: { Authorization: 'Bearer ' + tokens[user] }, body: JSON.stringify({ args }) });
    assert.equal(r.status, 200, what);
    const body = await r.json();
    assert.ok(expect(body), `${what}: ${JSON.stringify(body).slice(0, 500)}`);
    const validate = jsonSchema(path, 'post', '200');
    check(validate, body, what);
    // the schema is no blank cheque: the same answer with a wrong result or a lost argument fails
    assert.equal(validate({ ...body, result: 'text' }), false, what + ' with a text result');
    assert.equal(validate({ ...body, args: {} }), false, what + ' without its in/out arguments');
  }
});

test('refusals are the error object, at a status the operation names', async () => {
  const path = callPath(Q, 'WkCenterDateRst');
  const cases = [
    [{ args: { vdtmBegin: '2026-03-02' } }, token, 400],                                  // a required argument left out
    [{ args: { vdtmBegin: '2026-03-02', vdtmEnd: '2026-03-02', nope: 1 } }, token, 400],  // an unknown one
    [{ args: { vdtmBegin: '2026-02-30', vdtmEnd: '2026-03-02' } }, token, 400],           // no such date
    [{ args: { vdtmBegin: '2026-03-02', vdtmEnd: '2026-03-02', vstrDB: 'other' } }, token, 403],
    [{ args: {} }, 'forged', 401],
  ];
  const request = schemaAt('paths', path, 'post', 'requestBody', 'content', 'application/json', 'schema');
  const error = schemaAt('components', 'schemas', 'Error');
  for (const [body, tok, status] of cases) {
    const r = await fetch(url + path, { method: 'POST', headers: { Authorization: 'Bearer ' + tok }, body: JSON.stringify(body) });
    assert.equal(r.status, status, JSON.stringify(body));
    assert.ok(doc.paths[path].post.responses[String(status)], `${status} is not among the operation's answers`);
    check(error, await r.json(), `${status} for ${JSON.stringify(body)}`);
    // what the schema can tell, it tells: a missing or unknown argument is refused by it too
    if (status === 400 && !body.args.vdtmBegin.endsWith('30')) assert.equal(request(body), false, JSON.stringify(body));
  }
});

test('the fixed routes answer as the document says', async () => {
  const health = await fetch(url + '/healthz');
  check(jsonSchema('/healthz', 'get', '200'), await health.json(), '/healthz');
  const r = await fetch(url + '/v1/login', { method: 'POST', body: JSON.stringify({ account: 'demo', user: 'admin', password: PASSWORD }) });
  check(jsonSchema('/v1/login', 'post', '200'), await r.json(), 'a login');
  const wrong = await fetch(url + '/v1/login', { method: 'POST', body: JSON.stringify({ account: 'demo', user: 'admin', password: 'wrong' }) });
  assert.equal(wrong.status, 401);
  check(jsonSchema('/v1/login', 'post', '401'), await wrong.json(), 'a failed login');
  assert.equal(jsonSchema('/v1/login', 'post', '200')({ token: 'T' }), false, 'a login answer without expires');
});
