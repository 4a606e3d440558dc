// `korvel pr`: pull requests opened with their in-app link, tips moved,
// reads printed as the relay sent them, statuses with their recipients, and
// every argument error before any request.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import {
  OTHER_PUBKEY_HEX, OTHER_SECRET_HEX, TEST_PUBKEY_HEX, korvel, postedEvent, queries, startRelay,
} from './helpers.mjs';
import {
  CHANNEL, COMMIT, COMMIT_B, EVENT_ID, RAW_ANSWER, REPO, ROOT, refused, scriptRaw,
} from './git_events.mjs';
import { PR } from './git_help.mjs';
import { assertGroupPages } from './help_pages.mjs';

const OWNER = OTHER_PUBKEY_HEX;
const THIRD = 'e'.repeat(64);
const COORD = `30617:${OWNER}:${REPO}`;
const CLONE = 'https://relay.example.com/git/owner/myrepo';
const OTHER_CHANNEL = '00000000-1111-4222-8333-444444444444';

let relay;
let dir;
before(async () => {
  relay = await startRelay();
  dir = mkdtempSync(join(tmpdir(), 'korvel-pr-'));
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args, options = {}) => korvel(['pr', ...args], { relay, ...options });
const openArgs = (extra, owner = OWNER) =>
  ['pr', 'open', '--repo-owner', owner, '--repo-id', REPO, '--subject', 'Fix bug', '--commit', COMMIT, '--clone', CLONE, ...extra];

describe('open', () => {
  test('every tag in order, the body from standard input, the link with the owner as typed', async () => {
    const body = '## Why\n\nBecause \u20ac.\n';
    const result = await korvel(['pr', 'open', '--repo-owner', OWNER.toUpperCase(), '--repo-id', REPO,
      '--title', 'Fix bug', '--body-file', '-', '--commit', COMMIT, '--clone', CLONE, '--clone', 'git@example.com:x.git',
      '--branch-name', 'fix-bug', '--merge-base', COMMIT_B, '--euc', COMMIT, '--label', 'bug', '--label', 'bug',
      '--to', THIRD.toUpperCase(), '--to', OWNER, '--channel', CHANNEL.toUpperCase(), '--revision-of', ROOT.toUpperCase()],
    { relay, stdin: body, env: { KORVEL_GIT_ORIGIN_CHANNEL_ID: OTHER_CHANNEL } });
    assert.equal(result.stderr, '');
    assert.equal(result.status, 0);
    const event = postedEvent(relay);
    assert.equal(event.kind, 1618);
    assert.equal(event.content, body);
    assert.deepEqual(event.tags, [
      ['a', COORD], ['r', COMMIT], ['p', OWNER], ['p', THIRD], ['p', OWNER], ['subject', 'Fix bug'],
      ['t', 'bug'], ['t', 'bug'], ['c', COMMIT], ['h', CHANNEL], ['clone', CLONE, 'git@example.com:x.git'],
      ['branch-name', 'fix-bug'], ['merge-base', COMMIT_B], ['e', ROOT], ['h', OTHER_CHANNEL],
    ]);
    const link = `korvel://pr?id=${event.id}&owner=${OWNER.toUpperCase()}&d=${REPO}`;
    assert.equal(result.stdout, `{"accepted":true,"event_id":"${event.id}","link":"${link}","message":""}\n`);
  });

  test('the body from --body, --body "-", a file, or none; the owner signing drops its own tags', async () => {
    const file = join(dir, 'body.md');
    writeFileSync(file, 'from a file\n');
    for (const [extra, stdin, content] of [
      [[], undefined, ''], [['--body', 'inline'], undefined, 'inline'], [['--body', '-'], 'piped', 'piped'],
      [['--body-file', file], undefined, 'from a file\n'],
    ]) {
      relay.clearLog();
      const result = await korvel(openArgs([...extra, '--to', TEST_PUBKEY_HEX, '--to', THIRD], TEST_PUBKEY_HEX), { relay, stdin });
      assert.equal(result.status, 0, result.stderr);
      const event = postedEvent(relay);
      assert.equal(event.content, content);
      assert.deepEqual(event.tags, [['a', `30617:${TEST_PUBKEY_HEX}:${REPO}`], ['p', THIRD], ['subject', 'Fix bug'],
        ['c', COMMIT], ['clone', CLONE]]);
    }
  });

  test('a refused answer is printed without link, one that is not JSON as {}', async () => {
    for (const [answer, printed] of [
      ['{"accepted":false,"message":"blocked: no","event_id":"x"}', '{"accepted":false,"event_id":"x","message":"blocked: no"}\n'],
      ['not json', '{}\n'],
    ]) {
      scriptRaw(relay, '/events', answer);
      const result = await korvel(openArgs([]), { relay });
      assert.equal(result.status, 0, result.stderr);
      assert.equal(result.stdout, printed);
    }
  });

  test('argument errors before any request', async () => {
    const missing = join(dir, 'missing.md');
    for (const [extra, message, error, status] of [
      [['--body', 'x', '--body-file', 'y'], undefined],
      [['--subject', 'again'], undefined],
      [['--channel', 'general'], undefined],
      [['--to', 'abc'], 'recipient must be a 64-character hex pubkey'],
      [['--body-file', missing], undefined],
      [['--euc', 'abc'], 'euc must be a full 40-character (SHA-1) or 64-character (SHA-256) hex commit id (got "abc")'],
      [['--revision-of', 'abc'], 'revision_of must be a 64-character hex string'],
    ]) {
      await refused(relay, openArgs(extra), { message, error, status });
    }
    const base = ['pr', 'open', '--repo-owner', OWNER, '--repo-id', REPO, '--commit', COMMIT];
    await refused(relay, [...base, '--subject', 's']);
    await refused(relay, [...base, '--clone', CLONE, '--subject', ''], { message: 'subject must not be empty' });
    await refused(relay, [...base, '--clone', CLONE, '--subject', '\u00e9'.repeat(128) + 'x'], { message: 'subject exceeds 256 characters (got 257)' });
    await refused(relay, [...base, '--clone', CLONE, '--subject', 's', '--body', '-'],
      { stdin: 'x'.repeat(65537), error: 'error', status: 4, message: 'content exceeds maximum size of 65536 bytes (got 65537)' });
    await refused(relay, ['pr', 'open', '--repo-owner', 'abc', '--repo-id', REPO, '--subject', 's', '--commit', COMMIT, '--clone', CLONE],
      { message: 'must be a 64-character hex string: abc' });

    relay.clearLog();
    const longest = await korvel([...base, '--clone', CLONE, '--subject', '\u00e9'.repeat(128), '--body', '-'], { relay, stdin: 'x'.repeat(65536) });
    assert.equal(longest.status, 0, longest.stderr);
  });
});

describe('update', () => {
  test('every tag in order; the answer as it came; the author tag stays when the author signs', async () => {
    scriptRaw(relay, '/events', RAW_ANSWER);
    const result = await run(['update', '--repo-owner', OWNER, '--repo-id', REPO, '--pr', EVENT_ID.toUpperCase(),
      '--pr-author', TEST_PUBKEY_HEX.toUpperCase(), '--commit', COMMIT_B, '--clone', CLONE, '--clone', CLONE,
      '--body', 'moved', '--merge-base', COMMIT, '--euc', COMMIT, '--to', TEST_PUBKEY_HEX, '--to', THIRD]);
    assert.equal(result.stderr, '');
    assert.equal(result.stdout, `${RAW_ANSWER}\n`);
    const event = postedEvent(relay);
    assert.equal(event.kind, 1619);
    assert.equal(event.content, 'moved');
    assert.deepEqual(event.tags, [
      ['a', COORD], ['r', COMMIT], ['p', OWNER], ['p', THIRD], ['E', EVENT_ID], ['P', TEST_PUBKEY_HEX],
      ['c', COMMIT_B], ['clone', CLONE, CLONE], ['merge-base', COMMIT],
    ]);
  });

  test('argument errors, in their order, before any request', async () => {
    const update = (pr, author, ...extra) => ['pr', 'update', '--repo-owner', OWNER, '--repo-id', REPO, '--pr', pr,
      '--pr-author', author, '--commit', COMMIT, '--clone', CLONE, ...extra];
    await refused(relay, update('abc', 'def', '--body', 'x', '--body-file', 'y'));
    await refused(relay, update('abc', 'def'), { message: 'must be a 64-character hex string: abc' });
    await refused(relay, update(EVENT_ID, 'def'), { message: 'must be a 64-character hex string: def' });
    await refused(relay, update(EVENT_ID, OWNER, '--to', 'x'), { message: 'recipient must be a 64-character hex pubkey' });
    await refused(relay, ['pr', 'update', '--repo-owner', OWNER, '--repo-id', REPO, '--pr', EVENT_ID, '--pr-author', OWNER, '--commit', COMMIT]);
  });
});

describe('get and list', () => {
  test('get sends the id as typed for pull requests only and prints the answer as it came', async () => {
    const raw = '[{"kind":1618,  "id":"z"}]';
    scriptRaw(relay, '/query', raw);
    const result = await run(['get', '--event', EVENT_ID.toUpperCase()]);
    assert.equal(result.stdout, `${raw}\n`);
    assert.deepEqual(queries(relay), [`[{"ids":["${EVENT_ID.toUpperCase()}"],"kinds":[1618]}]`]);
    await refused(relay, ['pr', 'get', '--event', 'zz'], { message: 'must be a 64-character hex string: zz' });
  });

  test('list: the coordinate as typed, then author, label and limit when given', async () => {
    const upper = OWNER.toUpperCase();
    for (const [extra, filter] of [
      [[], `{"#a":["30617:${upper}:${REPO}"],"kinds":[1618]}`],
      [['--label', 'bug', '--author', THIRD, '--limit', '0'],
        `{"#a":["30617:${upper}:${REPO}"],"#t":["bug"],"authors":["${THIRD}"],"kinds":[1618],"limit":0}`],
    ]) {
      relay.clearLog();
      const result = await run(['list', '--repo-owner', upper, '--repo-id', REPO, ...extra]);
      assert.equal(result.status, 0, result.stderr);
      assert.equal(result.stdout, '[]\n');
      assert.deepEqual(queries(relay), [`[${filter}]`]);
    }
    await refused(relay, ['pr', 'list', '--repo-owner', OWNER, '--repo-id', REPO, '--label', 'a', '--label', 'b']);
    await refused(relay, ['pr', 'list', '--repo-owner', OWNER, '--repo-id', REPO, '--limit', '4294967296']);
  });
});

describe('status', () => {
  test('owner first, then each new --to once; merged carries the merge commit twice', async () => {
    scriptRaw(relay, '/events', RAW_ANSWER);
    const result = await run(['status', '--pr', EVENT_ID, '--status', 'merged', '--body-file', '-',
      '--repo-owner', OWNER, '--repo-id', REPO, '--euc', COMMIT, '--to', OWNER, '--to', THIRD, '--to', THIRD,
      '--to', THIRD.toUpperCase(), '--merge-commit', COMMIT_B], { stdin: 'shipped' });
    assert.equal(result.stderr, '');
    assert.equal(result.stdout, `${RAW_ANSWER}\n`);
    const event = postedEvent(relay);
    assert.equal(event.kind, 1631);
    assert.equal(event.content, 'shipped');
    assert.deepEqual(event.tags, [
      ['e', EVENT_ID, '', 'root'], ['p', OWNER], ['p', THIRD], ['p', THIRD], ['a', COORD], ['r', COMMIT],
      ['merge-commit', COMMIT_B], ['r', COMMIT_B],
    ]);
  });

  test('without the repository: no a tag, the recipients only', async () => {
    const result = await korvel(['pr', 'status', '--pr', EVENT_ID, '--status', 'closed', '--to', TEST_PUBKEY_HEX, '--to', THIRD],
      { relay, key: OTHER_SECRET_HEX });
    assert.equal(result.status, 0, result.stderr);
    const event = JSON.parse(relay.requests().find((r) => r.path === '/events').text);
    assert.equal(event.kind, 1632);
    assert.equal(event.content, '');
    assert.deepEqual(event.tags, [['e', EVENT_ID, '', 'root'], ['p', TEST_PUBKEY_HEX], ['p', THIRD]]);
  });

  test('argument errors before any request', async () => {
    const status = (...extra) => ['pr', 'status', '--pr', EVENT_ID, ...extra];
    for (const [args, message] of [
      [status('--status', 'resolved'), undefined],
      [status('--status', 'open', '--body', 'a', '--body-file', 'b'), undefined],
      [status('--status', 'open', '--repo-id', REPO), undefined],
      [status('--status', 'open', '--to', THIRD, '--to', 'nope'), 'must be a 64-character hex string: nope'],
      [status('--status', 'closed', '--merge-commit', COMMIT), 'applied_patches/merge_commit/applied_as_commits only apply to the merged/resolved status'],
      [['pr', 'status', '--pr', 'x', '--status', 'open'], 'must be a 64-character hex string: x'],
    ]) {
      await refused(relay, args, { message });
    }
  });
});

describe('help pages', () => {
  test('the group and each subcommand, whole, for -h, --help and the help subcommand', () => assertGroupPages(PR));
});
