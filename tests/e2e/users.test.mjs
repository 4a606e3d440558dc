// `korvel users` against the test relay: the key lookup, the name search,
// the owner-scoped agent lookup with each verification status (attestations
// signed here with nostr-tools' curves, independently of korvel), the profile
// rewrite, presence records, presence over the WebSocket (NIP-42) and the
// status line.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { schnorr } from '../relay/node_modules/@noble/curves/secp256k1.js';
import { websocket } from '../relay/websocket.mjs';
import {
  OTHER_PUBKEY_HEX, OTHER_SECRET_HEX, TEST_PUBKEY_HEX, accepted, errorLine, hexToBytes, korvel,
  nostr, ownerAuthTag, postedEvent, posted, queries, sha256Hex, signEvent, startRelay, verifyEvent,
} from './helpers.mjs';

const THIRD_SECRET_HEX = '3'.repeat(64);
const THIRD_PUBKEY_HEX = nostr.getPublicKey(hexToBytes(THIRD_SECRET_HEX));

// An owner attestation of `agentHex` signed by `ownerSecretHex`.
function attest(ownerSecretHex, agentHex, conditions = '') {
  const owner = nostr.getPublicKey(hexToBytes(ownerSecretHex));
  const digest = sha256Hex(Buffer.from(`nostr:agent-auth:${agentHex}:${conditions}`));
  const sig = Buffer.from(schnorr.sign(hexToBytes(digest), hexToBytes(ownerSecretHex))).toString('hex');
  return ['auth', owner, conditions, sig];
}

// JSON with object keys in ascending order, as korvel writes run-time objects.
function sortedJson(value) {
  const sort = (v) => {
    if (Array.isArray(v)) return v.map(sort);
    if (v && typeof v === 'object') return Object.fromEntries(Object.keys(v).sort().map((k) => [k, sort(v[k])]));
    return v;
  };
  return JSON.stringify(sort(value));
}

function newKey() {
  const secret = Buffer.from(nostr.generateSecretKey()).toString('hex');
  return { secret, pubkey: nostr.getPublicKey(hexToBytes(secret)) };
}

