// The channels group against the test relay: reading (list, get, search,
// members) with their filters, paging and output formats, and every writing
// subcommand with the event it signs and the answer it prints.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { OTHER_SECRET_HEX, TEST_PUBKEY_HEX, korvel, queries, signEvent, startRelay, verifyEvent } from './helpers.mjs';

const CHANNEL = '0b7a5f4e-8a43-4c1b-9d2e-3f1a2b3c4d5e';
const OTHER_CHANNEL = '6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9';
const MEMBER = 'ab'.repeat(32);

const compact = (value) => `${JSON.stringify(value)}\n`;

// A channel metadata event; `extra` tags follow d and name.
function metadata(id, name, extra = [], createdAt = 1_700_000_000, secret = OTHER_SECRET_HEX) {
  const tags = [['d', id]];
  if (name !== null) tags.push(['name', name]);
  return signEvent({ kind: 39000, created_at: createdAt, tags: [...tags, ...extra] }, secret);
}

function userError(message, category = 'user_error') {
  return compact({ error: category, message, retryable: false });
}

describe('channels list and get', () => {
  let relay;
  const open = metadata(CHANNEL, 'General', [['about', 'Talk'], ['public']], 1_700_000_300);
  const openMarkerWithValue = metadata('c-two', 'Second', [['public', 'x']], 1_700_000_200);
  const secret = metadata(OTHER_CHANNEL, 'Hidden', [['private'], ['archived', 'true']], 1_700_000_100);
  const memberList = signEvent({
    kind: 39002, created_at: 1_700_000_000,
    tags: [['d', OTHER_CHANNEL], ['p', TEST_PUBKEY_HEX, '', 'admin'], ['p', MEMBER], ['p', MEMBER, 'x', ''], ['P', MEMBER]],
  }, OTHER_SECRET_HEX);

  before(async () => {
    relay = await startRelay();
    relay.seed([open, openMarkerWithValue, secret, memberList]);
  });
  after(() => relay.stop());

  const meta = (e, name, description = '') => ({
    channel_id: e.tags[0][1], created_at: e.created_at, description, name,
  });

  test('list prints metadata objects in the relay order, filtered by the visibility marker', async () => {
    const cases = [
      [[], [meta(open, 'General', 'Talk'), meta(openMarkerWithValue, 'Second'), meta(secret, 'Hidden')]],
      [['--visibility', 'open'], [meta(open, 'General', 'Talk')]],
      [['--visibility', 'private'], [meta(secret, 'Hidden')]],
    ];
    for (const [args, expected] of cases) {
      relay.clearLog();
      const r = await korvel(['channels', 'list', ...args], { relay });
      assert.equal(r.stderr, '');
      assert.equal(r.status, 0);
      assert.equal(r.stdout, compact(expected));
      assert.deepEqual(queries(relay), ['[{"kinds":[39000],"limit":500}]']);
    }
  });

  test('list --format compact keeps only channel_id and name', async () => {
    const r = await korvel(['--format', 'compact', 'channels', 'list', '--limit', '2'], { relay });
    assert.equal(r.status, 0);
    assert.equal(r.stdout, compact([
      { channel_id: CHANNEL, name: 'General' }, { channel_id: 'c-two', name: 'Second' },
    ]));
  });

  test('list --member reads the own member lists, then their channels', async () => {
    relay.clearLog();
    const r = await korvel(['channels', 'list', '--member'], { relay });
    assert.equal(r.status, 0);
    assert.equal(r.stdout, compact([meta(secret, 'Hidden')]));
    assert.deepEqual(queries(relay), [
      `[{"#p":["${TEST_PUBKEY_HEX}"],"kinds":[39002],"limit":500}]`,
      `[{"#d":["${OTHER_CHANNEL}"],"kinds":[39000],"limit":500}]`,
    ]);
  });

  test('list --member without memberships and list --limit 0 print [] without asking for channels', async () => {
    const lonely = await startRelay();
    try {
      const r = await korvel(['--format', 'compact', 'channels', 'list', '--member'], { relay: lonely });
      assert.equal(r.stdout, '[]\n');
      assert.equal(queries(lonely).length, 1);
      lonely.clearLog();
      for (const args of [['--limit', '0'], ['--limit', '0', '--member']]) {
        const zero = await korvel(['channels', 'list', ...args], { relay: lonely });
        assert.equal(zero.stdout, '[]\n');
        assert.equal(zero.status, 0);
      }
      assert.deepEqual(queries(lonely), []);
    } finally {
      await lonely.stop();
    }
  });

  test('get prints the metadata with the author, null when absent, and checks the UUID first', async () => {
    const upper = CHANNEL.toUpperCase();
    relay.clearLog();
    let r = await korvel(['channels', 'get', '--channel', upper], { relay });
    assert.equal(r.status, 0);
    assert.equal(r.stdout, 'null\n', 'the typed text goes unchanged into #d');
    assert.deepEqual(queries(relay), [`[{"#d":["${upper}"],"kinds":[39000],"limit":1}]`]);

    r = await korvel(['channels', 'get', '--channel', CHANNEL], { relay });
    assert.equal(r.stdout, compact({ ...meta(open, 'General', 'Talk'), pubkey: open.pubkey }));

    relay.clearLog();
    r = await korvel(['channels', 'get', '--channel', 'not-a-uuid'], { relay });
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, userError('invalid UUID: not-a-uuid'));
    assert.deepEqual(relay.requests(), []);
  });

  test('members lists p tags in order with default roles; none gives []', async () => {
    relay.clearLog();
    let r = await korvel(['channels', 'members', '--channel', OTHER_CHANNEL], { relay });
    assert.equal(r.status, 0);
    assert.equal(r.stdout, compact([
      { pubkey: TEST_PUBKEY_HEX, role: 'admin' }, { pubkey: MEMBER, role: 'member' }, { pubkey: MEMBER, role: 'member' },
    ]));
    assert.deepEqual(queries(relay), [`[{"#d":["${OTHER_CHANNEL}"],"kinds":[39002],"limit":1}]`]);
    r = await korvel(['channels', 'members', '--channel', CHANNEL], { relay });
    assert.equal(r.stdout, '[]\n');
  });

  test('get and members print the same document in both formats', async () => {
    const cases = [
      [['get', '--channel', CHANNEL], compact({ ...meta(open, 'General', 'Talk'), pubkey: open.pubkey })],
      [['get', '--channel', OTHER_CHANNEL], compact({ ...meta(secret, 'Hidden'), pubkey: secret.pubkey })],
      [['get', '--channel', '11111111-2222-4333-8444-555555555555'], 'null\n'],
      [['members', '--channel', OTHER_CHANNEL], compact([
        { pubkey: TEST_PUBKEY_HEX, role: 'admin' }, { pubkey: MEMBER, role: 'member' }, { pubkey: MEMBER, role: 'member' },
      ])],
      [['members', '--channel', CHANNEL], '[]\n'],
    ];
    for (const [args, stdout] of cases) {
      for (const format of ['json', 'compact']) {
        const r = await korvel(['--format', format, 'channels', ...args], { relay });
        assert.equal(r.stderr, '', `${format} ${args.join(' ')}`);
        assert.equal(r.status, 0);
        assert.equal(r.stdout, stdout, `${format} ${args.join(' ')}`);
      }
    }
  });

  test('get and members read a non-array answer as no events', async () => {
    relay.script('POST', '/query', [{ body: { error: 'nope' } }, { body: 'plain text' }]);
    assert.equal((await korvel(['channels', 'get', '--channel', CHANNEL], { relay })).stdout, 'null\n');
    assert.equal((await korvel(['channels', 'members', '--channel', CHANNEL], { relay })).stdout, '[]\n');
  });
});

