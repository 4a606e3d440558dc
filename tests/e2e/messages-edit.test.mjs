// `messages edit`, `delete`, `vote` and `send-diff` against the test relay:
// the channel found from the target's h tag, the events signed, the checks
// made before any request or before standard input is read, a diff cut at a
// hunk boundary, and the command line's own refusals.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, beforeEach, describe, test } from 'node:test';
import {
  KORVEL, OTHER_SECRET_HEX, TEST_SECRET_HEX, korvel, queries, signEvent, startRelay, verifyEvent,
} from './helpers.mjs';

const CHANNEL = '0b7a5f4e-8a43-4c1b-9d2e-3f1a2b3c4d5e';
const REPO = 'https://git.example.com/org/repo';
const MARKER = '\n\n[diff truncated — exceeded size limit]';
const DIFF_LIMIT = 61_440;
// The JSON reader's description of the text "not json".
const PARSE_FAILURE = 'failed to parse query response: invalid literal at line 1, column 1';

const compact = (value) => `${JSON.stringify(value)}\n`;
const errorLine = (message, category = 'user_error') => compact({ error: category, message, retryable: false });
const posted = (relay) => relay.requests().filter((r) => r.path === '/events').map((r) => JSON.parse(r.text));
const writeAnswer = (event) => compact({ accepted: true, event_id: event.id, message: '' });

function onlyPosted(relay) {
  const events = posted(relay);
  assert.equal(events.length, 1);
  assert.ok(verifyEvent(events[0]), 'the posted event verifies');
  return events[0];
}

const message = (content, tags = [['h', CHANNEL]], createdAt = 1_700_000_000) =>
  signEvent({ kind: 9, created_at: createdAt, content, tags }, OTHER_SECRET_HEX);

