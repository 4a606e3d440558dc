// The test relay itself: every other e2e test relies on what it checks,
// stores, answers and logs.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { moderation } from '../relay/moderation.mjs';
import {
  OTHER_SECRET_HEX, TEST_PUBKEY_HEX, TEST_SECRET_HEX, decodeNip98, sha256Hex, signEvent, startRelay,
} from './helpers.mjs';

const now = () => Math.floor(Date.now() / 1000);

// A NIP-98 header as a correct client makes it; `change` edits the event
// template before signing to produce faulty ones.
function nip98(url, method, body, change = (t) => t, secretHex = TEST_SECRET_HEX) {
  const tags = [['u', url], ['method', method], ['nonce', crypto.randomUUID()]];
  if (body !== undefined) tags.push(['payload', sha256Hex(Buffer.from(body))]);
  const event = signEvent(change({ kind: 27235, created_at: now(), tags, content: '' }), secretHex);
  return `Nostr ${Buffer.from(JSON.stringify(event)).toString('base64')}`;
}

async function post(relay, path, value, { auth = true, change } = {}) {
  const body = typeof value === 'string' ? value : JSON.stringify(value);
  const headers = { 'content-type': 'application/json' };
  if (auth) headers.authorization = nip98(relay.url + path, 'POST', body, change);
  const res = await fetch(relay.url + path, { method: 'POST', headers, body });
  return { status: res.status, json: await res.json() };
}

const query = async (relay, filters) => (await post(relay, '/query', filters)).json;
const ids = (events) => events.map((e) => e.id);

describe('queries', () => {
  let relay;
  // e[i] is created at 1000 + 10 * i; e[2] and e[3] share a second.
  const e = [
    signEvent({ kind: 9, created_at: 1000, tags: [['h', 'chan-a']], content: 'Hello World' }),
    signEvent({ kind: 9, created_at: 1010, tags: [['h', 'chan-b']], content: 'second note' }),
    signEvent({ kind: 1, created_at: 1020, tags: [['t', 'x']], content: 'third' }, OTHER_SECRET_HEX),
    signEvent({ kind: 9, created_at: 1020, tags: [['h', 'chan-a'], ['p', TEST_PUBKEY_HEX]], content: 'fourth world' }),
    signEvent({ kind: 7, created_at: 1040, tags: [['e', 'abc']], content: '+' }),
  ];
  const byTime = [...e].sort((a, b) => b.created_at - a.created_at || (a.id < b.id ? 1 : -1));

  before(async () => {
    relay = await startRelay();
    relay.seed(e);
  });
  after(() => relay.stop());

  test('filters select and order events newest first', async () => {
    const cases = [
      [{}, byTime],
      [{ kinds: [9] }, byTime.filter((x) => x.kind === 9)],
      [{ authors: [TEST_PUBKEY_HEX] }, byTime.filter((x) => x.pubkey === TEST_PUBKEY_HEX)],
      [{ ids: [e[1].id, e[4].id] }, [e[4], e[1]]],
      [{ '#h': ['chan-a'] }, [e[3], e[0]]],
      [{ '#p': [TEST_PUBKEY_HEX], kinds: [9] }, [e[3]]],
      [{ since: 1010, until: 1020 }, byTime.filter((x) => x.created_at >= 1010 && x.created_at <= 1020)],
      [{ limit: 2 }, byTime.slice(0, 2)],
      [{ limit: 0 }, []],
      [{ search: 'WORLD' }, [e[3], e[0]]],
      [{ kinds: [12345] }, []],
    ];
    for (const [filter, expected] of cases) {
      assert.deepEqual(ids(await query(relay, [filter])), ids(expected), JSON.stringify(filter));
    }
  });

  test('a search finds profiles by their names, not by their other fields', async () => {
    const own = await startRelay();
    try {
      const p = [
        signEvent({ kind: 0, created_at: 1, content: '{"display_name":"Worldly"}' }),
        signEvent({ kind: 0, created_at: 2, content: '{"name":"bob","about":"world"}' }, OTHER_SECRET_HEX),
        signEvent({ kind: 0, created_at: 3, content: 'world, not JSON' }),
        signEvent({ kind: 1, created_at: 4, content: '{"about":"world"}' }),
      ];
      own.seed(p);
      assert.deepEqual(ids(await query(own, [{ search: 'WORLD' }])), ids([p[3], p[0]]));
      assert.deepEqual(ids(await query(own, [{ kinds: [0], search: 'BO' }])), ids([p[1]]));
    } finally {
      await own.stop();
    }
  });

  test('several filters give their union once each, newest first', async () => {
    const got = await query(relay, [{ kinds: [9], limit: 1 }, { '#h': ['chan-a'] }, { ids: [e[4].id] }]);
    assert.deepEqual(ids(got), ids([e[4], e[3], e[0]]));
  });

  test('before_id pages through events sharing a second without loss or repeat', async () => {
    const seen = [];
    const filter = { limit: 2 };
    for (;;) {
      const page = await query(relay, [filter]);
      seen.push(...page);
      if (page.length < filter.limit) break;
      const last = page.at(-1);
      filter.until = last.created_at;
      filter.before_id = last.id.toUpperCase(); // a client may keep another case
    }
    assert.deepEqual(ids(seen), ids(byTime));
  });

  test('queries are answered without authorization and logged with the check result', async () => {
    relay.clearLog();
    const res = await post(relay, '/query', [{ kinds: [7] }], { auth: false });
    assert.equal(res.status, 200);
    assert.deepEqual(ids(res.json), [e[4].id]);
    const [entry] = relay.requests();
    assert.equal(entry.nip98.ok, false);
    assert.equal(entry.headers['content-type'], 'application/json');
  });

  test('a body that is not JSON is refused', async () => {
    const res = await post(relay, '/query', '[{', { auth: true });
    assert.equal(res.status, 400);
  });
});