describe('channels paging past 500 events', () => {
  let relay;
  // 600 channels, newest first: chan-599 (created last) ... chan-000.
  const channels = Array.from({ length: 600 }, (_, i) => metadata(
    `chan-${String(i).padStart(3, '0')}`,
    i % 2 ? `odd ${String(i).padStart(3, '0')}` : `Even ${String(i).padStart(3, '0')}`,
    [], 1_700_000_000 + i,
  ));
  const newestFirst = [...channels].reverse();

  before(async () => {
    relay = await startRelay();
    relay.seed(channels);
  });
  after(() => relay.stop());

  test('list stops at 500 in one page; --limit 501 takes a second page of 1', async () => {
    relay.clearLog();
    let r = await korvel(['--format', 'compact', 'channels', 'list'], { relay });
    const printed = JSON.parse(r.stdout);
    assert.equal(printed.length, 500);
    assert.deepEqual(printed.map((c) => c.channel_id), newestFirst.slice(0, 500).map((e) => e.tags[0][1]));
    assert.deepEqual(queries(relay), ['[{"kinds":[39000],"limit":500}]']);

    relay.clearLog();
    r = await korvel(['--format', 'compact', 'channels', 'list', '--limit', '501'], { relay });
    assert.equal(JSON.parse(r.stdout).length, 501);
    const last = newestFirst[499];
    assert.deepEqual(queries(relay), [
      '[{"kinds":[39000],"limit":500}]',
      `[{"before_id":"${last.id}","kinds":[39000],"limit":1,"until":${last.created_at}}]`,
    ]);
  });

  test('search reads up to 1000 events in pages of 500 and sorts the matches by name', async () => {
    relay.clearLog();
    const r = await korvel(['channels', 'search', '--query', 'EVEN 0'], { relay });
    assert.equal(r.status, 0);
    const expected = channels
      .filter((_, i) => i % 2 === 0 && i < 100)
      .map((e) => ({
        channel_id: e.tags[0][1], name: e.tags[1][1], channel_type: null, visibility: null,
        archived: false, about: null, topic: null, purpose: null,
      }));
    assert.equal(r.stdout, compact(expected));
    const last = newestFirst[499];
    assert.deepEqual(queries(relay), [
      '[{"kinds":[39000],"limit":500}]',
      `[{"before_id":"${last.id}","kinds":[39000],"limit":500,"until":${last.created_at}}]`,
    ]);
  });
});

