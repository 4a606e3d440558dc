// The relay client against a broken or hostile relay: every attempt ends at
// its deadline whatever arrives, response heads are bounded on both
// transports, huge time-outs do not overflow, and paged reads end when the
// relay does not move the cursor (the caps on what a paged read holds are
// unit-tested: reaching them here would take many seconds). Driven through the client_probe tool
// (built with the unit tests), without real back-off waits.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, beforeEach, describe, test } from 'node:test';
import { errorLine, probeBinary, runProbe, startRelay } from './helpers.mjs';

const PROBE = probeBinary('client_probe', 'CLIENT_PROBE_BIN');
const skip = existsSync(PROBE) ? false : `client_probe not built (${PROBE})`;

// Long enough for three attempts that end as they should; a run still going
// then is the fault these tests catch.
const KILL_MS = 12_000;
const probe = (args, { env, ...options }) =>
  runProbe(PROBE, args, { ...options, env: { PROBE_NO_BACKOFF: '1', ...env }, timeoutMs: KILL_MS });
const queries = (relay) => relay.requests().filter((r) => r.path === '/query');

// Plain http:// goes through korvel's own socket client; a proxy variable
// (with NO_PROXY naming the relay) sends it through libcurl.
const TRANSPORTS = [
  ['own client', {}],
  ['libcurl', { HTTP_PROXY: 'http://127.0.0.1:9', NO_PROXY: '127.0.0.1' }],
];
// Times and byte counts in failure texts vary from run to run.
const stable = (text) => text.replace(/\d+ milliseconds with \d+ bytes/g, 'N milliseconds with N bytes')
  .replace(/headers: \d+ > /g, 'headers: N > ');

const OK = 'HTTP/1.1 200 OK\r\n';
const CHUNKED = `${OK}content-type: application/json\r\ntransfer-encoding: chunked\r\n\r\n`;

describe('a hostile relay', { skip }, () => {
  let relay;
  before(async () => { relay = await startRelay(); });
  after(async () => { await relay.stop(); });
  beforeEach(() => relay.clearLog());

  for (const [transport, via] of TRANSPORTS) {
    describe(transport, () => {
      test('an answer that never ends is cut at each attempt\'s deadline', async () => {
        // Tiny chunks cost the reader more than the relay: data is always
        // waiting, and the body stays far below its size limit.
        relay.script('POST', '/query', Array(3).fill({ flood: { head: CHUNKED, block: '1\r\nx\r\n' } }));
        const run = await probe(['query', '[{"kinds":[1]}]'], { relay, env: { ...via, KORVEL_TIMEOUT_SECS: '1' } });
        assert.equal(stable(run.stderr), errorLine('network_error', `network error: operation timed out for url (${relay.url}/query): ` +
          'Operation timed out after N milliseconds with N bytes received', true));
        assert.equal(run.status, 2);
        assert.equal(queries(relay).length, 3);
      });

      // Each is refused long before the time-out of 5 s could end it.
      for (const [name, flood, expected] of [
        ['header lines without end', { head: OK, block: 'x-flood: yyyyyyyy\r\n' },
          'error sending request for url (URL): Too large response headers: N > 307200'],
        ['interim answers without end', { head: '', block: 'HTTP/1.1 100 Continue\r\n\r\n' },
          'error sending request for url (URL): Too large response headers: N > 307200'],
        ['one header line without end', { head: `${OK}x-long: `, block: 'a' },
          'error sending request for url (URL): Too large response headers'],
        ['trailers without end', { head: `${CHUNKED}2\r\n[]\r\n0\r\n`, block: 'x-trailer: 1\r\n' },
          'error reading response body for url (URL): Too large response headers: N > 307200'],
      ]) {
        test(`${name}: the head is bounded and the failure retried as a network error`, async () => {
          relay.script('POST', '/query', Array(3).fill({ flood }));
          const run = await probe(['query', '[{"kinds":[1]}]'], { relay, env: { ...via, KORVEL_TIMEOUT_SECS: '5' } });
          assert.equal(stable(run.stderr),
            errorLine('network_error', `network error: ${expected.replace('URL', `${relay.url}/query`)}`, true));
          assert.equal(run.status, 2);
          assert.equal(queries(relay).length, 3);
        });
      }

      test('a time-out of billions of seconds means no time-out, not an overflow', async () => {
        for (const secs of ['9300000000', '9223372036854775807', '18446744073709551615']) {
          const run = await probe(['query', '[{"kinds":[1]}]'],
            { relay, env: { ...via, KORVEL_TIMEOUT_SECS: secs, KORVEL_CONNECT_TIMEOUT_SECS: secs } });
          assert.equal(run.stderr, '', secs);
          assert.equal(run.stdout, '[]\n', secs);
        }
      });
    });
  }

  describe('paged reads', () => {
    const id = (n) => n.toString(16).padStart(64, '0');
    // `count` events, newest first, the last at created_at `until`.
    const page = (count, until, first = 0) =>
      Array.from({ length: count }, (_, i) => ({ kind: 1, created_at: until, id: id(first + count - i) }));

    for (const [name, pages, until, last] of [
      ['the same full page again', [page(500, 100), page(500, 100)], 100, id(1)],
      ['a page newer than the cursor', [page(500, 100), page(500, 200)], 200, id(1)],
      ['two pages taking turns', [page(500, 100), page(500, 100, 500), page(500, 100)], 100, id(1)],
    ]) {
      test(`${name}: the read stops, naming the relay's cursor`, async () => {
        relay.script('POST', '/query', pages.map((body) => ({ body })));
        const run = await probe(['pages', '{"kinds":[1]}'], { relay });
        assert.equal(run.stderr, errorLine('error', `relay query cursor is stuck at until ${until}, before_id ${last}`));
        assert.equal(run.status, 4);
        assert.equal(queries(relay).length, pages.length);
      });
    }
  });
});
