// `korvel repos`: announcing repositories, reading them back, and the
// read-modify-write of the caller's own head (bind, protect set|remove)
// against the test relay.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { schnorr } from '../relay/node_modules/@noble/curves/secp256k1.js';
import {
  OTHER_SECRET_HEX, TEST_PUBKEY_HEX, TEST_SECRET_HEX, accepted, errorLine, hexToBytes, korvel, ownerAuthTag,
  posted, postedEvent, queries, sha256Hex, signEvent, startRelay,
} from './helpers.mjs';

const CHANNEL = '7d0b6c1e-2f3a-4b5c-9d8e-0a1b2c3d4e5f';
const CONFLICT = 'conflict: repository changed concurrently; fetch the latest rules and retry';

let relay;
before(async () => {
  relay = await startRelay();
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args, options = {}) => korvel(['repos', ...args], { relay, ...options });

// An announcement of the test key (or `secret`'s) with these tags.
const announcement = (tags, created_at = 1000, secret) => signEvent({ kind: 30617, tags, created_at }, secret);

const headQuery = (id) => `[{"#d":["${id}"],"authors":["${TEST_PUBKEY_HEX}"],"kinds":[30617],"limit":1}]`;

// Answers the next head query with exactly these events, in this order.
const answerHeadWith = (events) => relay.script('POST', '/query', [{ body: events }]);

const notFound = (id) => errorLine('not_found', `repository "${id}" was not found for the current identity`);

// A run that failed with `line` on standard error and wrote nothing.
function assertRefused(result, status, line) {
  assert.equal(result.stderr, line);
  assert.equal(result.stdout, '');
  assert.equal(result.status, status);
  assert.equal(posted(relay).length, 0, 'nothing published');
}

describe('create', () => {
  test('announces with the builder tags, the channel tag last as typed, and a link', async () => {
    const channel = `{${CHANNEL.toUpperCase()}}`;
    const auth = ownerAuthTag();
    const result = await run(['create', '--id', 'app.git', '--name', 'App', '--description', 'An app',
      '--clone', 'https://git.example/app.git', '--clone', 'ssh://git@git.example/app.git',
      '--web', 'https://git.example/app', '--nostr-relay', 'wss://r1.example', '--nostr-relay', 'wss://r2.example',
      '--channel', channel], { env: { KORVEL_AUTH_TAG: JSON.stringify(auth) } });
    assert.equal(result.stderr, '');
    assert.equal(result.status, 0);
    const event = postedEvent(relay);
    assert.equal(event.kind, 30617);
    assert.equal(event.content, '');
    assert.deepEqual(event.tags, [
      ['d', 'app.git'], ['name', 'App'], ['description', 'An app'],
      ['clone', 'https://git.example/app.git', 'ssh://git@git.example/app.git'], ['web', 'https://git.example/app'],
      ['relays', 'wss://r1.example', 'wss://r2.example'], ['korvel-channel', channel], auth,
    ]);
    assert.ok(Math.abs(event.created_at - Date.now() / 1000) < 60);
    assert.equal(result.stdout,
      `{"accepted":true,"event_id":"${event.id}","link":"korvel://repo?owner=${TEST_PUBKEY_HEX}&d=app.git","message":""}\n`);
  });

  test('a declined or unreadable answer is printed as it came, without a link, and succeeds', async () => {
    for (const [body, printed] of [
      [{ accepted: false, event_id: 'x', message: 'blocked: no' }, '{"accepted":false,"event_id":"x","message":"blocked: no"}\n'],
      ['not json', '{}\n'],
    ]) {
      relay.clearLog();
      relay.script('POST', '/events', [{ body }]);
      const result = await run(['create', '--id', 'declined']);
      assert.equal(result.stderr, '');
      assert.equal(result.status, 0);
      assert.equal(result.stdout, printed);
    }
  });

  test('a repository id, a builder value or a channel that is refused sends nothing', async () => {
    for (const [args, line] of [
      [['--id', '.hidden', '--channel', 'nope'], errorLine('user_error', "repo ID must not start with '.'")],
      [['--id', 'app', '--web', 'ftp://w', '--channel', 'nope'], null],
      [['--id', 'app', '--channel', 'nope'], errorLine('user_error', 'invalid UUID: nope')],
    ]) {
      relay.clearLog();
      const result = await run(['create', ...args]);
      if (line) {
        assert.equal(result.stderr, line);
        assert.equal(result.status, 1);
      } else {
        const error = JSON.parse(result.stderr);
        assert.equal(error.error, 'error');
        assert.match(error.message, /^build_repo_announcement failed: invalid input: /);
        assert.equal(result.status, 4);
      }
      assert.deepEqual(relay.requests(), []);
    }
  });
});

describe('get and list print the relay answer unchanged', () => {
  test('get: any owner, or the owner as typed', async () => {
    const mine = announcement([['d', 'shared']], 1);
    const theirs = announcement([['d', 'shared']], 2, OTHER_SECRET_HEX);
    relay.seed([mine, theirs]);
    const any = await run(['get', '--id', 'shared']);
    assert.equal(any.status, 0, any.stderr);
    assert.deepEqual(queries(relay), ['[{"#d":["shared"],"kinds":[30617]}]']);
    assert.deepEqual(JSON.parse(any.stdout).map((e) => e.id), [theirs.id, mine.id]);

    relay.clearLog();
    const body = '[ {"odd": true} ]';
    relay.script('POST', '/query', [{ body }]);
    const upper = TEST_PUBKEY_HEX.toUpperCase();
    const owned = await run(['get', '--id', 'shared', '--owner', upper]);
    assert.deepEqual(queries(relay), [`[{"#d":["shared"],"authors":["${upper}"],"kinds":[30617]}]`]);
    assert.equal(owned.stdout, `${body}\n`);
    assert.equal(owned.status, 0);
  });

  test('list: the own key by default, a limit only when given', async () => {
    for (const [args, filter] of [
      [[], `{"authors":["${TEST_PUBKEY_HEX}"],"kinds":[30617]}`],
      [['--limit', '0'], `{"authors":["${TEST_PUBKEY_HEX}"],"kinds":[30617],"limit":0}`],
      [['--owner', 'AB'.repeat(32), '--limit', '7'], `{"authors":["${'AB'.repeat(32)}"],"kinds":[30617],"limit":7}`],
    ]) {
      relay.clearLog();
      relay.script('POST', '/query', [{ body: '[]' }]);
      const result = await run(['list', ...args]);
      assert.equal(result.status, 0, result.stderr);
      assert.deepEqual(queries(relay), [`[${filter}]`]);
      assert.equal(result.stdout, '[]\n');
    }
  });
});

describe('argument errors come before any request', () => {
  test('ids, owners, patterns and parser errors', async () => {
    const badOwner = errorLine('user_error', 'must be a 64-character hex string: abc');
    const idTooLong = 'r'.repeat(65);
    const cases = [
      [['get', '--id', 'a..b'], errorLine('user_error', "repo ID must not contain '..'")],
      [['get', '--id', 'app', '--owner', 'abc'], badOwner],
      [['list', '--owner', 'abc'], badOwner],
      [['bind', '--id', 'bad id', '--channel', CHANNEL],
        errorLine('user_error', 'repo ID contains invalid characters (allowed: a-z A-Z 0-9 . _ -): bad id')],
      [['protect', 'list', '--id', idTooLong], null],
      [['protect', 'set', '--id', 'app', '--ref', 'refs/heads/main'],
        errorLine('user_error', 'invalid protection rule: korvel-protect tag needs pattern + at least one rule')],
      [['protect', 'set', '--id', 'bad id', '--ref', 'heads/main', '--no-delete'],
        errorLine('user_error', "invalid protection rule: invalid pattern: pattern must start with 'refs/'")],
      [['protect', 'set', '--id', 'app', '--ref', 'refs/heads/main/', '--no-delete'],
        errorLine('user_error', 'invalid protection rule: invalid pattern: invalid segment: ""')],
      [['protect', 'set', '--id', 'app', '--ref', 'refs/*/*/*/*', '--push', 'owner'],
        errorLine('user_error', 'invalid protection rule: invalid pattern: pattern exceeds 3 wildcards')],
      [['protect', 'remove', '--id', 'bad id', '--ref', 'heads/main'],
        errorLine('user_error', "invalid ref pattern: pattern must start with 'refs/'")],
      [['protect', 'set', '--id', 'app', '--ref', 'refs/heads/main', '--push', 'Admin'], null],
      [['list', '--limit', '-1'], null],
      [['list', '--limit', '4294967296'], null],
      [['protect'], null],
      [[], null],
    ];
    for (const [args, line] of cases) {
      relay.clearLog();
      const result = await run(args);
      const label = args.join(' ');
      if (line) assert.equal(result.stderr, line, label);
      else assert.equal(JSON.parse(result.stderr).error, 'user_error', label);
      assert.equal(result.status, 1, label);
      assert.equal(result.stdout, '', label);
      assert.deepEqual(relay.requests(), [], label);
    }
  });
});

describe('bind', () => {
  test('rebuilds the newest own head: old auth and channel tags dropped, new ones last, created_at + 1', async () => {
    const oldAuth = ownerAuthTag('kind=1');
    relay.seed(announcement([['d', 'bound'], ['korvel-channel', 'old-1'], ['name', 'Bound'],
      ['korvel-protect', 'refs/heads/main', 'no-delete'], ['korvel-channel', 'old-2'], ['clone', 'https://c'],
      oldAuth, ['x-custom', 'kept']], 1000));
    const auth = ownerAuthTag();
    const channel = CHANNEL.toUpperCase();
    const result = await run(['bind', '--id', 'bound', '--channel', channel],
      { env: { KORVEL_AUTH_TAG: JSON.stringify(auth) } });
    assert.equal(result.stderr, '');
    assert.equal(result.status, 0);
    assert.deepEqual(queries(relay), [headQuery('bound')]);
    const event = postedEvent(relay);
    assert.equal(event.created_at, 1001);
    assert.deepEqual(event.tags, [['d', 'bound'], ['name', 'Bound'], ['korvel-protect', 'refs/heads/main', 'no-delete'],
      ['clone', 'https://c'], ['x-custom', 'kept'], ['korvel-channel', channel], auth]);
    assert.equal(result.stdout, accepted(event));
  });

  test('an unknown repository is not found before the channel is looked at', async () => {
    const result = await run(['bind', '--id', 'missing', '--channel', 'not-a-uuid']);
    assert.deepEqual(queries(relay), [headQuery('missing')]);
    assertRefused(result, 1, notFound('missing'));
  });

  test('a malformed channel for a known repository writes nothing', async () => {
    relay.seed(announcement([['d', 'known']], 1000));
    const result = await run(['bind', '--id', 'known', '--channel', 'not-a-uuid']);
    assertRefused(result, 1, errorLine('user_error', 'invalid UUID: not-a-uuid'));
  });
});

describe('protect', () => {
  test('set: the rule words in fixed order, the replaced rules gone, the new rule last, created_at + 1', async () => {
    const future = Math.floor(Date.now() / 1000) + 10_000_000;
    relay.seed(announcement([['d', 'rules'], ['korvel-protect', 'refs/heads/main', 'no-delete'],
      ['name', 'Rules'], ['korvel-protect', 'refs/heads/*', 'push:owner'], ['korvel-protect', 'refs/heads/main', 'x'],
      ['korvel-protect', 'refs/heads/Main', 'no-delete'], ['Korvel-protect', 'refs/heads/main', 'no-delete']], future));
    const result = await run(['protect', 'set', '--id', 'rules', '--ref', 'refs/heads/main',
      '--require-patch', '--push', 'admin', '--no-force-push']);
    assert.equal(result.stderr, '');
    assert.equal(result.status, 0);
    const event = postedEvent(relay);
    assert.equal(event.created_at, future + 1);
    assert.deepEqual(event.tags, [['d', 'rules'], ['name', 'Rules'], ['korvel-protect', 'refs/heads/*', 'push:owner'],
      ['korvel-protect', 'refs/heads/Main', 'no-delete'], ['Korvel-protect', 'refs/heads/main', 'no-delete'],
      ['korvel-protect', 'refs/heads/main', 'push:admin', 'no-force-push', 'require-patch']]);
    assert.equal(result.stdout, accepted(event));

    relay.clearLog();
    const list = await run(['protect', 'list', '--id', 'rules']);
    assert.equal(list.status, 0, list.stderr);
    assert.equal(posted(relay).length, 0);
    assert.equal(list.stdout, '{"protections":[{"ref":"refs/heads/*","rules":["push:owner"]},'
      + '{"ref":"refs/heads/Main","rules":["no-delete"]},'
      + '{"ref":"refs/heads/main","rules":["push:admin","no-force-push","require-patch"]}],'
      + '"repo_id":"rules","unknown_rules":[],"validation_error":null}\n');
  });

  test('remove: every rule of the exact pattern goes; a pattern without rules is not found', async () => {
    relay.seed(announcement([['d', 'rm'], ['korvel-protect', 'refs/heads/*', 'no-delete'],
      ['korvel-protect', 'refs/tags/v1', 'no-delete'], ['korvel-protect', 'refs/heads/*', 'require-patch']], 50));
    const missing = await run(['protect', 'remove', '--id', 'rm', '--ref', 'refs/heads/main']);
    assertRefused(missing, 1, errorLine('not_found', 'repository "rm" has no protection rule for "refs/heads/main"'));

    relay.clearLog();
    const result = await run(['protect', 'remove', '--id', 'rm', '--ref', 'refs/heads/*']);
    assert.equal(result.status, 0, result.stderr);
    const event = postedEvent(relay);
    assert.equal(event.created_at, 51);
    assert.deepEqual(event.tags, [['d', 'rm'], ['korvel-protect', 'refs/tags/v1', 'no-delete']]);
    assert.equal(result.stdout, accepted(event));
  });

  test('a 51st rule is refused; the 50th is accepted', async () => {
    const rules = Array.from({ length: 49 }, (_, i) => ['korvel-protect', `refs/heads/b${i}`, 'no-delete']);
    relay.seed(announcement([['d', 'many'], ...rules], 10));
    const fiftieth = await run(['protect', 'set', '--id', 'many', '--ref', 'refs/heads/new', '--no-delete']);
    assert.equal(fiftieth.status, 0, fiftieth.stderr);
    relay.clearLog();
    const fiftyFirst = await run(['protect', 'set', '--id', 'many', '--ref', 'refs/heads/newer', '--no-delete']);
    assertRefused(fiftyFirst, 4,
      errorLine('error', 'repository contains invalid protection rules; refusing update: exceeds max 50 rules per repo'));
  });

  test('list shows stored rules that fail the check', async () => {
    relay.seed(announcement([['d', 'shown'], ['korvel-protect', 'refs/heads/a', 'frobnicate'],
      ['korvel-protect', 'refs/heads/b']], 10));
    const result = await run(['protect', 'list', '--id', 'shown']);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stdout, '{"protections":[{"ref":"refs/heads/a","rules":["frobnicate"]},'
      + '{"ref":"refs/heads/b","rules":[]}],"repo_id":"shown","unknown_rules":[],'
      + '"validation_error":"korvel-protect tag needs pattern + at least one rule"}\n');
  });
});

