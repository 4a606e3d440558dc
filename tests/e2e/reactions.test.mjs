// `korvel reactions`: adding (kind 7), removing one's own reaction (kind 5)
// and listing an event's reactions grouped by emoji, against the test relay.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import {
  OTHER_PUBKEY_HEX, OTHER_SECRET_HEX, TEST_PUBKEY_HEX, TEST_SECRET_HEX, accepted, errorLine, korvel, posted,
  postedEvent, queries, signEvent, startRelay,
} from './helpers.mjs';

const TARGET = 'a1b2'.repeat(16);
const UPPER = TARGET.toUpperCase();
const THUMBS = '\u{1F44D}';
const HEART = '\u2764\uFE0F';

let relay;
before(async () => {
  relay = await startRelay();
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args, options = {}) => korvel(['reactions', ...args], { relay, ...options });

const reaction = (content, created_at, secret = TEST_SECRET_HEX, target = TARGET) =>
  signEvent({ kind: 7, created_at, content, tags: [['e', target]] }, secret);

describe('add', () => {
  test('publishes kind 7 with the emoji as content and the lower-case target', async () => {
    const cases = [
      { args: ['--emoji', THUMBS], content: THUMBS, tags: [['e', TARGET]] },
      { args: ['--emoji', ':Party_Parrot:'], content: ':Party_Parrot:', tags: [['e', TARGET]] },
      { args: ['--emoji', ' :Party_Parrot: ', '--emoji-url', 'https://img.example/p.gif'], content: ':party_parrot:',
        tags: [['e', TARGET], ['emoji', 'party_parrot', 'https://img.example/p.gif']] },
      { args: ['--emoji', 'Party_Parrot', '--emoji-url', 'http://img.example/p.gif'], content: ':party_parrot:',
        tags: [['e', TARGET], ['emoji', 'party_parrot', 'http://img.example/p.gif']] },
    ];
    for (const { args, content, tags } of cases) {
      relay.clearLog();
      const result = await run(['add', '--event', UPPER, ...args]);
      assert.equal(result.stderr, '', args.join(' '));
      const event = postedEvent(relay);
      assert.equal(event.kind, 7);
      assert.equal(event.content, content);
      assert.deepEqual(event.tags, tags);
      assert.equal(result.stdout, accepted(event));
      assert.equal(result.status, 0);
    }
  });

  test('a bad event id or a refused emoji is an error and nothing is sent', async () => {
    const cases = [
      [['--event', TARGET.slice(2), '--emoji', THUMBS],
        errorLine('user_error', `must be a 64-character hex string: ${TARGET.slice(2)}`), 1],
      [['--event', TARGET, '--emoji', 'x'.repeat(65)],
        errorLine('error', 'build_reaction failed: emoji exceeds maximum length of 64 characters'), 4],
      [['--event', TARGET, '--emoji', 'bad code', '--emoji-url', 'https://img.example/p.gif'],
        errorLine('error', 'build_custom_emoji_reaction failed: invalid input: emoji shortcode may only contain ASCII letters, digits, hyphens, and underscores'), 4],
      [['--event', TARGET, '--emoji', 'ok', '--emoji-url', 'ftp://img.example/p.gif'], null, 4],
    ];
    for (const [args, stderr, status] of cases) {
      const result = await run(['add', ...args]);
      if (stderr) assert.equal(result.stderr, stderr, args.join(' '));
      else assert.match(JSON.parse(result.stderr).message, /^build_custom_emoji_reaction failed: invalid input: /);
      assert.equal(result.status, status);
      assert.equal(result.stdout, '');
    }
    const sixtyFour = await run(['add', '--event', TARGET, '--emoji', THUMBS.repeat(64)]);
    assert.equal(sixtyFour.status, 0, sixtyFour.stderr);
    assert.equal(posted(relay).length, 1);
  });
});

describe('remove', () => {
  test('queries the own reactions with the event as typed and deletes the first match in relay order', async () => {
    const older = reaction(HEART, 1000);
    const newer = reaction(HEART, 2000);
    relay.seed([older, newer, reaction('+', 3000), reaction(HEART, 4000, OTHER_SECRET_HEX)]);
    const result = await run(['remove', '--event', UPPER, '--emoji', HEART]);
    assert.deepEqual(queries(relay), [`[{"#e":["${UPPER}"],"authors":["${TEST_PUBKEY_HEX}"],"kinds":[7]}]`]);
    // The test relay matches tag values exactly, so the upper-case query finds
    // nothing; the same run with the lower-case id finds the newest own heart.
    assert.equal(result.stderr, errorLine('error', `no reaction with emoji '${HEART}' found for your pubkey on event ${UPPER}`));
    assert.equal(result.status, 4);

    relay.clearLog();
    const removed = await run(['remove', '--event', TARGET, '--emoji', HEART]);
    assert.equal(removed.stderr, '');
    const event = postedEvent(relay);
    assert.equal(event.kind, 5);
    assert.equal(event.content, '');
    assert.deepEqual(event.tags, [['e', newer.id]]);
    assert.equal(removed.stdout, accepted(event));
  });

  test('a thumbs-up does not match a "+" reaction', async () => {
    relay.script('POST', '/query', [{ body: [{ id: 'cd'.repeat(32), content: '+' }] }]);
    const result = await run(['remove', '--event', TARGET, '--emoji', THUMBS]);
    assert.equal(result.stderr, errorLine('error', `no reaction with emoji '${THUMBS}' found for your pubkey on event ${TARGET}`));
    assert.equal(result.status, 4);
    assert.equal(posted(relay).length, 0);
  });

  test('an --event that is not 64 hex digits: exact error line, exit status 1, no request', async () => {
    for (const event of ['abc', TARGET.slice(1), `${TARGET}0`, 'g'.repeat(64), `${TARGET.slice(2)}-x`, '']) {
      const result = await run(['remove', '--event', event, '--emoji', HEART]);
      assert.equal(result.stderr, errorLine('user_error', `must be a 64-character hex string: ${event}`), event);
      assert.equal(result.status, 1);
      assert.equal(result.stdout, '');
    }
    assert.equal(relay.requests().length, 0);
  });

  test('answers that cannot be used are errors and nothing is deleted', async () => {
    const cases = [
      [{ status: 200, body: 'not json' }, /^failed to parse reactions query: /],
      [{ body: { events: [] } }, 'reactions query response is not an array'],
      [{ body: [{ content: 'x', id: 42 }, { content: 'x', id: 'ef'.repeat(32) }] },
        `no reaction with emoji 'x' found for your pubkey on event ${TARGET}`],
      [{ body: ['junk', { content: 'x', id: 'zz' }] }, 'invalid reaction event ID: Invalid string length'],
      [{ body: [{ content: 'x', id: 'e'.repeat(63) }] }, 'invalid reaction event ID: Odd number of digits'],
      [{ body: [{ content: 'x', id: `${'e'.repeat(62)}xe` }] },
        "invalid reaction event ID: Invalid character 'x' at position 62"],
      // Upper-case digits pass; a byte that is no digit is shown as the character of its value.
      [{ body: [{ content: 'x', id: `${'E'.repeat(62)}\u00e9` }] },
        "invalid reaction event ID: Invalid character '\u00c3' at position 62"],
    ];
    for (const [answer, message] of cases) {
      relay.clearLog();
      relay.script('POST', '/query', [answer]);
      const result = await run(['remove', '--event', TARGET, '--emoji', 'x']);
      if (typeof message === 'string') assert.equal(result.stderr, errorLine('error', message), JSON.stringify(answer));
      else assert.match(JSON.parse(result.stderr).message, message);
      assert.equal(JSON.parse(result.stderr).error, 'error');
      assert.equal(result.status, 4);
      assert.equal(result.stdout, '');
      assert.equal(posted(relay).length, 0);
    }
  });
});

describe('get', () => {
  test('groups by emoji in byte order, "+" standing for empty or missing content', async () => {
    relay.script('POST', '/query', [{
      body: [
        { content: THUMBS, pubkey: 'k1' }, { content: '+', pubkey: 'k2' }, { content: ':b:', pubkey: 'k3' },
        { content: '', pubkey: 'k4' }, { pubkey: 'k5' }, { content: THUMBS, pubkey: 'k1' }, { content: ':a:' },
        { content: ':a:x', pubkey: 'k6' }, { content: 7, pubkey: 8 }, { content: '-', pubkey: 'k7' },
      ],
    }]);
    const result = await run(['get', '--event', UPPER]);
    assert.deepEqual(queries(relay), [`[{"#e":["${UPPER}"],"kinds":[7]}]`]);
    assert.equal(result.stdout, `${JSON.stringify({
      reactions: [
        { count: 4, emoji: '+', pubkeys: ['k2', 'k4', 'k5', ''] },
        { count: 1, emoji: '-', pubkeys: ['k7'] },
        { count: 1, emoji: ':a:', pubkeys: [''] },
        { count: 1, emoji: ':a:x', pubkeys: ['k6'] },
        { count: 1, emoji: ':b:', pubkeys: ['k3'] },
        { count: 2, emoji: THUMBS, pubkeys: ['k1', 'k1'] },
      ],
    })}\n`);
    assert.equal(result.status, 0);
  });

  test('stored reactions, an empty answer and a non-array answer; the same in both formats', async () => {
    const target = 'ee'.repeat(32);
    relay.seed([reaction(HEART, 10, TEST_SECRET_HEX, target), reaction(HEART, 20, OTHER_SECRET_HEX, target)]);
    for (const format of ['json', 'compact']) {
      const stored = await korvel(['--format', format, 'reactions', 'get', '--event', target], { relay });
      assert.equal(stored.stdout,
        `{"reactions":[{"count":2,"emoji":"${HEART}","pubkeys":["${OTHER_PUBKEY_HEX}","${TEST_PUBKEY_HEX}"]}]}\n`);
    }
    assert.equal((await run(['get', '--event', 'ff'.repeat(32)])).stdout, '{"reactions":[]}\n');
    relay.script('POST', '/query', [{ status: 200, body: '{"oops":1}' }]);
    assert.equal((await run(['get', '--event', TARGET])).stdout, '{"reactions":[]}\n');
    const bad = await run(['get', '--event', 'xyz']);
    assert.equal(bad.stderr, errorLine('user_error', 'must be a 64-character hex string: xyz'));
    assert.equal(bad.status, 1);
  });

  test('help and parse failures', async () => {
    const add = await run(['add', '--help'], { key: null });
    for (const line of [
      '      --event <EVENT>          Event ID (64-char hex)\n',
      `      --emoji <EMOJI>          Emoji character (e.g. '${THUMBS}') or custom emoji shortcode\n`,
      '      --emoji-url <EMOJI_URL>  Image URL for a custom emoji reaction; when set, content becomes `:shortcode:`\n',
    ]) assert.ok(add.stdout.includes(line), add.stdout);
    const remove = await run(['remove', '--help'], { key: null });
    assert.ok(remove.stdout.includes('      --emoji <EMOJI>  Emoji character to remove\n'), remove.stdout);
    const group = await run(['--help'], { key: null });
    assert.ok(group.stdout.startsWith('Add, remove, and list emoji reactions\n\nUsage: korvel reactions <COMMAND>\n'));
    for (const line of ['  add     Add an emoji reaction to a message\n', '  remove  Remove an emoji reaction from a message\n',
      '  get     List reactions on a message\n']) assert.ok(group.stdout.includes(line), line);

    relay.clearLog();
    const extra = await run(['remove', '--event', TARGET, '--emoji', 'x', '--emoji-url', 'https://x']);
    assert.equal(extra.status, 1);
    assert.match(JSON.parse(extra.stderr).message, /^error: unexpected argument '--emoji-url'/);
    const missing = await run(['add', '--event', TARGET]);
    assert.equal(missing.status, 1);
    assert.match(JSON.parse(missing.stderr).message, /^error: the following required arguments were not provided:\n  --emoji <EMOJI>\n/);
    assert.equal(relay.requests().length, 0);
  });
});