let relay;
before(async () => {
  relay = await startRelay({ plugins: [websocket()] });
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args, options = {}) => korvel(['users', ...args], { relay, ...options });
const userError = (message) => errorLine('user_error', message);

describe('users get by key', () => {
  test('without --pubkey it looks up the own key with limit 1, in both formats', async () => {
    const own = new Map();
    const fresh = await startRelay();
    try {
      let result = await korvel(['users', 'get'], { relay: fresh });
      assert.deepEqual(queries(fresh), [`[{"authors":["${TEST_PUBKEY_HEX}"],"kinds":[0],"limit":1}]`]);
      assert.equal(result.stdout, '[]\n');
      fresh.seed(signEvent({ kind: 0, content: '{"name":"me","display_name":null,"about":"x"}' }));
      own.set('json', `[{"about":"x","display_name":null,"name":"me","pubkey":"${TEST_PUBKEY_HEX}"}]\n`);
      own.set('compact', `[{"display_name":null,"pubkey":"${TEST_PUBKEY_HEX}"}]\n`);
      for (const [format, expected] of own) {
        result = await korvel(['--format', format, 'users', 'get'], { relay: fresh });
        assert.equal(result.stdout, expected, format);
        assert.equal(result.status, 0);
      }
    } finally {
      await fresh.stop();
    }
  });

  test('keys go to the relay as typed; the answer keeps its order, unreadable contents left out', async () => {
    const upper = OTHER_PUBKEY_HEX.toUpperCase();
    const answer = [
      { pubkey: 'p1', content: '{"display_name":"One"}' },
      { pubkey: 'p2', content: 'not json' },
      { pubkey: 'p3', content: '"just text"' },
      { content: '{"name":"anon"}' },
      { pubkey: 'p4', content: 5 },
    ];
    for (const [format, expected] of [
      ['json', '[{"display_name":"One","pubkey":"p1"},"just text",{"name":"anon","pubkey":""}]\n'],
      ['compact', '[{"display_name":"One","pubkey":"p1"},{"display_name":null,"pubkey":null},' +
        '{"display_name":"anon","pubkey":""}]\n'],
    ]) {
      relay.clearLog();
      relay.script('POST', '/query', [{ body: answer }]);
      const result = await korvel(['--format', format, 'users', 'get', '--pubkey', upper, '--pubkey', upper,
        '--pubkey', TEST_PUBKEY_HEX], { relay });
      assert.deepEqual(queries(relay), [`[{"authors":["${upper}","${upper}","${TEST_PUBKEY_HEX}"],"kinds":[0],"limit":3}]`]);
      assert.equal(result.stdout, expected, format);
    }
    // An answer that is not an array is no profiles.
    relay.script('POST', '/query', [{ body: { error: 'odd' } }]);
    assert.equal((await run(['get', '--pubkey', OTHER_PUBKEY_HEX])).stdout, '[]\n');
  });

  test('200 keys pass, 201 are refused, and a bad key is reported first', async () => {
    const keys = (n) => Array.from({ length: n }, (_, i) => ['--pubkey', i.toString(16).padStart(64, '0')]).flat();
    let result = await run(['get', ...keys(200)]);
    assert.equal(result.status, 0, result.stderr);
    assert.match(queries(relay)[0], /"limit":200}]$/);

    relay.clearLog();
    result = await run(['get', ...keys(201)]);
    assert.equal(result.stderr, userError('--pubkey: maximum 200 pubkeys'));
    assert.equal(result.status, 1);
    result = await run(['get', ...keys(200), '--pubkey', `${'a'.repeat(63)},`]);
    assert.equal(result.stderr, userError(`must be a 64-character hex string: ${'a'.repeat(63)},`));
    assert.deepEqual(queries(relay), []);
  });
});

describe('users get by name', () => {
  const alice = signEvent({ kind: 0, created_at: 1_700_000_003, content: '{"display_name":"ALICE"}' });
  const sally = signEvent({ kind: 0, created_at: 1_700_000_002, content: '{"name":"Sally","display_name":7}' }, OTHER_SECRET_HEX);
  const bob = signEvent({ kind: 0, created_at: 1_700_000_001, content: '{"display_name":"Bob","about":"always"}' }, THIRD_SECRET_HEX);
  let names;
  before(async () => {
    names = await startRelay();
    names.seed([alice, sally, bob]);
  });
  after(() => names.stop());

  test('the relay is asked for 100 matches and korvel keeps those whose names contain the text', async () => {
    let result = await korvel(['users', 'get', '--name', 'al'], { relay: names });
    assert.deepEqual(queries(names), ['[{"kinds":[0],"limit":100,"search":"al"}]']);
    assert.equal(result.stdout, `[{"display_name":"ALICE","pubkey":"${TEST_PUBKEY_HEX}"},` +
      `{"display_name":7,"name":"Sally","pubkey":"${OTHER_PUBKEY_HEX}"}]\n`);
    result = await korvel(['--format', 'compact', 'users', 'get', '--name', 'al'], { relay: names });
    assert.equal(result.stdout, `[{"display_name":"ALICE","pubkey":"${TEST_PUBKEY_HEX}"},` +
      `{"display_name":7,"pubkey":"${OTHER_PUBKEY_HEX}"}]\n`);

    // Whatever else the relay sends back is filtered here: Bob matches
    // only in his about text.
    names.script('POST', '/query', [{ body: [bob, alice] }]);
    result = await korvel(['users', 'get', '--name', ' AL'], { relay: names });
    assert.equal(result.stdout, '[]\n', 'the leading space is part of the name');
    names.script('POST', '/query', [{ body: [bob, alice] }]);
    result = await korvel(['users', 'get', '--name', 'AL'], { relay: names });
    assert.equal(result.stdout, `[{"display_name":"ALICE","pubkey":"${TEST_PUBKEY_HEX}"}]\n`);
  });

  test('an answer that is not an array fails the search', async () => {
    names.script('POST', '/query', [{ body: { events: [] } }]);
    const result = await korvel(['users', 'get', '--name', 'al'], { relay: names });
    assert.equal(result.stderr, errorLine('error', 'failed to parse response: invalid type: object, expected a sequence'));
    assert.equal(result.status, 4);
  });

  test('option errors, in the order they are tested', async () => {
    const cases = [
      [['--name', '  '], '--name cannot be empty'],
      [['--name', '  ', '--pubkey', TEST_PUBKEY_HEX], '--name and --pubkey are mutually exclusive'],
      [['--name', 'bot', '--owner', 'ME'], '--owner must be `me`, a pubkey, or npub: expected 64 hex digits or an npub'],
    ];
    for (const [args, message] of cases) {
      const result = await run(['get', ...args]);
      assert.equal(result.stderr, userError(message), args.join(' '));
      assert.equal(result.status, 1);
    }
    const result = await run(['get', '--owner', 'me']);
    assert.match(JSON.parse(result.stderr).message, /required arguments were not provided:\n {2}--name <NAME>/);
    assert.equal(result.status, 1);
    assert.deepEqual(queries(relay), []);
  });
});

