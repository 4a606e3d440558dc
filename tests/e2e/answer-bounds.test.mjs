// Answers that would cost more than they came with. A body that never ends
// stops at its ceiling, holding no more than the ceiling, and is not asked
// for again (the relay would only send it again). An event whose content is
// escapes written out is printed without its printed form ever being held.
// Each runs under an address-space limit of twice what the relay sent, plus
// room for the program.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { errorLine, korvel, startRelay } from './helpers.mjs';

const MiB = 1024 * 1024;
const CEILING = 256 * MiB;
const CHANNEL = '6ba7b810-9dad-11d1-80b4-00c04fd430c8';
// The program itself: its libraries (libcurl's and TLS's too), stack and
// first heap.
const PROGRAM = 48 * MiB;
const within = (sent) => 2 * sent + 8 * MiB + PROGRAM;

const TRANSPORTS = [
  ['own client', {}],
  ['libcurl', { HTTP_PROXY: 'http://127.0.0.1:9', NO_PROXY: '127.0.0.1' }],
];
const OK = 'HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n';

let relay;
before(async () => { relay = await startRelay(); });
after(() => relay.stop());
beforeEach(() => relay.clearLog());
const queries = () => relay.requests().filter((r) => r.path === '/query').length;

describe('an answer that never ends', () => {
  for (const [transport, via] of TRANSPORTS) {
    for (const [framing, head] of [
      ['until the close', `${OK}\r\n`],
      ['chunked', `${OK}transfer-encoding: chunked\r\n\r\n`],
      ['announcing more than the ceiling', `${OK}content-length: ${CEILING + MiB}\r\n\r\n`],
    ]) {
      const block = framing === 'chunked' ? `ffff\r\n${' '.repeat(0xffff)}\r\n` : ' '.repeat(4096);
      test(`${transport}, ${framing}: ends once at the ceiling, not retried`, async () => {
        // One flood is scripted: a retry would show as a second query, and
        // no flood is left over for the tests after this one.
        relay.script('POST', '/query', [{ flood: { head, block } }]);
        const r = await korvel(['messages', 'get', '--channel', CHANNEL],
          { relay, env: via, addressSpace: within(CEILING) });
        assert.equal(r.stderr, errorLine('network_error', `network error: error reading response body for url (${relay.url}/query): ` +
          `Response body exceeds ${CEILING} bytes`, false));
        assert.equal(r.stdout, '');
        assert.equal(r.status, 2);
        assert.equal(queries(), 1);
      });
    }
  }
});

describe('content of escapes written out', () => {
  // 36 MB: six million "\u0000", read as six million bytes and printed
  // as the 36 MB they came as. The library alone would hold the string's
  // text twice over while reading it.
  const units = 6_000_000;
  const event = { id: 'e'.repeat(64), pubkey: 'f'.repeat(64), created_at: 1_700_000_000, kind: 9, tags: [['h', CHANNEL]] };
  const body = `[${JSON.stringify(event).slice(0, -1)},"content":"${'\\u0000'.repeat(units)}"}]`;
  const rows = [
    ['feed get', ['feed', 'get'], TRANSPORTS[0]],
    ['messages get', ['messages', 'get', '--channel', CHANNEL], TRANSPORTS[0]],
    ['messages get --format compact', ['--format', 'compact', 'messages', 'get', '--channel', CHANNEL], TRANSPORTS[0]],
    ['messages get', ['messages', 'get', '--channel', CHANNEL], TRANSPORTS[1]],
  ];
  for (const [reader, args, [transport, via]] of rows) {
    for (const chunked of [false, true]) {
      test(`${reader}, ${transport}, ${chunked ? 'no length' : 'length given'}: printed whole, holding no more than twice the answer`, async () => {
        relay.script('POST', '/query', [{ body, chunked }]);
        const r = await korvel(args, { relay, env: via, addressSpace: within(body.length) });
        assert.equal(r.stderr, '');
        assert.equal(r.status, 0);
        const [printed, more] = JSON.parse(r.stdout);
        assert.equal(more, undefined);
        assert.equal(printed.content, '\u0000'.repeat(units));
        assert.equal(printed.id, event.id);
        assert.ok(r.stdoutBytes.length > body.length - 200);
      });
    }
  }
});

describe('content of invalid UTF-8', () => {
  const event = `{"id":"${'e'.repeat(64)}","pubkey":"${'f'.repeat(64)}","created_at":1700000000,"kind":9,"tags":[],"content":"`;
  const answer = (bad) => Buffer.concat([Buffer.from(`[${event}`), Buffer.alloc(bad, 0xff), Buffer.from('"}]')]);

  test('a few stray bytes are replaced as ever', async () => {
    relay.script('POST', '/query', [{ body: answer(3) }]);
    const r = await korvel(['feed', 'get'], { relay });
    assert.equal(r.status, 0);
    assert.equal(JSON.parse(r.stdout)[0].content, '\ufffd'.repeat(3));
  });

  test('an answer of them is printed whole, each replaced as it is written, never held so', async () => {
    // 16 MB of bytes each replaced by three: 48 MB printed, never held
    // beside the 16 it came as.
    const body = answer(16 * MiB);
    relay.script('POST', '/query', [{ body }]);
    const r = await korvel(['feed', 'get'], { relay, addressSpace: within(body.length) });
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    assert.ok(JSON.parse(r.stdout)[0].content === '\ufffd'.repeat(16 * MiB));
  });
});
