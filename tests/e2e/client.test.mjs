// The relay client against the test relay: request signing, retries and
// their back-off, uncertain delivery on both transports, the moderation path,
// paging, proxies and the key and auth tag set-up. Driven through the
// client_probe tool (built with the unit tests); the set-up also through
// korvel itself.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { tmpdir } from 'node:os';
import net from 'node:net';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import {
  KORVEL, TEST_PUBKEY_HEX, TEST_SECRET_HEX, decodeNip98, errorLine, korvel, ownerAuthTag, probeBinary, runProbe,
  signEvent, startRelay, verifyEvent,
} from './helpers.mjs';

const PROBE = probeBinary('client_probe', 'CLIENT_PROBE_BIN');
const skip = existsSync(PROBE) ? false : `client_probe not built (${PROBE})`;

const DASH = '\u2014';
const HINT = ` (KORVEL_AUTH_TAG is set ${DASH} it may be stale or revoked; try unsetting it)`;

const probe = (args, options) => runProbe(PROBE, args, options);
// An owner attestation of the test key (or `agentHex`), signed by the other key.
const authTag = ownerAuthTag;

const gaps = (requests) => requests.slice(1).map((r, i) => r.time - requests[i].time);
const posts = (relay, path = '/events') => relay.requests().filter((r) => r.path === path);

// The two ways a request leaves: plain http:// without a proxy goes through
// korvel's own socket client; with a proxy variable set it goes through
// libcurl, even when NO_PROXY then sends it straight to the relay. Both give
// the same texts.
const TRANSPORTS = [
  ['own client', {}],
  ['libcurl', { HTTP_PROXY: 'http://127.0.0.1:9', NO_PROXY: '127.0.0.1' }],
];
// Elapsed times in failure texts vary from run to run.
const stable = (text) => text.replace(/ after \d+ (ms|milliseconds)/g, ' after N $1');
const timedOutText = (url) =>
  `operation timed out for url (${url}/events): Operation timed out after N milliseconds with 0 bytes received`;
const refusedText = (url) => `network error: error trying to connect for url (${url}/events): ` +
  `Failed to connect to 127.0.0.1 port ${new URL(url).port} after N ms: Couldn't connect to server`;

// The URL of a port on which nothing listens any more.
async function deadUrl() {
  const closed = await startRelay();
  await closed.stop();
  return closed.url;
}

// strace counts connection attempts, which leave no trace at a closed port.
const STRACE = spawnSync('strace', ['-qq', '-e', 'trace=none', 'true']).status === 0;