describe('the head that is rebuilt', () => {
  test('equal creation times keep the relay order; a newer own head is taken', async () => {
    const first = announcement([['d', 'tie'], ['name', 'first']], 500);
    const second = announcement([['d', 'tie'], ['name', 'second']], 500);
    const older = announcement([['d', 'tie'], ['name', 'older']], 400);
    for (const [answer, name] of [[[older, second, first], 'second'], [[first, second], 'first']]) {
      relay.clearLog();
      answerHeadWith(answer);
      relay.script('POST', '/events', [{ body: { accepted: true, event_id: 'e', message: '' } }]);
      const result = await run(['bind', '--id', 'tie', '--channel', CHANNEL]);
      assert.equal(result.status, 0, result.stderr);
      const event = JSON.parse(posted(relay)[0].text);
      assert.deepEqual(event.tags, [['d', 'tie'], ['name', name], ['korvel-channel', CHANNEL]]);
      assert.equal(event.created_at, 501);
    }
  });

  test('forged, foreign and misaddressed events are ignored; with nothing left nothing is written', async () => {
    const genuine = announcement([['d', 'safe'], ['clone', 'https://good.example/safe.git']], 700);
    const forged = { ...announcement([['d', 'safe'], ['clone', 'https://good.example/safe.git']], 900),
      tags: [['d', 'safe'], ['clone', 'https://evil.example/safe.git']] };
    const reSigned = { ...announcement([['d', 'safe']], 900), created_at: 901 };
    const foreign = announcement([['d', 'safe'], ['clone', 'https://evil.example/safe.git']], 900, OTHER_SECRET_HEX);
    const otherRepo = announcement([['d', 'other'], ['d', 'safe']], 900);
    const otherKind = signEvent({ kind: 30618, tags: [['d', 'safe']], created_at: 900 });
    for (const bad of [forged, reSigned, foreign, otherRepo, otherKind]) {
      relay.clearLog();
      answerHeadWith([bad]);
      assertRefused(await run(['protect', 'set', '--id', 'safe', '--ref', 'refs/heads/main', '--no-delete']),
        1, notFound('safe'));

      relay.clearLog();
      answerHeadWith([bad, genuine]);
      relay.script('POST', '/events', [{ body: { accepted: true, event_id: 'e', message: '' } }]);
      const result = await run(['bind', '--id', 'safe', '--channel', CHANNEL]);
      assert.equal(result.status, 0, result.stderr);
      const event = JSON.parse(posted(relay)[0].text);
      assert.equal(event.created_at, 701);
      assert.deepEqual(event.tags, [['d', 'safe'], ['clone', 'https://good.example/safe.git'], ['korvel-channel', CHANNEL]]);
    }
  });

  test('one malformed event fails the whole answer', async () => {
    const good = announcement([['d', 'strict']], 10);
    for (const bad of [{ ...good, id: good.id.toUpperCase() }, { ...good, created_at: -1 }, { ...good, tags: [['d', 1]] },
      { ...good, content: null }, { ...good, kind: 70000 }]) {
      relay.clearLog();
      answerHeadWith([good, bad]);
      const result = await run(['bind', '--id', 'strict', '--channel', CHANNEL]);
      const error = JSON.parse(result.stderr);
      assert.equal(error.error, 'error');
      assert.match(error.message, /^failed to parse relay response: /);
      assert.equal(result.status, 4);
      assert.equal(posted(relay).length, 0);
    }
    relay.clearLog();
    relay.script('POST', '/query', [{ body: '{"events":[]}' }]);
    const notArray = await run(['protect', 'list', '--id', 'strict']);
    assert.equal(notArray.status, 4);
    assert.match(JSON.parse(notArray.stderr).message, /^failed to parse relay response: /);
  });
});