describe('event submission', () => {
  let relay;
  before(async () => { relay = await startRelay(); });
  after(() => relay.stop());

  test('a signed event with a valid NIP-98 header is stored', async () => {
    relay.clearLog();
    const event = signEvent({ kind: 40100, tags: [['h', 'chan']], content: 'hi' });
    const res = await post(relay, '/events', event);
    assert.equal(res.status, 200);
    assert.deepEqual(res.json, { accepted: true, event_id: event.id, message: '' });
    assert.deepEqual(relay.events(), [event]);
    const [entry] = relay.requests();
    assert.equal(entry.nip98.ok, true);
    assert.equal(entry.text, JSON.stringify(event));
    assert.deepEqual(decodeNip98(entry.headers.authorization).tags[0], ['u', `${relay.url}/events`]);
  });

  test('faulty authorizations are refused with 401 and nothing is stored', async () => {
    const event = signEvent({ kind: 1, content: 'refused' });
    const body = JSON.stringify(event);
    const withoutTag = (name) => (t) => ({ ...t, tags: t.tags.filter((x) => x[0] !== name) });
    const cases = [
      ['no header', { auth: false }],
      ['wrong kind', { change: (t) => ({ ...t, kind: 27234 }) }],
      ['too old', { change: (t) => ({ ...t, created_at: now() - 61 }) }],
      ['from the future', { change: (t) => ({ ...t, created_at: now() + 61 }) }],
      ['other url', { change: (t) => ({ ...t, tags: [['u', `${relay.url}/query`], ...t.tags.slice(1)] }) }],
      ['url with trailing slash', { change: (t) => ({ ...t, tags: [['u', `${relay.url}/events/`], ...t.tags.slice(1)] }) }],
      ['wrong method', { change: (t) => ({ ...t, tags: [t.tags[0], ['method', 'GET'], ...t.tags.slice(2)] }) }],
      ['no nonce', { change: withoutTag('nonce') }],
      ['no payload', { change: withoutTag('payload') }],
      ['payload of another body', {
        change: (t) => ({ ...t, tags: [...t.tags.slice(0, 3), ['payload', sha256Hex(Buffer.from(body + ' '))]] }),
      }],
    ];
    for (const [name, options] of cases) {
      relay.clearLog();
      const res = await post(relay, '/events', body, options);
      assert.equal(res.status, 401, name);
      assert.equal(typeof res.json.error, 'string', name);
      assert.equal(relay.requests()[0].nip98.ok, false, name);
    }
    const header = nip98(`${relay.url}/events`, 'POST', body);
    const forged = { ...decodeNip98(header), sig: '0'.repeat(128) };
    const badHeaders = [
      ['bad signature', `Nostr ${Buffer.from(JSON.stringify(forged)).toString('base64')}`],
      ['url-safe base64', header.replaceAll('+', '-').replaceAll('/', '_')],
      ['unpadded base64', header.replace(/=+$/, '')],
      ['bearer scheme', header.replace('Nostr ', 'Bearer ')],
    ];
    for (const [name, authorization] of badHeaders) {
      if (authorization === header) continue; // this encoding happened to need no change
      const res = await fetch(`${relay.url}/events`, { method: 'POST', headers: { authorization }, body });
      assert.equal(res.status, 401, name);
    }
    assert.ok(!relay.events().some((e) => e.id === event.id));
  });

  test('an event with a wrong id or signature is refused with 400', async () => {
    const event = signEvent({ kind: 1, content: 'x' });
    for (const bad of [{ ...event, content: 'changed' }, { ...event, sig: '00'.repeat(64) }, { kind: 1 }]) {
      const res = await post(relay, '/events', bad);
      assert.equal(res.status, 400);
      assert.match(res.json.error, /^invalid: /);
    }
  });

  test('replaceable and addressable events keep only the newest', async () => {
    const cases = [
      ['replaceable', 10002, []],
      ['addressable', 30023, [['d', 'note-1']]],
    ];
    for (const [name, kind, tags] of cases) {
      const old = signEvent({ kind, tags, content: 'old', created_at: 2000 });
      const newer = signEvent({ kind, tags, content: 'new', created_at: 2001 });
      const sameTime = signEvent({ kind, tags, content: 'same', created_at: 2001 });
      const otherD = signEvent({ kind, tags: [['d', 'note-2']], content: 'other', created_at: 1500 });
      assert.equal((await post(relay, '/events', old)).json.message, '', name);
      assert.equal((await post(relay, '/events', newer)).json.message, '', name);
      for (const loser of [old, sameTime]) {
        assert.deepEqual((await post(relay, '/events', loser)).json,
          { accepted: true, event_id: loser.id, message: 'duplicate: have newer event' }, name);
      }
      await post(relay, '/events', otherD);
      const stored = await query(relay, [{ kinds: [kind] }]);
      const expected = kind === 30023 ? [newer, otherD] : [newer];
      assert.deepEqual(ids(stored), ids(expected), name);
    }
  });

  test('a NIP-09 deletion with an a tag removes its own addressable versions up to its time', async () => {
    const project = (d, createdAt, secretHex) =>
      signEvent({ kind: 30621, tags: [['d', d]], created_at: createdAt }, secretHex);
    const deleted = project('gone', 3000);
    const newer = project('stays', 3005);
    const otherD = project('other', 3000);
    const foreign = project('gone', 3000, OTHER_SECRET_HEX);
    for (const e of [deleted, newer, otherD, foreign]) await post(relay, '/events', e);
    const address = (d) => `30621:${TEST_PUBKEY_HEX}:${d}`;
    const deletion = signEvent({
      kind: 5,
      created_at: 3001,
      // "stays" is newer than the deletion; the foreign author's own "gone"
      // is not the deleter's to remove; kind 1 is not addressable.
      tags: [['a', address('gone')], ['a', address('stays')], ['a', `1:${TEST_PUBKEY_HEX}:x`]],
    });
    assert.equal((await post(relay, '/events', deletion)).json.message, '');
    const stored = await query(relay, [{ kinds: [30621, 5] }]);
    assert.deepEqual(ids(stored).sort(), ids([newer, otherD, foreign, deletion]).sort());
  });
});

