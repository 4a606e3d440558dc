// `korvel notes`: NIP-23 long-form notes (kind 30023) written, read, listed
// and deleted against the test relay, with nostr-tools as the independent
// reader of the events and naddr values korvel makes.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, test } from 'node:test';
import {
  OTHER_PUBKEY_HEX, OTHER_SECRET_HEX, TEST_PUBKEY_HEX, errorLine, korvel, nostr, posted, postedEvent,
  queries, signEvent, startRelay,
} from './helpers.mjs';

// A fresh relay per test: each starts from an empty store.
let relay;
beforeEach(async () => {
  relay = await startRelay();
});
afterEach(() => relay.stop());

const run = (args, options = {}) => korvel(['notes', ...args], { relay, ...options });
const note = (slug, { secret, created_at, tags = [], content = 'body' } = {}) => signEvent(
  { kind: 30023, ...(created_at === undefined ? {} : { created_at }), content, tags: [['d', slug], ...tags] }, secret);

// Writers order an naddr's records differently, so outputs are compared
// with each naddr replaced by what it decodes to.
const decodedNaddrs = (text) => text.replace(/naddr1[02-9ac-hj-np-z]+/g, (naddr) => {
  const { kind, pubkey, identifier, relays } = nostr.nip19.decode(naddr).data;
  return `<naddr ${kind}:${pubkey}:${identifier} relays=${relays.length}>`;
});

// The five result lines of `notes set`.
function setLines(event, slug, title) {
  const naddr = nostr.nip19.naddrEncode({ kind: 30023, pubkey: event.pubkey, identifier: slug });
  return decodedNaddrs([
    `event_id   ${event.id}`, `naddr      ${naddr}`, `coordinate 30023:${event.pubkey}:${slug}`,
    `slug       ${slug}`, `title      ${title}`,
  ].join('\n') + '\n');
}

// What `notes get` prints for an event (two-space pretty JSON).
function pretty(event, { title = '', summary = null, topics = [], published = null } = {}) {
  const slug = event.tags.filter((t) => t[0] === 'd').at(-1)[1];
  const value = {
    id: event.id, pubkey: event.pubkey,
    naddr: nostr.nip19.naddrEncode({ kind: 30023, pubkey: event.pubkey, identifier: slug }),
    coordinate: `30023:${event.pubkey}:${slug}`, slug, title, summary, tags: topics,
    published_at: published, updated_at: event.created_at, content: event.content,
  };
  return decodedNaddrs(`${JSON.stringify(value, null, 2)}\n`);
}