describe('messages edit, delete and vote', () => {
  let relay;
  const target = message('original');
  const noChannel = message('no channel', [['e', 'x'], ['H', CHANNEL], ['h']]);
  // Read as stored: the relay's events are not verified, so a number can stand in a tag.
  const badChannel = { ...message('bad channel'), tags: [['h', 7], ['h', 'general'], ['h', CHANNEL]] };

  before(async () => {
    relay = await startRelay();
    relay.seed([target, noChannel, badChannel]);
  });
  after(() => relay.stop());
  beforeEach(() => relay.clearLog());

  test('edit takes its text as typed and targets the channel of the edited message', async () => {
    const r = await korvel(['messages', 'edit', '--event', target.id, '--content', '-'], { relay, stdin: 'ignored' });
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    assert.deepEqual(queries(relay), [`[{"ids":["${target.id}"]}]`]);
    const edit = onlyPosted(relay);
    assert.equal(edit.kind, 40003);
    assert.equal(edit.content, '-');
    assert.deepEqual(edit.tags, [['h', CHANNEL], ['e', target.id]]);
    assert.equal(r.stdout, writeAnswer(edit));

    // An upper-case id is looked up as typed and written in lower case.
    relay.clearLog();
    relay.script('POST', '/query', [{ body: [target] }]);
    const upper = await korvel(['messages', 'edit', '--event', target.id.toUpperCase(), '--content', 'new'], { relay });
    assert.equal(upper.status, 0);
    assert.deepEqual(queries(relay), [`[{"ids":["${target.id.toUpperCase()}"]}]`]);
    assert.deepEqual(onlyPosted(relay).tags, [['h', CHANNEL], ['e', target.id]]);
  });

  test('the target lookup names a missing event, a missing h tag and a channel that is no UUID', async () => {
    const unknown = 'cd'.repeat(32);
    const cases = [
      [unknown, `event ${unknown} not found`],
      [noChannel.id, `event ${noChannel.id} has no h-tag — cannot determine channel`],
      [badChannel.id, 'event h-tag is not a valid UUID: general'],
    ];
    for (const [id, text] of cases) {
      for (const args of [['edit', '--content', 'x'], ['delete'], ['vote', '--direction', 'up']]) {
        relay.clearLog();
        const r = await korvel(['messages', ...args, '--event', id], { relay });
        assert.equal(r.stdout, '');
        assert.equal(r.status, 4);
        assert.equal(r.stderr, errorLine(text, 'error'));
        assert.equal(posted(relay).length, 0);
      }
    }
  });

  test('an answer to the target lookup that holds no usable event is an error of its own', async () => {
    const cases = [
      [{ body: {} }, 'query response is not an array'],
      [{ body: [{ id: 'x' }] }, "event missing 'tags' field"],
      [{ body: [{ id: 'x', tags: 'h' }] }, "event missing 'tags' field"],
      [{ body: 'not json' }, PARSE_FAILURE],
    ];
    for (const [answer, text] of cases) {
      for (const args of [['edit', '--content', 'x'], ['delete'], ['vote', '--direction', 'up']]) {
        relay.clearLog();
        relay.script('POST', '/query', [answer]);
        const r = await korvel(['messages', ...args, '--event', target.id], { relay });
        assert.equal(r.stdout, '');
        assert.equal(r.status, 4, `${args[0]}: ${text}`);
        assert.equal(r.stderr, errorLine(text, 'error'));
        assert.deepEqual(queries(relay), [`[{"ids":["${target.id}"]}]`]);
        assert.equal(posted(relay).length, 0);
      }
    }
  });

  test('checks that need no relay come first', async () => {
    const cases = [
      [['edit', '--event', 'abc', '--content', 'x'], 'must be a 64-character hex string: abc'],
      [['edit', '--event', target.id, '--content', 'é'.repeat(32_769)], 'content exceeds maximum size (65538 > 65536 bytes)'],
      [['vote', '--event', 'abc', '--direction', 'sideways'], 'must be a 64-character hex string: abc'],
      [['vote', '--event', target.id, '--direction', 'Up'], "--direction must be 'up' or 'down' (got: Up)"],
      [['vote', '--event', target.id, '--direction', ' up'], "--direction must be 'up' or 'down' (got:  up)"],
      [['delete', '--event', `${target.id}0`], `must be a 64-character hex string: ${target.id}0`],
    ];
    for (const [args, text] of cases) {
      const r = await korvel(['messages', ...args], { relay });
      assert.equal(r.status, 1);
      assert.equal(r.stderr, errorLine(text));
    }
    assert.equal(relay.requests().length, 0);
  });

  test('votes are + or - on the post', async () => {
    for (const [direction, content] of [['up', '+'], ['down', '-']]) {
      relay.clearLog();
      const r = await korvel(['messages', 'vote', '--event', target.id, '--direction', direction], { relay });
      assert.equal(r.status, 0);
      const vote = onlyPosted(relay);
      assert.equal(vote.kind, 45002);
      assert.equal(vote.content, content);
      assert.deepEqual(vote.tags, [['h', CHANNEL], ['e', target.id]]);
      assert.equal(r.stdout, writeAnswer(vote));
    }
  });

  test('deletions carry the moderation details that are given, in a fixed order', async () => {
    const cases = [
      [[], []],
      [['--reason-code', 'spam'], [['reason_code', 'spam']]],
      [['--public-reason', 'Removed', '--action-id', '{A1B2C3D4-E5F6-4789-8ABC-DEF012345678}', '--reason-code', 'spam'],
        [['action_id', 'a1b2c3d4-e5f6-4789-8abc-def012345678'], ['reason_code', 'spam'], ['public_reason', 'Removed']]],
      [['--action-id', 'urn:uuid:a1b2c3d4-e5f6-4789-8abc-def012345678'],
        [['action_id', 'a1b2c3d4-e5f6-4789-8abc-def012345678']]],
    ];
    for (const [args, extra] of cases) {
      relay.clearLog();
      const r = await korvel(['messages', 'delete', '--event', target.id, ...args], { relay });
      assert.equal(r.stderr, '');
      assert.equal(r.status, 0);
      const deletion = onlyPosted(relay);
      assert.equal(deletion.kind, 9005);
      assert.equal(deletion.content, '');
      assert.deepEqual(deletion.tags, [['h', CHANNEL], ['e', target.id], ...extra]);
      assert.equal(r.stdout, writeAnswer(deletion));
    }
  });

  test('a rejected write is printed as the relay answered it', async () => {
    relay.script('POST', '/events', [{ body: { accepted: false, message: 'blocked: not yours' } }]);
    const r = await korvel(['messages', 'delete', '--event', target.id], { relay });
    assert.equal(r.status, 0);
    assert.equal(r.stdout, compact({ accepted: false, event_id: '', message: 'blocked: not yours' }));
  });
});