describe('scripted answers and the request log', () => {
  let relay;
  before(async () => { relay = await startRelay(); });
  after(() => relay.stop());

  test('scripted answers are used in order, then normal handling resumes', async () => {
    relay.clearLog();
    relay.script('POST', '/events', [
      { status: 503, body: { error: 'busy' } },
      { status: 429, body: 'rate-limited: retry in 2s', headers: { 'x-test': '1' } },
      { passthrough: true },
    ]);
    const event = signEvent({ kind: 1, content: 'scripted' });
    const answers = [];
    for (let i = 0; i < 4; i++) {
      const res = await fetch(`${relay.url}/events?i=${i}`, { method: 'POST', body: JSON.stringify(event) });
      answers.push([res.status, await res.text(), res.headers.get('x-test')]);
    }
    assert.deepEqual(answers.slice(0, 2), [
      [503, '{"error":"busy"}', null],
      [429, 'rate-limited: retry in 2s', '1'],
    ]);
    // Unauthorized: the last two reached the normal handler.
    assert.deepEqual(answers.slice(2).map((a) => a[0]), [401, 401]);
    const log = relay.requests();
    assert.deepEqual(log.map((r) => [r.method, r.path, r.url]),
      [0, 1, 2, 3].map((i) => ['POST', '/events', `/events?i=${i}`]));
    assert.equal(log[0].text, JSON.stringify(event));
    assert.ok(log[0].body.equals(Buffer.from(JSON.stringify(event))));
    assert.ok(log.every((r, i) => i === 0 || r.time >= log[i - 1].time));
  });

  test('a delayed answer arrives after the delay', async () => {
    relay.script('POST', '/query', [{ delayMs: 300, then: { status: 200, body: [] } }]);
    const start = performance.now();
    const res = await fetch(`${relay.url}/query`, { method: 'POST', body: '[]' });
    assert.equal(await res.text(), '[]');
    assert.ok(performance.now() - start >= 290);
  });

  test('a connection closed before the answer fails the request', async () => {
    relay.clearLog();
    relay.script('POST', '/events', [{ destroy: 'before-response' }]);
    await assert.rejects(fetch(`${relay.url}/events`, { method: 'POST', body: 'x' }));
    assert.equal(relay.requests().length, 1);
  });

  test('a body cut short fails the read after the status arrived', async () => {
    relay.script('POST', '/events', [{ destroy: 'mid-body', status: 200, body: '{"accepted":' }]);
    const res = await fetch(`${relay.url}/events`, { method: 'POST', body: 'x' });
    assert.equal(res.status, 200);
    await assert.rejects(res.text());
  });
});