describe('users get --owner: owner verification', () => {
  // OTHER is the owner. Each agent's profile is signed by the agent itself
  // unless the case forges it.
  const OWNER = OTHER_PUBKEY_HEX;
  const agents = {};
  for (const name of ['verified', 'missing_auth', 'multiple', 'copied', 'mismatch', 'condition', 'forged', 'missing_profile']) {
    agents[name] = newKey();
  }
  const profileOf = (name, tags, content = `{"name":"bot","about":"${name}"}`) =>
    signEvent({ kind: 0, created_at: 1_700_000_000, content, tags }, agents[name].secret);
  const record = (d, name, secret = OTHER_SECRET_HEX) =>
    signEvent({ kind: 30177, created_at: 1_700_000_000, tags: [['d', d]], content: JSON.stringify({ name, persona_id: 'p' }) }, secret);

  // A stranger's event claiming the agent's key and carrying its genuine
  // attestation: the id and signature no longer match.
  const genuineForForged = attest(OTHER_SECRET_HEX, agents.forged.pubkey);
  const forged = { ...signEvent({ kind: 0, created_at: 1_700_000_000, content: '{"name":"bot","about":"forged"}', tags: [genuineForForged] }, THIRD_SECRET_HEX), pubkey: agents.forged.pubkey };

  const statuses = {
    verified: 'verified',
    missing_auth: 'missing_auth',
    multiple: 'multiple_auth_tags',
    copied: 'invalid_auth',
    mismatch: 'owner_mismatch',
    condition: 'condition_mismatch',
    forged: 'missing_profile',
    missing_profile: 'missing_profile',
  };
  let owners;
  before(async () => {
    owners = await startRelay();
    owners.seed([
      profileOf('verified', [attest(OTHER_SECRET_HEX, agents.verified.pubkey, 'kind=0')]),
      profileOf('missing_auth', [['AUTH', OWNER]]),
      profileOf('multiple', [attest(OTHER_SECRET_HEX, agents.multiple.pubkey), attest(OTHER_SECRET_HEX, agents.multiple.pubkey)]),
      // The agent's own event with another agent's genuine attestation.
      profileOf('copied', [attest(OTHER_SECRET_HEX, agents.verified.pubkey)]),
      profileOf('mismatch', [attest(THIRD_SECRET_HEX, agents.mismatch.pubkey)]),
      profileOf('condition', [attest(OTHER_SECRET_HEX, agents.condition.pubkey, 'kind=1')]),
      forged,
      ...Object.entries(agents).map(([name, key]) => record(key.pubkey, name === 'verified' ? 'BOT' : 'bot')),
      record('abc', 'bot'),
      record('b'.repeat(64), 'bot '),
      record('c'.repeat(64), 'bo'),
      // Records the owner did not sign name nobody.
      record('d'.repeat(64), 'bot', THIRD_SECRET_HEX),
      { ...record('e'.repeat(64), 'bot'), sig: '0'.repeat(128) },
    ]);
  });
  after(() => owners.stop());

  function expected(ownedByMe) {
    const entries = Object.entries(agents).map(([name, key]) => {
      const status = statuses[name];
      const content = ['forged', 'missing_profile'].includes(name) ? {} : { name: 'bot', about: name };
      const entry = { ...content, pubkey: key.pubkey, verification: status, owned_by_me: status === 'verified' && ownedByMe };
      if (status === 'verified') entry.owner_pubkey = OWNER;
      return entry;
    });
    entries.push({ pubkey: 'abc', verification: 'invalid_agent_pubkey', owned_by_me: false });
    entries.sort((a, b) => (a.pubkey < b.pubkey ? -1 : 1));
    return entries;
  }

  test('each agent named bot gets its status; pages of the owner\'s records, then one profile query', async () => {
    const npub = nostr.nip19.npubEncode(OWNER);
    const result = await korvel(['users', 'get', '--name', 'bot', '--owner', npub], { relay: owners });
    assert.equal(result.stderr, '');
    const want = expected(false);
    assert.equal(result.stdout, `${sortedJson(want)}\n`);
    const readable = want.map((e) => e.pubkey).filter((k) => k !== 'abc');
    assert.deepEqual(queries(owners), [
      `[{"authors":["${OWNER}"],"kinds":[30177],"limit":500}]`,
      `[{"authors":${JSON.stringify(readable)},"kinds":[0],"limit":${readable.length}}]`,
    ]);
  });

  test('`me` is the owner of the configured attestation; compact output keeps the verification', async () => {
    const env = { KORVEL_AUTH_TAG: JSON.stringify(ownerAuthTag('', TEST_PUBKEY_HEX)) };
    let result = await korvel(['users', 'get', '--name', 'BOT', '--owner', 'me'], { relay: owners, env });
    assert.equal(result.stdout, `${sortedJson(expected(true))}\n`);
    result = await korvel(['--format', 'compact', 'users', 'get', '--name', 'BOT', '--owner', 'me'], { relay: owners, env });
    const compact = expected(true).map(({ pubkey, verification, owned_by_me, owner_pubkey, name }) => {
      const entry = { display_name: name ?? null, pubkey, verification, owned_by_me };
      if (owner_pubkey) entry.owner_pubkey = owner_pubkey;
      return entry;
    });
    assert.equal(result.stdout, `${sortedJson(compact)}\n`);
  });

  test('a profile written by korvel as an agent verifies against its owner', async () => {
    const fresh = await startRelay();
    try {
      const env = { KORVEL_AUTH_TAG: JSON.stringify(ownerAuthTag('kind=0', TEST_PUBKEY_HEX)) };
      const written = await korvel(['users', 'set-profile', '--name', 'Helper'], { relay: fresh, env });
      assert.equal(written.status, 0, written.stderr);
      fresh.seed(record(TEST_PUBKEY_HEX, 'helper'));
      const result = await korvel(['users', 'get', '--name', 'HELPER', '--owner', 'me'], { relay: fresh, env });
      assert.equal(result.stdout, `[{"display_name":"Helper","owned_by_me":true,"owner_pubkey":"${OWNER}",` +
        `"pubkey":"${TEST_PUBKEY_HEX}","verification":"verified"}]\n`);
    } finally {
      await fresh.stop();
    }
  });

  test('without an attestation `me` is the caller, who has no agents: [] and no profile query', async () => {
    owners.clearLog();
    const result = await korvel(['users', 'get', '--name', 'bot', '--owner', 'me'], { relay: owners });
    assert.equal(result.stdout, '[]\n');
    assert.deepEqual(queries(owners), [`[{"authors":["${TEST_PUBKEY_HEX}"],"kinds":[30177],"limit":500}]`]);
  });
});

