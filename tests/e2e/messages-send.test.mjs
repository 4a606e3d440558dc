// `messages send` against the test relay: the mention stage with its two
// queries and the missing-member error, attachments uploaded before the
// message, replies across several thread levels, the kinds, the order of the
// checks, and the printed write answer.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { blossom } from '../relay/blossom.mjs';
import {
  OTHER_SECRET_HEX, hexToBytes, korvel, nostr, queries, sha256Hex, signEvent, startRelay, verifyEvent,
} from './helpers.mjs';

const CHANNEL = '0b7a5f4e-8a43-4c1b-9d2e-3f1a2b3c4d5e';
const SAM_CHANNEL = '6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9';
const NO_LIST_CHANNEL = '11111111-2222-4333-8444-555555555555';

const secretOf = (byte) => byte.repeat(32);
const pubOf = (secret) => nostr.getPublicKey(hexToBytes(secret));
const ALICE = pubOf(secretOf('11'));
const BOB = pubOf(secretOf('22'));
const CAROL = pubOf(secretOf('33'));
const DAVE = pubOf(secretOf('44'));
const ERIN = pubOf(secretOf('55'));
const npub = (hex) => nostr.nip19.npubEncode(hex);

const compact = (value) => `${JSON.stringify(value)}\n`;
const errorLine = (message, category = 'user_error') => compact({ error: category, message, retryable: false });
const posted = (relay) => relay.requests().filter((r) => r.path === '/events').map((r) => JSON.parse(r.text));
const uploads = (relay) => relay.requests().filter((r) => r.method === 'PUT');
const accepted = (event, mentions = []) => compact({
  accepted: true, event_id: event.id, mention_pubkeys: mentions, message: '',
});

const MEMBER_QUERY = (channel) => `[{"#d":["${channel}"],"kinds":[39002],"limit":1}]`;

function memberList(channel, keys, createdAt = 1_700_000_000) {
  return signEvent({ kind: 39002, created_at: createdAt, tags: [['d', channel], ...keys.map((k) => ['p', k])] },
    OTHER_SECRET_HEX);
}

function profile(secret, content, createdAt = 1_700_000_000) {
  return signEvent({ kind: 0, created_at: createdAt, content: JSON.stringify(content) }, secret);
}

// Checks the one posted event and returns it.
function onlyPosted(relay) {
  const events = posted(relay);
  assert.equal(events.length, 1);
  assert.ok(verifyEvent(events[0]), 'the posted event verifies');
  return events[0];
}

// A PNG and an MP4 head: enough for the type sniffing.
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4]);
const MP4 = Buffer.concat([Buffer.from([0, 0, 0, 24]), Buffer.from('ftypisom'), Buffer.alloc(16, 7)]);

