// `korvel issues`: issues filed with their in-app link, reads printed as the
// relay sent them, issue statuses with their recipients, and every argument
// error before any request.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import {
  OTHER_PUBKEY_HEX, TEST_PUBKEY_HEX, korvel, postedEvent, queries, startRelay,
} from './helpers.mjs';
import { COMMIT, EVENT_ID, RAW_ANSWER, REPO, refused, scriptRaw } from './git_events.mjs';
import { ISSUES } from './git_help.mjs';
import { assertGroupPages } from './help_pages.mjs';

const OWNER = OTHER_PUBKEY_HEX;
const THIRD = 'e'.repeat(64);
const COORD = `30617:${OWNER}:${REPO}`;

let relay;
before(async () => {
  relay = await startRelay();
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args, options = {}) => korvel(['issues', ...args], { relay, ...options });
const create = (owner, ...extra) => ['issues', 'create', '--repo-owner', owner, '--repo-id', REPO, ...extra];

describe('create', () => {
  test('every tag in order, the body from standard input, the link with the owner as typed', async () => {
    const body = 'Steps:\n1. run\n';
    const result = await korvel(create(OWNER.toUpperCase(), '--subject', 'Crash \u20ac', '--content', '-',
      '--label', 'bug', '--label', '', '--to', OWNER, '--to', THIRD.toUpperCase(), '--to', THIRD),
    { relay, stdin: body, env: { KORVEL_GIT_ORIGIN_AGENT_NAME: 'triage' } });
    assert.equal(result.stderr, '');
    assert.equal(result.status, 0);
    const event = postedEvent(relay);
    assert.equal(event.kind, 1621);
    assert.equal(event.content, body);
    assert.deepEqual(event.tags, [
      ['a', COORD], ['p', OWNER], ['p', OWNER], ['p', THIRD], ['p', THIRD], ['subject', 'Crash \u20ac'],
      ['t', 'bug'], ['t', ''], ['korvel-origin-agent', 'triage'],
    ]);
    const link = `korvel://issue?id=${event.id}&owner=${OWNER.toUpperCase()}&d=${REPO}`;
    assert.equal(result.stdout, `{"accepted":true,"event_id":"${event.id}","link":"${link}","message":""}\n`);
  });

  test('filed by the owner: no owner tag; an empty body; a refused answer has no link', async () => {
    scriptRaw(relay, '/events', '{"accepted":false,"message":"no"}');
    const result = await korvel(create(TEST_PUBKEY_HEX, '--title', 't', '--content', '', '--to', TEST_PUBKEY_HEX), { relay });
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stdout, '{"accepted":false,"message":"no"}\n');
    const event = postedEvent(relay);
    assert.equal(event.content, '');
    assert.deepEqual(event.tags, [['a', `30617:${TEST_PUBKEY_HEX}:${REPO}`], ['subject', 't']]);
  });

  test('argument errors, in their order, before any request', async () => {
    for (const [args, options] of [
      [create('abc', '--title', 't', '--content', 'c'), { message: 'must be a 64-character hex string: abc' }],
      [create(OWNER, '--title', 't', '--subject', 't', '--content', 'c'), {}],
      [create(OWNER, '--content', 'c'), {}],
      [create(OWNER, '--title', '', '--content', 'c'), { message: 'subject must not be empty' }],
      [create(OWNER, '--title', '\u00e9'.repeat(128) + 'x', '--content', 'c'), { message: 'subject exceeds 256 characters (got 257)' }],
      [create(OWNER, '--title', '', '--content', '-'), { stdin: 'x'.repeat(65537), error: 'error', status: 4,
        message: 'content exceeds maximum size of 65536 bytes (got 65537)' }],
      [create(OWNER, '--title', 't', '--content', 'c', '--to', 'abc'), { message: 'recipient must be a 64-character hex pubkey' }],
      [create(OWNER, '--title', 't', '--content', 'c'), { env: { KORVEL_GIT_ORIGIN_CHANNEL_ID: 'x' }, error: 'error', status: 4,
        message: 'invalid git origin channel ID' }],
    ]) {
      await refused(relay, args, options);
    }
    relay.clearLog();
    const longest = await korvel(create(OWNER, '--title', '\u00e9'.repeat(128), '--content', '-'), { relay, stdin: 'x'.repeat(65536) });
    assert.equal(longest.status, 0, longest.stderr);
  });
});