describe('users set-profile', () => {
  test('rewrites the four fields from the current profile; other keys go', async () => {
    const fresh = await startRelay();
    try {
      fresh.seed(signEvent({ kind: 0, created_at: 1_700_000_000, content: '{"name":"Old","about":"was","banner":"b","picture":5}' }));
      const result = await korvel(['users', 'set-profile', '--about', 'new', '--nip05', ''], { relay: fresh });
      assert.equal(result.stderr, '');
      assert.deepEqual(queries(fresh), [`[{"authors":["${TEST_PUBKEY_HEX}"],"kinds":[0],"limit":1}]`]);
      const event = postedEvent(fresh);
      assert.equal(event.kind, 0);
      assert.deepEqual(event.tags, []);
      assert.equal(event.content, '{"about":"new","display_name":"Old","nip05":""}');
      assert.equal(result.stdout, accepted(event));

      fresh.clearLog();
      await korvel(['users', 'set-profile', '--name', 'Neu', '--avatar', 'https://a/p.png'], { relay: fresh });
      assert.equal(postedEvent(fresh).content, '{"about":"new","display_name":"Neu","nip05":"","picture":"https://a/p.png"}');
    } finally {
      await fresh.stop();
    }
  });

  test('no field is a user error; an answer that is not JSON fails before anything is published', async () => {
    let result = await run(['set-profile']);
    assert.equal(result.stderr, userError('at least one field required (--name, --avatar, --about, --nip05)'));
    assert.equal(result.status, 1);
    assert.deepEqual(relay.requests(), []);

    relay.script('POST', '/query', [{ body: 'nope' }]);
    result = await run(['set-profile', '--name', 'x']);
    assert.equal(JSON.parse(result.stderr).message, 'failed to parse profile query: invalid literal at line 1, column 1');
    assert.equal(JSON.parse(result.stderr).error, 'error');
    assert.equal(result.status, 4);
    assert.deepEqual(posted(relay), []);
  });
});