// An announcement of the test key as JSON text, with a creation time (a
// decimal string) beyond what a JavaScript number holds exactly.
function announcementAt(createdAt, tags) {
  const canonical = JSON.stringify([0, TEST_PUBKEY_HEX, 'CREATED_AT', 30617, tags, '']).replace('"CREATED_AT"', createdAt);
  const id = sha256Hex(Buffer.from(canonical));
  const sig = Buffer.from(schnorr.sign(hexToBytes(id), hexToBytes(TEST_SECRET_HEX))).toString('hex');
  return `{"id":"${id}","pubkey":"${TEST_PUBKEY_HEX}","created_at":${createdAt},"kind":30617,`
    + `"tags":${JSON.stringify(tags)},"content":"","sig":"${sig}"}`;
}

describe('creation times are unsigned 64-bit', () => {
  test('a head at 2^64-2 moves to 2^64-1; one at 2^64-1 cannot be advanced', async () => {
    relay.script('POST', '/query', [{ body: `[${announcementAt('18446744073709551614', [['d', 'late']])}]` }]);
    relay.script('POST', '/events', [{ body: { accepted: true, event_id: 'e', message: '' } }]);
    const moved = await run(['bind', '--id', 'late', '--channel', CHANNEL]);
    assert.equal(moved.status, 0, moved.stderr);
    assert.match(posted(relay)[0].text, /"created_at":18446744073709551615,/);

    relay.clearLog();
    relay.script('POST', '/query', [{ body: `[${announcementAt('18446744073709551615', [['d', 'late']])}]` }]);
    assertRefused(await run(['bind', '--id', 'late', '--channel', CHANNEL]), 4,
      errorLine('error', 'repository timestamp cannot be advanced'));
  });
});