describe('get and list', () => {
  test('get sends the id as typed for issues only and prints the answer as it came', async () => {
    const raw = '[{"kind":1621, "id":"q"}]';
    scriptRaw(relay, '/query', raw);
    const result = await run(['get', '--event', EVENT_ID.toUpperCase()]);
    assert.equal(result.stdout, `${raw}\n`);
    assert.deepEqual(queries(relay), [`[{"ids":["${EVENT_ID.toUpperCase()}"],"kinds":[1621]}]`]);
    await refused(relay, ['issues', 'get', '--event', 'q'], { message: 'must be a 64-character hex string: q' });
  });

  test('list: the coordinate as typed, then author, label and limit when given', async () => {
    const upper = OWNER.toUpperCase();
    for (const [extra, filter] of [
      [[], `{"#a":["30617:${upper}:${REPO}"],"kinds":[1621]}`],
      [['--limit', '0', '--label', 'bug', '--author', THIRD],
        `{"#a":["30617:${upper}:${REPO}"],"#t":["bug"],"authors":["${THIRD}"],"kinds":[1621],"limit":0}`],
    ]) {
      relay.clearLog();
      const result = await run(['list', '--repo-owner', upper, '--repo-id', REPO, ...extra]);
      assert.equal(result.status, 0, result.stderr);
      assert.equal(result.stdout, '[]\n');
      assert.deepEqual(queries(relay), [`[${filter}]`]);
    }
    await refused(relay, ['issues', 'list', '--repo-owner', OWNER, '--repo-id', REPO, '--label', 'a', '--label', 'b']);
    await refused(relay, ['issues', 'list', '--repo-owner', OWNER, '--repo-id', '.hidden'], { message: undefined });
  });
});

describe('status', () => {
  test('resolved: owner first, each new --to once, the repository and a two-element euc tag', async () => {
    scriptRaw(relay, '/events', RAW_ANSWER);
    const result = await run(['status', '--issue', EVENT_ID.toUpperCase(), '--status', 'resolved', '--content', 'fixed',
      '--repo-owner', OWNER, '--repo-id', REPO, '--euc', COMMIT, '--to', OWNER, '--to', THIRD, '--to', THIRD]);
    assert.equal(result.stderr, '');
    assert.equal(result.stdout, `${RAW_ANSWER}\n`);
    const event = postedEvent(relay);
    assert.equal(event.kind, 1631);
    assert.equal(event.content, 'fixed');
    assert.deepEqual(event.tags, [['e', EVENT_ID, '', 'root'], ['p', OWNER], ['p', THIRD], ['a', COORD], ['r', COMMIT]]);
  });

  test('each other word gives its kind; without the repository no a tag; stdin content', async () => {
    for (const [word, kind] of [['open', 1630], ['closed', 1632], ['draft', 1633]]) {
      relay.clearLog();
      const result = await run(['status', '--issue', EVENT_ID, '--status', word, '--content', '-', '--to', THIRD, '--to', THIRD],
        { stdin: `now ${word}` });
      assert.equal(result.status, 0, result.stderr);
      const event = postedEvent(relay);
      assert.equal(event.kind, kind);
      assert.equal(event.content, `now ${word}`);
      assert.deepEqual(event.tags, [['e', EVENT_ID, '', 'root'], ['p', THIRD]]);
    }
  });

  test('argument errors before any request', async () => {
    const status = (...extra) => ['issues', 'status', '--issue', EVENT_ID, ...extra];
    for (const [args, message] of [
      [status('--status', 'merged'), undefined],
      [status('--status', 'Resolved'), undefined],
      [status('--status', 'open', '--repo-owner', OWNER), undefined],
      [['issues', 'status', '--issue', 'x', '--status', 'open'], 'must be a 64-character hex string: x'],
      [status('--status', 'open', '--to', 'y', '--euc', 'z'), 'must be a 64-character hex string: y'],
      [status('--status', 'open', '--euc', 'z'), 'euc must be a full 40-character (SHA-1) or 64-character (SHA-256) hex commit id (got "z")'],
    ]) {
      await refused(relay, args, { message });
    }
  });
});

describe('help pages', () => {
  test('the group and each subcommand, whole, for -h, --help and the help subcommand', () => assertGroupPages(ISSUES));
});