describe('users presence', () => {
  test('trimmed non-empty keys are the authors; each record is printed in the relay\'s order', async () => {
    const A = 'a'.repeat(64);
    const B = 'B'.repeat(64);
    const answer = [
      { pubkey: OTHER_PUBKEY_HEX, content: 'online', created_at: 1_700_000_000, tags: [['p'], ['p', 5], ['p', A]] },
      { pubkey: OTHER_PUBKEY_HEX, content: 7, tags: [] },
      { content: 'away', created_at: -1 },
    ];
    relay.script('POST', '/query', [{ body: answer }]);
    const result = await run(['presence', '--pubkeys', ` ${A} ,, ${B},${A}, `]);
    assert.deepEqual(queries(relay), [`[{"authors":["${A}","${B}","${A}"],"kinds":[40902],"limit":3}]`]);
    assert.equal(result.stdout, `[{"pubkey":"${A}","status":"online","updated_at":1700000000},` +
      `{"pubkey":"${OTHER_PUBKEY_HEX}","status":"","updated_at":0},{"pubkey":"","status":"away","updated_at":0}]\n`);

    relay.clearLog();
    const empty = await run(['presence', '--pubkeys', ' , ,']);
    assert.deepEqual(queries(relay), ['[{"authors":[],"kinds":[40902],"limit":0}]']);
    assert.equal(empty.stdout, '[]\n');
  });

  test('the first bad key fails the command before any request', async () => {
    const result = await run(['presence', '--pubkeys', `${'a'.repeat(64)},xyz,also-bad`]);
    assert.equal(result.stderr, userError('must be a 64-character hex string: xyz'));
    assert.equal(result.status, 1);
    assert.deepEqual(relay.requests(), []);
  });
});