describe('information document and plugins', () => {
  test('the NIP-11 document names the relay and, when asked, its own key', async () => {
    const relay = await startRelay({ self: { secretHex: OTHER_SECRET_HEX } });
    try {
      const res = await fetch(relay.url, { headers: { accept: 'application/nostr+json' } });
      assert.equal(res.headers.get('content-type'), 'application/nostr+json');
      const doc = await res.json();
      assert.equal(doc.self, signEvent({ kind: 1 }, OTHER_SECRET_HEX).pubkey);
      assert.ok(doc.supported_nips.includes(98));
      assert.equal(relay.selfSecretHex, OTHER_SECRET_HEX);
    } finally {
      await relay.stop();
    }
  });

  test('a plugin route gets the body and a NIP-98 check for its method', async () => {
    const relay = await startRelay();
    try {
      relay.use((app) => app.route('GET', /^\/moderation\/(\w+)$/, (req, res, ctx) => {
        const check = ctx.checkNip98('GET');
        res.writeHead(check.ok ? 200 : 401, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ which: ctx.match[1], q: ctx.query.get('q'), ok: check.ok }));
      }));
      const url = `${relay.url}/moderation/reports?q=1`;
      const signed = await fetch(url, { headers: { authorization: nip98(url, 'GET') } });
      assert.deepEqual(await signed.json(), { which: 'reports', q: '1', ok: true });
      const unsigned = await fetch(url);
      assert.equal(unsigned.status, 401);
    } finally {
      await relay.stop();
    }
  });
});