// A unified diff of `hunks` hunks, each a header line and ten changed lines;
// `index` is the text of an optional index line.
function bigDiff(hunks, index) {
  let text = 'diff --git a/src/lib.rs b/src/lib.rs\n';
  if (index !== undefined) text += `index ${index}\n`;
  text += '--- a/src/lib.rs\n+++ b/src/lib.rs\n';
  for (let h = 0; h < hunks; h++) {
    text += `@@ -${h * 10 + 1},10 +${h * 10 + 1},10 @@ fn part_${h}()\n`;
    for (let l = 0; l < 10; l++) text += `-    let old_${h}_${l} = compute(${l});\n+    let new_${h}_${l} = compute(${l} + 1);\n`;
  }
  return text;
}

describe('messages send-diff', () => {
  let relay;
  const root = message('root');
  const reply = message('reply', [['h', CHANNEL], ['e', root.id, '', 'reply']]);

  before(async () => {
    relay = await startRelay();
    relay.seed([root, reply]);
  });
  after(() => relay.stop());
  beforeEach(() => relay.clearLog());

  const sendDiff = (args, options = {}) => korvel(['messages', 'send-diff', '--channel', CHANNEL, '--repo', REPO,
    '--commit', 'abc1234', ...args], { relay, ...options });

  test('a diff over the limit is cut at the last hunk boundary and marked, with every metadata tag', async () => {
    // The marker's em dash is three bytes: the text before it has 42 bytes
    // less than the limit, not 40.
    const budget = DIFF_LIMIT - Buffer.byteLength(MARKER);
    assert.equal(budget, DIFF_LIMIT - MARKER.length - 2);
    // An index line long enough to make a hunk header's "\n@@" end one byte
    // past that budget: a budget one or two bytes too large would keep that hunk.
    const plain = bigDiff(200, '');
    const shift = budget - 2 - plain.lastIndexOf('\n@@', budget - 2 - 20);
    const diff = bigDiff(200, '0'.repeat(shift));
    assert.equal(diff.indexOf('\n@@', budget - 3) + 3, budget + 1);
    assert.ok(diff.length > DIFF_LIMIT);
    const head = diff.slice(0, budget);
    const cut = head.lastIndexOf('\n@@');
    const expected = head.slice(0, cut) + MARKER;

    const r = await sendDiff(['--diff', '-', '--file', 'src/lib.rs', '--parent-commit', 'DEF5678', '--source-branch',
      'feat', '--target-branch', 'main', '--pr', '12', '--description', 'Bump counters', '--reply-to', reply.id],
    { stdin: diff });
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    assert.deepEqual(queries(relay), [`[{"ids":["${reply.id}"],"limit":1}]`]);
    const event = onlyPosted(relay);
    assert.equal(event.kind, 40008);
    assert.equal(event.content, expected);
    assert.ok(Buffer.byteLength(event.content) <= DIFF_LIMIT);
    assert.ok(diff.startsWith(`${head.slice(0, cut)}\n@@`), 'cut right before a hunk header');
    assert.deepEqual(event.tags, [
      ['h', CHANNEL], ['repo', REPO], ['commit', 'abc1234'], ['file', 'src/lib.rs'], ['parent-commit', 'DEF5678'],
      ['branch', 'feat', 'main'], ['pr', '12'], ['l', 'rust'], ['description', 'Bump counters'], ['truncated', 'true'],
      ['alt', 'Diff: src/lib.rs — Bump counters'], ['e', root.id, '', 'root'], ['e', reply.id, '', 'reply'],
    ]);
    assert.equal(r.stdout, writeAnswer(event));
  });

  test('a diff of exactly the limit is sent whole; language and alt follow the file', async () => {
    const exact = 'x'.repeat(DIFF_LIMIT);
    const cases = [
      [['--diff', exact, '--description', 'Only described'], exact,
        [['description', 'Only described'], ['alt', 'Diff']]],
      [['--diff', 'd', '--file', 'lib.rs', '--lang', ''], 'd', [['file', 'lib.rs'], ['l', ''], ['alt', 'Diff: lib.rs']]],
      [['--diff', 'd', '--file', 'notes.txt'], 'd', [['file', 'notes.txt'], ['alt', 'Diff: notes.txt']]],
      [['--diff', 'd', '--file', 'Dockerfile', '--lang', 'docker'], 'd',
        [['file', 'Dockerfile'], ['l', 'docker'], ['alt', 'Diff: Dockerfile']]],
    ];
    for (const [args, content, tags] of cases) {
      relay.clearLog();
      const r = await sendDiff(args);
      assert.equal(r.stderr, '');
      assert.equal(r.status, 0);
      assert.deepEqual(queries(relay), []);
      const event = onlyPosted(relay);
      assert.equal(event.content, content);
      assert.deepEqual(event.tags, [['h', CHANNEL], ['repo', REPO], ['commit', 'abc1234'], ...tags]);
    }
  });

  test('checks before standard input, the thread after it, and the builder last', async () => {
    const unknown = 'ef'.repeat(32);
    const cases = [
      [['--diff', '-', '--reply-to', 'xyz', '--source-branch', 'a'], 1,
        errorLine('must be a 64-character hex string: xyz'), 0],
      [['--diff', '-', '--source-branch', 'feat'], 1,
        errorLine('--source-branch and --target-branch must both be provided or both omitted'), 0],
      [['--diff', '-', '--target-branch', 'main'], 1,
        errorLine('--source-branch and --target-branch must both be provided or both omitted'), 0],
      [['--diff', '-', '--reply-to', unknown], 4, errorLine(`parent event ${unknown} not found`, 'error'), 1],
      [['--diff', 'd', '--pr', '0'], 4,
        errorLine('build_diff_message failed: invalid diff metadata: pr_number must be positive', 'error'), 0],
      [['--diff', 'd', '--source-branch', '', '--target-branch', 'main'], 4,
        errorLine('build_diff_message failed: invalid diff metadata: branch requires both source and target to be non-empty',
          'error'), 0],
    ];
    for (const [args, status, stderr, requests] of cases) {
      relay.clearLog();
      const r = await sendDiff(args, { stdin: 'diff text' });
      assert.equal(r.stdout, '');
      assert.equal(r.status, status);
      assert.equal(r.stderr, stderr);
      assert.equal(relay.requests().length, requests);
    }

    const badRepo = await korvel(['messages', 'send-diff', '--channel', CHANNEL, '--repo', 'git@host:org/repo', '--commit',
      'abc1234', '--diff', 'd'], { relay });
    assert.equal(badRepo.status, 4);
    assert.equal(badRepo.stderr, errorLine(
      'build_diff_message failed: invalid diff metadata: repo_url must start with http:// or https://', 'error'));

    const badChannel = await korvel(['messages', 'send-diff', '--channel', 'general', '--repo', REPO, '--commit', 'abc1234',
      '--diff', 'd', '--source-branch', 'a', '--target-branch', 'b'], { relay });
    assert.equal(badChannel.status, 1);
    assert.match(JSON.parse(badChannel.stderr).message, /^invalid UUID: /);
    assert.equal(posted(relay).length, 0);
  });
});

