// `korvel emoji` against the test relay: the workspace palette (the union of
// every member's set, whatever the order of the relay's answer), the own set
// rewritten by set, rm and import, and export to standard output or a file.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import {
  OTHER_SECRET_HEX, TEST_PUBKEY_HEX, accepted, errorLine, korvel, postedEvent, posted, queries, signEvent,
  startRelay,
} from './helpers.mjs';

const D = 'korvel:custom-emoji';
const OWN_FILTER = `[{"#d":["${D}"],"authors":["${TEST_PUBKEY_HEX}"],"kinds":[30030],"limit":1}]`;
const PALETTE_FILTER = `[{"#d":["${D}"],"kinds":[30030]}]`;
const DRY_RUN_NOTICE = '(dry run \u2014 not published)\n';

// A fresh relay per test: sets written by one test, maybe within the same
// second, must not make another test's write a duplicate.
let relay;
let dir;
before(() => {
  dir = mkdtempSync(join(tmpdir(), 'korvel-emoji-'));
});
after(() => {
  rmSync(dir, { recursive: true, force: true });
});
beforeEach(async () => {
  relay = await startRelay();
});
afterEach(async () => {
  await relay.stop();
});

const run = (args, options = {}) => korvel(['emoji', ...args], { relay, ...options });
const userError = (message) => errorLine('user_error', message);
const otherError = (message) => errorLine('error', message);

// A set event with ["emoji", shortcode, url] per pair.
const emojiSet = (pairs, { created_at = 1_700_000_000, secret } = {}) => signEvent(
  { kind: 30030, created_at, tags: [['d', D], ...pairs.map(([s, u]) => ['emoji', s, u])] }, secret);
const doc = (pairs) => JSON.stringify({ emojis: pairs.map(([shortcode, url]) => ({ shortcode, url })) });
// The relay answers the own-set query with these events.
const ownSetIs = (...events) => relay.script('POST', '/query', [{ body: events }]);

describe('emoji list and export --scope workspace', () => {
  const older = emojiSet([['wave', 'https://old/wave.png'], ['Wave', 'https://W.png']], { created_at: 10 });
  const newer = emojiSet([['wave', 'https://new/wave.png'], ['tie', 'https://b.png']], { created_at: 20, secret: OTHER_SECRET_HEX });
  const tie = emojiSet([['tie', 'https://a.png'], ['odd', 'x']], { created_at: 20 });
  const broken = { ...emojiSet([['zero', 'https://z.png']]), created_at: 1.5, tags: [['emoji', 'short'], ['emoji', 'n', 5], ['emoji', 'zero', 'https://z.png', 'extra']] };
  const palette = doc([['Wave', 'https://W.png'], ['odd', 'x'], ['tie', 'https://a.png'], ['wave', 'https://new/wave.png'], ['zero', 'https://z.png']]);

  test('the union is the same for any order of the answer; newest wins, then the smaller URL', async () => {
    const orders = [[older, newer, tie, broken], [broken, tie, newer, older], [tie, older, broken, newer]];
    for (const order of orders) {
      for (const args of [['list'], ['export', '--scope', 'workspace']]) {
        relay.clearLog();
        relay.script('POST', '/query', [{ body: order }]);
        const result = await run(args);
        assert.deepEqual(queries(relay), [PALETTE_FILTER]);
        assert.equal(result.stdout, `${palette}\n`, args.join(' '));
        assert.equal(result.status, 0);
      }
    }
  });

  test('no set at all gives an empty document; an answer that is not an array fails', async () => {
    relay.script('POST', '/query', [{ body: [] }]);
    assert.equal((await run(['list'])).stdout, '{"emojis":[]}\n');
    relay.script('POST', '/query', [{ body: { sets: [] } }]);
    const result = await run(['list']);
    assert.equal(result.stderr, otherError('failed to parse emoji set query: invalid type: object, expected a sequence'));
    assert.equal(result.status, 4);
  });
});

