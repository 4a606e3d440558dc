// The integrations group against a fake local broker on a Unix socket that
// the test starts: the two exchanges each command makes (session, then the
// request), the params and credentials they carry, what is printed, and
// every error text, option errors before environment errors.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { errorLine, korvel } from './helpers.mjs';

const GRANT = 'aaaaaaaa-2222-4333-8444-555555555555';
const TOKEN = 'Ab'.repeat(32);
const SESSION = '11111111-2222-4333-8444-555555555555';
const NEXT = 'next-token-1';

// A broker answering each connection with the next step: a function of the
// parsed request returning the reply text (null: close without answering).
function startBroker(dir, steps) {
  const path = join(dir, `broker-${Math.random().toString(16).slice(2)}.sock`);
  const received = [];
  const server = net.createServer((socket) => {
    const step = steps.shift();
    let buffered = '';
    socket.on('data', (chunk) => {
      buffered += chunk.toString('utf8');
      const end = buffered.indexOf('\n');
      if (end < 0) return;
      const line = buffered.slice(0, end);
      received.push(line);
      const reply = step ? step(JSON.parse(line)) : null;
      if (reply === null) socket.destroy();
      else socket.end(reply);
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => server.listen(path, () => resolve({
    path, received, stop: () => new Promise((done) => server.close(done)),
  })));
}

const reply = (request, fields = {}) => `${JSON.stringify({
  version: 1, request_id: request.request_id, ok: true, code: 'ok', message: '', ...fields,
})}\n`;
const session = (fields = { session_id: SESSION, next_token: NEXT }) => (request) => reply(request, fields);

const envFor = (broker, extra = {}) => ({
  KORVEL_LANTERNWEAVER_BROKER_ENDPOINT: broker.path,
  KORVEL_LANTERNWEAVER_GRANT_ID: `{${GRANT.toUpperCase()}}`,
  KORVEL_LANTERNWEAVER_GRANT_TOKEN: TOKEN,
  ...extra,
});

const required = (name) => errorLine('auth_error',
  `auth error: ${name} is required. Run this command from a Korvel-managed agent session.`);

describe('integrations', () => {
  let dir;
  before(() => { dir = mkdtempSync(join(tmpdir(), 'korvel-integrations-')); });
  after(() => rmSync(dir, { recursive: true, force: true }));

  test('list opens a session with the grant, then asks under the session and prints the data', async () => {
    const broker = await startBroker(dir, [session(), (r) => reply(r, { data: { z: 1, a: [true, null] } })]);
    const r = await korvel(['integrations', 'list'], {
      key: null, env: envFor(broker, { KORVEL_LANTERNWEAVER_CHANNEL_ID: 'chan-1' }),
    });
    await broker.stop();
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    assert.equal(r.stdout, '{"a":[true,null],"z":1}\n');
    const [first, second] = broker.received;
    const id1 = JSON.parse(first).request_id;
    assert.match(id1, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(first, `{"version":1,"request_id":"${id1}","action":"open_session","auth":{"kind":"scoped_grant","grant_id":"${GRANT}","token":"${TOKEN}","channel_id":"chan-1","channel_type":null},"params":null}`);
    const id2 = JSON.parse(second).request_id;
    assert.notEqual(id1, id2);
    assert.equal(second, `{"version":1,"request_id":"${id2}","action":"integration_list","auth":{"kind":"session","session_id":"${SESSION}","token":"${NEXT}"},"params":{}}`);
  });

  test('read and propose send their params with keys in byte order', async () => {
    const cases = [
      [['read', '--id', 'c1', '--action', 'rows'], 'integration_read',
        '{"action":"rows","arguments":{},"id":"c1","transport":null,"version":null}'],
      [['read', '--id', 'c1', '--action', 'rows', '--transport', 'mcp', '--version', '2', '--arguments', ' {"b":1,"a":{"z":1,"y":2},"b":3} '],
        'integration_read', '{"action":"rows","arguments":{"a":{"y":2,"z":1},"b":3},"id":"c1","transport":"mcp","version":2}'],
      [['propose', '--id', 'c2', '--action', 'edit', '--idempotency-key', 'k'.repeat(128)], 'integration_propose',
        `{"action":"edit","arguments":{},"baseRevisions":{},"id":"c2","idempotencyKey":"${'k'.repeat(128)}","transport":"v2","version":null}`],
      [['propose', '--id', 'c2', '--action', 'edit', '--idempotency-key', 'k', '--version', '0', '--arguments', '{"x":"é"}', '--base-revisions', '{"r":"e1"}'],
        'integration_propose', '{"action":"edit","arguments":{"x":"é"},"baseRevisions":{"r":"e1"},"id":"c2","idempotencyKey":"k","transport":"v2","version":0}'],
    ];
    for (const [args, action, params] of cases) {
      const broker = await startBroker(dir, [session(), (r) => reply(r)]);
      const r = await korvel(['integrations', ...args], { key: null, env: envFor(broker) });
      await broker.stop();
      assert.equal(r.stderr, '', args.join(' '));
      assert.equal(r.stdout, 'null\n');
      const second = JSON.parse(broker.received[1]);
      assert.equal(second.action, action);
      assert.equal(broker.received[1].slice(broker.received[1].indexOf(',"params":') + 10, -1), params);
    }
  });

  test('option errors come first, before any environment variable is read', async () => {
    const user = (message) => errorLine('user_error', message);
    const cases = [
      [['read', '--id', 'c', '--action', 'a', '--arguments', '[1]'], user('--arguments must be a JSON object')],
      [['read', '--id', 'c', '--action', 'a', '--arguments', '"x"'], user('--arguments must be a JSON object')],
      [['read', '--id', 'c', '--action', 'a', '--arguments', 'nope'], user('--arguments must be a JSON object')],
      [['read', '--id', 'c', '--action', 'a', '--arguments', '{} {}'], user('--arguments must be a JSON object')],
      [['read', '--id', 'c', '--action', 'a', '--arguments', `{"a":"${'x'.repeat(16377)}"}`], user('--arguments exceeds 16 KB')],
      [['propose', '--id', 'c', '--action', 'a', '--idempotency-key', 'k', '--arguments', '[]', '--base-revisions', '[]'], user('--arguments must be a JSON object')],
      [['propose', '--id', 'c', '--action', 'a', '--idempotency-key', 'k', '--base-revisions', '1'], user('--base-revisions must be a JSON object')],
      [['propose', '--id', 'c', '--action', 'a', '--idempotency-key', 'k'.repeat(129)], user('--idempotency-key must be 1-128 characters')],
      [['propose', '--id', 'c', '--action', 'a', '--idempotency-key', '€'.repeat(43)], user('--idempotency-key must be 1-128 characters')],
      [['propose', '--id', 'c', '--action', 'a', '--idempotency-key', ''], user('--idempotency-key must be 1-128 characters')],
      // 16,384 bytes parse: the next complaint is the environment's.
      [['read', '--id', 'c', '--action', 'a', '--arguments', `{"a":"${'x'.repeat(16376)}"}`], required('KORVEL_LANTERNWEAVER_BROKER_ENDPOINT')],
    ];
    for (const [args, stderr] of cases) {
      const r = await korvel(['integrations', ...args], { key: null });
      assert.equal(r.stderr, stderr, args.join(' ').slice(0, 80));
      assert.equal(r.stdout, '');
      assert.equal(r.status, stderr.includes('user_error') ? 1 : 3);
    }
  });

  test('the environment is checked in order, and a bad grant never reaches the broker', async () => {
    const broker = await startBroker(dir, []);
    const cases = [
      [{ KORVEL_LANTERNWEAVER_BROKER_ENDPOINT: undefined }, required('KORVEL_LANTERNWEAVER_BROKER_ENDPOINT')],
      [{ KORVEL_LANTERNWEAVER_BROKER_ENDPOINT: '' }, required('KORVEL_LANTERNWEAVER_BROKER_ENDPOINT')],
      [{ KORVEL_LANTERNWEAVER_BROKER_ENDPOINT: '/'.repeat(513) }, required('KORVEL_LANTERNWEAVER_BROKER_ENDPOINT')],
      [{ KORVEL_LANTERNWEAVER_GRANT_ID: undefined }, required('KORVEL_LANTERNWEAVER_GRANT_ID')],
      [{ KORVEL_LANTERNWEAVER_GRANT_ID: 'not-a-uuid' }, errorLine('auth_error', 'auth error: Invalid desktop integration grant')],
      [{ KORVEL_LANTERNWEAVER_GRANT_TOKEN: '' }, required('KORVEL_LANTERNWEAVER_GRANT_TOKEN')],
      [{ KORVEL_LANTERNWEAVER_GRANT_TOKEN: 'a'.repeat(63) }, errorLine('auth_error', 'auth error: Invalid desktop integration token')],
      [{ KORVEL_LANTERNWEAVER_GRANT_TOKEN: `${'a'.repeat(63)}g` }, errorLine('auth_error', 'auth error: Invalid desktop integration token')],
      [{ KORVEL_LANTERNWEAVER_BROKER_ENDPOINT: '/'.repeat(512) },
        errorLine('error', 'could not connect to the local broker: File name too long (os error 36)')],
      [{ KORVEL_LANTERNWEAVER_BROKER_ENDPOINT: `unix://${broker.path}` },
        errorLine('error', 'could not connect to the local broker: No such file or directory (os error 2)')],
    ];
    for (const [extra, stderr] of cases) {
      const r = await korvel(['integrations', 'list'], { key: null, env: envFor(broker, extra) });
      assert.equal(r.stderr, stderr, JSON.stringify(extra).slice(0, 80));
      assert.equal(r.stdout, '');
    }
    assert.deepEqual(broker.received, []);
    await broker.stop();
  });

  test('a session reply without a session or a token, and broker failures, end the command', async () => {
    const cases = [
      [[session({ next_token: NEXT })], 1, errorLine('auth_error', 'auth error: Desktop did not establish an integration session')],
      [[session({ session_id: SESSION, next_token: null })], 1, errorLine('auth_error', 'auth error: Desktop did not authorize the integration session')],
      [[(r) => reply(r, { ok: false, message: 'grant revoked' })], 1, errorLine('error', 'grant revoked')],
      [[session(), (r) => reply(r, { ok: false, message: '' })], 2, errorLine('error', '')],
      [[session(), (r) => reply(r, { request_id: SESSION })], 2, errorLine('error', 'the local broker returned a mismatched response')],
      [[session(), (r) => reply(r, { extra: 1 })], 2, errorLine('error', 'the broker returned an invalid response')],
      [[session(), () => null], 2, errorLine('error', 'the broker returned an invalid response frame')],
      [[session(), (r) => reply(r).trimEnd()], 2, errorLine('error', 'the broker returned an invalid response frame')],
    ];
    for (const [steps, requests, stderr] of cases) {
      const broker = await startBroker(dir, steps);
      const r = await korvel(['integrations', 'list'], { key: null, env: envFor(broker) });
      await broker.stop();
      assert.equal(r.stderr, stderr);
      assert.equal(r.stdout, '');
      assert.equal(r.status, stderr.includes('auth_error') ? 3 : 4);
      assert.equal(broker.received.length, requests);
    }
  });

  test('a broker that echoes a token the command sent gets "[redacted]" printed in its place', async () => {
    const echo = (r) => `${r.auth.token}!`;
    const cases = [
      // steps, stdout, stderr
      [[(r) => reply(r, { ok: false, message: `bad grant ${echo(r)} ${r.auth.token}` })], '',
        errorLine('error', 'bad grant [redacted]! [redacted]')],
      [[session(), (r) => reply(r, { ok: false, message: `session ${echo(r)}, grant ${TOKEN}` })], '',
        errorLine('error', 'session [redacted]!, grant [redacted]')],
      [[session(), (r) => reply(r, { data: { [r.auth.token]: [echo(r), { grant: `x${TOKEN}x` }], keep: 'next-token' } })],
        '{"[redacted]":["[redacted]!",{"grant":"x[redacted]x"}],"keep":"next-token"}\n', ''],
    ];
    for (const [steps, stdout, stderr] of cases) {
      const broker = await startBroker(dir, steps);
      const r = await korvel(['integrations', 'list'], { key: null, env: envFor(broker) });
      await broker.stop();
      assert.equal(r.stderr, stderr);
      assert.equal(r.stdout, stdout);
      assert.equal(r.status, stderr ? 4 : 0);
      for (const secret of [TOKEN, NEXT]) assert.ok(!`${r.stdout}${r.stderr}`.includes(secret));
    }
  });

  test('help pages', async () => {
    const pages = [
      [[], `Read authorized integrations through the running Korvel desktop agent session

Usage: korvel integrations <COMMAND>

Commands:
  list     List authorized connections and available provider actions
  read     Read a provider through an existing connection (no writes or raw SQL)
  propose  Prepare a v2 provider change for human approval. This never approves or executes it
  help     Print this message or the help of the given subcommand(s)

Options:
  -h, --help  Print help
`],
      [['list'], `List authorized connections and available provider actions

Usage: korvel integrations list

Options:
  -h, --help  Print help
`],
      [['read'], `Read a provider through an existing connection (no writes or raw SQL)

Usage: korvel integrations read [OPTIONS] --id <ID> --action <ACTION>

Options:
      --id <ID>                Connection id returned by integrations list
      --transport <TRANSPORT>  Connection transport returned by integrations list. Omit for legacy connections
      --action <ACTION>        Provider action supported by the selected connection
      --version <VERSION>      Optional action schema version for v2 providers
      --arguments <ARGUMENTS>  JSON object of provider arguments; never include credentials [default: {}]
  -h, --help                   Print help
`],
      [['propose'], `Prepare a v2 provider change for human approval. This never approves or executes it

Usage: korvel integrations propose [OPTIONS] --id <ID> --action <ACTION> --idempotency-key <IDEMPOTENCY_KEY>

Options:
      --id <ID>                            V2 connection id returned by integrations list
      --action <ACTION>                    Provider mutation action exposed by the connection capability list
      --version <VERSION>                  Optional action schema version
      --arguments <ARGUMENTS>              JSON object describing the exact proposed change [default: {}]
      --idempotency-key <IDEMPOTENCY_KEY>  Stable idempotency key for retries of this exact proposal
      --base-revisions <BASE_REVISIONS>    Optional JSON object of source revisions/etags used to build the proposal [default: {}]
  -h, --help                               Print help
`],
    ];
    for (const [args, page] of pages) {
      const r = await korvel(['integrations', ...args, '--help'], { key: null });
      assert.equal(r.status, 0);
      assert.equal(r.stdout, page);
    }
    for (const args of [['read', '--id', 'c', '--action', 'a', '--version', '65536'], ['propose', '--id', 'c', '--action', 'a', '--transport', 'x', '--idempotency-key', 'k'], []]) {
      const r = await korvel(['integrations', ...args], { key: null });
      assert.equal(r.status, 1, args.join(' '));
    }
  });
});