describe('set', () => {
  test('a first publish writes the tags in order, fixes created_at and prints an naddr nostr-tools decodes', async () => {
    const result = await run(['set', '--name', 'hello', '--title', 'Hello', '--summary', 'S',
      '--tag', 'b', '--tag', 'a', '--tag', 'b', '--content', '# Hi']);
    assert.equal(result.stderr, '');
    assert.equal(result.status, 0);
    const event = postedEvent(relay);
    assert.equal(event.kind, 30023);
    assert.equal(event.content, '# Hi');
    assert.deepEqual(event.tags, [['d', 'hello'], ['title', 'Hello'], ['summary', 'S'], ['t', 'b'], ['t', 'a'],
      ['t', 'b'], ['published_at', String(event.created_at)]]);
    assert.equal(decodedNaddrs(result.stdout), setLines(event, 'hello', 'Hello'));
    const naddr = result.stdout.split('\n')[1].slice(11);
    assert.deepEqual(nostr.nip19.decode(naddr).data, { identifier: 'hello', pubkey: TEST_PUBKEY_HEX, kind: 30023, relays: [] });
    assert.deepEqual(queries(relay), ['[{"#d":["hello"],"authors":["' + TEST_PUBKEY_HEX + '"],"kinds":[30023],"limit":1}]']);
  });

  test('an edit carries title, summary, topics and published_at over; --title "" clears, --clear-tags drops topics', async () => {
    const old = note('kb', { created_at: 1000, tags: [['title', 'Old'], ['summary', 'Sum'], ['t', 'x'],
      ['published_at', '017']] });
    relay.store.seed([old, note('kb2', { created_at: 1000, tags: [['title', 'Old'], ['summary', 'Sum'], ['t', 'x'],
      ['published_at', '017']] })]);
    const edit = await run(['set', '--name', 'kb', '--content', 'new body']);
    assert.equal(edit.status, 0, edit.stderr);
    const event = postedEvent(relay);
    assert.deepEqual(event.tags, [['d', 'kb'], ['title', 'Old'], ['summary', 'Sum'], ['t', 'x'], ['published_at', '17']]);
    assert.ok(event.created_at > 1000);
    assert.equal(decodedNaddrs(edit.stdout), setLines(event, 'kb', 'Old'));

    relay.clearLog();
    const cleared = await run(['set', '--name', 'kb2', '--title', '', '--clear-tags', '--content', 'x']);
    assert.equal(cleared.status, 0, cleared.stderr);
    const second = postedEvent(relay);
    assert.deepEqual(second.tags, [['d', 'kb2'], ['title', ''], ['summary', 'Sum'], ['published_at', '17']]);
    assert.equal(decodedNaddrs(cleared.stdout), setLines(second, 'kb2', ''));
  });

  test('a forged or foreign head is not carried over: the write counts as a first publish', async () => {
    const genuine = note('kb', { created_at: 1000, tags: [['title', 'Real']] });
    const forged = { ...genuine, tags: [['d', 'kb'], ['title', 'Forged']] };
    const foreign = note('kb', { secret: OTHER_SECRET_HEX, created_at: 2000, tags: [['title', 'Foreign']] });
    for (const head of [forged, foreign]) {
      relay.clearLog();
      relay.script('POST', '/query', [{ body: [head] }]);
      const result = await run(['set', '--name', 'kb', '--content', 'x']);
      assert.equal(result.stderr, errorLine('user_error', '--title is required on first publish (NIP-23)'));
      assert.equal(result.status, 1);
      assert.equal(posted(relay).length, 0);
    }
  });

  test('a duplicate answer is a conflict; a refusal and a non-JSON answer are errors', async () => {
    const cases = [
      [{ accepted: true, event_id: 'x', message: 'duplicate: have newer event' }, 5,
        errorLine('conflict', 'conflict: relay reported event as duplicate / dominated by a newer head')],
      [{ accepted: false, message: 'duplicate' }, 4, errorLine('error', 'relay rejected event: duplicate')],
      ['not json', 4, null],
    ];
    for (const [body, status, stderr] of cases) {
      relay.script('POST', '/events', [{ body }]);
      const result = await run(['set', '--name', 'c', '--title', 'T', '--content', 'x']);
      assert.equal(result.status, status, result.stderr);
      assert.equal(result.stdout, '');
      if (stderr) assert.equal(result.stderr, stderr);
      else assert.match(result.stderr, /"message":"relay response is not JSON: .* \(not json\)"/);
    }
    relay.script('POST', '/events', [{ body: { accepted: true, event_id: 'x', message: 'duplicates' } }]);
    assert.equal((await run(['set', '--name', 'c', '--title', 'T', '--content', 'x'])).status, 0);
  });

  test('standard input: the limit in bytes before decoding, empty input only with --allow-empty', async () => {
    const big = await run(['set', '--name', 's', '--title', 'T', '--content', '-'], { stdin: Buffer.alloc(1048577, 0xff) });
    assert.equal(big.stderr, errorLine('user_error', 'stdin body exceeds 1048576-byte limit'));
    const bad = await run(['set', '--name', 's', '--title', 'T', '--content', '-'], { stdin: Buffer.from([0xff]) });
    assert.equal(bad.stderr, errorLine('error', 'stdin read failed: stream did not contain valid UTF-8'));
    const empty = await run(['set', '--name', 's', '--title', 'T', '--content', '-']);
    assert.equal(empty.stderr, errorLine('user_error', 'refusing to publish an empty body from stdin (an upstream ' +
      'pipeline step likely failed). Pass --allow-empty to confirm.'));
    assert.equal(posted(relay).length, 0);
    assert.deepEqual(queries(relay), [], 'nothing is read from the relay before the body');

    const allowed = await run(['set', '--name', 's', '--title', 'T', '--content', '-', '--allow-empty']);
    assert.equal(allowed.status, 0, allowed.stderr);
    assert.equal(postedEvent(relay).content, '');
    relay.clearLog();
    const exact = await run(['set', '--name', 's2', '--title', 'T', '--content', '-'], { stdin: 'a'.repeat(1048576) });
    assert.equal(exact.status, 0, exact.stderr);
    assert.equal(postedEvent(relay).content.length, 1048576);
  });

  test('a body that begins with a hyphen is joined by "="; given apart, the option lacks its value', async () => {
    const apart = await run(['set', '--name', 'h', '--title', 'T', '--content', '-h']);
    assert.equal(apart.stderr, errorLine('user_error', "error: a value is required for '--content <CONTENT>' but " +
      "none was supplied\n\nUsage: korvel notes set [OPTIONS] --name <NAME> --content <CONTENT>\n\n" +
      "For more information, try '--help'."));
    assert.equal(apart.status, 1);
    assert.equal(apart.stdout, '');
    assert.equal(relay.requests().length, 0);

    const joined = await run(['set', '--name', 'h', '--title', 'T', '--content=-h']);
    assert.equal(joined.status, 0, joined.stderr);
    assert.equal(postedEvent(relay).content, '-h');
  });

  test('argument errors come before any request', async () => {
    const cases = [
      [['--name', 'Hello'], "slug contains invalid character 'H'; allowed: a-z 0-9 - _ ."],
      [['--name', 'my note'], "slug contains invalid character ' '; allowed: a-z 0-9 - _ ."],
      [['--name', 'a\tb'], "slug contains invalid character '\\t'; allowed: a-z 0-9 - _ ."],
      [['--name', 'a\u0301'], "slug contains invalid character '\\u{301}'; allowed: a-z 0-9 - _ ."],
      [['--name', '\u00e9'.repeat(41)], 'slug too long (82 > 80 chars)'],
      [['--name', ''], 'slug cannot be empty'],
      [['--name', 'a', '--tag', 'b', '--clear-tags'], '--clear-tags is mutually exclusive with --tag; pick one'],
    ];
    for (const [args, message] of cases) {
      const result = await run(['set', ...args, '--content', 'x']);
      assert.equal(result.stderr, errorLine('user_error', message), args.join(' '));
      assert.equal(result.status, 1);
    }
    assert.equal(relay.requests().length, 0);
  });
});

