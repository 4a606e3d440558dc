// `messages get`, `thread` and `search` against the test relay: the exact
// filters, the order of the printed events, both output formats, the author
// lookup by name, and the checks made before any request.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import {
  OTHER_SECRET_HEX, TEST_SECRET_HEX, hexToBytes, korvel, nostr, queries, signEvent, startRelay,
} from './helpers.mjs';

const CHANNEL = '0b7a5f4e-8a43-4c1b-9d2e-3f1a2b3c4d5e';
const GET_KINDS = '[9,40002,40008,45001,45003]';
const THREAD_KINDS = '[9,40002,40003,40008,45003]';
const SEARCH_KINDS = '[9,40002,45001,45003]';

const compact = (value) => `${JSON.stringify(value)}\n`;
const errorLine = (message, category = 'user_error') => compact({ error: category, message, retryable: false });

// The printed form of one event: the client's normalised object.
function normalized(e) {
  const text = (v) => (typeof v === 'string' ? v : '');
  const count = (v) => (Number.isInteger(v) && v >= 0 ? v : 0);
  return {
    content: text(e.content), created_at: count(e.created_at), id: text(e.id),
    kind: count(e.kind), pubkey: text(e.pubkey), tags: e.tags ?? [],
  };
}
const printedJson = (events) => compact(events.map(normalized));
const printedCompact = (events) => compact(events.map((e) => {
  const n = normalized(e);
  return { content: n.content, created_at: n.created_at, id: n.id };
}));

const message = (content, createdAt, tags = [['h', CHANNEL]], kind = 9, secret = OTHER_SECRET_HEX) =>
  signEvent({ kind, created_at: createdAt, content, tags }, secret);

describe('messages get', () => {
  let relay;
  before(async () => { relay = await startRelay(); });
  after(() => relay.stop());
  beforeEach(() => relay.clearLog());

  // Relay order on purpose: newest first, one without created_at, two equal.
  const a = message('a', 30);
  const b = message('b', 10);
  const c = message('c', 20);
  const d = message('d', 20);
  const noTime = { ...message('no time', 5), created_at: undefined };
  const answer = [a, noTime, c, b, d];

  test('the default filter, the channel as typed, and events oldest first in both formats', async () => {
    const upper = CHANNEL.toUpperCase();
    for (const [format, print] of [['json', printedJson], ['compact', printedCompact]]) {
      relay.clearLog();
      relay.script('POST', '/query', [{ body: answer }]);
      const r = await korvel(['--format', format, 'messages', 'get', '--channel', upper], { relay });
      assert.equal(r.stderr, '');
      assert.equal(r.status, 0);
      assert.deepEqual(queries(relay), [`[{"#h":["${upper}"],"kinds":${GET_KINDS},"limit":50}]`]);
      assert.equal(r.stdout, print([noTime, b, c, d, a]));
    }
  });

  test('limit cap, time bounds and the --kinds list', async () => {
    const cases = [
      [['--limit', '1000', '--before=-5', '--since', '4294967296', '--kinds', ' 9,x,,+45001,-,9'],
        `[{"#h":["${CHANNEL}"],"kinds":[9,45001,9],"limit":200,"since":4294967296,"until":-5}]`],
      [['--limit', '0', '--kinds', 'x,,-'], `[{"#h":["${CHANNEL}"],"kinds":${GET_KINDS},"limit":0}]`],
      [['--limit', '200', '--kinds', '1,1984'], `[{"#h":["${CHANNEL}"],"kinds":[1,1984],"limit":200}]`],
    ];
    for (const [args, filter] of cases) {
      relay.clearLog();
      const r = await korvel(['messages', 'get', '--channel', CHANNEL, ...args], { relay });
      assert.equal(r.status, 0, r.stderr);
      assert.deepEqual(queries(relay), [filter]);
      assert.equal(r.stdout, '[]\n');
    }
  });

  test('an answer that is not an array prints an empty list; a bad channel asks nothing', async () => {
    relay.script('POST', '/query', [{ body: {} }, { body: 'oops' }]);
    for (const format of ['json', 'compact']) {
      const r = await korvel(['--format', format, 'messages', 'get', '--channel', CHANNEL], { relay });
      assert.equal(r.status, 0);
      assert.equal(r.stdout, '[]\n');
    }
    relay.clearLog();
    const bad = await korvel(['messages', 'get', '--channel', 'general'], { relay });
    assert.equal(bad.status, 1);
    assert.equal(bad.stdout, '');
    assert.equal(bad.stderr, errorLine('invalid UUID: general'));
    assert.equal(relay.requests().length, 0);
  });

  test('a relay failure is returned as the client reports it', async () => {
    relay.script('POST', '/query', [{ status: 400, body: { error: 'invalid: no' } }]);
    const r = await korvel(['messages', 'get', '--channel', CHANNEL], { relay });
    assert.equal(r.status, 2);
    assert.equal(r.stdout, '');
    assert.equal(JSON.parse(r.stderr).error, 'relay_error');
  });
});

