// Publishing over the relay's WebSocket: NIP-42 authentication checked by
// nostr-tools, the frames sent, the Close without status code, TLS with a CA
// supplied through SSL_CERT_FILE or a hashed SSL_CERT_DIR, and every failure
// with its exact text.
// Driven through the media_probe tool (built with the unit tests) until
// korvel's own publishing commands take over. The waits the client allows
// (20 s for the challenge and for the AUTH OK, 30 s for the EVENT OK, 75 s
// for the whole publish) are checked shortened, through the probe's
// PROBE_WS_LIMITS_MS, and side by side; each time bound tells the limit that
// fired from the next longer one.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { WebSocketServer } from '../relay/server.mjs';
import { checkAuthEvent, websocket } from '../relay/websocket.mjs';
import { TEST_PUBKEY_HEX, ownerAuthTag, probeBinary, runProbe, startRelay, verifyEvent } from './helpers.mjs';

const PROBE = probeBinary('media_probe', 'MEDIA_PROBE_BIN');
const skip = existsSync(PROBE) ? false : `media_probe not built (${PROBE})`;
const probe = (args, { url, env } = {}) => runProbe(PROBE, args, { url, env });

const publish = (url, env) => probe(['publish', '20001', 'typing…', '[["t","presence"]]'], { url, env });
const otherError = (message) => `${JSON.stringify({ error: 'error', message, retryable: false })}\n`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A fresh relay per test, so that scripts and sessions never mix.
async function withRelay(script, fn) {
  const relay = await startRelay({ plugins: [websocket()] });
  if (script) relay.wsScript(script);
  try {
    return await fn(relay);
  } finally {
    await relay.stop();
  }
}

// The published event of a session, checked by nostr-tools.
function publishedEvent(session) {
  assert.ok(session.event, 'the event was sent');
  assert.ok(verifyEvent(session.event));
  return session.event;
}

const sortedKeys = (event) => Object.fromEntries(Object.keys(event).sort().map((k) => [k, event[k]]));