describe('channels search', () => {
  let relay;
  const summary = (id, name, more = {}) => ({
    channel_id: id, name, channel_type: null, visibility: null, archived: false,
    about: null, topic: null, purpose: null, ...more,
  });
  before(async () => {
    relay = await startRelay();
    relay.seed([
      metadata('id-3', 'general'),
      metadata('id-1', 'general'),
      metadata('id-2', 'a'),
      metadata('id-4', 'B', [['t', 'forum'], ['private'], ['topic', 'tp']]),
      metadata('id-5', 'Design-Review', [['archived', 'true'], ['about', 'old']]),
      metadata('id-6', 'Team Design'),
      metadata('id-7', null),
      metadata('id-8', 'design'),
    ]);
  });
  after(() => relay.stop());

  test('matches names by substring or exactly, sorted by name then id', async () => {
    const cases = [
      [['--query', 'Design'], [summary('id-6', 'Team Design'), summary('id-8', 'design')]],
      [['--query', 'Design', '--include-archived'], [
        summary('id-5', 'Design-Review', { archived: true, about: 'old' }),
        summary('id-6', 'Team Design'), summary('id-8', 'design')]],
      [['--query', 'DESIGN', '--exact'], [summary('id-8', 'design')]],
      [['--query', ' design'], [summary('id-6', 'Team Design')]],
      [['--query', 'e'], [summary('id-6', 'Team Design'), summary('id-8', 'design'),
        summary('id-1', 'general'), summary('id-3', 'general')]],
      [['--query', 'b', '--limit', '3'], [summary('id-4', 'B', { channel_type: 'forum', visibility: 'private', topic: 'tp' })]],
      [['--query', 'zzz'], []],
    ];
    for (const [args, expected] of cases) {
      const r = await korvel(['channels', 'search', ...args], { relay });
      assert.equal(r.status, 0, args.join(' '));
      assert.equal(r.stdout, compact(expected), args.join(' '));
    }
  });

  test('search prints the same summaries in both formats', async () => {
    const cases = [
      [['--query', 'Design', '--include-archived'], [
        summary('id-5', 'Design-Review', { archived: true, about: 'old' }),
        summary('id-6', 'Team Design'), summary('id-8', 'design')]],
      [['--query', 'b', '--exact'], [summary('id-4', 'B', { channel_type: 'forum', visibility: 'private', topic: 'tp' })]],
      [['--query', 'zzz'], []],
    ];
    for (const [args, expected] of cases) {
      for (const format of ['json', 'compact']) {
        const r = await korvel(['--format', format, 'channels', 'search', ...args], { relay });
        assert.equal(r.status, 0, `${format} ${args.join(' ')}`);
        assert.equal(r.stdout, compact(expected), `${format} ${args.join(' ')}`);
      }
    }
  });

  test('a blank query fails before any request', async () => {
    relay.clearLog();
    const r = await korvel(['channels', 'search', '--query', ' \t '], { relay });
    assert.equal(r.status, 1);
    assert.equal(r.stderr, userError('--query cannot be empty'));
    assert.deepEqual(relay.requests(), []);
  });
});