describe('write answers of a rebuild', () => {
  test('a newer head on the relay answers "duplicate": a conflict, exit 5', async () => {
    const old = announcement([['d', 'raced']], 100);
    relay.seed(announcement([['d', 'raced'], ['name', 'newer']], 200));
    answerHeadWith([old]);
    const result = await run(['bind', '--id', 'raced', '--channel', CHANNEL]);
    assert.equal(result.stderr, errorLine('conflict', CONFLICT));
    assert.equal(result.status, 5);
    assert.equal(result.stdout, '');
    assert.equal(JSON.parse(posted(relay)[0].text).created_at, 101);
  });

  test('"duplicate" alone is a conflict, "duplicated" a success, a refusal an error', async () => {
    relay.seed(announcement([['d', 'answers']], 100));
    for (const [body, status, stdout, stderr] of [
      [{ accepted: true, event_id: 'e1', message: 'duplicate' }, 5, '', errorLine('conflict', CONFLICT)],
      [{ accepted: true, event_id: 'e2', message: 'duplicated' }, 0, '{"accepted":true,"event_id":"e2","message":"duplicated"}\n', ''],
      [{ accepted: false, event_id: 'e3', message: 'blocked: nope' }, 4, '', errorLine('error', 'relay rejected event: blocked: nope')],
    ]) {
      relay.clearLog();
      relay.script('POST', '/events', [{ body }]);
      const result = await run(['protect', 'set', '--id', 'answers', '--ref', 'refs/heads/main', '--no-delete']);
      assert.equal(result.stderr, stderr);
      assert.equal(result.stdout, stdout);
      assert.equal(result.status, status);
    }
  });
});