describe('WebSocket publish', { skip }, () => {
  test('authenticates, publishes and closes without a status code', () => withRelay(null, async (relay) => {
    const run = await publish(relay.url);
    assert.equal(run.stderr, '');
    assert.equal(run.status, 0);
    await sleep(50);
    const [session] = relay.wsSessions();
    const event = publishedEvent(session);
    assert.equal(run.stdout, `{"accepted":true,"event_id":"${event.id}","message":""}\n`);
    assert.equal(event.kind, 20001);
    assert.equal(event.content, 'typing…');
    assert.deepEqual(event.tags, [['t', 'presence']]);

    assert.ok(verifyEvent(session.authEvent));
    assert.equal(session.authError, null);
    assert.equal(session.authEvent.pubkey, TEST_PUBKEY_HEX);
    assert.equal(session.authEvent.content, '');
    assert.deepEqual(session.authEvent.tags, [['challenge', session.challenge], ['relay', `ws://127.0.0.1:${relay.port}`]]);
    // Compact frames, members in ascending name order.
    assert.deepEqual(session.received, [
      JSON.stringify(['AUTH', sortedKeys(session.authEvent)]),
      JSON.stringify(['EVENT', sortedKeys(event)]),
    ]);
    // Only the standard upgrade headers.
    assert.deepEqual(session.rawHeaders.filter((_, i) => i % 2 === 0).map((h) => h.toLowerCase()).sort(),
      ['connection', 'host', 'sec-websocket-key', 'sec-websocket-version', 'upgrade']);
    assert.equal(session.url, '/');
    assert.deepEqual(session.close, { code: 1005, reason: '' });
  }));

  test('the owner attestation follows the challenge and relay tags and ends the event', async () => {
    const tag = ownerAuthTag();
    await withRelay(null, async (relay) => {
      const run = await publish(relay.url, { KORVEL_AUTH_TAG: JSON.stringify(tag) });
      assert.equal(run.status, 0, run.stderr);
      const [session] = relay.wsSessions();
      assert.deepEqual(session.authEvent.tags,
        [['challenge', session.challenge], ['relay', `ws://127.0.0.1:${relay.port}`], tag]);
      assert.deepEqual(publishedEvent(session).tags, [['t', 'presence'], tag]);
    });
  });

  test('messages before the challenge and the OK change nothing; a Ping is answered', () => withRelay({
    beforeChallenge: [['NOTICE', 'welcome'], ['EOSE', 'x']],
    authAnswer: { frames: [['OK', 'f'.repeat(64), true, '']] },
    beforeOk: [['NOTICE'], ['CLOSED', 'sub', 'closed'], ['OK', 'a'.repeat(64), false, 'other event'],
      { ping: 'are you there' }, { binary: 'binary data' }, ['AUTH', 'second challenge']],
  }, async (relay) => {
    const run = await publish(relay.url);
    assert.equal(run.stderr, '');
    assert.equal(run.status, 0);
    const [session] = relay.wsSessions();
    assert.deepEqual(session.pongs, ['are you there']);
    assert.equal(session.received.length, 2, 'authenticated only once');
  }));

  test('challenges: empty and 1024 bytes are signed, 1025 bytes are refused', async () => {
    for (const challenge of ['', 'c'.repeat(1024)]) {
      await withRelay({ challenge }, async (relay) => {
        const run = await publish(relay.url);
        assert.equal(run.status, 0, run.stderr);
        assert.equal(relay.wsSessions()[0].authEvent.tags[0][1], challenge);
        assert.equal(checkAuthEvent(relay.wsSessions()[0].authEvent, { challenge, relayUrl: `ws://127.0.0.1:${relay.port}` }), null);
      });
    }
    await withRelay({ challenge: 'c'.repeat(1025) }, async (relay) => {
      const run = await publish(relay.url);
      assert.equal(run.stderr, otherError('Authentication failed: challenge exceeds 1024 bytes'));
      assert.equal(run.status, 4);
      assert.deepEqual(relay.wsSessions()[0].received, []);
    });
  });

  test('a refused AUTH ends the publish with the relay message; the event is never sent', async () => {
    const cases = [
      [{ accepted: false, message: 'restricted: not a member' }, 'Authentication failed: restricted: not a member'],
      [{ accepted: false, short: true }, 'Authentication failed: '],
    ];
    for (const [authAnswer, message] of cases) {
      await withRelay({ authAnswer }, async (relay) => {
        const run = await publish(relay.url);
        assert.equal(run.stderr, otherError(message));
        assert.equal(run.status, 4);
        assert.equal(relay.wsSessions()[0].event, null);
      });
    }
  });

  test('a refused event is a relay 400 with its message', async () => {
    for (const [eventAnswer, message] of [
      [{ accepted: false, message: 'blocked: ephemeral kinds only' }, 'blocked: ephemeral kinds only'],
      [{ accepted: false, short: true }, ''],
    ]) {
      await withRelay({ eventAnswer }, async (relay) => {
        const run = await publish(relay.url);
        assert.equal(run.stderr, `${JSON.stringify({ error: 'relay_error', message: `relay error 400: ${message}`, retryable: false })}\n`);
        assert.equal(run.status, 2);
        assert.equal(run.stdout, '');
      });
    }
  });

  test('a Close frame, a dropped connection, or a bad frame while waiting ends the publish', async () => {
    const cases = [
      [{ beforeOk: [{ close: true }], eventAnswer: 'none' }, 'Connection closed unexpectedly'],
      [{ beforeOk: [{ terminate: true }], eventAnswer: 'none' }, 'Connection closed unexpectedly'],
      [{ challenge: null, beforeChallenge: [{ close: true }] }, 'Connection closed unexpectedly'],
      [{ beforeOk: [['PING']] }, 'Unexpected relay message: unknown message type: PING'],
      [{ beforeOk: [['OK', 5, true]] }, 'Unexpected relay message: ["OK",5,true]'],
    ];
    for (const [script, message] of cases) {
      await withRelay(script, async (relay) => {
        const run = await publish(relay.url);
        assert.equal(run.stderr, otherError(message), JSON.stringify(script));
        assert.equal(run.status, 4);
      });
    }
    await withRelay({ beforeChallenge: ['PING'] }, async (relay) => {
      const run = await publish(relay.url);
      assert.match(JSON.parse(run.stderr).message, /^JSON error: /);
      assert.equal(run.status, 4);
      assert.equal(relay.wsSessions()[0].received.length, 0);
    });
  });

  test('connection failures are WebSocket errors', async () => {
    // A port with nothing listening.
    const server = net.createServer();
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const { port } = server.address();
    await new Promise((r) => server.close(r));
    let run = await publish(`http://127.0.0.1:${port}`);
    assert.equal(run.stderr, otherError('WebSocket error: IO error: Connection refused'));
    assert.equal(run.status, 4);

    // A relay without the WebSocket endpoint refuses the upgrade.
    const plain = await startRelay();
    try {
      run = await publish(plain.url);
      assert.match(JSON.parse(run.stderr).message, /^WebSocket error: /);
      assert.equal(run.status, 4);
    } finally {
      await plain.stop();
    }

    run = await publish('http://name.invalid');
    assert.equal(run.stderr, otherError('WebSocket error: IO error: could not resolve to any address'));

    run = await publish('ftp://127.0.0.1');
    assert.equal(run.stderr, otherError('WebSocket error: URL error: URL scheme not supported'));
    run = await publish('http://[::1');
    assert.equal(run.stderr, otherError('URL parse error: invalid IPv6 address'));
    assert.equal(run.status, 4);
  });

  test('a base URL with "http://" twice cannot be signed for', () => withRelay(null, async (relay) => {
    const run = await publish(`${relay.url}/http://elsewhere`);
    assert.equal(run.stderr, otherError('URL parse error: Multiple scheme separators'));
    assert.equal(run.status, 4);
    assert.equal(relay.wsSessions()[0].url, '/ws://elsewhere');
    assert.deepEqual(relay.wsSessions()[0].received, []);
  }));

  describe('time limits', { concurrency: true }, () => {
    const shortened = (url) => publish(url, { PROBE_WS_LIMITS_MS: '3000,3000,8000,16000' });
    test('no challenge within 20 s', () => withRelay({ challenge: null }, async (relay) => {
      const run = await shortened(relay.url);
      assert.equal(run.stderr, otherError('No AUTH challenge received from relay'));
      assert.equal(run.status, 4);
      assert.ok(run.seconds >= 2.95, `${run.seconds}`);
      assert.deepEqual(relay.wsSessions()[0].received, []);
    }));

    test('an OK 25 s after the event is in time', () => withRelay({ eventAnswer: { delayMs: 6_000 } }, async (relay) => {
      const run = await shortened(relay.url);
      assert.equal(run.status, 0, run.stderr);
      assert.ok(run.seconds >= 5.95);
    }));

    test('an OK 31 s after the event is too late', () => withRelay({ eventAnswer: { delayMs: 40_000 } }, async (relay) => {
      const run = await shortened(relay.url);
      assert.equal(run.stderr, otherError('Timeout waiting for relay message'));
      assert.equal(run.status, 4);
      assert.ok(run.seconds >= 7.95 && run.seconds < 15, `${run.seconds}`);
    }));

    test('an OK that writes the id in upper case never matches', () => withRelay({ eventAnswer: { upper: true } }, async (relay) => {
      const run = await shortened(relay.url);
      assert.equal(run.stderr, otherError('Timeout waiting for relay message'));
      assert.ok(run.seconds >= 7.95);
    }));

    test('an AUTH OK that never comes', () => withRelay({ authAnswer: 'none' }, async (relay) => {
      const run = await shortened(relay.url);
      assert.equal(run.stderr, otherError('Timeout waiting for relay message'));
      assert.ok(run.seconds >= 2.95 && run.seconds < 7.5, `${run.seconds}`);
      assert.equal(relay.wsSessions()[0].event, null);
    }));

    test('the whole publish is limited to 75 s', () => withRelay({ handshakeDelayMs: 60_000 }, async (relay) => {
      const run = await shortened(relay.url);
      assert.equal(run.stderr, otherError('Timeout waiting for relay message'));
      assert.ok(run.seconds >= 15.95 && run.seconds < 30, `${run.seconds}`);
    }));
  });
});