describe('emoji set and rm', () => {
  const own = emojiSet([['a', 'https://a.png'], ['wave', 'https://w.png'], ['b', 'https://b.png']]);

  test('set normalises the shortcode and moves a changed emoji to the end', async () => {
    ownSetIs(emojiSet([['stale', 'https://s.png']], { created_at: 5 }), own);
    const result = await run(['set', '--shortcode', ' :Wave: ', '--url', 'https://new.png']);
    assert.equal(result.stderr, '');
    assert.deepEqual(queries(relay), [OWN_FILTER]);
    const event = postedEvent(relay);
    assert.equal(event.kind, 30030);
    assert.equal(event.content, '');
    assert.deepEqual(event.tags, [['d', D], ['emoji', 'a', 'https://a.png'], ['emoji', 'b', 'https://b.png'], ['emoji', 'wave', 'https://new.png']]);
    assert.equal(result.stdout, accepted(event));
  });

  test('only the caller\'s own signed set counts, the last of the answer', async () => {
    const forged = { ...emojiSet([['evil', 'https://evil.png']]), sig: '0'.repeat(128) };
    const others = emojiSet([['theirs', 'https://t.png']], { secret: OTHER_SECRET_HEX });
    const note = signEvent({ kind: 1, tags: [['d', D], ['emoji', 'note', 'https://n.png']] });
    ownSetIs(emojiSet([['older', 'https://o.png']]), own, forged, others, note);
    const result = await run(['set', '--shortcode', 'new', '--url', 'https://new.png']);
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(postedEvent(relay).tags,
      [['d', D], ['emoji', 'a', 'https://a.png'], ['emoji', 'wave', 'https://w.png'], ['emoji', 'b', 'https://b.png'], ['emoji', 'new', 'https://new.png']]);
  });

  test('set refuses a bad shortcode before any request, a bad URL or a clash in the builder', async () => {
    let result = await run(['set', '--shortcode', 'x'.repeat(65), '--url', 'https://x.png']);
    assert.equal(result.stderr, otherError('invalid shortcode: invalid input: emoji shortcode exceeds 64 bytes (got 65)'));
    assert.equal(result.status, 4);
    assert.deepEqual(relay.requests(), []);

    ownSetIs(own);
    result = await run(['set', '--shortcode', 'new', '--url', 'ftp://x.png']);
    assert.equal(result.stderr, otherError('build_custom_emoji_set failed: invalid input: emoji image URL must start with http:// or https://'));
    assert.equal(result.status, 4);
    assert.deepEqual(queries(relay), [OWN_FILTER]);
    assert.deepEqual(posted(relay), []);

    // Another client stored "Wave": it is not the same shortcode as "wave".
    ownSetIs(emojiSet([['Wave', 'https://W.png']]));
    result = await run(['set', '--shortcode', 'wave', '--url', 'https://w.png']);
    assert.equal(result.stderr, otherError('build_custom_emoji_set failed: invalid input: duplicate emoji shortcode: wave'));
    assert.deepEqual(posted(relay), []);
  });

  test('rm publishes the rest; an absent shortcode publishes nothing', async () => {
    ownSetIs(own);
    let result = await run(['rm', '--shortcode', ':WAVE:']);
    assert.deepEqual(postedEvent(relay).tags, [['d', D], ['emoji', 'a', 'https://a.png'], ['emoji', 'b', 'https://b.png']]);
    assert.equal(result.status, 0);

    for (const answer of [[own], []]) {
      relay.clearLog();
      ownSetIs(...answer);
      result = await run(['rm', '--shortcode', 'nope']);
      assert.equal(result.stdout, '{"accepted":true,"message":"not present"}\n');
      assert.equal(result.status, 0);
      assert.deepEqual(posted(relay), []);
    }

    relay.clearLog();
    ownSetIs(emojiSet([['last', 'https://l.png']]));
    await run(['rm', '--shortcode', 'last']);
    assert.deepEqual(postedEvent(relay).tags, [['d', D]]);
  });

  test('an own set answer that is not an array fails', async () => {
    relay.script('POST', '/query', [{ body: 'oops' }]);
    const result = await run(['rm', '--shortcode', 'a']);
    assert.equal(JSON.parse(result.stderr).message, 'failed to parse own emoji set: expected a value at line 1, column 1');
    assert.equal(result.status, 4);
  });
});

describe('emoji export', () => {
  const own = emojiSet([['b', 'https://2.png'], ['a', 'https://9.png'], ['B', 'https://0.png']]);
  const sorted = doc([['B', 'https://0.png'], ['a', 'https://9.png'], ['b', 'https://2.png']]);

  test('the own set, sorted, to standard output or exactly into a file', async () => {
    ownSetIs(own);
    let result = await run(['export']);
    assert.deepEqual(queries(relay), [OWN_FILTER]);
    assert.equal(result.stdout, `${sorted}\n`);

    const file = join(dir, 'out.json');
    writeFileSync(file, 'old content that is longer than the document, surely, by quite a lot of bytes'.repeat(5));
    ownSetIs(own);
    result = await run(['export', '--file', file, '--scope', 'own']);
    assert.equal(result.stdout, '');
    assert.equal(result.status, 0);
    assert.equal(readFileSync(file, 'utf8'), sorted);
  });

  test('--file - is a file named "-"; an unwritable path fails', async () => {
    const cwd = process.cwd();
    process.chdir(dir);
    try {
      ownSetIs(own);
      const result = await run(['export', '--file', '-']);
      assert.equal(result.stdout, '');
      assert.equal(readFileSync(join(dir, '-'), 'utf8'), sorted);
    } finally {
      process.chdir(cwd);
    }
    const missing = join(dir, 'no', 'such', 'out.json');
    ownSetIs(own);
    const result = await run(['export', '--file', missing]);
    assert.equal(result.stderr, otherError(`failed to write file '${missing}': No such file or directory (os error 2)`));
    assert.equal(result.status, 4);
  });

  test('an unknown scope is a parse error', async () => {
    const result = await run(['export', '--scope', 'Own']);
    assert.match(JSON.parse(result.stderr).message, /invalid value 'Own' for '--scope <SCOPE>'/);
    assert.equal(result.status, 1);
  });
});