describe('messages thread', () => {
  let relay;
  const root = message('root', 100);
  const first = message('first reply', 300, [['h', CHANNEL], ['e', root.id, '', 'reply']]);
  const second = message('second level', 200, [['h', CHANNEL], ['e', root.id, '', 'root'], ['e', first.id, '', 'reply']]);
  const third = message('third level', 400, [['h', CHANNEL], ['e', root.id, '', 'root'], ['e', second.id, '', 'reply']],
    45003, TEST_SECRET_HEX);
  const edit = message('edited', 250, [['h', CHANNEL], ['e', root.id]], 40003);
  const elsewhere = message('other thread', 150, [['h', CHANNEL]]);
  const post = message('forum post', 260, [['h', CHANNEL], ['e', root.id, '', 'reply']], 45001);

  before(async () => {
    relay = await startRelay();
    relay.seed([root, first, second, third, edit, elsewhere, post]);
  });
  after(() => relay.stop());
  beforeEach(() => relay.clearLog());

  test('replies at every level and the root come back together, oldest first', async () => {
    const r = await korvel(['messages', 'thread', '--channel', CHANNEL, '--event', root.id], { relay });
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    assert.deepEqual(queries(relay), [
      `[{"#e":["${root.id}"],"#h":["${CHANNEL}"],"kinds":${THREAD_KINDS},"limit":100},{"ids":["${root.id}"],"limit":1}]`,
    ]);
    assert.equal(r.stdout, printedJson([root, second, edit, first, third]));

    relay.clearLog();
    const c = await korvel(['--format', 'compact', 'messages', 'thread', '--channel', CHANNEL, '--event', root.id,
      '--limit', '1000', '--depth-limit', '7'], { relay });
    assert.equal(c.status, 0);
    assert.deepEqual(queries(relay), [
      `[{"#e":["${root.id}"],"#h":["${CHANNEL}"],"depth_limit":7,"kinds":${THREAD_KINDS},"limit":500},` +
      `{"ids":["${root.id}"],"limit":1}]`,
    ]);
    assert.equal(c.stdout, printedCompact([root, second, edit, first, third]));
  });

  test('the channel is checked before the event, and neither is sent when wrong', async () => {
    const cases = [
      [['--channel', 'x', '--event', 'y'], 'invalid UUID: x'],
      [['--channel', CHANNEL, '--event', root.id.slice(1)], `must be a 64-character hex string: ${root.id.slice(1)}`],
    ];
    for (const [args, text] of cases) {
      const r = await korvel(['messages', 'thread', ...args], { relay });
      assert.equal(r.status, 1);
      assert.equal(r.stderr, errorLine(text));
    }
    assert.equal(relay.requests().length, 0);
    const upper = root.id.toUpperCase();
    await korvel(['messages', 'thread', '--channel', CHANNEL, '--event', upper], { relay });
    assert.match(queries(relay)[0], new RegExp(`"#e":\\["${upper}"\\].*"ids":\\["${upper}"\\]`));
  });
});