describe('messages send', () => {
  let relay;
  let dir;
  let pngPath;
  let mp4Path;
  const root = signEvent({ kind: 9, created_at: 1_700_000_100, content: 'root', tags: [['h', CHANNEL]] },
    OTHER_SECRET_HEX);

  before(async () => {
    relay = await startRelay({ plugins: [blossom()] });
    relay.seed([
      memberList(CHANNEL, [ALICE, BOB, CAROL]),
      memberList(SAM_CHANNEL, [DAVE, ERIN]),
      profile(secretOf('11'), { display_name: 'Alice', name: 'al' }),
      profile(secretOf('22'), { name: 'bob' }),
      profile(secretOf('33'), { display_name: 'Release Bot' }),
      profile(secretOf('44'), { display_name: 'Sam' }, 1_700_000_200),
      profile(secretOf('55'), { name: 'sam' }, 1_700_000_100),
      root,
    ]);
    dir = mkdtempSync(join(tmpdir(), 'korvel-messages-'));
    pngPath = join(dir, 'shot.png');
    mp4Path = join(dir, 'clip.mp4');
    writeFileSync(pngPath, PNG);
    writeFileSync(mp4Path, MP4);
  });
  after(() => relay.stop());
  beforeEach(() => relay.clearLog());

  const send = (args, options = {}) => korvel(['messages', 'send', '--channel', CHANNEL, ...args], { relay, ...options });

  test('a plain message asks nothing and posts a kind 9 with only the channel tag', async () => {
    const r = await send(['--content', 'hello `@not-a-mention`\n```js\n@neither\n```']);
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    assert.deepEqual(queries(relay), []);
    const event = onlyPosted(relay);
    assert.equal(event.kind, 9);
    assert.equal(event.content, 'hello `@not-a-mention`\n```js\n@neither\n```');
    assert.deepEqual(event.tags, [['h', CHANNEL]]);
    assert.equal(r.stdout, accepted(event));
  });

  test('explicit, URI and @name mentions merge in that order behind the thread and before broadcast', async () => {
    const content = `hi @Alice and @release bot, see nostr:${npub(BOB)} \`@zed\``;
    const r = await send(['--content', content, '--mention', ALICE.toUpperCase(), '--mention', ` ${npub(ALICE)} `,
      '--broadcast', '--kind', '9']);
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    assert.deepEqual(queries(relay), [
      MEMBER_QUERY(CHANNEL),
      `[{"authors":["${ALICE}","${BOB}","${CAROL}"],"kinds":[0],"limit":3}]`,
    ]);
    const event = onlyPosted(relay);
    assert.equal(event.content, content);
    assert.deepEqual(event.tags, [['h', CHANNEL], ['p', ALICE], ['p', BOB], ['p', CAROL], ['broadcast', '1']]);
    assert.equal(r.stdout, accepted(event, [ALICE, BOB, CAROL]));
  });

  test('a mentioned key outside the channel ends the send with the add-member hint', async () => {
    const r = await send(['--content', 'hello', '--mention', npub(DAVE), '--mention', BOB, '--file', pngPath]);
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, errorLine(JSON.stringify({
      add_member_command: `korvel channels add-member --channel ${CHANNEL} --pubkey <pubkey> --role <member|bot>`,
      message: 'mentioned pubkeys are not channel members; add them explicitly before retrying',
      missing_member_pubkeys: [DAVE],
    })));
    // The text holds no '@': only the member list is read, and nothing is uploaded or posted.
    assert.deepEqual(queries(relay), [MEMBER_QUERY(CHANNEL)]);
    assert.equal(uploads(relay).length, 0);
    assert.equal(posted(relay).length, 0);
  });

  test('@names that match nobody or several members fail unless an identity is explicit', async () => {
    const unknown = await send(['--content', '@Zed hello']);
    assert.equal(unknown.status, 1);
    assert.equal(unknown.stderr, errorLine(
      "mention '@zed' does not match a current channel member; retry with --mention <pubkey>"));

    const ambiguous = await korvel(['messages', 'send', '--channel', SAM_CHANNEL, '--content', 'ping @SAM'], { relay });
    assert.equal(ambiguous.status, 1);
    assert.equal(ambiguous.stderr, errorLine(
      `mention '@sam' is ambiguous; candidates: ${DAVE}, ${ERIN}. Retry with --mention <pubkey>`));

    relay.clearLog();
    const presentation = await korvel(['messages', 'send', '--channel', SAM_CHANNEL, '--content', 'ping @SAM @zed',
      '--mention', ERIN], { relay });
    assert.equal(presentation.stderr, '');
    assert.equal(presentation.status, 0);
    const event = onlyPosted(relay);
    assert.deepEqual(event.tags, [['h', SAM_CHANNEL], ['p', ERIN]]);
    assert.equal(presentation.stdout, accepted(event, [ERIN]));
    assert.equal(posted(relay).length, 1);
  });

  test('an @ anywhere outside code needs the member list, even inside a word', async () => {
    const r = await korvel(['messages', 'send', '--channel', NO_LIST_CHANNEL, '--content', 'mail me@host'], { relay });
    assert.equal(r.status, 4);
    assert.equal(r.stderr, errorLine('could not load channel membership for mention preflight', 'error'));
    assert.deepEqual(queries(relay), [MEMBER_QUERY(NO_LIST_CHANNEL)]);
    assert.equal(posted(relay).length, 0);
  });

  test('a failed profile query after a real member list ends the send before any upload', async () => {
    const answers = [
      { status: 400, body: { error: 'bad filter' } },
      { body: 'not json' },
      { body: {} },
    ];
    for (const answer of answers) {
      relay.clearLog();
      relay.script('POST', '/query', [{ passthrough: true }, answer]);
      const r = await send(['--content', 'hi @Alice', '--file', pngPath]);
      assert.equal(r.status, 4, JSON.stringify(answer));
      assert.equal(r.stdout, '');
      assert.equal(r.stderr, errorLine('could not load member profiles for mention resolution', 'error'));
      assert.deepEqual(queries(relay), [
        MEMBER_QUERY(CHANNEL),
        `[{"authors":["${ALICE}","${BOB}","${CAROL}"],"kinds":[0],"limit":3}]`,
      ]);
      assert.equal(uploads(relay).length, 0);
      assert.equal(posted(relay).length, 0);
    }
  });

  test('the mention stage fails before uploads, and the uploads before the thread and the kind', async () => {
    const bad = await send(['--content', 'x', '--mention', 'alice', '--file', pngPath]);
    assert.equal(bad.status, 1);
    assert.equal(bad.stderr, errorLine('invalid --mention pubkey: alice'));
    assert.equal(uploads(relay).length, 0);

    relay.clearLog();
    const kindOne = await send(['--content', 'x', '--kind', '1', '--file', pngPath, '--file', mp4Path]);
    assert.equal(kindOne.status, 1);
    assert.equal(kindOne.stderr, errorLine('--kind 1 is not supported (use 9, 45001, or 45003)'));
    assert.equal(uploads(relay).length, 2);
    assert.equal(posted(relay).length, 0);

    relay.clearLog();
    const comment = await send(['--content', 'x', '--kind', '45003', '--file', pngPath]);
    assert.equal(comment.status, 1);
    assert.equal(comment.stderr, errorLine('--reply-to is required for forum comments (kind 45003)'));
    assert.equal(uploads(relay).length, 1);
    assert.equal(posted(relay).length, 0);

    relay.clearLog();
    const missing = `${'ab'.repeat(31)}cd`;
    const post = await send(['--content', 'x', '--kind', '45001', '--reply-to', missing, '--file', pngPath]);
    assert.equal(post.status, 4);
    assert.equal(post.stderr, errorLine(`parent event ${missing} not found`, 'error'));
    assert.equal(uploads(relay).length, 1);
    assert.deepEqual(queries(relay), [`[{"ids":["${missing}"],"limit":1}]`]);

    relay.clearLog();
    const lost = join(dir, 'missing.png');
    const upload = await send(['--content', 'x', '--file', lost]);
    assert.equal(upload.status, 4);
    assert.equal(upload.stderr, errorLine(
      `upload failed for ${lost}: cannot access ${lost}: No such file or directory (os error 2)`, 'error'));
  });

  test('attachments are uploaded in order and become links in the text and imeta tags', async () => {
    const r = await send(['--content', 'look', '--file', pngPath, '--file', mp4Path, '--broadcast']);
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    const puts = uploads(relay);
    assert.equal(puts.length, 2);
    assert.ok(puts[0].body.equals(PNG));
    assert.ok(puts[1].body.equals(MP4));
    const png = sha256Hex(PNG);
    const mp4 = sha256Hex(MP4);
    const pngUrl = `${relay.url}/media/${png}.png`;
    const mp4Url = `${relay.url}/media/${mp4}.mp4`;
    const event = onlyPosted(relay);
    assert.equal(event.content, `look\n![image](${pngUrl})\n![video](${mp4Url})`);
    assert.deepEqual(event.tags, [
      ['h', CHANNEL],
      ['broadcast', '1'],
      ['imeta', `url ${pngUrl}`, 'm image/png', `x ${png}`, `size ${PNG.length}`],
      ['imeta', `url ${mp4Url}`, 'm video/mp4', `x ${mp4}`, `size ${MP4.length}`],
    ]);
    assert.equal(r.stdout, accepted(event));
  });

  test('attachment lines count against the builder\'s size limit of every kind, after the upload', async () => {
    const text = 'a'.repeat(65_500);
    const line = `\n![image](${relay.url}/media/${sha256Hex(PNG)}.png)`;
    const cases = [
      [[], 'build_message', []],
      [['--kind', '45001'], 'build_forum_post', []],
      [['--kind', '45003', '--reply-to', root.id], 'build_forum_comment', [`[{"ids":["${root.id}"],"limit":1}]`]],
    ];
    for (const [args, builder, lookups] of cases) {
      relay.clearLog();
      const r = await send(['--content', text, '--file', pngPath, ...args]);
      assert.equal(r.status, 4, builder);
      assert.equal(r.stdout, '');
      assert.equal(r.stderr, errorLine(
        `${builder} failed: content exceeds maximum size of 65536 bytes (got ${text.length + line.length})`, 'error'));
      assert.equal(uploads(relay).length, 1);
      assert.deepEqual(queries(relay), lookups);
      assert.equal(posted(relay).length, 0);
    }
  });

  test('replies carry the thread of the message replied to, across several levels', async () => {
    const reply = async (parent, args = []) => {
      relay.clearLog();
      const r = await send(['--content', `re ${parent.slice(0, 4)}`, '--reply-to', parent, ...args]);
      assert.equal(r.stderr, '');
      assert.equal(r.status, 0);
      assert.deepEqual(queries(relay), [`[{"ids":["${parent}"],"limit":1}]`]);
      const event = onlyPosted(relay);
      assert.equal(r.stdout, accepted(event));
      return event;
    };
    const first = await reply(root.id);
    assert.deepEqual(first.tags, [['h', CHANNEL], ['e', root.id, '', 'reply']]);
    const second = await reply(first.id);
    assert.deepEqual(second.tags, [['h', CHANNEL], ['e', root.id, '', 'root'], ['e', first.id, '', 'reply']]);
    const third = await reply(second.id, ['--kind', '45003']);
    assert.equal(third.kind, 45003);
    assert.deepEqual(third.tags, [['h', CHANNEL], ['e', root.id, '', 'root'], ['e', second.id, '', 'reply']]);

    // A forum post looks the parent up but carries no thread and no broadcast tag.
    const post = await reply(second.id, ['--kind', '45001', '--broadcast']);
    assert.equal(post.kind, 45001);
    assert.deepEqual(post.tags, [['h', CHANNEL]]);

    // An upper-case id passes the check and is looked up as typed.
    relay.clearLog();
    relay.script('POST', '/query', [{ body: [root] }]);
    const upper = root.id.toUpperCase();
    const r = await send(['--content', 'caps', '--reply-to', upper]);
    assert.equal(r.status, 0);
    assert.deepEqual(queries(relay), [`[{"ids":["${upper}"],"limit":1}]`]);
    assert.deepEqual(onlyPosted(relay).tags, [['h', CHANNEL], ['e', root.id, '', 'reply']]);
  });

  test('the text is read first, then its size, the reply-to and the channel are checked in that order', async () => {
    const big = 'a'.repeat(65_537);
    const cases = [
      [['--channel', 'nope', '--content', '-', '--reply-to', 'short'], big,
        'content exceeds maximum size (65537 > 65536 bytes)'],
      [['--channel', 'nope', '--content', '-', '--reply-to', 'short'], 'fine', 'must be a 64-character hex string: short'],
    ];
    for (const [args, stdin, message] of cases) {
      relay.clearLog();
      const r = await korvel(['messages', 'send', ...args], { relay, stdin });
      assert.equal(r.status, 1);
      assert.equal(r.stderr, errorLine(message));
      assert.equal(relay.requests().length, 0);
    }
    const r = await korvel(['messages', 'send', '--channel', 'nope', '--content', '-', '--mention', 'bad'],
      { relay, stdin: 'text' });
    assert.equal(r.status, 1);
    assert.match(JSON.parse(r.stderr).message, /^invalid UUID: /);
    assert.equal(relay.requests().length, 0);

    relay.clearLog();
    const fromStdin = await send(['--content', '-'], { stdin: 'from stdin\n' });
    assert.equal(fromStdin.status, 0);
    assert.equal(onlyPosted(relay).content, 'from stdin\n');
  });

  test('the answer is printed as the relay gave it, with the mention keys on an object', async () => {
    const cases = [
      [{ body: 'not json' }, () => compact({ mention_pubkeys: [BOB], response: 'not json' })],
      [{ body: [1, 'two'] }, () => '[1,"two"]\n'],
      [{ body: { message: 'blocked: spam', accepted: false } },
        () => compact({ accepted: false, event_id: '', mention_pubkeys: [BOB], message: 'blocked: spam' })],
    ];
    for (const [answer, expected] of cases) {
      relay.clearLog();
      relay.script('POST', '/events', [answer]);
      const r = await send(['--content', 'hey', '--mention', BOB]);
      assert.equal(r.stderr, '');
      assert.equal(r.status, 0);
      assert.equal(r.stdout, expected());
      assert.deepEqual(onlyPosted(relay).tags, [['h', CHANNEL], ['p', BOB]]);
    }
  });
});