describe('emoji import', () => {
  const own = emojiSet([['b', 'https://own-b.png'], ['wave', 'https://own-w.png']]);
  const input = doc([[':Wave:', 'https://new-w.png'], ['wave', 'https://dup.png'], ['c', 'https://c.png'], ['b', 'https://new-b.png']]);

  test('merging keeps the own set and appends new shortcodes in document order', async () => {
    ownSetIs(own);
    const result = await run(['import'], { stdin: input });
    assert.equal(result.stderr, '');
    assert.deepEqual(queries(relay), [OWN_FILTER]);
    const event = postedEvent(relay);
    assert.deepEqual(event.tags, [['d', D], ['emoji', 'b', 'https://own-b.png'], ['emoji', 'wave', 'https://own-w.png'], ['emoji', 'c', 'https://c.png']]);
    assert.equal(result.stdout, accepted(event));
  });

  test('--replace publishes the document alone without reading the own set', async () => {
    const file = join(dir, 'in.json');
    writeFileSync(file, input);
    let result = await run(['import', '--replace', '--file', file]);
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(queries(relay), []);
    assert.deepEqual(postedEvent(relay).tags, [['d', D], ['emoji', 'wave', 'https://new-w.png'], ['emoji', 'c', 'https://c.png'], ['emoji', 'b', 'https://new-b.png']]);

    relay.clearLog();
    result = await run(['import', '--replace'], { stdin: '{"emojis":[]}' });
    assert.deepEqual(postedEvent(relay).tags, [['d', D]]);
  });

  test('a large document is merged, published and read back within twice its size', async () => {
    // A large team's set, with URLs that need escaping. Signing and sending
    // hold its tags about once; as lists of strings they took 16x the file.
    const pairs = Array.from({ length: 30_000 }, (_, n) => [`E${n.toString(36)}`, `https://cdn.example.com/${n}?q="\\\u00e9\t`]);
    const file = join(dir, 'large.json');
    writeFileSync(file, doc(pairs));
    const size = readFileSync(file).length;
    ownSetIs(own);
    const MiB = 1024 * 1024;
    // The program's own mappings, then twice the file and 8 MiB.
    const result = await run(['import', '--file', file], { addressSpace: 16 * MiB + 2 * size + 8 * MiB });
    assert.equal(result.stderr, '');
    assert.equal(result.status, 0);
    const event = postedEvent(relay);
    assert.deepEqual(event.tags, [['d', D], ['emoji', 'b', 'https://own-b.png'], ['emoji', 'wave', 'https://own-w.png'],
      ...pairs.map(([s, u]) => ['emoji', s.toLowerCase(), u])]);
    assert.equal(result.stdout, accepted(event));

    // The published set read back, by export and by a merging import, is
    // checked and held from its text: as a tree it took many times the answer.
    const answer = Buffer.byteLength(JSON.stringify([event]));
    const limit = 16 * MiB + 2 * answer + 8 * MiB;
    const back = event.tags.slice(1).map(([, s, u]) => [s, u]);
    ownSetIs(event);
    const exported = await run(['export'], { addressSpace: limit });
    assert.equal(exported.stderr, '');
    assert.equal(exported.status, 0);
    const sorted = [...back].sort(([a, x], [b, y]) => (a < b ? -1 : a > b ? 1 : x < y ? -1 : x > y ? 1 : 0));
    assert.equal(exported.stdout, `${doc(sorted)}\n`);

    relay.clearLog();
    ownSetIs(event);
    const merged = await run(['import'], { stdin: doc([['b', 'https://x.png'], ['new', 'https://new.png']]), addressSpace: limit });
    assert.equal(merged.stderr, '');
    assert.equal(merged.status, 0);
    assert.deepEqual(postedEvent(relay).tags, [...event.tags, ['emoji', 'new', 'https://new.png']]);
  });

  test('--dry-run prints the set it would publish, unsorted, and publishes nothing', async () => {
    ownSetIs(own);
    let result = await run(['import', '--dry-run'], { stdin: doc([['zz', 'not a url'], ['a', 'https://a.png']]) });
    assert.equal(result.stdout, `${doc([['b', 'https://own-b.png'], ['wave', 'https://own-w.png'], ['zz', 'not a url'], ['a', 'https://a.png']])}\n`);
    assert.equal(result.stderr, DRY_RUN_NOTICE);
    assert.equal(result.status, 0);
    assert.deepEqual(queries(relay), [OWN_FILTER]);
    assert.deepEqual(posted(relay), []);

    relay.clearLog();
    result = await run(['import', '--dry-run', '--replace'], { stdin: input });
    assert.equal(result.stdout, `${doc([['wave', 'https://new-w.png'], ['c', 'https://c.png'], ['b', 'https://new-b.png']])}\n`);
    assert.equal(result.stderr, DRY_RUN_NOTICE);
    assert.deepEqual(relay.requests(), []);

    // Without the dry run the builder checks the URL.
    result = await run(['import', '--replace'], { stdin: doc([['zz', 'not a url']]) });
    assert.equal(result.stderr, otherError('build_custom_emoji_set failed: invalid input: emoji image URL must start with http:// or https://'));
    assert.deepEqual(posted(relay), []);
  });

  test('input errors come before any request', async () => {
    const cases = [
      ['', userError('no input: provide --file or pipe JSON to stdin')],
      ['{"emojis":{}}', userError('input must be a JSON object with an "emojis" array')],
      ['{"emojis":[{"shortcode":"a","url":"u"},{"shortcode":"b"}]}', userError('emojis[1]: missing "url" field')],
      ['{"emojis":[7]}', userError('emojis[0]: missing "shortcode" field')],
      ['{"emojis":[{"shortcode":"a b","url":"u"}]}',
        userError('emojis[0]: invalid shortcode: invalid input: emoji shortcode may only contain ASCII letters, digits, hyphens, and underscores')],
    ];
    for (const [stdin, stderr] of cases) {
      relay.clearLog();
      const result = await run(['import', '--replace'], { stdin });
      assert.equal(result.stderr, stderr, stdin);
      assert.equal(result.status, 1);
      assert.deepEqual(relay.requests(), []);
    }
    const spaces = await run(['import'], { stdin: '   ' });
    assert.equal(JSON.parse(spaces.stderr).message, 'invalid JSON: unexpected end of input at line 1, column 4');
    assert.equal(spaces.status, 1);
    const notUtf8 = await run(['import'], { stdin: Buffer.from([0x7b, 0xff, 0x7d]) });
    assert.equal(notUtf8.stderr, otherError('stdin read failed: stream did not contain valid UTF-8'));
    assert.equal(notUtf8.status, 4);

    const missing = join(dir, 'missing.json');
    const result = await run(['import', '--file', missing]);
    assert.equal(result.stderr, otherError(`failed to read file '${missing}': No such file or directory (os error 2)`));
    assert.equal(result.status, 4);
  });

  test('a file is read whole, however long; standard input up to 10,000,000 bytes', async () => {
    // The entries lie past the 10,000,000th byte.
    const text = `{"pad":"${'x'.repeat(10_000_000)}","emojis":${doc([['big', 'https://b.png']]).slice(10, -1)}}`;
    const file = join(dir, 'big.json');
    writeFileSync(file, text);
    let result = await run(['import', '--replace', '--dry-run', '--file', file]);
    assert.equal(result.stderr, DRY_RUN_NOTICE);
    assert.equal(result.stdout, `${doc([['big', 'https://b.png']])}\n`);
    assert.equal(result.status, 0);

    result = await run(['import', '--replace', '--dry-run'], { stdin: text });
    assert.match(JSON.parse(result.stderr).message, /^invalid JSON: /);
    assert.equal(result.status, 1);
  });

  test('--file - reads a file named "-", not standard input', async () => {
    const cwd = process.cwd();
    process.chdir(dir);
    try {
      writeFileSync(join(dir, '-'), doc([['dash', 'https://d.png']]));
      const result = await run(['import', '--replace', '--file', '-'], { stdin: doc([['stdin', 'https://s.png']]) });
      assert.equal(result.status, 0, result.stderr);
      assert.deepEqual(postedEvent(relay).tags, [['d', D], ['emoji', 'dash', 'https://d.png']]);
    } finally {
      process.chdir(cwd);
    }
  });
});
