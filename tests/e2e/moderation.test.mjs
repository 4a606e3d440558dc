// `korvel moderation`: the signed reads of the reports queue, the audit
// trail and the restricted members; the moderation events (kinds
// 9040-9044); their argument errors; and delivery of moderation writes,
// which are never sent twice when the relay's outcome is unknown.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { moderation } from '../relay/moderation.mjs';
import {
  OTHER_PUBKEY_HEX, TEST_PUBKEY_HEX, accepted, errorLine, korvel, posted, postedEvent as onePostedEvent, startRelay,
} from './helpers.mjs';

const DASH = '\u2014';
const REPORT_ID = 'ab'.repeat(32);
const REPORTS = [
  { id: '01'.repeat(32), status: 'open', created_at: 100, reason: 'spam' },
  { id: '02'.repeat(32), status: 'resolved', created_at: 300, reason: 'abuse' },
  { id: '03'.repeat(32), status: 'open', created_at: 200, reason: 'off topic' },
];

const userError = (message) => errorLine('user_error', message);
const now = () => Math.floor(Date.now() / 1000);

let relay;
before(async () => {
  relay = await startRelay({ plugins: [moderation({ reports: REPORTS })] });
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args, options = {}) => korvel(['moderation', ...args], { relay, ...options });
const gets = () => relay.requests().filter((r) => r.method === 'GET');

// The one event the run posted, checked with nostr-tools; moderation events
// have empty content.
function postedEvent() {
  const event = onePostedEvent(relay);
  assert.equal(event.content, '');
  return event;
}

describe('reads', () => {
  test('each read sends one signed GET of its path and prints the body unchanged', async () => {
    const cases = [
      { args: ['reports'], url: '/moderation/reports?limit=50', body: { reports: [REPORTS[1], REPORTS[2], REPORTS[0]] } },
      { args: ['reports', '--status', 'open', '--limit', '20'], url: '/moderation/reports?limit=20&status=open',
        body: { reports: [REPORTS[2], REPORTS[0]] } },
      { args: ['reports', '--limit=0'], url: '/moderation/reports?limit=0', body: { reports: [] } },
      { args: ['audit'], url: '/moderation/audit?limit=50', body: { audit: [] } },
      { args: ['audit', '--limit', '18446744073709551615'], url: '/moderation/audit?limit=18446744073709551615',
        body: { audit: [] } },
      { args: ['restricted'], url: '/moderation/restricted', body: { restricted: [] } },
    ];
    for (const { args, url, body } of cases) {
      relay.clearLog();
      for (const format of ['json', 'compact']) {
        const result = await korvel(['--format', format, 'moderation', ...args], { relay });
        assert.equal(result.stderr, '', args.join(' '));
        assert.equal(result.status, 0);
        assert.equal(result.stdout, `${JSON.stringify(body)}\n`, `${args.join(' ')} (${format})`);
      }
      const requests = gets();
      assert.deepEqual(requests.map((r) => r.url), [url, url]);
      for (const request of requests) {
        assert.ok(request.nip98.ok, request.nip98.error);
        assert.equal(request.nip98.event.pubkey, TEST_PUBKEY_HEX);
      }
    }
  });

  test('the status goes into the query as one percent-encoded component', async () => {
    const result = await run(['reports', '--status', 'open&limit=1#x y/é']);
    assert.deepEqual(gets().map((r) => r.url), ['/moderation/reports?limit=50&status=open%26limit%3D1%23x%20y%2F%C3%A9']);
    // The relay saw one status parameter, the whole text, and refused it.
    assert.equal(result.stderr, errorLine('relay_error',
      'relay error 400: invalid: status "open&limit=1#x y/\u00e9"'));
    assert.equal(result.status, 2);
    assert.equal(result.stdout, '');
  });

  test('a body that is not JSON is printed as received', async () => {
    relay.script('GET', '/moderation/audit', [{ status: 200, body: 'not json {' }]);
    relay.script('GET', '/moderation/restricted', [{ status: 200, body: '' }]);
    assert.equal((await run(['audit'])).stdout, 'not json {\n');
    assert.equal((await run(['restricted'])).stdout, '\n');
  });

  test('a refused read is the relay error and prints nothing', async () => {
    relay.script('GET', '/moderation/reports', [{ status: 403, body: { error: 'restricted: not an admin' } }]);
    const result = await run(['reports']);
    assert.equal(result.stdout, '');
    assert.equal(result.stderr, errorLine('auth_error', 'relay error 403: restricted: not an admin'));
    assert.equal(result.status, 3);
  });

  test('option type errors are parse failures that send nothing', async () => {
    const cases = [
      [['reports', '--limit=-1'], "error: invalid value '-1' for '--limit <LIMIT>': invalid digit found in string"],
      [['audit', '--limit', '18446744073709551616'],
        "error: invalid value '18446744073709551616' for '--limit <LIMIT>': number too large to fit in target type"],
      [['ban', '--pubkey', OTHER_PUBKEY_HEX, '--expires-in=-5'],
        "error: invalid value '-5' for '--expires-in <EXPIRES_IN>': invalid digit found in string"],
    ];
    for (const [args, first] of cases) {
      const result = await run(args);
      assert.equal(result.status, 1, args.join(' '));
      const error = JSON.parse(result.stderr);
      assert.equal(error.error, 'user_error');
      assert.ok(error.message.startsWith(`${first}\n`), error.message);
    }
    const restricted = await run(['restricted', '--limit', '5']);
    assert.equal(restricted.status, 1);
    assert.match(JSON.parse(restricted.stderr).message, /^error: unexpected argument '--limit'/);
    assert.equal(relay.requests().length, 0);
  });
});

describe('writes', () => {
  test('resolve publishes kind 9044 with the report, status, action and reason', async () => {
    const result = await run(['resolve', '--report', REPORT_ID.toUpperCase(), '--status', 'resolved',
      '--action', 'ban', '--reason', 'rule 3']);
    assert.equal(result.stderr, '');
    const event = postedEvent();
    assert.equal(event.kind, 9044);
    assert.deepEqual(event.tags, [['report', REPORT_ID], ['status', 'resolved'], ['action', 'ban'], ['reason', 'rule 3']]);
    assert.equal(result.stdout, accepted(event));
    assert.equal(result.status, 0);
  });

  test('ban, unban, timeout and untimeout publish kinds 9040-9043 with a lower-case target', async () => {
    const upper = OTHER_PUBKEY_HEX.toUpperCase();
    const cases = [
      { args: ['ban', '--pubkey', upper], kind: 9040, tags: [['p', OTHER_PUBKEY_HEX]] },
      { args: ['ban', '--pubkey', OTHER_PUBKEY_HEX, '--expires-at', '1783500000', '--reason', 'repeated spam'],
        kind: 9040, tags: [['p', OTHER_PUBKEY_HEX], ['expiration', '1783500000'], ['reason', 'repeated spam']] },
      { args: ['unban', '--pubkey', upper], kind: 9041, tags: [['p', OTHER_PUBKEY_HEX]] },
      { args: ['timeout', '--pubkey', OTHER_PUBKEY_HEX, '--expires-at', '5', '--reason', 'cool off'], kind: 9042,
        tags: [['p', OTHER_PUBKEY_HEX], ['expiration', '5'], ['reason', 'cool off']] },
      { args: ['untimeout', '--pubkey', upper], kind: 9043, tags: [['p', OTHER_PUBKEY_HEX]] },
    ];
    for (const { args, kind, tags } of cases) {
      relay.clearLog();
      const result = await run(args);
      assert.equal(result.stderr, '', args.join(' '));
      const event = postedEvent();
      assert.equal(event.kind, kind);
      assert.deepEqual(event.tags, tags);
      assert.equal(result.stdout, accepted(event));
      assert.equal(result.status, 0);
    }
  });

  test('--expires-in is counted from now, and a huge one holds at the largest time', async () => {
    for (const [command, kind] of [['ban', 9040], ['timeout', 9042]]) {
      relay.clearLog();
      const start = now();
      await run([command, '--pubkey', OTHER_PUBKEY_HEX, '--expires-in', '3600']);
      const end = now();
      const expiration = Number(postedEvent().tags.find((t) => t[0] === 'expiration')[1]);
      assert.ok(expiration >= start + 3600 && expiration <= end + 3600, `${command}: ${expiration}`);

      relay.clearLog();
      const result = await run([command, '--pubkey', OTHER_PUBKEY_HEX, '--expires-in', '18446744073709551615']);
      assert.equal(result.status, 0);
      const event = postedEvent();
      assert.equal(event.kind, kind);
      assert.deepEqual(event.tags, [['p', OTHER_PUBKEY_HEX], ['expiration', '18446744073709551615']]);
    }
  });

  test('the restrictions show in the relay reads: restricted and audit', async () => {
    const target = 'cd'.repeat(32);
    await run(['ban', '--pubkey', target, '--reason', 'spam']);
    const banned = await run(['restricted']);
    assert.ok(JSON.parse(banned.stdout).restricted.some((r) => r.pubkey === target && r.restriction === 'ban'));
    await run(['unban', '--pubkey', target]);
    const lifted = await run(['restricted']);
    assert.ok(!JSON.parse(lifted.stdout).restricted.some((r) => r.pubkey === target));
    const audit = JSON.parse((await run(['audit', '--limit', '2'])).stdout).audit;
    assert.deepEqual(audit.map((row) => [row.kind, row.target]), [[9041, target], [9040, target]]);
  });

  test('argument errors: exact error line, exit status 1, nothing sent', async () => {
    const hex = (text) => userError(`must be a 64-character hex string: ${text}`);
    const cases = [
      [['resolve', '--report', 'abc', '--status', 'resolved', '--action', 'ban'], hex('abc')],
      [['resolve', '--report', REPORT_ID, '--status', 'open', '--action', 'ban'],
        userError('invalid resolution: invalid input: status must be resolved or dismissed (got: open)')],
      [['resolve', '--report', REPORT_ID, '--status', 'dismissed', '--action', 'warn'],
        userError('invalid resolution: invalid input: action must be delete, kick, ban, timeout, dismiss, or escalate (got: warn)')],
      [['ban', '--pubkey', OTHER_PUBKEY_HEX.slice(1)], hex(OTHER_PUBKEY_HEX.slice(1))],
      [['unban', '--pubkey', 'npub1xyz'], hex('npub1xyz')],
      [['timeout', '--pubkey', 'g'.repeat(64), '--expires-in', '60'], hex('g'.repeat(64))],
      [['untimeout', '--pubkey', ''], hex('')],
      [['timeout', '--pubkey', OTHER_PUBKEY_HEX, '--reason', 'calm down'],
        userError('timeout requires --expires-in or --expires-at')],
    ];
    for (const [args, stderr] of cases) {
      const result = await run(args);
      assert.equal(result.stderr, stderr, args.join(' '));
      assert.equal(result.status, 1);
      assert.equal(result.stdout, '');
    }
    assert.equal(relay.requests().length, 0);
  });

  test('--expires-in and --expires-at together are a parse failure on ban and timeout, in any order', async () => {
    const orders = [
      ['--pubkey', OTHER_PUBKEY_HEX, '--expires-in', '1', '--expires-at', '2'],
      ['--pubkey', OTHER_PUBKEY_HEX, '--expires-at', '2', '--expires-in', '1'],
      ['--expires-in=0', '--reason', 'r', '--expires-at=0', '--pubkey', OTHER_PUBKEY_HEX],
      // The conflict is reported before the missing --pubkey.
      ['--expires-at', '2', '--expires-in', '1'],
    ];
    for (const command of ['ban', 'timeout']) {
      for (const args of orders) {
        const result = await run([command, ...args]);
        assert.equal(result.stderr, userError(
          "error: the argument '--expires-in <EXPIRES_IN>' cannot be used with '--expires-at <EXPIRES_AT>'\n\n" +
          `Usage: korvel moderation ${command} [OPTIONS] --pubkey <PUBKEY>\n\nFor more information, try '--help'.`),
        `${command} ${args.join(' ')}`);
        assert.equal(result.status, 1);
        assert.equal(result.stdout, '');
      }
    }
    assert.equal(relay.requests().length, 0);
  });

  test('parse failures: a missing required option, the group alone', async () => {
    const missing = await run(['resolve', '--report', REPORT_ID, '--status', 'resolved']);
    assert.equal(missing.status, 1);
    assert.match(JSON.parse(missing.stderr).message,
      /^error: the following required arguments were not provided:\n  --action <ACTION>\n/);

    const bare = await run([]);
    assert.equal(bare.status, 1);
    const help = JSON.parse(bare.stderr).message;
    assert.ok(help.startsWith(`Community moderation ${DASH} reports queue, bans, timeouts, audit trail\n\nUsage: korvel moderation <COMMAND>\n`), help);
    assert.equal(relay.requests().length, 0);
  });
});

describe('help', () => {
  test('the group shows the tree text for -h and --help; subcommands keep their examples', async () => {
    for (const flag of ['-h', '--help']) {
      const result = await run([flag], { key: null });
      assert.equal(result.status, 0);
      assert.ok(result.stdout.startsWith(
        `Community moderation ${DASH} reports queue, bans, timeouts, audit trail\n\nUsage: korvel moderation <COMMAND>\n`),
      result.stdout);
      assert.ok(!result.stdout.includes('Community moderation commands'));
      assert.ok(result.stdout.includes(
        `  timeout     Time out a member ${DASH} a write-block, not a disconnect (kind 9042)\n`));
    }
    const examples = {
      reports: ['korvel moderation reports', 'korvel moderation reports --status open --limit 20'],
      resolve: ['korvel moderation resolve --report <REPORT_EVENT_ID> --status dismissed --action dismiss',
        'korvel moderation resolve --report <REPORT_EVENT_ID> --status resolved --action ban --reason "rule 3"'],
      ban: ['korvel moderation ban --pubkey <HEX>',
        'korvel moderation ban --pubkey <HEX> --expires-in 604800 --reason "repeated spam"'],
      timeout: ['korvel moderation timeout --pubkey <HEX> --expires-in 3600',
        'korvel moderation timeout --pubkey <HEX> --expires-at 1783500000 --reason "cool off"'],
    };
    for (const [command, lines] of Object.entries(examples)) {
      const result = await run([command, '--help'], { key: null });
      assert.ok(result.stdout.endsWith(`\n\nExamples:\n  ${lines[0]}\n  ${lines[1]}\n`), result.stdout);
    }
    const reports = await run(['reports', '--help'], { key: null });
    assert.ok(reports.stdout.includes(
      '      --status <STATUS>  Filter by status: open | resolved | dismissed | escalated (default: all)\n'));
    assert.ok(reports.stdout.includes(
      '      --limit <LIMIT>    Maximum number of reports to return [default: 50]\n'));
    const ban = await run(['ban', '--help'], { key: null });
    assert.ok(ban.stdout.includes(
      '      --expires-in <EXPIRES_IN>  Ban duration in seconds from now (omit for a permanent ban)\n'));
    const resolve = await run(['resolve', '--help'], { key: null });
    assert.ok(resolve.stdout.includes(
      `      --reason <REASON>  Optional reason ${DASH} relayed to the reporter, so keep it tombstone-safe\n`));
    assert.equal(relay.requests().length, 0);
  });
});

describe('delivery', () => {
  test('an unknown outcome (502, 503, 504, non-rate-limit 429) is reported once, never re-sent', async () => {
    for (const [status, what] of [[502, 'HTTP 502'], [503, 'HTTP 503'], [504, 'HTTP 504'], [429, 'HTTP 429']]) {
      relay.clearLog();
      const before = relay.events().length;
      relay.script('POST', '/events', [{ status, body: { error: status === 429 ? 'too many requests' : 'gateway' } }]);
      const result = await run(['ban', '--pubkey', OTHER_PUBKEY_HEX]);
      assert.equal(result.stderr, errorLine('delivery_unknown',
        `delivery unknown: moderation command (kind 9040) outcome unknown: ${what}`), String(status));
      assert.equal(result.status, 2);
      assert.equal(result.stdout, '');
      assert.equal(posted(relay).length, 1, `${status}: sent once`);
      assert.equal(relay.events().length, before);
    }
  });

  test('a time-out is an unknown outcome, not a second attempt', async () => {
    relay.script('POST', '/events', [{ delayMs: 4000 }]);
    const result = await run(['timeout', '--pubkey', OTHER_PUBKEY_HEX, '--expires-in', '60'],
      { env: { KORVEL_TIMEOUT_SECS: '1' } });
    const error = JSON.parse(result.stderr);
    assert.equal(error.error, 'delivery_unknown');
    assert.ok(error.message.startsWith('delivery unknown: moderation command (kind 9042) outcome unknown: '),
      error.message);
    assert.equal(result.status, 2);
    assert.equal(posted(relay).length, 1);
  });

  test('a "rate-limited:" 429 is retried with a fresh authorization and the event lands once', async () => {
    relay.script('POST', '/events', [{ status: 429, body: { error: 'rate-limited: slow down, retry in 1s' } }]);
    const result = await run(['untimeout', '--pubkey', OTHER_PUBKEY_HEX]);
    assert.equal(result.stderr, '');
    assert.equal(result.status, 0);
    const requests = posted(relay);
    assert.equal(requests.length, 2);
    assert.equal(requests[0].text, requests[1].text, 'the same event both times');
    assert.notEqual(requests[0].headers.authorization, requests[1].headers.authorization);
    assert.ok(requests[1].nip98.ok, requests[1].nip98.error);
    assert.ok(requests[1].time - requests[0].time >= 900, 'waited for the hint');
    const event = JSON.parse(requests[1].text);
    assert.equal(relay.events().filter((e) => e.id === event.id).length, 1);
    assert.equal(result.stdout, accepted(event));
  });
});