describe('get', () => {
  test('--naddr takes nostr-tools naddr (relay hints, nostr: prefix) and the text form; prints pretty JSON', async () => {
    const event = note('kb', { created_at: 500, content: 'é body\n', tags: [['title', 'T'], ['t', 'x'], ['t', ''],
      ['summary', ''], ['published_at', '+9']] });
    relay.store.seed([event]);
    const naddr = nostr.nip19.naddrEncode({ kind: 30023, pubkey: TEST_PUBKEY_HEX, identifier: 'kb', relays: ['wss://r.example.com'] });
    const expected = pretty(event, { title: 'T', summary: '', topics: ['x'], published: 9 });
    for (const address of [naddr, `nostr:${naddr}`, `30023:${TEST_PUBKEY_HEX.toUpperCase()}:kb`]) {
      relay.clearLog();
      const result = await run(['get', '--naddr', address]);
      assert.equal(result.stderr, '');
      assert.equal(decodedNaddrs(result.stdout), expected);
      assert.deepEqual(queries(relay), ['[{"#d":["kb"],"authors":["' + TEST_PUBKEY_HEX + '"],"kinds":[30023],"limit":1}]']);
    }
    const body = await run(['get', '--naddr', naddr, '--content-only']);
    assert.equal(body.stdout, 'é body\n');
  });

  test('--content-only ends with exactly one line feed; a missing note is not found', async () => {
    const bodies = [['x', 'x\n'], ['', '\n'], ['y\n', 'y\n']];
    relay.store.seed(bodies.map(([content], i) => note(`c${i}`, { content })));
    for (const [i, [, printed]] of bodies.entries()) {
      const result = await run(['get', '--name', `c${i}`, '--author', 'me', '--content-only']);
      assert.equal(result.stdout, printed);
    }
    const missing = await run(['get', '--naddr', `30023:${OTHER_PUBKEY_HEX}:nope`]);
    assert.equal(missing.stderr, errorLine('not_found', `note not found: 30023:${OTHER_PUBKEY_HEX}:nope`));
    assert.equal(missing.status, 1);
    const byAuthor = await run(['get', '--name', 'nope', '--author', OTHER_PUBKEY_HEX.toUpperCase()]);
    assert.equal(byAuthor.stderr, errorLine('not_found', `note not found: ${OTHER_PUBKEY_HEX}/nope`));
  });

  test('--name across authors: one note, ambiguity with the candidates, --latest among equal times in reply order', async () => {
    const mine = note('shared', { created_at: 700, tags: [['title', 'Mine']] });
    const theirs = note('shared', { secret: OTHER_SECRET_HEX, created_at: 700 });
    const older = note('shared', { secret: OTHER_SECRET_HEX, created_at: 5, tags: [['d', 'x'], ['d', 'shared']] });
    relay.script('POST', '/query', [{ body: [older, mine, theirs] }]);
    const ambiguous = await run(['get', '--name', 'shared']);
    assert.deepEqual(queries(relay), ['[{"#d":["shared"],"kinds":[30023],"limit":50}]']);
    assert.equal(ambiguous.stderr, errorLine('user_error', 'note name "shared" is ambiguous; pass --author <pubkey> or --latest\n' +
      `  ${TEST_PUBKEY_HEX} 700 Mine\n  ${OTHER_PUBKEY_HEX} 700 (untitled)\n  ${OTHER_PUBKEY_HEX} 5 (untitled)\n`));
    relay.script('POST', '/query', [{ body: [older, mine, theirs] }]);
    const latest = await run(['get', '--name', 'shared', '--latest']);
    assert.equal(decodedNaddrs(latest.stdout), pretty(mine, { title: 'Mine' }));
    relay.script('POST', '/query', [{ body: [older] }]);
    const single = await run(['get', '--name', 'shared', '--latest']);
    assert.equal(decodedNaddrs(single.stdout), pretty(older));
    relay.script('POST', '/query', [{ body: [] }]);
    const none = await run(['get', '--name', 'shared']);
    assert.equal(none.stderr, errorLine('not_found', 'note not found: shared'));
  });

  test('--author by display name: ASCII case folded, exact, events counted', async () => {
    const profile = (secret, content) => signEvent({ kind: 0, content }, secret);
    relay.store.seed([
      profile(OTHER_SECRET_HEX, '{"display_name":"Alice"}'),
      note('n', { secret: OTHER_SECRET_HEX, tags: [['title', 'A']] }),
    ]);
    const found = await run(['get', '--name', 'n', '--author', 'ALICE']);
    assert.equal(found.status, 0, found.stderr);
    assert.equal(queries(relay)[0], '[{"kinds":[0],"limit":100,"search":"ALICE"}]');
    const cases = [
      [[profile(OTHER_SECRET_HEX, '{"display_name":" alice"}'), profile(OTHER_SECRET_HEX, 'not json')], 'no user found with display_name "alice"; pass a 64-hex pubkey or "me"'],
      [[profile(OTHER_SECRET_HEX, '{"display_name":"alice"}'), profile(OTHER_SECRET_HEX, '{"name":"ALICE"}')], '2 users match display_name "alice"; disambiguate with --author <hex-pubkey>'],
      [[profile(OTHER_SECRET_HEX, '{"display_name":null,"name":"alice"}')], 'no user found with display_name "alice"; pass a 64-hex pubkey or "me"'],
    ];
    for (const [profiles, message] of cases) {
      relay.script('POST', '/query', [{ body: profiles }]);
      const result = await run(['get', '--name', 'n', '--author', 'alice']);
      assert.equal(result.stderr, errorLine('user_error', message));
    }
    const badKey = await run(['get', '--name', 'n', '--author', 'f'.repeat(64)]);
    assert.match(badKey.stderr, /"message":"invalid pubkey: /);
  });

  test('argument combinations and addresses are checked before any request', async () => {
    const cases = [
      [[], 'exactly one of --naddr or --name is required'],
      [['--naddr', 'x', '--name', 'y'], 'exactly one of --naddr or --name is required'],
      [['--naddr', 'x', '--author', 'me', '--latest'], '--author only applies with --name; --naddr already identifies the author'],
      [['--naddr', 'x', '--latest'], '--latest only applies with --name; --naddr already identifies one note'],
      [['--name', 'y', '--author', 'me', '--latest'], '--latest and --author are mutually exclusive'],
      [['--naddr', `30024:${TEST_PUBKEY_HEX}:a`], 'coordinate kind is 30024, expected 30023'],
      [['--naddr', `30023:${TEST_PUBKEY_HEX}:`], 'kind:30023 coordinate is missing its d-tag/slug'],
    ];
    for (const [args, message] of cases) {
      const result = await run(['get', ...args]);
      assert.equal(result.stderr, errorLine('user_error', message), args.join(' '));
    }
    const invalid = await run(['get', '--naddr', 'naddr1bogus']);
    assert.match(invalid.stderr, /"message":"invalid naddr\/coordinate: /);
    assert.equal(relay.requests().length, 0);
  });
});

describe('ls', () => {
  test('defaults to the own notes, 50 at most, newest first; --limit is capped at 200', async () => {
    const a = note('a', { created_at: 10 });
    const b = note('b', { created_at: 20, tags: [['t', 'k']] });
    relay.store.seed([a, b, note('c', { secret: OTHER_SECRET_HEX, created_at: 30 })]);
    const own = await run(['ls']);
    const list = [b, a].map((e) => ({
      id: e.id, pubkey: e.pubkey, naddr: nostr.nip19.naddrEncode({ kind: 30023, pubkey: e.pubkey, identifier: e.tags[0][1] }),
      coordinate: `30023:${e.pubkey}:${e.tags[0][1]}`, slug: e.tags[0][1], title: '', summary: null,
      tags: e === b ? ['k'] : [], published_at: null, updated_at: e.created_at, content: 'body',
    }));
    assert.equal(decodedNaddrs(own.stdout), decodedNaddrs(`${JSON.stringify(list, null, 2)}\n`));
    assert.deepEqual(queries(relay), [`[{"authors":["${TEST_PUBKEY_HEX}"],"kinds":[30023],"limit":50}]`]);
    relay.clearLog();
    await run(['ls', '--author', 'all', '--limit', '500', '--tag', 'k']);
    assert.deepEqual(queries(relay), ['[{"#t":["k"],"kinds":[30023],"limit":200}]']);
    const empty = await run(['ls', '--author', OTHER_PUBKEY_HEX, '--tag', 'none']);
    assert.equal(empty.stdout, '[]\n');
    const tag = await run(['ls', '--tag', '']);
    assert.equal(tag.stderr, errorLine('user_error', '--tag cannot be empty'));
  });
});

describe('rm', () => {
  test('deletes the own note by coordinate only; a missing note is not found and nothing is sent', async () => {
    relay.store.seed([note('gone')]);
    const result = await run(['rm', '--name', 'gone']);
    assert.equal(result.stderr, '');
    const event = postedEvent(relay);
    assert.equal(event.kind, 5);
    assert.equal(event.content, '');
    assert.deepEqual(event.tags, [['a', `30023:${TEST_PUBKEY_HEX}:gone`]]);
    assert.equal(result.stdout, `deleted    30023:${TEST_PUBKEY_HEX}:gone\ndeletion   ${event.id}\n`);

    relay.clearLog();
    const missing = await run(['rm', '--name', 'never']);
    assert.equal(missing.stderr, errorLine('not_found', `no note "never" found for you (${TEST_PUBKEY_HEX}); nothing to delete`));
    assert.equal(posted(relay).length, 0);
  });

  test('a duplicate answer is success; a refusal is an error', async () => {
    for (const [body, status, stderr] of [
      [{ accepted: true, event_id: 'x', message: 'duplicate' }, 0, ''],
      [{ accepted: false, message: 'no' }, 4, errorLine('error', 'relay rejected deletion: no')],
    ]) {
      relay.script('POST', '/query', [{ body: [note('d')] }]);
      relay.script('POST', '/events', [{ body }]);
      const result = await run(['rm', '--name', 'd']);
      assert.equal(result.status, status);
      assert.equal(result.stderr, stderr);
    }
  });
});

describe('help', () => {
  const DASH = '\u2014';
  const row = (left, right, width) => `${left}${' '.repeat(width - left.length + 2)}${right}`;
  const page = (about, usage, rows, examples) => {
    const width = Math.max(...rows.map(([left]) => left.length));
    const parts = [about, `Usage: korvel notes ${usage}`, `Options:\n${rows.map(([l, r]) => row(l, r, width)).join('\n')}`];
    if (examples) parts.push(['Examples:', ...examples.map((e) => `  ${e}`)].join('\n'));
    return `${parts.join('\n\n')}\n`;
  };
  const help = ['  -h, --help', 'Print help'];
  const setAbout = 'Create or update a note. Idempotent upsert keyed by `(me, --name)`';
  const setRows = [
    ['      --name <NAME>', 'Slug ' + DASH + ' becomes the `d` tag. `[a-z0-9._-]{1,80}`'],
    ['      --title <TITLE>', 'Note title (NIP-23 `title` tag). Required on first create; omit to carry; `""` to clear'],
    ['      --summary <SUMMARY>', 'Short summary (NIP-23 `summary` tag). Omit to carry; `""` to clear'],
    ['      --tag <TAGS>...', 'Topic tag (NIP-23 `t` tag). May be repeated. Replaces (not merges) existing tags on edit; omit to carry forward'],
    ['      --clear-tags', 'Clear all `t` tags on update. Mutually exclusive with `--tag`. Without this and without `--tag`, existing tags are carried forward'],
    ['      --content <CONTENT>', 'Markdown body. Use `-` to read from stdin'],
    ['      --allow-empty', 'Allow committing an empty body (refused by default to catch upstream pipeline failures)'],
  ];
  const setExamples = ["echo '# Hello' | korvel notes set --name hello --title 'Hello' --content -",
    'korvel notes set --name hello --tag onboarding --content - < draft.md'];
  const setUsage = 'set [OPTIONS] --name <NAME> --content <CONTENT>';
  const getAbout = 'Read a note by `--naddr` (exact) or `--name <slug>` (cross-author lookup)';
  const getRows = [
    ['      --naddr <NADDR>', 'NIP-19 `naddr1\u2026` or `30023:<pubkey>:<slug>` coordinate. Mutually exclusive with `--name`'],
    ['      --name <NAME>', 'Slug to look up across authors. Mutually exclusive with `--naddr`'],
    ['      --author <AUTHOR>', 'Disambiguate `--name` to a specific author (hex pubkey, display name, or `me`)'],
    ['      --latest', 'On an ambiguous `--name` (multiple authors), pick the most recently updated note instead of erroring. Mutually exclusive with `--author` and `--naddr`'],
    ['      --content-only', 'Print only the markdown body, not the full event JSON'],
    help,
  ];
  const lsRows = [
    ['      --author <AUTHOR>', 'Hex pubkey, display name, `me`, or `all` [default: me]'],
    ['      --tag <TAG>', 'Filter by NIP-23 `t` tag'],
    ['      --limit <LIMIT>', 'Max results (default 50, hard cap 200)'],
    help,
  ];
  const rmAbout = 'Delete one of your own notes via NIP-09 (kind:5)';
  const rmRows = [['      --name <NAME>', 'Slug of the note to delete. Only your own notes can be removed']];
  // Pages with a long about point from each form to the other.
  const short = [...setRows, ['  -h, --help', "Print help (see more with '--help')"]];
  const long = [...setRows, ['  -h, --help', "Print help (see a summary with '-h')"]];
  const rmShort = [...rmRows, ['  -h, --help', "Print help (see more with '--help')"]];
  const rmLong = [...rmRows, ['  -h, --help', "Print help (see a summary with '-h')"]];

  test('each subcommand, short and long', async () => {
    const pages = [
      [['set', '-h'], page(setAbout, setUsage, short, setExamples)],
      [['set', '--help'], page(`${setAbout}.\n\n\`published_at\` is preserved on edits (only set on first create). ` +
        '`--title` is required on first create; on subsequent edits the existing title is carried forward when ' +
        '`--title` is omitted, and `--title ""` explicitly clears it.', setUsage, long, setExamples)],
      [['get', '--help'], page(getAbout, 'get [OPTIONS]', getRows)],
      [['ls', '-h'], page('List notes. Defaults to your own', 'ls [OPTIONS]', lsRows)],
      [['rm', '-h'], page(rmAbout, 'rm --name <NAME>', rmShort)],
      [['rm', '--help'], page(`${rmAbout}.\n\nEmits an a-tag-only deletion targeting the addressable coordinate ` +
        '`30023:<pubkey>:<slug>` (no `e` tag ' + DASH + " an `e` tag would route around the relay's coordinate " +
        "soft-delete and leave the note alive). Read-before- write gives a clean NotFound when there's nothing to " +
        'delete.', 'rm --name <NAME>', rmLong)],
    ];
    for (const [args, expected] of pages) {
      const result = await korvel(['notes', ...args], { key: null });
      assert.equal(result.stdout, expected, args.join(' '));
      assert.equal(result.status, 0);
    }
  });

  test('the group: help on request, a bare group is a user error carrying it', async () => {
    const groupPage = [
      `Publish and edit long-form NIP-23 notes ${DASH} team knowledge base`, 'Usage: korvel notes <COMMAND>',
      ['Commands:', `  set   ${setAbout}`, `  get   ${getAbout}`, '  ls    List notes. Defaults to your own',
        `  rm    ${rmAbout}`, '  help  Print this message or the help of the given subcommand(s)'].join('\n'),
      'Options:\n  -h, --help  Print help',
    ].join('\n\n') + '\n';
    assert.equal((await korvel(['notes', '--help'], { key: null })).stdout, groupPage);
    const bare = await korvel(['notes'], { key: null });
    assert.equal(bare.status, 1);
    assert.equal(bare.stderr, errorLine('user_error', groupPage.trimEnd()));
  });
});