// Starts korvel with standard input left open: a command that reads it
// cannot end until `close()` is called.
function withOpenStdin(args, relay) {
  const env = { PATH: process.env.PATH, HOME: process.env.HOME, KORVEL_RELAY_URL: relay.url,
    KORVEL_PRIVATE_KEY: TEST_SECRET_HEX };
  for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
    if (process.env[name] !== undefined) env[name] = process.env[name];
  }
  const child = spawn(KORVEL, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  child.stdin.on('error', () => {});
  let stderr = '';
  child.stderr.on('data', (c) => { stderr += c; });
  const done = new Promise((resolve) => child.on('close', (status) => resolve({ status, stderr })));
  let exited = false;
  done.then(() => { exited = true; });
  return { done, exited: () => exited, close: () => child.stdin.end() };
}

describe('standard input', () => {
  let relay;
  before(async () => { relay = await startRelay(); });
  after(() => relay.stop());

  test('send-diff refuses a bad reply-to, a lone branch or a bad channel before reading standard input', async () => {
    const base = ['messages', 'send-diff', '--repo', REPO, '--commit', 'abc1234', '--diff', '-'];
    const cases = [
      [['--channel', CHANNEL, '--reply-to', 'xyz'], 'must be a 64-character hex string: xyz'],
      [['--channel', CHANNEL, '--target-branch', 'main'],
        '--source-branch and --target-branch must both be provided or both omitted'],
      [['--channel', 'general'], 'invalid UUID: invalid character: found `g` at 1'],
    ];
    for (const [args, text] of cases) {
      const run = withOpenStdin([...base, ...args], relay);
      const result = await run.done;
      run.close();
      assert.equal(result.status, 1);
      assert.equal(result.stderr, errorLine(text));
    }
  });

  test('send reads standard input before it looks at the channel', async () => {
    const run = withOpenStdin(['messages', 'send', '--channel', 'nope', '--content', '-'], relay);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(run.exited(), false, 'still reading standard input');
    run.close();
    const result = await run.done;
    assert.equal(result.status, 1);
    assert.match(JSON.parse(result.stderr).message, /^invalid UUID: /);
  });
});