// Runs the probe under strace: the run, its connect() calls to `port` and
// whether it loaded libcurl. LeakSanitizer cannot run under ptrace.
async function tracedProbe(args, port, options) {
  const dir = mkdtempSync(join(tmpdir(), 'korvel-trace-'));
  try {
    const trace = join(dir, 'trace');
    const asan = [process.env.ASAN_OPTIONS, 'detect_leaks=0'].filter(Boolean).join(':');
    const run = await runProbe('strace', ['-f', '-qq', '-e', 'trace=connect,openat', '-o', trace, PROBE, ...args],
      { ...options, env: { ...options.env, ASAN_OPTIONS: asan } });
    const lines = readFileSync(trace, 'utf8').split('\n');
    return {
      run,
      connects: lines.filter((l) => l.includes('connect(') && l.includes(`sin_port=htons(${port})`)).length,
      libcurl: lines.some((l) => /openat\(.*libcurl[^"]*", .*\) = \d+$/.test(l)),
    };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe('relay client', { skip }, () => {
  let relay;
  before(async () => { relay = await startRelay(); });
  after(async () => { await relay.stop(); });
  beforeEach(() => relay.clearLog());

  describe('signed requests', () => {
    test('every attempt carries a fresh NIP-98 authorization over the same body', async () => {
      relay.script('POST', '/events', [
        { status: 503, body: { error: 'busy' } },
        { status: 503, body: { error: 'busy' } },
      ]);
      const run = await probe(['submit', '1', 'hello', '[["t","x"]]'], { relay });
      assert.equal(run.stderr, '');
      assert.equal(run.status, 0);
      const requests = posts(relay);
      assert.equal(requests.length, 3);
      const stored = relay.events();
      assert.equal(stored.length, 1);
      assert.ok(verifyEvent(stored[0]));
      assert.deepEqual(stored[0].tags, [['t', 'x']]);
      assert.equal(run.stdout, `{"accepted":true,"event_id":"${stored[0].id}","message":""}\n`);
      const nonces = new Set();
      for (const r of requests) {
        assert.ok(r.nip98.ok, r.nip98.error);
        assert.equal(r.text, requests[0].text);
        assert.equal(r.text, JSON.stringify(stored[0]));
        const auth = decodeNip98(r.headers.authorization);
        assert.deepEqual(auth.tags.map((t) => t[0]), ['u', 'method', 'nonce', 'payload']);
        assert.equal(auth.tags[0][1], `${relay.url}/events`);
        nonces.add(auth.tags[2][1]);
        assert.equal(r.headers['content-type'], 'application/json');
        assert.equal(r.headers.accept, '*/*');
        assert.equal(r.headers['user-agent'], undefined);
        assert.equal(r.headers['x-auth-tag'], undefined);
      }
      assert.equal(nonces.size, 3);
      const [first, second] = gaps(requests);
      assert.ok(first < 500 + 250, `first back-off ${first} ms`);
      assert.ok(second < 1500 + 250, `second back-off ${second} ms`);
    });

    test('an auth tag goes last in the event and verbatim in x-auth-tag', async () => {
      const tag = authTag('kind=1');
      const bare = `[${tag.join(', ')}]`;
      const run = await probe(['submit', '1', 'tagged', `[["p","${TEST_PUBKEY_HEX}"],["e","x"]]`],
        { relay, env: { KORVEL_AUTH_TAG: bare } });
      assert.equal(run.status, 0, run.stderr);
      const [request] = posts(relay);
      assert.equal(request.headers['x-auth-tag'], JSON.stringify(tag));
      const event = JSON.parse(request.text);
      assert.ok(verifyEvent(event));
      assert.deepEqual(event.tags, [['e', 'x'], tag]);
      const auth = decodeNip98(request.headers.authorization);
      assert.ok(!auth.tags.some((t) => t[0] === 'auth'));
    });

    test('a signed GET has no payload tag and no content type', async () => {
      const run = await probe(['get-authed', '/query?x=1'], { relay });
      assert.equal(run.status, 2);
      assert.equal(run.stderr, errorLine('relay_error', 'relay error 404: not found: GET /query'));
      const [request] = relay.requests();
      assert.equal(request.url, '/query?x=1');
      const auth = decodeNip98(request.headers.authorization);
      assert.deepEqual(auth.tags.slice(0, 2), [['u', `${relay.url}/query?x=1`], ['method', 'GET']]);
      assert.equal(auth.tags.length, 3);
      assert.ok(request.nip98.ok, request.nip98.error);
      assert.equal(request.headers['content-type'], undefined);
    });

    test('the information document is read once, unsigned, even with an auth tag', async () => {
      relay.script('GET', '/', [{ status: 503, body: 'down' }]);
      const failed = await probe(['get-public', '/'], { relay });
      assert.equal(failed.stderr, errorLine('relay_error', 'relay error 503: down', true));
      const run = await probe(['get-public', '/'],
        { relay, env: { KORVEL_AUTH_TAG: JSON.stringify(authTag()) } });
      assert.equal(run.status, 0, run.stderr);
      assert.deepEqual(JSON.parse(run.stdout), relay.info);
      const requests = relay.requests();
      assert.equal(requests.length, 2);
      for (const r of requests) {
        assert.equal(r.headers.accept, 'application/nostr+json');
        assert.equal(r.headers.authorization, undefined);
        assert.equal(r.headers['x-auth-tag'], undefined);
      }
    });
  });

  describe('stored events', () => {
    test('a 400 is final', async () => {
      relay.script('POST', '/events', [{ status: 400, body: { error: { code: 1 }, message: 'm' } }]);
      const run = await probe(['submit', '1', 'x'], { relay });
      assert.equal(run.status, 2);
      assert.equal(run.stderr, errorLine('relay_error', 'relay error 400: {"error":{"code":1},"message":"m"}'));
      assert.equal(posts(relay).length, 1);
    });

    test('three 503s leave the delivery unknown', async () => {
      relay.script('POST', '/events', Array(3).fill({ status: 503, body: { error: 'overloaded' } }));
      const run = await probe(['submit', '1', 'x'], { relay });
      assert.equal(run.status, 2);
      assert.equal(run.stderr, errorLine('delivery_unknown',
        'delivery unknown: stored event (kind 1) outcome unknown after all attempts: relay error 503: overloaded'));
      assert.equal(posts(relay).length, 3);
    });

    test('three 429s stay a relay error', async () => {
      relay.script('POST', '/events', Array(3).fill({ status: 429, body: { error: 'slow down' } }));
      const run = await probe(['submit', '1', 'x'], { relay });
      assert.equal(run.stderr, errorLine('relay_error', 'relay error 429: slow down', true));
      assert.equal(posts(relay).length, 3);
    });

    test('a 429 hint sets the wait exactly', async () => {
      relay.script('POST', '/events', [
        { status: 429, body: { error: 'rate-limited: retry in 0s' } },
        { status: 429, body: { error: 'rate-limited: retry in 1s' } },
      ]);
      const run = await probe(['submit', '1', 'x'], { relay });
      assert.equal(run.status, 0, run.stderr);
      const [zero, one] = gaps(posts(relay));
      assert.ok(zero < 250, `0 s hint waited ${zero} ms`);
      assert.ok(one >= 990, `1 s hint waited ${one} ms`);
    });

    test('credentials in the URL never show in a connection error', async () => {
      const url = await deadUrl();
      const run = await probe(['submit', '1', 'x'], { url: `${url.replace('//', '//user:pw@')}/` });
      assert.equal(stable(run.stderr), errorLine('network_error', refusedText(url), true));
      assert.equal(run.status, 2);
    });
  });

  describe('moderation events', () => {
    for (const [name, step, detail] of [
      ['a 502', { status: 502, body: 'bad gateway' }, 'HTTP 502'],
      ['a 429 that is not a rate limit', { status: 429, body: { error: 'too many bans' } }, 'HTTP 429'],
    ]) {
      test(`${name} is sent once and leaves the outcome unknown`, async () => {
        relay.script('POST', '/events', [step]);
        const run = await probe(['submit', '9040', ''], { relay });
        assert.equal(run.stderr, errorLine('delivery_unknown',
          `delivery unknown: moderation command (kind 9040) outcome unknown: ${detail}`));
        assert.equal(posts(relay).length, 1);
      });
    }

    test('a rate limit is waited out, and three of them give the whole body', async () => {
      relay.script('POST', '/events', [{ status: 429, body: { error: 'rate-limited: retry in 1s' } }]);
      const run = await probe(['submit', '9043', ''], { relay });
      assert.equal(run.status, 0, run.stderr);
      const [wait] = gaps(posts(relay));
      assert.ok(wait >= 990, `waited ${wait} ms`);

      relay.clearLog();
      const body = { message: 'rate-limited: retry in 0s', error: 'rate-limited: retry in 0s' };
      relay.script('POST', '/events', Array(3).fill({ status: 429, body }));
      const limited = await probe(['submit', '9044', ''], { relay });
      assert.equal(limited.stderr, errorLine('relay_error', `relay error 429: ${JSON.stringify(body)}`, true));
      assert.equal(posts(relay).length, 3);
    });
  });

  describe('failures on both transports', () => {
    for (const [transport, via] of TRANSPORTS) {
      describe(transport, () => {
        test('whole-request time-outs: a stored event is tried three times, its delivery unknown', async () => {
          relay.script('POST', '/events', Array(3).fill({ delayMs: 1500, then: { status: 200, body: {} } }));
          const run = await probe(['submit', '1', 'x'], { relay, env: { ...via, KORVEL_TIMEOUT_SECS: '1' } });
          assert.equal(stable(run.stderr), errorLine('delivery_unknown',
            `delivery unknown: stored event (kind 1) outcome unknown after all attempts: network error: ${timedOutText(relay.url)}`));
          assert.equal(run.status, 2);
          assert.equal(posts(relay).length, 3);
        });

        test('a whole-request time-out: a moderation command is sent once, its outcome unknown', async () => {
          relay.script('POST', '/events', [{ delayMs: 1500, then: { passthrough: true } }]);
          const run = await probe(['submit', '9041', ''], { relay, env: { ...via, KORVEL_TIMEOUT_SECS: '1' } });
          assert.equal(stable(run.stderr), errorLine('delivery_unknown',
            `delivery unknown: moderation command (kind 9041) outcome unknown: ${timedOutText(relay.url)}`));
          assert.equal(run.status, 2);
          assert.equal(posts(relay).length, 1);
        });

        test('a refused connection is tried three times and stays a retryable network error', async (t) => {
          const url = await deadUrl();
          const { port } = new URL(url);
          for (const args of [['submit', '1', 'x'], ['submit', '9040', '']]) {
            const options = { url, env: via };
            let run;
            if (STRACE) {
              const traced = await tracedProbe(args, port, options);
              run = traced.run;
              assert.equal(traced.connects, 3, args.join(' '));
              assert.equal(traced.libcurl, transport === 'libcurl', 'the transport meant');
            } else {
              t.diagnostic('strace is not available: attempts not counted');
              run = await probe(args, options);
            }
            assert.equal(stable(run.stderr), errorLine('network_error', refusedText(url), true), args.join(' '));
            assert.equal(run.status, 2);
            assert.equal(run.stdout, '');
          }
        });

        for (const [closed, stored, moderation] of [
          ['mid-body',
            [{ destroy: 'mid-body', status: 200, body: '{"accepted":' },
              'network error: error reading response body for url (URL): transfer closed with 28 bytes remaining to read'],
            [{ destroy: 'mid-body', status: 200, body: '{}' },
              'response body lost: error reading response body for url (URL): transfer closed with 18 bytes remaining to read']],
          ['before the answer',
            [{ destroy: 'before-response' }, 'network error: error sending request for url (URL): Empty reply from server'],
            [{ destroy: 'before-response' }, 'error sending request for url (URL): Empty reply from server']],
        ]) {
          test(`a connection closed ${closed}: a stored event is tried again, a moderation command is not`, async () => {
            const events = `${relay.url}/events`;
            relay.script('POST', '/events', [stored[0]]);
            const recovered = await probe(['submit', '1', 'x'], { relay, env: via });
            assert.equal(recovered.stderr, '');
            assert.equal(posts(relay).length, 2);
            const [dropped, resent] = posts(relay);
            assert.equal(resent.text, dropped.text);
            assert.equal(recovered.stdout, `{"accepted":true,"event_id":"${JSON.parse(resent.text).id}","message":""}\n`);

            relay.clearLog();
            relay.script('POST', '/events', Array(3).fill(stored[0]));
            const run = await probe(['submit', '1', 'x'], { relay, env: via });
            assert.equal(run.stderr, errorLine('delivery_unknown',
              `delivery unknown: stored event (kind 1) outcome unknown after all attempts: ${stored[1].replace('URL', events)}`));
            assert.equal(run.status, 2);
            assert.equal(posts(relay).length, 3);

            relay.clearLog();
            relay.script('POST', '/events', [moderation[0]]);
            const once = await probe(['submit', '9042', ''], { relay, env: via });
            assert.equal(once.stderr, errorLine('delivery_unknown',
              `delivery unknown: moderation command (kind 9042) outcome unknown: ${moderation[1].replace('URL', events)}`));
            assert.equal(once.status, 2);
            assert.equal(posts(relay).length, 1);
          });
        }
      });
    }
  });

  describe('the 403 hint', () => {
    for (const [name, env, hinted] of [
      ['set to a tag', () => ({ KORVEL_AUTH_TAG: JSON.stringify(authTag()) }), true],
      ['set empty', () => ({ KORVEL_AUTH_TAG: '' }), true],
      ['unset', () => ({}), false],
    ]) {
      test(`KORVEL_AUTH_TAG ${name}`, async () => {
        relay.script('POST', '/query', [{ status: 403, body: { error: 'owner revoked' } }]);
        const run = await probe(['query', '[{"kinds":[1]}]'], { relay, env: env() });
        assert.equal(run.status, 3);
        assert.equal(run.stderr,
          errorLine('auth_error', `relay error 403: owner revoked${hinted ? HINT : ''}`));
        assert.equal(posts(relay, '/query').length, 1);
      });
    }
  });

  describe('paged queries', () => {
    // 1100 events, seven per second, so pages end inside a second.
    const events = [];
    before(() => {
      for (let i = 0; i < 1100; i++) {
        events.push(signEvent({ kind: 30, created_at: 100000 + Math.floor(i / 7), content: `n${i}` }));
      }
      relay.seed(events);
    });
    const newest = () => [...events].sort((a, b) => b.created_at - a.created_at || (a.id < b.id ? 1 : -1));
    const normalized = (list) => JSON.stringify(list.map((e) => ({
      content: e.content, created_at: e.created_at, id: e.id, kind: e.kind, pubkey: e.pubkey, tags: e.tags,
    })));

    test('the cursor moves to the last event of each full page', async () => {
      const run = await probe(['pages', '{"kinds":[30],"until":200000}'], { relay });
      assert.equal(run.status, 0, run.stderr);
      const expected = newest();
      assert.equal(run.stdout, `${normalized(expected)}\n`);
      const bodies = posts(relay, '/query').map((r) => r.text);
      const cursor = (e) => `"before_id":"${e.id}",`;
      assert.deepEqual(bodies, [
        '[{"kinds":[30],"limit":500,"until":200000}]',
        `[{${cursor(expected[499])}"kinds":[30],"limit":500,"until":${expected[499].created_at}}]`,
        `[{${cursor(expected[999])}"kinds":[30],"limit":500,"until":${expected[999].created_at}}]`,
      ]);
      for (const r of posts(relay, '/query')) assert.ok(r.nip98.ok, r.nip98.error);
    });

    test('an answer that is not an array, or a full page without a usable cursor, fails the query', async () => {
      const broken = { created_at: 1.5, id: 'a'.repeat(64) };
      relay.script('POST', '/query', [
        { status: 200, body: '{"events":[]}' },
        { status: 200, body: Array(500).fill(broken) },
        { status: 200, body: [broken] },
      ]);
      const notArray = await probe(['pages', '{"kinds":[30]}'], { relay });
      assert.equal(notArray.stderr,
        errorLine('error', 'failed to parse query response: invalid type: object, expected a sequence'));
      assert.equal(notArray.status, 4);
      const fullPage = await probe(['pages', '{"kinds":[30]}'], { relay });
      assert.equal(fullPage.stderr, errorLine('error', 'query event missing created_at'));
      const shortPage = await probe(['pages', '{"kinds":[30]}'], { relay });
      assert.equal(shortPage.status, 0, shortPage.stderr);
      assert.equal(shortPage.stdout,
        `[{"content":"","created_at":0,"id":"${broken.id}","kind":0,"pubkey":"","tags":[]}]\n`);
    });

    test('a maximum asks only for what is missing', async () => {
      const run = await probe(['pages', '{"kinds":[30]}', '600'], { relay });
      assert.equal(run.status, 0, run.stderr);
      assert.equal(run.stdout, `${normalized(newest().slice(0, 600))}\n`);
      assert.deepEqual(posts(relay, '/query').map((r) => JSON.parse(r.text)[0].limit), [500, 100]);
    });
  });
});

describe('proxies', { skip }, () => {
  let relay;
  before(async () => { relay = await startRelay(); });
  after(async () => { await relay.stop(); });

  test('upper-case HTTP_PROXY is used unless NO_PROXY names the host', async () => {
    const seen = [];
    const proxy = http.createServer((req, res) => {
      seen.push(`${req.method} ${req.url}`);
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"via":"proxy"}');
    });
    await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
    const proxyUrl = `http://127.0.0.1:${proxy.address().port}`;
    try {
      const run = await probe(['get-public', '/'], { relay, env: { HTTP_PROXY: proxyUrl } });
      assert.equal(run.stdout, '{"via":"proxy"}\n');
      assert.deepEqual(seen, [`GET ${relay.url}/`]);
      const direct = await probe(['get-public', '/'],
        { relay, env: { HTTP_PROXY: proxyUrl, NO_PROXY: '127.0.0.1' } });
      assert.deepEqual(JSON.parse(direct.stdout), relay.info);
      assert.equal(seen.length, 1);
    } finally {
      proxy.close();
    }
  });

  // A SOCKS5 proxy that refuses the first `refusals` connections and tunnels
  // the rest to the relay: each refusal is a failed connection of the client.
  async function socksProxy(refusals) {
    let attempts = 0;
    const server = net.createServer((socket) => {
      socket.once('data', () => {
        socket.write(Buffer.from([5, 0]));
        socket.once('data', (request) => {
          attempts++;
          const port = request.readUInt16BE(request.length - 2);
          if (attempts <= refusals) {
            socket.end(Buffer.from([5, 5, 0, 1, 0, 0, 0, 0, 0, 0]));
            return;
          }
          const upstream = net.connect(port, '127.0.0.1', () => {
            socket.write(Buffer.from([5, 0, 0, 1, 127, 0, 0, 1, 0, 0]));
            socket.pipe(upstream).pipe(socket);
          });
          upstream.on('error', () => socket.destroy());
          socket.on('error', () => upstream.destroy());
        });
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    return { url: `socks5://127.0.0.1:${server.address().port}`, attempts: () => attempts, server };
  }

  test('refused connections: the third attempt can still succeed, a fourth never comes', async () => {
    const twice = await socksProxy(2);
    const thrice = await socksProxy(3);
    try {
      const run = await probe(['submit', '1', 'via socks'], { relay, env: { ALL_PROXY: twice.url } });
      assert.equal(run.status, 0, run.stderr);
      assert.equal(twice.attempts(), 3);
      assert.equal(relay.events().at(-1).content, 'via socks');

      const moderation = await probe(['submit', '9040', ''], { relay, env: { ALL_PROXY: thrice.url } });
      assert.equal(moderation.status, 2);
      assert.equal(JSON.parse(moderation.stderr).error, 'network_error');
      assert.equal(thrice.attempts(), 3);
    } finally {
      twice.server.close();
      thrice.server.close();
    }
  });
  test('a connect time-out is a connection failure: retried, and never an unknown delivery', async () => {
    let connections = 0;
    const sockets = new Set();
    const silent = net.createServer((socket) => {
      connections++;
      sockets.add(socket);
    });
    await new Promise((r) => silent.listen(0, '127.0.0.1', r));
    try {
      const run = await probe(['submit', '1', 'x'], {
        relay, env: { ALL_PROXY: `socks5://127.0.0.1:${silent.address().port}`, KORVEL_CONNECT_TIMEOUT_SECS: '1' },
      });
      assert.equal(run.status, 2);
      const line = JSON.parse(run.stderr);
      assert.equal(line.error, 'network_error');
      assert.ok(line.message.startsWith(`network error: error trying to connect for url (${relay.url}/events): `),
        line.message);
      assert.equal(connections, 3);
    } finally {
      for (const socket of sockets) socket.destroy();
      silent.close();
    }
  });

  test('redirects are not followed, so signed headers never leave the relay', async () => {
    const other = await startRelay();
    try {
      relay.script('POST', '/query', [{ status: 307, headers: { location: `${other.url}/query` }, body: 'moved' }]);
      const run = await probe(['query', '[{"kinds":[1]}]'], { relay, env: { KORVEL_AUTH_TAG: JSON.stringify(authTag()) } });
      assert.equal(run.stderr, errorLine('relay_error', 'relay error 307: moved'));
      assert.equal(other.requests().length, 0);
    } finally {
      await other.stop();
    }
  });
});

// The set-up before any request: the probe's write and korvel's own relay
// commands go through the same checks, with the same texts.
describe('key and auth tag set-up', () => {
  let relay;
  before(async () => { relay = await startRelay(); });
  after(async () => { await relay.stop(); });
  beforeEach(() => relay.clearLog());

  const CHANNEL = '6ba7b810-9dad-11d1-80b4-00c04fd430c8';
  const runners = [
    ['client_probe', skip, (options) => probe(['submit', '1', 'x'], options)],
    ['korvel canvas set', existsSync(KORVEL) ? false : `korvel not built (${KORVEL})`,
      (options) => korvel(['canvas', 'set', '--channel', CHANNEL, '--content', 'x'], options)],
  ];
  const malformed = (column, what) => errorLine('auth_error', 'auth error: KORVEL_AUTH_TAG is malformed: invalid input: ' +
    `invalid JSON: [json.exception.parse_error.101] parse error at line 1, column ${column}: syntax error while parsing value - ${what}`);
  const refused = [
    ['no key', { key: null, env: { KORVEL_AUTH_TAG: 'junk' } },
      errorLine('auth_error', 'auth error: KORVEL_PRIVATE_KEY is required (use --private-key or set env var)')],
    ['an invalid key before a malformed tag', { key: `${TEST_SECRET_HEX.slice(0, 63)}x`, env: { KORVEL_AUTH_TAG: 'junk' } },
      errorLine('key_error', 'key error: invalid KORVEL_PRIVATE_KEY: expected 64 hex digits or an nsec')],
    ['a key with a leading space', { key: ` ${TEST_SECRET_HEX}` },
      errorLine('key_error', 'key error: invalid KORVEL_PRIVATE_KEY: expected 64 hex digits or an nsec')],
    ['a tag of spaces', { env: { KORVEL_AUTH_TAG: '   ' } },
      malformed(1, "unexpected end of input; expected '[', '{', or a literal")],
    ['a bare list of five words', { env: { KORVEL_AUTH_TAG: '[auth, a, b, c, d]' } },
      malformed(2, "invalid literal; last read: '[a'")],
    ['a bare list with a double quote in a word', { env: { KORVEL_AUTH_TAG: '[auth, a, "b", c]' } },
      malformed(2, "invalid literal; last read: '[a'")],
    ['a tag for another agent', { env: { KORVEL_AUTH_TAG: JSON.stringify(authTag('', 'ab'.repeat(32))) } },
      errorLine('auth_error', `auth error: KORVEL_AUTH_TAG verification failed for pubkey ${TEST_PUBKEY_HEX}: ` +
        'invalid input: signature verification failed: signature failed verification')],
  ];

  for (const [runner, runnerSkip, run] of runners) {
    describe(runner, { skip: runnerSkip }, () => {
      for (const [name, options, expected] of refused) {
        test(name, async () => {
          const result = await run({ relay, ...options });
          assert.equal(result.stderr, expected);
          assert.equal(result.status, 3);
          assert.equal(result.stdout, '');
          for (const output of [result.stdout, result.stderr]) assert.ok(!output.includes(TEST_SECRET_HEX.slice(0, 32)));
          assert.equal(relay.requests().length, 0);
        });
      }

      test('a tag as JSON or as a bare list of four words is sent compact; an empty one is none', async () => {
        // A fresh signature each time, so that no two events are the same.
        for (const written of [
          (tag) => `  ${JSON.stringify(tag, null, 2)}\n`,
          (tag) => ` [${tag.join(' , ')}] `,
          null,
        ]) {
          const sent = written && authTag();
          const input = written ? written(sent) : '';
          relay.clearLog();
          const result = await run({ relay, env: { KORVEL_AUTH_TAG: input } });
          assert.equal(result.stderr, '');
          const [request] = posts(relay);
          const event = JSON.parse(request.text);
          assert.equal(result.stdout, `{"accepted":true,"event_id":"${event.id}","message":""}\n`);
          assert.equal(request.headers['x-auth-tag'], sent ? JSON.stringify(sent) : undefined);
          assert.deepEqual(event.tags.filter((t) => t[0] === 'auth'), sent ? [sent] : []);
          if (sent) assert.deepEqual(event.tags.at(-1), sent);
        }
      });
    });
  }
});

describe('TLS', { skip }, () => {
  let server;
  let dir;
  let url;
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'korvel-tls-'));
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'), '-days', '2', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
    mkdirSync(join(dir, 'hashed'));
    execFileSync('cp', [join(dir, 'cert.pem'), join(dir, 'hashed', 'relay.pem')]);
    execFileSync('openssl', ['rehash', join(dir, 'hashed')], { stdio: 'ignore' });
    server = https.createServer({ key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) },
      (req, res) => { res.writeHead(200); res.end('{"name":"tls"}'); });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    url = `wss://127.0.0.1:${server.address().port}/`;
  });
  after(() => {
    server.close();
    rmSync(dir, { recursive: true, force: true });
  });

  test('an unknown certificate fails to connect; SSL_CERT_FILE or SSL_CERT_DIR can trust it', async () => {
    const untrusted = await probe(['get-public', '/'], { url });
    assert.equal(untrusted.status, 2);
    const line = JSON.parse(untrusted.stderr);
    assert.equal(line.retryable, true);
    assert.ok(line.message.startsWith(`network error: error trying to connect for url (${url.replace('wss', 'https').slice(0, -1)}/): `),
      line.message);
    for (const env of [{ SSL_CERT_FILE: join(dir, 'cert.pem') }, { SSL_CERT_DIR: join(dir, 'hashed') }]) {
      const trusted = await probe(['get-public', '/'], { url, env });
      assert.equal(trusted.stderr, '');
      assert.equal(trusted.stdout, '{"name":"tls"}\n');
    }
  });
});
