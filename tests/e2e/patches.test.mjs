// `korvel patches`: patches sent byte for byte, read and listed with the
// relay's answer as it came, patch statuses with their recipients and merge
// tags, the origin tag from the environment, and every argument error
// before any request.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import {
  OTHER_PUBKEY_HEX, TEST_PUBKEY_HEX, errorLine, korvel, ownerAuthTag, postedEvent, queries, startRelay,
} from './helpers.mjs';
import {
  CHANNEL, COMMIT, COMMIT_B, EVENT_ID, RAW_ANSWER, REPO, ROOT, refused, scriptRaw,
} from './git_events.mjs';
import { PATCHES } from './git_help.mjs';
import { assertGroupPages } from './help_pages.mjs';

const OWNER = OTHER_PUBKEY_HEX;
const THIRD = 'e'.repeat(64);
const COORD = `30617:${OWNER}:${REPO}`;
const PATCH = '\n\nFrom 1234 Mon Sep 17 00:00:00 2001\nSubject: [PATCH] fix\n\n---\n \u20ac\n\n';

let relay;
let dir;
before(async () => {
  relay = await startRelay();
  dir = mkdtempSync(join(tmpdir(), 'korvel-patches-'));
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args, options = {}) => korvel(['patches', ...args], { relay, ...options });
const send = (extra, options) => run(['send', '--repo-owner', OWNER, '--repo-id', REPO, ...extra], options);
const sendArgs = (extra) => ['patches', 'send', '--repo-owner', OWNER, '--repo-id', REPO, ...extra];

describe('send', () => {
  test('the patch from standard input byte for byte, every tag in order, the answer as it came', async () => {
    scriptRaw(relay, '/events', RAW_ANSWER);
    const result = await send([
      '--patch-file', '-', '--euc', COMMIT, '--to', THIRD.toUpperCase(), '--to', OWNER, '--to', THIRD,
      '--reply-to', EVENT_ID.toUpperCase(), '--root', '--commit', COMMIT_B.toUpperCase(), '--parent-commit', COMMIT,
      '--commit-pgp-sig=-----BEGIN PGP SIGNATURE-----', '--committer', 'Ada L|ada@example.com|1700000000|',
    ], { stdin: PATCH });
    assert.equal(result.stderr, '');
    assert.equal(result.status, 0);
    assert.equal(result.stdout, `${RAW_ANSWER}\n`);
    const event = postedEvent(relay);
    assert.equal(event.kind, 1617);
    assert.equal(event.content, PATCH);
    assert.deepEqual(event.tags, [
      ['a', COORD], ['r', COMMIT, 'euc'], ['p', OWNER], ['p', THIRD], ['p', OWNER], ['p', THIRD],
      ['e', EVENT_ID, '', 'reply'], ['t', 'root'],
      ['commit', COMMIT_B.toUpperCase()], ['r', COMMIT_B.toUpperCase()], ['parent-commit', COMMIT],
      ['commit-pgp-sig', '-----BEGIN PGP SIGNATURE-----'], ['committer', 'Ada L', 'ada@example.com', '1700000000', ''],
    ]);
  });

  test('from a file, by the owner: no owner tag, another recipient kept, no t tag without a flag', async () => {
    const file = join(dir, '0001-fix.patch');
    writeFileSync(file, 'diff --git a/x b/x\n');
    const result = await run(['send', '--repo-owner', TEST_PUBKEY_HEX.toUpperCase(), '--repo-id', REPO,
      '--patch-file', file, '--to', TEST_PUBKEY_HEX, '--to', OWNER, '--root-revision']);
    assert.equal(result.status, 0, result.stderr);
    const event = postedEvent(relay);
    assert.equal(result.stdout, `{"accepted":true,"event_id":"${event.id}","message":""}\n`);
    assert.equal(event.content, 'diff --git a/x b/x\n');
    assert.deepEqual(event.tags, [['a', `30617:${TEST_PUBKEY_HEX}:${REPO}`], ['p', OWNER], ['t', 'root-revision']]);

    relay.clearLog();
    assert.equal((await send(['--patch-file', file])).status, 0);
    assert.deepEqual(postedEvent(relay).tags, [['a', COORD], ['p', OWNER]]);
  });

  test('a patch of exactly 61,440 bytes is sent', async () => {
    const result = await send(['--patch-file', '-'], { stdin: 'x'.repeat(61440) });
    assert.equal(result.status, 0, result.stderr);
    assert.equal(postedEvent(relay).content.length, 61440);
  });

  test('argument errors, in their order, before any request', async () => {
    const unreadable = join(dir, 'missing.patch');
    const cases = [
      { args: ['--patch-file', '-'], stdin: '', message: 'patch content must not be empty \u2014 refusing to publish an unappliable patch' },
      { args: ['--patch-file', '-'], stdin: ' \n\t\u00a0\u2003\n', message: 'patch content must not be empty \u2014 refusing to publish an unappliable patch' },
      { args: ['--patch-file', '-'], stdin: '\u20ac'.repeat(20480) + 'x', error: 'error', status: 4, message: 'content exceeds maximum size of 61440 bytes (got 61441)' },
      // The committer is refused before the patch text is looked at.
      { args: ['--patch-file', '-', '--committer', 'a|b|c'], stdin: '', message: "--committer must be 'name|email|timestamp|tz-offset-minutes'" },
      { args: ['--patch-file', '-', '--committer', 'a|b|c|d|e'], stdin: 'x', message: "--committer must be 'name|email|timestamp|tz-offset-minutes'" },
      { args: ['--patch-file', '-', '--root', '--root-revision'], stdin: 'x', message: 'patch cannot be both --root and --root-revision' },
      { args: ['--patch-file', '-', '--euc', 'abc'], stdin: 'x', message: 'euc must be a full 40-character (SHA-1) or 64-character (SHA-256) hex commit id (got "abc")' },
      { args: ['--patch-file', '-', '--to', 'xyz'], stdin: 'x', message: 'recipient must be a 64-character hex pubkey' },
      { args: ['--patch-file', '-', '--reply-to', 'f'.repeat(63)], stdin: 'x', message: 'reply_to must be a 64-character hex string' },
      { args: ['--patch-file', '-', '--commit', 'abc1234'], stdin: 'x', message: 'commit must be a full 40-character (SHA-1) or 64-character (SHA-256) hex commit id (got "abc1234")' },
      { args: ['--patch-file', '-', '--parent-commit', 'g'.repeat(40)], stdin: 'x', message: `parent_commit must be a full 40-character (SHA-1) or 64-character (SHA-256) hex commit id (got "${'g'.repeat(40)}")` },
      { args: ['--patch-file', unreadable], message: undefined },
    ];
    for (const { args, stdin, message, error, status } of cases) {
      await refused(relay, sendArgs(args), { stdin, message, error, status });
    }
    await refused(relay, ['patches', 'send', '--repo-owner', 'abc', '--repo-id', REPO, '--patch-file', '-'],
      { stdin: 'x', message: 'must be a 64-character hex string: abc' });
    await refused(relay, ['patches', 'send', '--repo-owner', OWNER, '--repo-id', '../x', '--patch-file', '-'], { stdin: 'x' });
    await refused(relay, ['patches', 'send', '--repo-owner', OWNER, '--repo-id', REPO]);
  });
});

describe('origin tag from the environment', () => {
  const cases = [
    { env: { KORVEL_GIT_ORIGIN_CHANNEL_ID: ` ${CHANNEL.toUpperCase()}\n` }, tag: ['h', CHANNEL.toUpperCase()] },
    { env: { KORVEL_GIT_ORIGIN_CHANNEL_ID: CHANNEL, KORVEL_GIT_ORIGIN_AGENT_NAME: '\t' }, tag: ['h', CHANNEL] },
    { env: { KORVEL_GIT_ORIGIN_CHANNEL_ID: `\u00a0${CHANNEL}\u3000` }, tag: ['h', CHANNEL] },
    { env: { KORVEL_GIT_ORIGIN_AGENT_NAME: '  r\u00e9viewer \u20ac ' }, tag: ['korvel-origin-agent', 'r\u00e9viewer \u20ac'] },
    { env: { KORVEL_GIT_ORIGIN_AGENT_NAME: 'a'.repeat(256) }, tag: ['korvel-origin-agent', 'a'.repeat(256)] },
    { env: {}, tag: null },
  ];

  test('set: one origin tag after the builder tags and before the owner attestation', async () => {
    const auth = ownerAuthTag();
    for (const { env, tag } of cases) {
      relay.clearLog();
      const result = await send(['--patch-file', '-'], { stdin: 'x', env: { ...env, KORVEL_AUTH_TAG: JSON.stringify(auth) } });
      assert.equal(result.status, 0, result.stderr);
      const expected = [['a', COORD], ['p', OWNER], ...(tag ? [tag] : []), auth];
      assert.deepEqual(postedEvent(relay).tags, expected, JSON.stringify(env));

      relay.clearLog();
      const status = await run(['status', '--root', ROOT, '--status', 'draft'], { env });
      assert.equal(status.status, 0, status.stderr);
      assert.deepEqual(postedEvent(relay).tags, [['e', ROOT, '', 'root'], ...(tag ? [tag] : [])]);
    }
  });

  test('empty or invalid: the write fails before anything is sent', async () => {
    const bad = [
      [{ KORVEL_GIT_ORIGIN_CHANNEL_ID: '', KORVEL_GIT_ORIGIN_AGENT_NAME: 'bot' }, 'invalid git origin channel ID'],
      [{ KORVEL_GIT_ORIGIN_CHANNEL_ID: '  ' }, 'invalid git origin channel ID'],
      [{ KORVEL_GIT_ORIGIN_CHANNEL_ID: 'general' }, 'invalid git origin channel ID'],
      [{ KORVEL_GIT_ORIGIN_AGENT_NAME: '   ' }, 'invalid private-conversation agent name'],
      [{ KORVEL_GIT_ORIGIN_AGENT_NAME: 'a'.repeat(257) }, 'invalid private-conversation agent name'],
      [{ KORVEL_GIT_ORIGIN_AGENT_NAME: 'a\tb' }, 'invalid private-conversation agent name'],
      [{ KORVEL_GIT_ORIGIN_AGENT_NAME: 'a\u0085b' }, 'invalid private-conversation agent name'],
    ];
    for (const [env, message] of bad) {
      await refused(relay, sendArgs(['--patch-file', '-']), { stdin: 'x', env, error: 'error', status: 4, message });
      await refused(relay, ['patches', 'status', '--root', ROOT, '--status', 'open'], { env, error: 'error', status: 4, message });
    }
  });
});

describe('get and list', () => {
  test('get sends the id as typed and prints the answer as it came, an empty one too', async () => {
    const raw = '[ {"id":"x", "kind":1617} ]';
    scriptRaw(relay, '/query', raw);
    const result = await run(['get', '--event', EVENT_ID.toUpperCase()]);
    assert.equal(result.stdout, `${raw}\n`);
    assert.equal(result.status, 0);
    assert.deepEqual(queries(relay), [`[{"ids":["${EVENT_ID.toUpperCase()}"],"kinds":[1617]}]`]);

    const empty = await run(['get', '--event', EVENT_ID]);
    assert.equal(empty.stdout, '[]\n');
    assert.equal(empty.status, 0);
    await refused(relay, ['patches', 'get', '--event', 'xyz'], { message: 'must be a 64-character hex string: xyz' });
  });

  test('list filters by the coordinate as typed, author and limit only when given', async () => {
    const upper = OWNER.toUpperCase();
    for (const [extra, filter] of [
      [[], `{"#a":["30617:${upper}:${REPO}"],"kinds":[1617]}`],
      [['--limit', '0', '--author', THIRD], `{"#a":["30617:${upper}:${REPO}"],"authors":["${THIRD}"],"kinds":[1617],"limit":0}`],
    ]) {
      relay.clearLog();
      const result = await run(['list', '--repo-owner', upper, '--repo-id', REPO, ...extra]);
      assert.equal(result.status, 0, result.stderr);
      assert.equal(result.stdout, '[]\n');
      assert.deepEqual(queries(relay), [`[${filter}]`]);
    }
    await refused(relay, ['patches', 'list', '--repo-owner', OWNER, '--repo-id', REPO, '--author', 'me'],
      { message: 'must be a 64-character hex string: me' });
    await refused(relay, ['patches', 'list', '--repo-owner', OWNER, '--repo-id', REPO, '--limit', '-1']);
  });
});

describe('status', () => {
  test('merged: revision, recipients, repository, euc and every merge tag in order', async () => {
    scriptRaw(relay, '/events', RAW_ANSWER);
    const key = 'f'.repeat(64);
    const result = await run([
      'status', '--root', ROOT.toUpperCase(), '--status', 'merged', '--content', '-', '--revision', EVENT_ID,
      '--repo-owner', OWNER.toUpperCase(), '--repo-id', REPO, '--euc', COMMIT,
      '--to', OWNER, '--to', THIRD, '--to', OWNER.toUpperCase(), '--to', THIRD,
      '--q', EVENT_ID, '--q', `${ROOT}:wss://relay.example.com:7777`, '--q', `${ROOT}:wss://relay.example.com:${key.toUpperCase()}`,
      '--q', `${ROOT}:${key}`, '--q', `${ROOT}:`,
      '--merge-commit', COMMIT_B, '--applied-as-commit', COMMIT, '--applied-as-commit', COMMIT_B,
    ], { stdin: 'Merged \u2014 thanks' });
    assert.equal(result.stderr, '');
    assert.equal(result.stdout, `${RAW_ANSWER}\n`);
    const event = postedEvent(relay);
    assert.equal(event.kind, 1631);
    assert.equal(event.content, 'Merged \u2014 thanks');
    assert.deepEqual(event.tags, [
      ['e', ROOT, '', 'root'], ['e', EVENT_ID, '', 'reply'],
      // The owner as typed in upper case and the same key in lower case are
      // two recipients; the exact repeats are dropped.
      ['p', OWNER], ['p', OWNER], ['p', THIRD],
      ['a', COORD], ['r', COMMIT],
      ['q', EVENT_ID], ['q', ROOT, 'wss://relay.example.com:7777'], ['q', ROOT, 'wss://relay.example.com', key],
      ['q', ROOT, key], ['q', ROOT, ''],
      ['merge-commit', COMMIT_B], ['r', COMMIT_B],
      ['applied-as-commits', COMMIT, COMMIT_B], ['r', COMMIT], ['r', COMMIT_B],
    ]);
  });

  test('each status word gives its kind; no content is empty; the owner signing drops its own tag', async () => {
    for (const [word, kind] of [['open', 1630], ['closed', 1632], ['draft', 1633]]) {
      relay.clearLog();
      const result = await run(['status', '--root', ROOT, '--status', word, '--revision', EVENT_ID,
        '--repo-owner', TEST_PUBKEY_HEX, '--repo-id', REPO, '--to', OWNER, '--to', OWNER]);
      assert.equal(result.status, 0, result.stderr);
      const event = postedEvent(relay);
      assert.equal(event.kind, kind);
      assert.equal(event.content, '');
      assert.deepEqual(event.tags, [['e', ROOT, '', 'root'], ['e', EVENT_ID, '', 'reply'], ['p', OWNER],
        ['a', `30617:${TEST_PUBKEY_HEX}:${REPO}`]]);
    }
    relay.clearLog();
    const file = join(dir, 'notes.md');
    assert.equal((await run(['status', '--root', ROOT, '--status', 'open', '--content', file])).status, 0);
    assert.equal(postedEvent(relay).content, file);
  });

  test('argument errors, in their order, before any request', async () => {
    const status = (...extra) => ['patches', 'status', '--root', ROOT, ...extra];
    const mergedOnly = 'applied_patches/merge_commit/applied_as_commits only apply to the merged/resolved status';
    for (const [args, message] of [
      [['patches', 'status', '--root', 'abc', '--status', 'open'], 'must be a 64-character hex string: abc'],
      [status('--status', 'Merged'), undefined],
      [status('--status', 'resolved'), undefined],
      [status('--status', 'open', '--repo-owner', OWNER), undefined],
      [status('--status', 'open', '--repo-id', REPO), undefined],
      [status('--status', 'open', '--repo-owner', 'xyz', '--repo-id', REPO), 'must be a 64-character hex string: xyz'],
      [status('--status', 'open', '--to', THIRD, '--to', 'bad', '--euc', 'bad'), 'must be a 64-character hex string: bad'],
      [status('--status', 'open', '--euc', 'bad'), 'euc must be a full 40-character (SHA-1) or 64-character (SHA-256) hex commit id (got "bad")'],
      [status('--status', 'open', '--revision', 'abc'), 'accepted_revision_root must be a 64-character hex string'],
      [status('--status', 'open', '--q', EVENT_ID), mergedOnly],
      [status('--status', 'closed', '--merge-commit', COMMIT), mergedOnly],
      [status('--status', 'draft', '--applied-as-commit', COMMIT), mergedOnly],
      [status('--status', 'merged', '--q', 'abc:wss://r'), 'applied_patch must be a 64-character hex string'],
      [status('--status', 'merged', '--merge-commit', 'abc'), 'merge_commit must be a full 40-character (SHA-1) or 64-character (SHA-256) hex commit id (got "abc")'],
    ]) {
      await refused(relay, args, { message });
    }
    await refused(relay, status('--status', 'open', '--content', '-'),
      { stdin: 'x'.repeat(65537), error: 'error', status: 4, message: 'content exceeds maximum size of 65536 bytes (got 65537)' });
  });
});

describe('help pages', () => {
  test('the group and each subcommand, whole, for -h, --help and the help subcommand', () => assertGroupPages(PATCHES));
});