describe('help pages', () => {
  const DASH = '\u2014';
  const idOption = '      --id <ID>            Repository identifier (d-tag)';
  const pages = {
    '': `Announce and discover git repositories (NIP-34)

Usage: korvel repos <COMMAND>

Commands:
  create   Announce a git repository (NIP-34)
  get      Get a repository announcement
  list     List repository announcements
  bind     Bind (or rebind) one of your repositories to a channel
  protect  Manage branch and tag protection rules on one of your repositories
  help     Print this message or the help of the given subcommand(s)

Options:
  -h, --help  Print help
`,
    create: `Announce a git repository (NIP-34)

Usage: korvel repos create [OPTIONS] --id <ID>

Options:
      --id <ID>                    Repository identifier: [a-zA-Z0-9._-]{1,64}
      --name <NAME>                Human-readable display name
      --description <DESCRIPTION>  Repository description
      --clone <CLONE_URLS>...      Clone URL(s) ${DASH} can be specified multiple times
      --web <WEB>                  Web browsing URL
      --nostr-relay <RELAYS>...    Preferred Nostr relay(s) for repo discovery ${DASH} can be specified multiple times
      --channel <CHANNEL>          Channel UUID to bind the repo to. The \`korvel-channel\` tag is the git ACL: without it the relay 404s every clone/fetch/push until the author runs \`korvel repos bind\`
  -h, --help                       Print help
`,
    get: `Get a repository announcement

Usage: korvel repos get [OPTIONS] --id <ID>

Options:
      --id <ID>        Repository identifier (d-tag)
      --owner <OWNER>  Owner pubkey (64-char hex). Omit to match any owner
  -h, --help           Print help
`,
    list: `List repository announcements

Usage: korvel repos list [OPTIONS]

Options:
      --owner <OWNER>  Owner pubkey (64-char hex). Omit for your repos
      --limit <LIMIT>  Maximum number of results
  -h, --help           Print help
`,
    protect: `Manage branch and tag protection rules on one of your repositories

Usage: korvel repos protect <COMMAND>

Commands:
  list    List the repository's protection rules
  set     Create or replace the rule for an exact ref pattern
  remove  Remove every protection rule for an exact ref pattern
  help    Print this message or the help of the given subcommand(s)

Options:
  -h, --help  Print help
`,
    'protect list': `List the repository's protection rules

Usage: korvel repos protect list --id <ID>

Options:
      --id <ID>  Repository identifier (d-tag)
  -h, --help     Print help
`,
    'protect remove': `Remove every protection rule for an exact ref pattern

Usage: korvel repos protect remove --id <ID> --ref <REF_PATTERN>

Options:
${idOption}
      --ref <REF_PATTERN>  Full ref pattern to remove
  -h, --help               Print help
`,
  };
  const bindOptions = `Usage: korvel repos bind --id <ID> --channel <CHANNEL>

Options:
${idOption}
      --channel <CHANNEL>  Channel UUID to bind. Replaces any existing binding`;
  const setHead = `Create or replace the rule for an exact ref pattern

Usage: korvel repos protect set [OPTIONS] --id <ID> --ref <REF_PATTERN>

Options:
${idOption}
      --ref <REF_PATTERN>  Full ref pattern, such as refs/heads/main or refs/heads/*`;
  const setTail = `      --no-force-push      Reject non-fast-forward updates
      --no-delete          Reject deletion of matching refs
      --require-patch      Require the NIP-34 patch workflow instead of direct pushes
  -h, --help               Print help
`;
  // Pages whose long form (--help) says more than the summary (-h).
  const twoForms = {
    bind: {
      short: `Bind (or rebind) one of your repositories to a channel

${bindOptions}
  -h, --help               Print help (see more with '--help')
`,
      long: `Bind (or rebind) one of your repositories to a channel.

The \`korvel-channel\` tag on the announcement is the git ACL: the relay authorizes clone/fetch/push by membership in the bound channel. A repo announced without it (e.g. by a vanilla NIP-34 client) returns 404 for everyone until its author binds it here.

${bindOptions}
  -h, --help               Print help (see a summary with '-h')
`,
    },
    'protect set': {
      short: `${setHead}
      --push <PUSH>        Minimum role allowed to push [possible values: owner, admin, member]
${setTail}`,
      long: `${setHead}
      --push <PUSH>        Minimum role allowed to push
                           Possible values:
                           - owner:  Repository owner only
                           - admin:  Repository owner or channel admin
                           - member: Any channel member
${setTail}`,
    },
  };

  // Help needs no key and no relay.
  async function help(args) {
    const result = await korvel(['repos', ...args], { key: null });
    assert.equal(result.stderr, '', args.join(' '));
    assert.equal(result.status, 0, args.join(' '));
    return result.stdout;
  }

  test('every page whole, for -h, --help and the help subcommand', async () => {
    for (const [path, page] of Object.entries(pages)) {
      const words = path === '' ? [] : path.split(' ');
      for (const flag of ['-h', '--help']) assert.equal(await help([...words, flag]), page, `${path} ${flag}`);
      const helpWords = words.length === 2 ? [words[0], 'help', words[1]] : ['help', ...words];
      assert.equal(await help(helpWords), page, helpWords.join(' '));
    }
    for (const [path, { short, long }] of Object.entries(twoForms)) {
      const words = path.split(' ');
      assert.equal(await help([...words, '-h']), short, `${path} -h`);
      assert.equal(await help([...words, '--help']), long, `${path} --help`);
    }
  });
});