describe('messages command line', () => {
  let relay;
  before(async () => { relay = await startRelay(); });
  after(() => relay.stop());

  test('the parser refuses what the options do not allow, and the commands refuse the rest', async () => {
    const refused = [
      ['send', '--channel', CHANNEL, '--content', 'x', '--kind', '65536'],
      ['send', '--channel', CHANNEL, '--content', 'x', '--kind', '-1'],
      ['send', '--channel', CHANNEL, '--content', 'x', '--broadcast=true'],
      ['send', '--channel', CHANNEL, '--content', 'x', '--reply-to', 'a', '--reply-to', 'b'],
      ['delete', '--event', 'e', '--action-id', 'not-a-uuid'],
      ['send-diff', '--channel', CHANNEL, '--diff', 'd', '--repo', REPO],
      ['get', '--channel', CHANNEL, '--limit', '4294967296'],
      ['frobnicate'],
      [],
    ];
    for (const args of refused) {
      const r = await korvel(['messages', ...args], { relay });
      assert.equal(r.status, 1, args.join(' '));
      assert.equal(r.stdout, '');
      assert.equal(JSON.parse(r.stderr).error, 'user_error');
    }
    const kind = await korvel(['messages', 'send', '--channel', CHANNEL, '--content', 'x', '--kind', '65535'], { relay });
    assert.equal(kind.stderr, errorLine('--kind 65535 is not supported (use 9, 45001, or 45003)'));
    assert.equal(relay.requests().length, 0);
  });

  test('help shows the examples', async () => {
    const r = await korvel(['messages', 'search', '--help']);
    assert.equal(r.status, 0);
    assert.ok(r.stdout.includes('Examples:\n  korvel messages search --query checkout\n' +
      '  korvel messages search --author npub1... --since 1783497600\n' +
      '  korvel messages search --author Marlo --query checkout --limit 20'));
    const get = await korvel(['messages', 'get', '--help']);
    assert.match(get.stdout, /\n {6}--kinds <KINDS> +Comma-separated event kinds to filter \(e\.g\. 1,1984\)\n/);
    assert.ok(get.stdout.endsWith('Examples:\n  korvel messages get --channel <UUID>\n' +
      '  korvel messages get --channel <UUID> --limit 50 --kinds 1,1984\n'));
    const send = await korvel(['messages', 'send', '--help']);
    assert.equal(send.status, 0);
    assert.ok(send.stdout.endsWith('\n\nExamples:\n  korvel messages send --channel <UUID> --content "hello"\n' +
      '  korvel messages send --channel <UUID> --content "@alice check this"\n' +
      '  echo "hello from stdin" | korvel messages send --channel <UUID> --content -\n'));
    assert.match(send.stdout, /\n {6}--broadcast {2,}Also publish to the Nostr network\n/);
    assert.match(send.stdout,
      /\n {6}--file <FILES>\.\.\. {2,}Attach file\(s\) — uploads and includes as imeta tags\n/);
    assert.match(send.stdout, new RegExp('\n {6}--mention <MENTIONS>\\.\\.\\. {2,}Pubkey to mention \\(hex or npub; ' +
      'repeatable\\)\\. Supplying any explicit identity permits unresolved or ambiguous @Name text as ' +
      'presentation-only; uniquely resolved member names still notify\n'));
    const diff = await korvel(['messages', 'send-diff', '--help']);
    assert.ok(diff.stdout.includes('Repository URL (e.g. https://git.example.com/org/repo)'));
  });
});
