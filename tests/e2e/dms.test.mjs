// `korvel dms`: listing conversations, opening one (kind 41010), adding a
// member (kind 41011) and hiding one (kind 41012), against the test relay.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import {
  OTHER_PUBKEY_HEX, OTHER_SECRET_HEX, TEST_PUBKEY_HEX, errorLine, korvel, posted, postedEvent as onePostedEvent,
  queries, signEvent, startRelay,
} from './helpers.mjs';

const UUID = '0f3c2a1e-5b6d-4c7e-8f90-a1b2c3d4e5f6';
const UUID_PATTERN = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const KEY_A = 'aa'.repeat(32);
const KEY_B = 'bb'.repeat(32);

const userError = (message) => errorLine('user_error', message);

let relay;
before(async () => {
  relay = await startRelay();
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args, options = {}) => korvel(['dms', ...args], { relay, ...options });

// Every dms event has empty content.
function postedEvent() {
  const event = onePostedEvent(relay);
  assert.equal(event.content, '');
  return event;
}

describe('list', () => {
  test('sends the own key, kind 41001 and the effective limit', async () => {
    const cases = [[[], 50], [['--limit', '1000'], 200], [['--limit', '0'], 0], [['--limit', '200'], 200], [['--limit', '7'], 7]];
    for (const [args, limit] of cases) {
      relay.clearLog();
      const result = await run(['list', ...args]);
      assert.equal(result.status, 0, result.stderr);
      assert.deepEqual(queries(relay), [`[{"#p":["${TEST_PUBKEY_HEX}"],"kinds":[41001],"limit":${limit}}]`]);
      assert.equal(result.stdout, '[]\n');
    }
  });

  test('prints one row per record in the relay order, the same in both formats', async () => {
    const newer = signEvent({ kind: 41001, created_at: 2000, tags: [['d', UUID], ['p', TEST_PUBKEY_HEX], ['p', KEY_A]] },
      OTHER_SECRET_HEX);
    const odd = signEvent({
      kind: 41001, created_at: 1000,
      tags: [['p', KEY_A], ['p'], ['p', TEST_PUBKEY_HEX, 'wss://hint'], ['d', 'first'], ['d', 'second'], ['p', KEY_A]],
    }, OTHER_SECRET_HEX);
    const noD = signEvent({ kind: 41001, created_at: 500, tags: [['p', TEST_PUBKEY_HEX]] }, OTHER_SECRET_HEX);
    relay.seed([odd, noD, newer]);
    const expected = JSON.stringify([
      { created_at: 2000, dm_id: UUID, participants: [TEST_PUBKEY_HEX, KEY_A] },
      { created_at: 1000, dm_id: 'first', participants: [KEY_A, TEST_PUBKEY_HEX, KEY_A] },
      { created_at: 500, dm_id: '', participants: [TEST_PUBKEY_HEX] },
    ]);
    for (const format of ['json', 'compact']) {
      const result = await korvel(['--format', format, 'dms', 'list'], { relay });
      assert.equal(result.stdout, `${expected}\n`, format);
    }
  });

  test('records the relay answers oddly: odd created_at and tags, no row for what is no event; a non-array answer is an empty list', async () => {
    relay.script('POST', '/query', [
      { body: [{ created_at: -4, tags: [['d', 7], ['p', 9], ['p', KEY_B]] }, { created_at: 1.5 }, 'text'] },
      { body: { events: [] } },
      { status: 200, body: 'not json' },
    ]);
    assert.equal((await run(['list'])).stdout,
      `[{"created_at":0,"dm_id":"","participants":["${KEY_B}"]},{"created_at":0,"dm_id":"","participants":[]}]\n`);
    assert.equal((await run(['list'])).stdout, '[]\n');
    assert.equal((await run(['list'])).stdout, '[]\n');
  });

  test('a negative or too large --limit is a parse failure', async () => {
    for (const value of ['-1', '4294967296']) {
      const result = await run(['list', `--limit=${value}`]);
      assert.equal(result.status, 1);
      assert.ok(JSON.parse(result.stderr).message.startsWith(`error: invalid value '${value}' for '--limit <LIMIT>'`));
    }
    assert.equal(relay.requests().length, 0);
  });

  test('an option given twice is a parse failure that sends nothing', async () => {
    const repeated = (option, usage) => userError(`error: the argument '${option}' cannot be used multiple times\n\n` +
      `Usage: korvel dms ${usage}\n\nFor more information, try '--help'.`);
    const cases = [
      [['list', '--limit', '5', '--limit', '7'], repeated('--limit <LIMIT>', 'list [OPTIONS]')],
      [['list', '--limit=5', '--limit', '5'], repeated('--limit <LIMIT>', 'list [OPTIONS]')],
      [['hide', '--channel', UUID, '--channel', UUID], repeated('--channel <CHANNEL>', 'hide --channel <CHANNEL>')],
      [['add-member', '--channel', UUID, '--pubkey', KEY_A, '--channel', UUID],
        repeated('--channel <CHANNEL>', 'add-member --channel <CHANNEL> --pubkey <PUBKEY>')],
    ];
    for (const [args, stderr] of cases) {
      const result = await run(args);
      assert.equal(result.stderr, stderr, args.join(' '));
      assert.equal(result.status, 1);
      assert.equal(result.stdout, '');
    }
    assert.equal(relay.requests().length, 0);
  });
});

describe('open', () => {
  test('publishes kind 41010 with the keys as typed and a proposed id, and prints it as dm_id', async () => {
    const upper = OTHER_PUBKEY_HEX.toUpperCase();
    const result = await run(['open', '--pubkey', upper, '--pubkey', KEY_A, '--pubkey', upper]);
    assert.equal(result.stderr, '');
    assert.equal(result.status, 0);
    const event = postedEvent();
    assert.equal(event.kind, 41010);
    assert.equal(event.tags.length, 4);
    assert.deepEqual(event.tags.slice(0, 3), [['p', upper], ['p', KEY_A], ['p', upper]]);
    const [name, proposed] = event.tags[3];
    assert.equal(name, 'd');
    assert.match(proposed, UUID_PATTERN);
    assert.equal(result.stdout, `{"accepted":true,"dm_id":"${proposed}","event_id":"${event.id}","message":""}\n`);
  });

  test('the relay may name the conversation; other answers keep the proposed id', async () => {
    const relayId = '11111111-2222-4333-8444-555555555555';
    const cases = [
      [{ accepted: true, event_id: 'e1', message: `response:${JSON.stringify({ channel_id: relayId })}` },
        (id) => JSON.stringify({ accepted: true, dm_id: relayId, event_id: 'e1',
          message: `response:${JSON.stringify({ channel_id: relayId })}` })],
      [{ accepted: true, event_id: 'e1', message: 'duplicate' },
        (id) => `{"accepted":true,"dm_id":"${id}","event_id":"e1","message":"duplicate"}`],
      [{ accepted: false, message: 'blocked', dm_id: 'relay', zeta: 1 },
        (id) => `{"accepted":false,"dm_id":"${id}","message":"blocked","zeta":1}`],
      ['not json', (id) => `{"accepted":true,"dm_id":"${id}"}`],
      ['null', (id) => `{"accepted":true,"dm_id":"${id}"}`],
    ];
    for (const [body, expected] of cases) {
      relay.clearLog();
      relay.script('POST', '/events', [typeof body === 'string' ? { status: 200, body } : { body }]);
      const result = await run(['open', '--pubkey', KEY_A]);
      assert.equal(result.status, 0, result.stderr);
      const proposed = postedEvent().tags.at(-1)[1];
      assert.equal(result.stdout, `${expected(proposed)}\n`);
    }
  });

  test('an answer that is JSON but no object is an error, after the request went out', async () => {
    relay.script('POST', '/events', [{ body: [1, 2] }]);
    const result = await run(['open', '--pubkey', KEY_A]);
    assert.equal(result.stderr, errorLine('error', 'unexpected relay answer to the DM open request: [1,2]'));
    assert.equal(result.status, 4);
    assert.equal(result.stdout, '');
    assert.equal(posted(relay).length, 1);
  });

  test('the number of keys and each key are checked before anything is sent', async () => {
    const nine = Array.from({ length: 9 }, () => ['--pubkey', 'zz']).flat();
    const cases = [
      [['open'], userError('--pubkey: must provide 1-8 pubkeys')],
      [['open', ...nine], userError('--pubkey: must provide 1-8 pubkeys')],
      [['open', '--pubkey', KEY_A, '--pubkey', KEY_B.slice(1)],
        userError(`must be a 64-character hex string: ${KEY_B.slice(1)}`)],
      [['open', '--pubkey', `${KEY_A},${KEY_B}`], userError(`must be a 64-character hex string: ${KEY_A},${KEY_B}`)],
    ];
    for (const [args, stderr] of cases) {
      const result = await run(args);
      assert.equal(result.stderr, stderr, args.join(' '));
      assert.equal(result.status, 1);
    }
    assert.equal(relay.requests().length, 0);
  });
});

describe('add-member and hide', () => {
  test('add-member publishes kind 41011 with the lower-case conversation id and key', async () => {
    const result = await run(['add-member', '--channel', UUID.toUpperCase(), '--pubkey', OTHER_PUBKEY_HEX.toUpperCase()]);
    assert.equal(result.stderr, '');
    const event = postedEvent();
    assert.equal(event.kind, 41011);
    assert.deepEqual(event.tags, [['h', UUID], ['p', OTHER_PUBKEY_HEX]]);
    assert.equal(result.stdout, `{"accepted":true,"event_id":"${event.id}","message":""}\n`);
  });

  test('hide publishes kind 41012 with the lower-case conversation id', async () => {
    const result = await run(['hide', '--channel', `{${UUID.toUpperCase()}}`]);
    assert.equal(result.stderr, '');
    const event = postedEvent();
    assert.equal(event.kind, 41012);
    assert.deepEqual(event.tags, [['h', UUID]]);
    assert.equal(result.stdout, `{"accepted":true,"event_id":"${event.id}","message":""}\n`);
  });

  test('argument errors: exact line, exit status 1, nothing sent', async () => {
    const cases = [
      [['add-member', '--channel', 'nope', '--pubkey', KEY_A], userError('invalid UUID: invalid character: found `n` at 1')],
      [['add-member', '--channel', UUID, '--pubkey', 'abc'], userError('must be a 64-character hex string: abc')],
      [['hide', '--channel', '0123'],
        userError('invalid UUID: invalid length: expected length 32 for simple format, found 4')],
    ];
    for (const [args, stderr] of cases) {
      const result = await run(args);
      assert.equal(result.stderr, stderr, args.join(' '));
      assert.equal(result.status, 1);
      assert.equal(result.stdout, '');
    }
    const missing = await run(['add-member', '--channel', UUID]);
    assert.equal(missing.status, 1);
    assert.match(JSON.parse(missing.stderr).message,
      /^error: the following required arguments were not provided:\n  --pubkey <PUBKEY>\n/);
    const twice = await run(['hide', '--channel', UUID, '--channel', UUID]);
    assert.equal(twice.status, 1);
    assert.equal(relay.requests().length, 0);
  });

  test('help lists the subcommands and options with their texts', async () => {
    const group = await run(['--help'], { key: null });
    assert.ok(group.stdout.startsWith('List, open, and manage direct messages\n\nUsage: korvel dms <COMMAND>\n'));
    for (const line of ['  list        List direct message conversations\n',
      '  open        Open a new direct message with one or more users\n',
      '  add-member  Add a member to an existing DM conversation\n',
      '  hide        Hide a DM conversation from your DM list\n']) assert.ok(group.stdout.includes(line), line);
    const open = await run(['open', '--help'], { key: null });
    assert.ok(open.stdout.includes('--pubkey <PUBKEYS>...  User pubkey(s) to DM (64-char hex, 1-8)\n'), open.stdout);
    const add = await run(['add-member', '--help'], { key: null });
    assert.ok(add.stdout.includes('--channel <CHANNEL>  DM conversation UUID\n'));
    assert.ok(add.stdout.includes('--pubkey <PUBKEY>    User pubkey to add (64-char hex)\n'));
    const list = await run(['list', '--help'], { key: null });
    assert.ok(list.stdout.includes('--limit <LIMIT>  Maximum number of results to return\n'));
  });
});