// A TLS relay of its own: a self-signed certificate made for the test, the
// WebSocket server answering AUTH and EVENT with OK.
describe('WebSocket publish over TLS', { skip }, () => {
  let dir;
  const certificate = (name, subjectAltName) => {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-keyout', join(dir, `${name}.key`), '-out', join(dir, `${name}.pem`), '-days', '1',
      '-subj', '/CN=korvel test relay', '-addext', `subjectAltName=${subjectAltName}`], { stdio: 'ignore' });
    return { key: readFileSync(join(dir, `${name}.key`)), cert: readFileSync(join(dir, `${name}.pem`)), file: join(dir, `${name}.pem`) };
  };
  let good;
  let wrongName;
  before(() => {
    dir = mkdtempSync(join(tmpdir(), 'korvel-tls-'));
    good = certificate('good', 'IP:127.0.0.1,DNS:localhost');
    wrongName = certificate('wrong', 'DNS:other.test');
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  async function tlsRelay({ key, cert }, fn) {
    const server = https.createServer({ key, cert });
    const wss = new WebSocketServer({ server });
    const sessions = [];
    wss.on('connection', (ws, req) => {
      const session = { servername: req.socket.servername, received: [] };
      sessions.push(session);
      ws.on('message', (data) => {
        const [type, event] = JSON.parse(data.toString());
        session.received.push(type);
        if (type === 'EVENT') session.eventId = event.id;
        if (verifyEvent(event)) ws.send(JSON.stringify(['OK', event.id, true, '']));
      });
      ws.send(JSON.stringify(['AUTH', 'tls-challenge']));
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    try {
      return await fn(server.address().port, sessions);
    } finally {
      wss.close();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    }
  }

  test('a CA from SSL_CERT_FILE is trusted; the host name is sent and checked', () => tlsRelay(good, async (port, sessions) => {
    const env = { SSL_CERT_FILE: good.file, SSL_CERT_DIR: dir };
    let run = await publish(`https://localhost:${port}`, env);
    assert.equal(run.stderr, '');
    assert.equal(run.status, 0);
    assert.equal(sessions[0].servername, 'localhost');
    assert.deepEqual(sessions[0].received, ['AUTH', 'EVENT']);

    run = await publish(`https://127.0.0.1:${port}`, env);
    assert.equal(run.status, 0, run.stderr);
    assert.equal(sessions[1].servername, false, 'no server name for an address');
  }));

  test('a CA found only in a hashed SSL_CERT_DIR is trusted', () => tlsRelay(good, async (port, sessions) => {
    const hashed = join(dir, 'hashed');
    mkdirSync(hashed);
    copyFileSync(good.file, join(hashed, 'relay-ca.pem'));
    execFileSync('openssl', ['rehash', hashed], { stdio: 'ignore' });
    // SSL_CERT_FILE stays unset; the same CA in a directory without hash
    // links is not found (see the next test).
    const run = await publish(`https://localhost:${port}`, { SSL_CERT_DIR: hashed });
    assert.equal(run.stderr, '');
    assert.equal(run.status, 0);
    assert.deepEqual(sessions[0].received, ['AUTH', 'EVENT']);
    assert.equal(run.stdout, `{"accepted":true,"event_id":"${sessions[0].eventId}","message":""}\n`);
  }));

  test('an untrusted certificate or another host name fails the TLS handshake', async () => {
    await tlsRelay(good, async (port, sessions) => {
      const run = await publish(`https://localhost:${port}`, { SSL_CERT_DIR: dir });
      assert.match(JSON.parse(run.stderr).message, /^WebSocket error: TLS error: .*certificate/);
      assert.equal(run.status, 4);
      assert.equal(sessions.length, 0);
    });
    await tlsRelay(wrongName, async (port, sessions) => {
      const run = await publish(`https://localhost:${port}`, { SSL_CERT_FILE: wrongName.file, SSL_CERT_DIR: dir });
      assert.match(JSON.parse(run.stderr).message, /^WebSocket error: TLS error: .*hostname mismatch/);
      assert.equal(sessions.length, 0);
    });
  });
});