describe('users set-presence (WebSocket, NIP-42)', () => {
  test('publishes kind 20001 after authenticating and prints the accepted answer', async () => {
    const tag = ownerAuthTag('', TEST_PUBKEY_HEX);
    for (const [status, env, tags] of [
      ['away', {}, [['status', 'away']]],
      ['offline', { KORVEL_AUTH_TAG: JSON.stringify(tag) }, [['status', 'offline'], tag]],
    ]) {
      const before = relay.wsSessions().length;
      const result = await run(['set-presence', '--status', status], { env });
      assert.equal(result.stderr, '');
      assert.equal(result.status, 0);
      const session = relay.wsSessions()[before];
      assert.equal(session.authError, null);
      assert.ok(verifyEvent(session.authEvent));
      const event = session.event;
      assert.ok(verifyEvent(event));
      assert.equal(event.pubkey, TEST_PUBKEY_HEX);
      assert.equal(event.kind, 20001);
      assert.equal(event.content, status);
      assert.deepEqual(event.tags, tags);
      assert.equal(result.stdout, accepted(event));
      assert.deepEqual(posted(relay), [], 'nothing goes over HTTP');
    }
  });

  test('an OK for another event is not the answer; a refused event is a relay error 400', async () => {
    relay.wsScript({ beforeOk: [['OK', 'f'.repeat(64), false, 'blocked: not yours']] });
    let result = await run(['set-presence', '--status', 'online']);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stdout, accepted(relay.wsSessions().at(-1).event));

    relay.wsScript({ eventAnswer: { accepted: false, message: 'blocked: presence muted' } });
    result = await run(['set-presence', '--status', 'online']);
    assert.equal(result.stderr, errorLine('relay_error', 'relay error 400: blocked: presence muted'));
    assert.equal(result.stdout, '');
    assert.equal(result.status, 2);
  });

  test('status words are case-sensitive', async () => {
    const result = await run(['set-presence', '--status', 'Online']);
    assert.match(JSON.parse(result.stderr).message, /invalid value 'Online' for '--status <STATUS>'\n {2}\[possible values: online, away, offline\]/);
    assert.equal(result.status, 1);
  });
});

describe('users set-status', () => {
  test('text and emoji are trimmed; --clear publishes an empty status', async () => {
    const cases = [
      [['--text', '  in a meeting ', '--emoji', ' \u{1F4C5} '], 'in a meeting', [['d', 'general'], ['emoji', '\u{1F4C5}']]],
      [['--text', 'busy', '--emoji', '  '], 'busy', [['d', 'general']]],
      [['--text', '   ', '--emoji', 'x'], '', [['d', 'general'], ['emoji', 'x']]],
      [['--clear'], '', [['d', 'general']]],
    ];
    for (const [args, content, tags] of cases) {
      relay.clearLog();
      const result = await run(['set-status', ...args]);
      assert.equal(result.stderr, '', args.join(' '));
      const event = postedEvent(relay);
      assert.equal(event.kind, 30315);
      assert.equal(event.content, content);
      assert.deepEqual(event.tags, tags);
      // Writes within one second replace nothing: the relay calls them duplicates.
      assert.match(result.stdout, new RegExp(`^\\{"accepted":true,"event_id":"${event.id}","message":"(duplicate: have newer event)?"\\}\n$`));
    }
  });

  test('the size limit counts bytes after trimming; option conflicts are parse errors', async () => {
    const ok = await run(['set-status', '--text', ` ${'\u00e9'.repeat(32768)} `]);
    assert.equal(ok.status, 0, ok.stderr);
    relay.clearLog();
    const big = await run(['set-status', '--text', `${'\u00e9'.repeat(32768)}x`]);
    assert.equal(big.stderr, errorLine('error', 'content exceeds maximum size of 65536 bytes (got 65537)'));
    assert.equal(big.status, 4);
    assert.deepEqual(posted(relay), []);

    for (const args of [['--clear', '--text', 'a'], ['--clear', '--emoji', 'x'], []]) {
      const result = await run(['set-status', ...args]);
      assert.equal(JSON.parse(result.stderr).error, 'user_error', args.join(' '));
      assert.equal(result.status, 1);
    }
  });
});