describe('channels writes', () => {
  let relay;
  before(async () => { relay = await startRelay(); });
  after(() => relay.stop());

  const lastEvent = () => relay.requests().filter((r) => r.path === '/events').map((r) => JSON.parse(r.text)).at(-1);
  const reply = (event) => compact({ accepted: true, event_id: event.id, message: '' });

  test('each subcommand signs its event and prints the write reply', async () => {
    const h = ['h', CHANNEL];
    const cases = [
      [['update', '--channel', CHANNEL.toUpperCase(), '--name', '#renamed ', '--description', 'd', '--ttl', '60'], 9002,
        [h, ['name', 'renamed'], ['about', 'd'], ['ttl', '60']]],
      [['update', '--channel', CHANNEL, '--no-ttl'], 9002, [h, ['ttl', '']]],
      [['topic', '--channel', CHANNEL, '--topic', 'New topic'], 9002, [h, ['topic', 'New topic']]],
      [['purpose', '--channel', CHANNEL, '--purpose', ''], 9002, [h, ['purpose', '']]],
      [['join', '--channel', CHANNEL], 9021, [h]],
      [['leave', '--channel', CHANNEL], 9022, [h]],
      [['archive', '--channel', CHANNEL], 9002, [h, ['archived', 'true']]],
      [['unarchive', '--channel', CHANNEL], 9002, [h, ['archived', 'false']]],
      [['delete', '--channel', CHANNEL], 9008, [h]],
      [['add-member', '--channel', CHANNEL, '--pubkey', MEMBER.toUpperCase()], 9000, [h, ['p', MEMBER]]],
      [['add-member', '--channel', CHANNEL, '--pubkey', MEMBER, '--role', 'bot'], 9000, [h, ['p', MEMBER], ['role', 'bot']]],
      [['remove-member', '--channel', `{${CHANNEL}}`, '--pubkey', MEMBER], 9001, [h, ['p', MEMBER]]],
    ];
    for (const [args, kind, tags] of cases) {
      const r = await korvel(['channels', ...args], { relay });
      assert.equal(r.stderr, '', args.join(' '));
      assert.equal(r.status, 0);
      const event = lastEvent();
      assert.ok(verifyEvent(event), args.join(' '));
      assert.equal(event.pubkey, TEST_PUBKEY_HEX);
      assert.equal(event.kind, kind, args.join(' '));
      assert.deepEqual(event.tags, tags, args.join(' '));
      assert.equal(event.content, '');
      assert.equal(r.stdout, reply(event), args.join(' '));
    }
  });

  test('create signs a new channel and adds channel_id only when accepted', async () => {
    const r = await korvel(['channels', 'create', '--name', ' #general', '--type', 'forum', '--visibility', 'private',
      '--description', 'About it', '--ttl', '2147483647'], { relay });
    assert.equal(r.status, 0);
    const event = lastEvent();
    assert.ok(verifyEvent(event));
    assert.equal(event.kind, 9007);
    const id = event.tags[0][1];
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(event.tags, [['h', id], ['name', 'general'], ['visibility', 'private'],
      ['channel_type', 'forum'], ['about', 'About it'], ['ttl', '2147483647']]);
    assert.equal(r.stdout, compact({ accepted: true, channel_id: id, event_id: event.id, message: '' }));

    const again = await korvel(['channels', 'create', '--name', 'general', '--type', 'stream', '--visibility', 'open'], { relay });
    assert.notEqual(lastEvent().tags[0][1], id);
    assert.deepEqual(lastEvent().tags.slice(1), [['name', 'general'], ['visibility', 'open'], ['channel_type', 'stream']]);
    assert.equal(again.status, 0);

    relay.script('POST', '/events', [{ body: { accepted: false, event_id: 'e1', message: 'blocked: no' } }]);
    const refused = await korvel(['channels', 'create', '--name', 'x', '--type', 'stream', '--visibility', 'open'], { relay });
    assert.equal(refused.status, 0);
    assert.equal(refused.stdout, compact({ accepted: false, event_id: 'e1', message: 'blocked: no' }));
  });

  test('writes print the same reply with --format compact', async () => {
    // A channel no other write names, so the event is new to the relay.
    const join = await korvel(['--format', 'compact', 'channels', 'join', '--channel', OTHER_CHANNEL], { relay });
    assert.equal(join.status, 0, join.stderr);
    assert.equal(lastEvent().kind, 9021);
    assert.equal(join.stdout, reply(lastEvent()));

    const create = await korvel(['--format', 'compact', 'channels', 'create', '--name', 'compact', '--type', 'stream',
      '--visibility', 'open'], { relay });
    assert.equal(create.status, 0, create.stderr);
    const event = lastEvent();
    assert.equal(event.kind, 9007);
    assert.equal(create.stdout, compact({ accepted: true, channel_id: event.tags[0][1], event_id: event.id, message: '' }));

    const answer = { accepted: false, message: 'restricted: not a member', zeta: [1] };
    for (const format of ['json', 'compact']) {
      relay.script('POST', '/events', [{ body: answer }]);
      const refused = await korvel(['--format', format, 'channels', 'leave', '--channel', CHANNEL], { relay });
      assert.equal(refused.status, 0, format);
      assert.equal(refused.stdout, compact({ accepted: false, event_id: '', message: 'restricted: not a member' }), format);
    }
  });

  test('a refused write answer is printed and the command still succeeds', async () => {
    relay.script('POST', '/events', [{ body: { accepted: false, message: 'restricted: not a member' } }]);
    const r = await korvel(['channels', 'join', '--channel', CHANNEL], { relay });
    assert.equal(r.status, 0);
    assert.equal(r.stdout, compact({ accepted: false, event_id: '', message: 'restricted: not a member' }));
  });

  test('set-add-policy publishes kind 10100 subject to the deployment list', async () => {
    const variable = 'KORVEL_ACP_ALLOWED_CHANNEL_ADD_POLICIES';
    const allowed = [
      ['owner_only', {}],
      ['anyone', { [variable]: ',' }],
      ['nobody', { [variable]: undefined }],
      ['owner_only', { [variable]: ' owner_only , nobody ' }],
    ];
    for (const [policy, env] of allowed) {
      const r = await korvel(['channels', 'set-add-policy', '--policy', policy], { relay, env });
      assert.equal(r.status, 0, policy);
      const event = lastEvent();
      assert.ok(verifyEvent(event));
      assert.equal(event.kind, 10100);
      assert.deepEqual(event.tags, []);
      assert.equal(event.content, `{"channel_add_policy":"${policy}"}`);
      // A replaceable kind: a second write within the same second is a duplicate.
      assert.match(r.stdout, new RegExp(`^\\{"accepted":true,"event_id":"${event.id}","message":"[^"]*"\\}\n$`));
    }
  });

  test('checks fail before anything is signed, in the documented order', async () => {
    const cases = [
      [['create', '--name', 'x', '--type', 'stream', '--visibility', 'open', '--ttl', '0'],
        '--ttl must be a positive number of seconds (got: 0)'],
      [['create', '--name', 'x', '--type', 'stream', '--visibility', 'open', '--ttl', '18446744073709551615'],
        '--ttl is too large (max 2147483647 seconds)'],
      [['update', '--channel', 'nope'], 'at least one field required (--name, --description, --ttl, --no-ttl)'],
      [['update', '--channel', 'nope', '--ttl', '0'], '--ttl must be a positive number of seconds (got: 0)'],
      [['update', '--channel', 'nope', '--ttl', '2147483648'], '--ttl is too large (max 2147483647 seconds)'],
      [['add-member', '--channel', 'nope', '--pubkey', 'a'.repeat(63)], `must be a 64-character hex string: ${'a'.repeat(63)}`],
      [['add-member', '--channel', CHANNEL, '--pubkey', MEMBER, '--role', 'Admin'],
        '--role must be owner/admin/member/guest/bot (got: Admin)'],
      [['remove-member', '--channel', CHANNEL, '--pubkey', `${'a'.repeat(63)}g`], `must be a 64-character hex string: ${'a'.repeat(63)}g`],
      [['set-add-policy', '--policy', 'Anyone'], "--policy must be 'anyone', 'owner_only', or 'nobody' (got: Anyone)"],
    ];
    relay.clearLog();
    for (const [args, message] of cases) {
      const r = await korvel(['channels', ...args], { relay });
      assert.equal(r.status, 1, args.join(' '));
      assert.equal(r.stdout, '');
      assert.equal(r.stderr, userError(message), args.join(' '));
    }

    const uuid = await korvel(['channels', 'join', '--channel', 'xyz'], { relay });
    assert.equal(uuid.status, 1);
    assert.match(JSON.parse(uuid.stderr).message, /^invalid UUID: /);

    const policy = await korvel(['channels', 'set-add-policy', '--policy', 'anyone'],
      { relay, env: { KORVEL_ACP_ALLOWED_CHANNEL_ADD_POLICIES: ' owner_only , nobody ' } });
    assert.equal(policy.status, 1);
    assert.equal(policy.stderr, userError(
      "channel_add_policy 'anyone' is not permitted on this deployment (KORVEL_ACP_ALLOWED_CHANNEL_ADD_POLICIES= owner_only , nobody )"));

    const blank = await korvel(['channels', 'create', '--name', '#', '--type', 'stream', '--visibility', 'open'], { relay });
    assert.equal(blank.status, 4);
    assert.equal(blank.stderr, userError('build_create_channel failed: invalid tag: channel name is required', 'error'));
    assert.deepEqual(relay.requests(), []);
  });

  test('the parser refuses what the options do not allow', async () => {
    const cases = [
      ['create', '--name', 'x'],
      ['create', '--name', 'x', '--type', 'Forum', '--visibility', 'open'],
      ['create', '--name', 'x', '--type', 'dm', '--visibility', 'open'],
      ['create', '--template', 'x'],
      ['update', '--channel', CHANNEL, '--ttl', '5', '--no-ttl'],
      ['list', '--limit', '4294967296'],
      ['get', '--channel', CHANNEL, '--channel', CHANNEL],
      ['set-add-policy'],
    ];
    for (const args of cases) {
      const r = await korvel(['channels', ...args], { relay });
      assert.equal(r.status, 1, args.join(' '));
      assert.equal(JSON.parse(r.stderr).error, 'user_error');
    }
  });
});