describe('moderation reads', () => {
  const report = { id: '01'.repeat(32), status: 'open', created_at: 100, reason: 'spam' };
  let relay;
  before(async () => { relay = await startRelay({ plugins: [moderation({ reports: [report] })] }); });
  after(() => relay.stop());

  test('GET /moderation/reports answers 401 without a valid NIP-98 authorization, 200 with one', async () => {
    const url = `${relay.url}/moderation/reports?limit=5`;
    const header = nip98(url, 'GET');
    const forged = { ...decodeNip98(header), sig: '0'.repeat(128) };
    const cases = [
      ['no header', undefined, 'missing authorization'],
      ['bearer scheme', header.replace('Nostr ', 'Bearer '),
        'authorization is not "Nostr " followed by a base64 JSON event'],
      ['bad signature', `Nostr ${Buffer.from(JSON.stringify(forged)).toString('base64')}`,
        'authorization event: bad event id or signature'],
      ['wrong kind', nip98(url, 'GET', undefined, (t) => ({ ...t, kind: 27234 })), 'authorization kind 27234 is not 27235'],
      ['signed for POST', nip98(url, 'POST'), 'authorization method tag "POST" is not "GET"'],
      ['another path', nip98(`${relay.url}/moderation/audit?limit=5`, 'GET'),
        `authorization u tag "${relay.url}/moderation/audit?limit=5" is not "${url}"`],
      ['without the query', nip98(`${relay.url}/moderation/reports`, 'GET'),
        `authorization u tag "${relay.url}/moderation/reports" is not "${url}"`],
    ];
    for (const [name, authorization, error] of cases) {
      const res = await fetch(url, { headers: authorization === undefined ? {} : { authorization } });
      assert.equal(res.status, 401, name);
      assert.deepEqual(await res.json(), { error: `unauthorized: ${error}` }, name);
    }
    const res = await fetch(url, { headers: { authorization: nip98(url, 'GET') } });
    assert.equal(res.status, 200);
    assert.deepEqual(await res.json(), { reports: [report] });
  });
});

describe('the korvel runner', () => {
  // A stand-in for korvel that shows what it was given: its environment on
  // standard output, its input on standard error, and "sleep" hangs.
  const runWith = async (body) => {
    const { mkdtemp, writeFile, rm } = await import('node:fs/promises');
    const { tmpdir } = await import('node:os');
    const { execFile } = await import('node:child_process');
    const dir = await mkdtemp(`${tmpdir()}/korvel-runner-`);
    const fake = `${dir}/korvel`;
    await writeFile(fake, '#!/bin/sh\n[ "$1" = sleep ] && exec sleep 30\nenv | sort\ncat >&2\nexit 7\n', { mode: 0o755 });
    const script = `import * as h from ${JSON.stringify(new URL('./helpers.mjs', import.meta.url).href)};\n${body}`;
    try {
      return await new Promise((resolve, reject) => {
        execFile(process.execPath, ['--input-type=module', '-e', script], {
          env: { ...process.env, KORVEL_BIN: fake, KORVEL_TIMEOUT_SECS: '9', HTTPS_PROXY: 'http://proxy', http_proxy: 'x' },
        }, (err, stdout, stderr) => (err ? reject(new Error(stderr)) : resolve(JSON.parse(stdout))));
      });
    } finally {
      await rm(dir, { recursive: true });
    }
  };

  test('gives korvel a clean environment, the relay, the key and standard input', async () => {
    const got = await runWith(`
      const relay = { url: 'http://127.0.0.1:1' };
      const runs = [
        await h.korvel(['x'], { relay, stdin: 'input text' }),
        await h.korvel(['x'], { key: null, env: { KORVEL_AUTH_TAG: '[]', HOME: undefined } }),
      ];
      console.log(JSON.stringify(runs));`);
    const names = (run) => run.stdout.trim().split('\n').map((line) => line.split('=')[0]).filter((n) => n !== 'PWD' && n !== 'SHLVL' && n !== '_');
    assert.equal(got[0].status, 7);
    assert.equal(got[0].stderr, 'input text');
    assert.deepEqual(names(got[0]), ['HOME', 'KORVEL_PRIVATE_KEY', 'KORVEL_RELAY_URL', 'PATH']);
    assert.match(got[0].stdout, new RegExp(`^KORVEL_PRIVATE_KEY=${TEST_SECRET_HEX}$`, 'm'));
    assert.match(got[0].stdout, /^KORVEL_RELAY_URL=http:\/\/127\.0\.0\.1:1$/m);
    assert.deepEqual(names(got[1]), ['KORVEL_AUTH_TAG', 'PATH']);
    assert.equal(got[1].stderr, '');
  });

  test('kills a run that hangs and fails it', async () => {
    const got = await runWith(`
      const start = Date.now();
      const outcome = await h.korvel(['sleep'], { timeoutMs: 300 }).then(() => 'resolved', (e) => e.message);
      console.log(JSON.stringify({ outcome, ms: Date.now() - start }));`);
    assert.match(got.outcome, /still running after 300 ms; killed/);
    assert.ok(got.ms < 5000);
  });
});