describe('messages search', () => {
  let relay;
  const marloSecret = '66'.repeat(32);
  const marlo = nostr.getPublicKey(hexToBytes(marloSecret));
  const profile = (secret, content) => signEvent({ kind: 0, created_at: 1_700_000_000, content: JSON.stringify(content) },
    secret);

  before(async () => {
    relay = await startRelay();
    relay.seed([profile(marloSecret, { display_name: 'Marlo', name: 'm' }), profile(OTHER_SECRET_HEX, { name: 'Marlowe' })]);
  });
  after(() => relay.stop());
  beforeEach(() => relay.clearLog());

  const x = message('x', 10);
  const y = message('y', 30);
  const z = { ...message('z', 20), created_at: -1 };

  test('a query keeps the relay order; an author-only search is newest first', async () => {
    relay.script('POST', '/query', [{ body: [x, z, y] }]);
    const q = await korvel(['messages', 'search', '--query', ' check '], { relay });
    assert.equal(q.status, 0);
    assert.deepEqual(queries(relay), [`[{"kinds":${SEARCH_KINDS},"limit":20,"search":" check "}]`]);
    assert.equal(q.stdout, printedJson([x, z, y]));

    relay.clearLog();
    relay.script('POST', '/query', [{ body: [x, z, y] }]);
    const upper = marlo.toUpperCase();
    const a = await korvel(['--format', 'compact', 'messages', 'search', '--author', upper, '--since=-3',
      '--limit', '1000'], { relay });
    assert.equal(a.status, 0);
    assert.deepEqual(queries(relay), [`[{"authors":["${marlo}"],"kinds":${SEARCH_KINDS},"limit":100,"since":-3}]`]);
    assert.equal(a.stdout, printedCompact([y, x, z]));
  });

  test('an npub is trimmed and decoded; a name is looked up among profiles', async () => {
    const n = await korvel(['messages', 'search', '--author', ` ${nostr.nip19.npubEncode(marlo)}\t`, '--query', 'q'],
      { relay });
    assert.equal(n.status, 0);
    assert.deepEqual(queries(relay), [`[{"authors":["${marlo}"],"kinds":${SEARCH_KINDS},"limit":20,"search":"q"}]`]);

    relay.clearLog();
    const named = await korvel(['messages', 'search', '--author', ' marlo '], { relay });
    assert.equal(named.stderr, '');
    assert.equal(named.status, 0);
    assert.deepEqual(queries(relay), [
      '[{"kinds":[0],"limit":100,"search":"marlo"}]',
      `[{"authors":["${marlo}"],"kinds":${SEARCH_KINDS},"limit":20}]`,
    ]);
  });

  test('author errors and the missing query and author are refused with their texts', async () => {
    const hex63 = 'a'.repeat(63);
    const seven = Array.from({ length: 7 }, (_, i) => profile(`${7 + i}`.padStart(2, '0').repeat(32),
      { display_name: i % 2 ? 'Kim' : 'kim' }));
    const sorted = seven.map((e) => [e.pubkey, JSON.parse(e.content).display_name]).sort((p, q) => (p[0] < q[0] ? -1 : 1));
    const listed = sorted.slice(0, 5).map(([key, label]) => `${label} (${key})`).join(', ');
    const cases = [
      [['--since', '5'], 'at least one of --query or --author is required', 0, []],
      [['--author', ' npub1abc '], 'invalid npub: npub1abc', 0, []],
      [['--author', 'Nobody'], "no user found with name 'Nobody' — pass a hex pubkey or npub instead", 1, []],
      [['--author', hex63], `no user found with name '${hex63}' — pass a hex pubkey or npub instead`, 1, []],
      [['--author', 'KIM'], `name 'KIM' is ambiguous — matches: ${listed}, … and 2 more. Pass a pubkey instead`, 1,
        [{ body: seven }]],
    ];
    for (const [args, text, requests, script] of cases) {
      relay.clearLog();
      if (script.length) relay.script('POST', '/query', script);
      const r = await korvel(['messages', 'search', ...args], { relay });
      assert.equal(r.stdout, '');
      assert.equal(r.status, 1);
      assert.equal(r.stderr, errorLine(text));
      assert.equal(relay.requests().length, requests);
    }
  });
});
