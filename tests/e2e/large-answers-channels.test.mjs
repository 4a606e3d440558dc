// Ordinary answers of a large team, past what a reader holding a tree of
// every event could take: the channel readers keep each answer's text and
// where its events lie, so they print the whole result under an
// address-space limit that trees of these answers would pass.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { TEST_PUBKEY_HEX, hexToBytes, korvel, nostr, queries, startRelay } from './helpers.mjs';

const ADDRESS_SPACE = 224 * 1024 * 1024;
const CHANNEL = '0b7a5f4e-8a43-4c1b-9d2e-3f1a2b3c4d5e';
const hex = (n, width = 64) => n.toString(16).padStart(width, '0');
const uuid = (n) => `${hex(n, 8)}-0000-4000-8000-${hex(n, 12)}`;
const page = (events) => ({ body: `[${events.map((e) => JSON.stringify(e)).join(',')}]` });

// Channel n of a listing, newest first: created_at falls by one per channel.
function channel(n, total) {
  return {
    id: hex(n + 1), pubkey: hex(7), created_at: 1_700_000_000 + (total - n), kind: 39000,
    tags: [['d', uuid(n)], ['name', `team-${hex(n, 5)}`], ['about', `room ${n} `.repeat(12)],
      ['t', 'stream'], [n % 2 ? 'private' : 'public']],
    content: '', sig: hex(n, 128),
  };
}

// The answers of a paged read of `events`, `size` at a time.
function pages(events, size = 500) {
  const answers = [];
  for (let i = 0; i < events.length; i += size) answers.push(page(events.slice(i, i + size)));
  if (events.length % size === 0) answers.push(page([]));
  return answers;
}

let relay;
before(async () => {
  relay = await startRelay();
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args) => korvel(args, { relay, addressSpace: ADDRESS_SPACE, timeoutMs: 60_000 });

test('channels list --limit 20000 prints 20,000 channels read in pages of 500', async () => {
  const total = 20_000;
  const channels = Array.from({ length: total }, (_, n) => channel(n, total));
  const answers = pages(channels);
  relay.script('POST', '/query', answers.slice(0, 40));
  const r = await run(['channels', 'list', '--limit', String(total)]);
  assert.equal(r.stderr, '');
  assert.equal(r.status, 0);
  const listed = JSON.parse(r.stdout);
  assert.equal(listed.length, total);
  assert.deepEqual(listed[0], {
    channel_id: uuid(0), created_at: 1_700_020_000, description: 'room 0 '.repeat(12), name: 'team-00000',
  });
  assert.equal(listed.at(-1).channel_id, uuid(total - 1));
  const sent = queries(relay);
  assert.equal(sent.length, 40);
  assert.deepEqual(JSON.parse(sent[1]), [{
    before_id: hex(500), kinds: [39000], limit: 500, until: 1_700_000_000 + total - 499,
  }]);
});

test('channels list --member reads 35,000 memberships and asks for their channels', async () => {
  // 70 channels of 500 members each, the caller among them.
  const lists = Array.from({ length: 70 }, (_, n) => ({
    id: hex(n + 1), pubkey: hex(7), created_at: 1_700_000_000 - n, kind: 39002, content: '', sig: hex(0, 128),
    tags: [['d', uuid(n)], ...Array.from({ length: 499 }, (_, m) => ['p', hex(n * 1000 + m), '', 'member']),
      ['p', TEST_PUBKEY_HEX, '', 'admin']],
  }));
  const channels = Array.from({ length: 70 }, (_, n) => channel(n, 70));
  relay.script('POST', '/query', [page(lists), page(channels)]);
  const r = await run(['--format', 'compact', 'channels', 'list', '--member', '--visibility', 'open']);
  assert.equal(r.stderr, '');
  assert.equal(r.status, 0);
  assert.deepEqual(JSON.parse(r.stdout),
    channels.filter((_, n) => n % 2 === 0).map((c) => ({ channel_id: c.tags[0][1], name: c.tags[1][1] })));
  const asked = JSON.parse(queries(relay)[1])[0];
  assert.deepEqual(asked['#d'], lists.map((l) => l.tags[0][1]));
});

test('channels search --limit 5000 finds and sorts its matches among 5,000 channels', async () => {
  const total = 5_000;
  const channels = Array.from({ length: total }, (_, n) => channel(n, total));
  relay.script('POST', '/query', pages(channels).slice(0, 10));
  const r = await run(['channels', 'search', '--query', 'TEAM-00', '--limit', String(total)]);
  assert.equal(r.stderr, '');
  assert.equal(r.status, 0);
  const found = JSON.parse(r.stdout);
  // Names team-00000 .. team-00fff: 4,096 of them, sorted by name.
  assert.equal(found.length, 4096);
  assert.equal(found[0].name, 'team-00000');
  assert.equal(found.at(-1).name, 'team-00fff');
  assert.deepEqual(found[1], {
    channel_id: uuid(1), name: 'team-00001', channel_type: 'stream', visibility: 'private', archived: false,
    about: 'room 1 '.repeat(12), topic: null, purpose: null,
  });
});

test('channels members prints a channel of 60,000 members', async () => {
  const members = Array.from({ length: 60_000 }, (_, m) => ['p', hex(m + 1), '', m % 100 ? '' : 'admin']);
  const list = {
    id: hex(1), pubkey: hex(7), created_at: 1_700_000_000, kind: 39002, content: '', sig: hex(0, 128),
    tags: [['d', CHANNEL], ...members],
  };
  relay.script('POST', '/query', [page([list])]);
  const r = await run(['channels', 'members', '--channel', CHANNEL]);
  assert.equal(r.stderr, '');
  assert.equal(r.status, 0);
  const printed = JSON.parse(r.stdout);
  assert.equal(printed.length, 60_000);
  assert.deepEqual(printed.slice(0, 2), [{ pubkey: hex(1), role: 'admin' }, { pubkey: hex(2), role: 'member' }]);
});

test('messages send resolves @alice in a channel of 35,000 members', async () => {
  const alice = nostr.getPublicKey(hexToBytes('11'.repeat(32)));
  // Keys as hex text: about half lie on the curve and count as members.
  const keys = Array.from({ length: 35_000 }, (_, m) => hex(m * 7919 + 3));
  keys[17_000] = alice;
  const list = {
    id: hex(1), pubkey: hex(7), created_at: 1_700_000_000, kind: 39002, content: '', sig: hex(0, 128),
    tags: [['d', CHANNEL], ...keys.map((k) => ['p', k])],
  };
  // The profiles of 18,000 members, alice's among them.
  const profiles = keys.slice(0, 18_000).map((k, m) => ({
    id: hex(m + 1), pubkey: k, created_at: 1_700_000_000, kind: 0, tags: [], sig: hex(0, 128),
    content: JSON.stringify({ name: k === alice ? 'alice' : `member ${m}`, about: 'x'.repeat(100) }),
  }));
  relay.script('POST', '/query', [page([list]), page(profiles)]);
  const r = await run(['messages', 'send', '--channel', CHANNEL, '--content', 'hello @alice']);
  assert.equal(r.stderr, '');
  assert.equal(r.status, 0);
  assert.deepEqual(JSON.parse(r.stdout).mention_pubkeys, [alice]);
  const profileQuery = JSON.parse(queries(relay)[1])[0];
  assert.equal(profileQuery.authors.length, profileQuery.limit);
  assert.ok(profileQuery.authors.includes(alice));
});
