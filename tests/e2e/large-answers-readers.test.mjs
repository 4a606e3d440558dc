// Ordinary answers of a large team, past what a reader holding a tree of
// every event could take: reactions, archived identities and emoji sets
// are read where they lie in the answer, so each command prints its whole
// result under an address-space limit that trees of these answers would
// pass.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import archive, { archivedSnapshot } from '../relay/archive.mjs';
import { korvel, startRelay } from './helpers.mjs';

const ADDRESS_SPACE = 224 * 1024 * 1024;
const RELAY_SECRET = '7f'.repeat(32);
const hex = (n, width = 64) => n.toString(16).padStart(width, '0');
const body = (events) => ({ body: `[${events.map((e) => JSON.stringify(e)).join(',')}]` });

let relay;
before(async () => {
  relay = await startRelay();
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args, on = relay) => korvel(args, { relay: on, addressSpace: ADDRESS_SPACE, timeoutMs: 60_000 });

test('reactions get groups 6,000 reactions on one message', async () => {
  const target = 'ab'.repeat(32);
  const emojis = ['+', '\u{1F44D}', ':party:'];
  const reactions = Array.from({ length: 6_000 }, (_, n) => ({
    id: hex(n + 1), pubkey: hex(n % 1_500), created_at: 1_700_000_000 + n, kind: 7,
    tags: [['e', target, 'wss://relay.example.com', 'root'], ['p', hex(9)], ['k', '9'],
      ['client', 'korvel'], ['alt', 'a reaction to a message in #release']],
    content: emojis[n % 3], sig: hex(n, 128),
  }));
  relay.script('POST', '/query', [body(reactions)]);
  const r = await run(['reactions', 'get', '--event', target]);
  assert.equal(r.stderr, '');
  assert.equal(r.status, 0);
  const expected = [...emojis].sort().map((emoji) => {
    const pubkeys = reactions.filter((e) => e.content === emoji).map((e) => e.pubkey);
    return { count: pubkeys.length, emoji, pubkeys };
  });
  assert.equal(r.stdout, `${JSON.stringify({ reactions: expected })}\n`);
});

test('agents archived prints a verified snapshot of 50,000 identities', async () => {
  const keys = Array.from({ length: 50_000 }, (_, n) => hex(n * 7919 + 1));
  const archived = await startRelay({ plugins: [archive({ secretHex: RELAY_SECRET, archived: null })] });
  try {
    archived.script('POST', '/query', [body([archivedSnapshot(RELAY_SECRET, keys)])]);
    const r = await run(['agents', 'archived'], archived);
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    assert.equal(r.stdout, `${JSON.stringify({ archived: keys })}\n`);
  } finally {
    await archived.stop();
  }
});

test('emoji list and export --scope workspace: 40,000 emoji across 80 members\' sets', async () => {
  // Each member offers 500 of its own and "shared", which the newest set wins.
  const shortcode = (m, n) => `team-emoji-${hex(m * 500 + n, 5)}`;
  const url = (m, n) => `https://cdn.example.com/emoji/team/${m}/${n}.png`;
  const sets = Array.from({ length: 80 }, (_, m) => ({
    id: hex(m + 1), pubkey: hex(m + 100), created_at: 1_700_000_000 + m, kind: 30030, content: '', sig: hex(m, 128),
    tags: [['d', 'korvel:custom-emoji'], ['emoji', 'shared', `https://cdn.example/${m}/shared.png`],
      ...Array.from({ length: 500 }, (_, n) => ['emoji', shortcode(m, n), url(m, n)])],
  }));
  const palette = [{ shortcode: 'shared', url: 'https://cdn.example/79/shared.png' }];
  for (let m = 0; m < 80; m++) {
    for (let n = 0; n < 500; n++) palette.push({ shortcode: shortcode(m, n), url: url(m, n) });
  }
  for (const args of [['emoji', 'list'], ['emoji', 'export', '--scope', 'workspace']]) {
    relay.script('POST', '/query', [body(sets)]);
    const r = await run(args);
    assert.equal(r.stderr, '', args.join(' '));
    assert.equal(r.status, 0);
    assert.equal(r.stdout, `${JSON.stringify({ emojis: palette })}\n`);
  }
});

// A look-up that asked for one event builds only the first of what the
// relay sends: a relay that ignores `limit` costs its text, not a tree of
// every event.
test('workflows get takes the first of 40,000 versions (25 MB)', async () => {
  const workflow = '6ba7b810-9dad-11d1-80b4-00c04fd430c8';
  const versions = Array.from({ length: 40_000 }, (_, n) => ({
    id: hex(n + 1), pubkey: hex(7), created_at: 1_700_040_000 - n, kind: 30620,
    tags: [['d', workflow], ['h', '3f2b8c1e-5d4a-4e7b-9c0d-1a2b3c4d5e6f'], ['name', `deploy ${n}`],
      ['trigger', 'manual'], ['alt', 'a workflow of the release channel']],
    content: JSON.stringify({ steps: [{ run: 'deploy', with: { env: 'prod', version: n } }] }).repeat(4),
    sig: hex(n, 128),
  }));
  const answer = body(versions);
  assert.ok(answer.body.length > 16 * 1024 * 1024);
  relay.script('POST', '/query', [answer]);
  const r = await run(['workflows', 'get', '--workflow', workflow]);
  assert.equal(r.stderr, '');
  assert.equal(r.status, 0);
  const first = versions[0];
  assert.equal(r.stdout, `${JSON.stringify({
    content: first.content, created_at: first.created_at, pubkey: first.pubkey, workflow_id: workflow,
  })}\n`);
});
