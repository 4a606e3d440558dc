// `korvel social` against the test relay: notes, the contact list, NIP-51 and
// NIP-65 lists (events checked with nostr-tools), and the reads, which print
// the relay's answer unchanged.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import {
  OTHER_PUBKEY_HEX, TEST_PUBKEY_HEX, accepted, errorLine, korvel, nostr, ownerAuthTag, postedEvent, posted,
  queries, startRelay,
} from './helpers.mjs';

let relay;
before(async () => {
  relay = await startRelay();
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args, options = {}) => korvel(['social', ...args], { relay, ...options });
const userError = (message) => errorLine('user_error', message);
const otherError = (message) => errorLine('error', message);
const ID = 'ab'.repeat(32);

// Runs a command that must fail before any request.
async function refused(args, stderr, status = 1) {
  relay.clearLog();
  const result = await run(args);
  assert.equal(result.stderr, stderr, args.join(' '));
  assert.equal(result.stdout, '');
  assert.equal(result.status, status);
  assert.deepEqual(relay.requests(), [], args.join(' '));
}

describe('social publish', () => {
  test('a note, a reply in lower case, and an empty note', async () => {
    for (const [args, content, tags] of [
      [['--content', 'hello \u00e9'], 'hello \u00e9', []],
      [['--content', 're', '--reply-to', ID.toUpperCase()], 're', [['e', ID, '', 'reply']]],
      [['--content', ''], '', []],
    ]) {
      relay.clearLog();
      const result = await run(['publish', ...args]);
      assert.equal(result.stderr, '');
      const event = postedEvent(relay);
      assert.equal(event.kind, 1);
      assert.equal(event.content, content);
      assert.deepEqual(event.tags, tags);
      assert.equal(result.stdout, accepted(event));
    }
  });

  test('a rejection inside a 2xx answer is printed normalised with exit 0', async () => {
    relay.script('POST', '/events', [{ body: { accepted: false, message: 'blocked: spam', extra: 1 } }]);
    const result = await run(['publish', '--content', 'x']);
    assert.equal(result.stdout, '{"accepted":false,"event_id":"","message":"blocked: spam"}\n');
    assert.equal(result.status, 0);
  });

  test('a note over 65536 bytes and a bad reply id are refused', async () => {
    await refused(['publish', '--content', 'x'.repeat(65537)],
      otherError('build error: content exceeds maximum size of 65536 bytes (got 65537)'), 4);
    await refused(['publish', '--content', 'x', '--reply-to', 'note1xyz'],
      userError('must be a 64-character hex string: note1xyz'));
  });
});

describe('social set-contacts', () => {
  test('entries in order, repeats and the own key dropped, nulls as empty texts', async () => {
    const A = 'a'.repeat(64);
    const contacts = [
      { pubkey: A.toUpperCase(), relay_url: 'wss://r.example.com', petname: 'alice', note: 'ignored' },
      { pubkey: OTHER_PUBKEY_HEX, relay_url: null, petname: null },
      { pubkey: A, petname: 'second alice' },
      { pubkey: TEST_PUBKEY_HEX, petname: 'me' },
    ];
    const result = await run(['set-contacts', '--contacts', JSON.stringify(contacts)]);
    assert.equal(result.stderr, '');
    const event = postedEvent(relay);
    assert.equal(event.kind, 3);
    assert.equal(event.content, '');
    assert.deepEqual(event.tags, [['p', A, 'wss://r.example.com', 'alice'], ['p', OTHER_PUBKEY_HEX, '', '']]);
    assert.equal(result.stdout, accepted(event));

    relay.clearLog();
    await run(['set-contacts', '--contacts', '[]']);
    assert.deepEqual(postedEvent(relay).tags, []);
  });

  test('contacts JSON is strict: repeated keys, missing pubkey, wrong types', async () => {
    const A = 'a'.repeat(64);
    const cases = [
      [`[{"pubkey":"${A}","pubkey":"${OTHER_PUBKEY_HEX}"}]`, 'entry 0: duplicate field `pubkey`'],
      [`[{"pubkey":"${A}"},{"pubkey":"${A}","petname":"a","petname":"b"}]`, 'entry 1: duplicate field `petname`'],
      ['[{"relay_url":"wss://r"}]', 'entry 0: missing field `pubkey`'],
      ['[{"pubkey":null}]', 'entry 0: invalid type for `pubkey`: null, expected a string'],
      [`[{"pubkey":"${A}","relay_url":1}]`, 'entry 0: invalid type for `relay_url`: number, expected a string or null'],
      ['{"pubkey":"x"}', 'invalid type: object, expected a sequence'],
    ];
    for (const [json, description] of cases) {
      await refused(['set-contacts', '--contacts', json], userError(`invalid contacts JSON: ${description}`));
    }
    const syntax = await run(['set-contacts', '--contacts', '[{']);
    assert.match(JSON.parse(syntax.stderr).message, /^invalid contacts JSON: \[json\.exception\.parse_error/);
    assert.equal(syntax.status, 1);
  });

  test('the builder\'s limits are build errors', async () => {
    await refused(['set-contacts', '--contacts', '[{"pubkey":"abc"}]'],
      otherError('build error: invalid input: contact pubkey must be exactly 64 hex chars, got len=3'), 4);
    await refused(['set-contacts', '--contacts', JSON.stringify([{ pubkey: 'a'.repeat(64), petname: 'p'.repeat(257) }])],
      otherError('build error: invalid input: petname exceeds 256 bytes (got 257)'), 4);
  });
});

describe('social set-list', () => {
  test('the tags go out as given (bar a "p" naming the caller) and the answer is printed raw', async () => {
    const tags = [['d', 'friends'], ['p', OTHER_PUBKEY_HEX], ['p', TEST_PUBKEY_HEX], ['p', TEST_PUBKEY_HEX.toUpperCase()], ['p', OTHER_PUBKEY_HEX]];
    relay.script('POST', '/events', [{ body: 'stored, thanks' }]);
    const result = await run(['set-list', '--kind', '30000', '--tags', JSON.stringify(tags), '--content', 'my set']);
    assert.equal(result.stderr, '');
    const event = postedEvent(relay);
    assert.equal(event.kind, 30000);
    assert.equal(event.content, 'my set');
    assert.deepEqual(event.tags, [tags[0], tags[1], tags[3], tags[4]]);
    assert.equal(result.stdout, 'stored, thanks\n');

    for (const [kind, tagsJson, expected] of [
      ['10000', '[["d","x"],["t","spam"]]', [['d', 'x'], ['t', 'spam']]],
      ['10002', '[]', []],
      ['30003', '[["d"]]', [['d']]],
    ]) {
      relay.clearLog();
      const ok = await run(['set-list', '--kind', kind, '--tags', tagsJson]);
      const listEvent = postedEvent(relay);
      assert.deepEqual([listEvent.kind, listEvent.content, listEvent.tags], [Number(kind), '', expected]);
      assert.equal(ok.stdout, `${JSON.stringify({ accepted: true, event_id: listEvent.id, message: '' })}\n`);
    }
  });

  test('kinds, tags and the d rule are checked before anything is sent', async () => {
    await refused(['set-list', '--kind', '1', '--tags', '[]'],
      userError('unsupported social list kind 1; supported kinds: 10000, 10001, 10002, 10003, 30000, 30003'));
    await refused(['set-list', '--kind', '30000', '--tags', `[["p","${OTHER_PUBKEY_HEX}"]]`],
      userError('kind 30000 is parameterized replaceable and requires a d tag'));
    await refused(['set-list', '--kind', '10000', '--tags', '[["p","x"],[]]'], userError('invalid tag []: Empty tag'));
    await refused(['set-list', '--kind', '10000', '--tags', '[[],["p",1]]'],
      userError('invalid tags JSON: tag 1: invalid type: number, expected a string'));
    const big = await run(['set-list', '--kind', '65536', '--tags', '[]']);
    assert.match(JSON.parse(big.stderr).message, /invalid value '65536' for '--kind <KIND>'/);
    assert.equal(big.status, 1);
  });

  test('an "auth" tag of the caller\'s own is refused at signing', async () => {
    const tag = ownerAuthTag('', TEST_PUBKEY_HEX);
    const result = await run(['set-list', '--kind', '10000', '--tags', JSON.stringify([tag])],
      { env: { KORVEL_AUTH_TAG: JSON.stringify(tag) } });
    assert.equal(result.stderr, otherError('event has 2 auth tags \u2014 expected 1; callers must not add auth tags manually'));
    assert.equal(result.status, 4);
    assert.deepEqual(posted(relay), []);
  });
});

describe('social reads', () => {
  const RAW = '[ {"id": "x",   "kind":1} ,{"z":0,"a":1}]';

  test('each read sends one filter and prints the answer unchanged', async () => {
    const cases = [
      [['event', '--event', ID.toUpperCase()], `[{"ids":["${ID.toUpperCase()}"]}]`],
      [['notes', '--pubkey', OTHER_PUBKEY_HEX], `[{"authors":["${OTHER_PUBKEY_HEX}"],"kinds":[1],"limit":50}]`],
      [['notes', '--pubkey', OTHER_PUBKEY_HEX, '--limit', '500'], `[{"authors":["${OTHER_PUBKEY_HEX}"],"kinds":[1],"limit":100}]`],
      [['notes', '--pubkey', OTHER_PUBKEY_HEX, '--limit', '0', '--before', '1700000000'],
        `[{"authors":["${OTHER_PUBKEY_HEX}"],"kinds":[1],"limit":0,"until":1700000000}]`],
      [['notes', '--pubkey', OTHER_PUBKEY_HEX, '--before-id', ID],
        `[{"authors":["${OTHER_PUBKEY_HEX}"],"before_id":"${ID}","kinds":[1],"limit":50}]`],
      [['contacts', '--pubkey', OTHER_PUBKEY_HEX], `[{"authors":["${OTHER_PUBKEY_HEX}"],"kinds":[3],"limit":1}]`],
      [['list', '--pubkey', OTHER_PUBKEY_HEX, '--kind', '30003'], `[{"authors":["${OTHER_PUBKEY_HEX}"],"kinds":[30003],"limit":10}]`],
      [['list', '--pubkey', OTHER_PUBKEY_HEX, '--kind', '30000', '--d-tag', 'friends'],
        `[{"#d":["friends"],"authors":["${OTHER_PUBKEY_HEX}"],"kinds":[30000],"limit":10}]`],
    ];
    for (const [args, filter] of cases) {
      relay.clearLog();
      relay.script('POST', '/query', [{ body: RAW }]);
      const result = await run(args);
      assert.deepEqual(queries(relay), [filter], args.join(' '));
      assert.equal(result.stdout, `${RAW}\n`, args.join(' '));
      assert.equal(result.status, 0);
    }
    // --format changes nothing here; an unknown id prints the relay's [].
    relay.clearLog();
    const missing = await korvel(['--format', 'compact', 'social', 'event', '--event', ID], { relay });
    assert.equal(missing.stdout, '[]\n');
  });

  test('notes and contacts written here read back from the relay', async () => {
    const fresh = await startRelay();
    try {
      await korvel(['social', 'publish', '--content', 'first'], { relay: fresh });
      const [note] = fresh.events();
      const result = await korvel(['social', 'notes', '--pubkey', TEST_PUBKEY_HEX], { relay: fresh });
      assert.deepEqual(JSON.parse(result.stdout), [note]);
      assert.ok(nostr.verifyEvent(JSON.parse(result.stdout)[0]));
    } finally {
      await fresh.stop();
    }
  });

  test('identifier, kind and d-tag checks', async () => {
    const npub = nostr.nip19.npubEncode(OTHER_PUBKEY_HEX);
    await refused(['contacts', '--pubkey', npub], userError(`must be a 64-character hex string: ${npub}`));
    await refused(['event', '--event', 'xyz'], userError('must be a 64-character hex string: xyz'));
    await refused(['notes', '--pubkey', OTHER_PUBKEY_HEX, '--before-id', 'abc'], userError('must be a 64-character hex string: abc'));
    await refused(['list', '--pubkey', OTHER_PUBKEY_HEX, '--kind', '10002', '--d-tag', 'x'],
      userError('kind 10002 is not parameterized; omit --d-tag'));
    await refused(['list', '--pubkey', OTHER_PUBKEY_HEX, '--kind', '70000'],
      userError('unsupported social list kind 70000; supported kinds: 10000, 10001, 10002, 10003, 30000, 30003'));
  });
});
