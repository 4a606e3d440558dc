// The agents group against the test relay: drafts published over the
// WebSocket as encrypted observer frames (decrypted here with nostr-tools),
// identity archive and unarchive requests with the owner attestation they
// may carry, the verified archived snapshot, each error text and the help
// pages.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import archive, { archivedSnapshot } from '../relay/archive.mjs';
import { websocket } from '../relay/websocket.mjs';
import {
  OTHER_PUBKEY_HEX, OTHER_SECRET_HEX, TEST_PUBKEY_HEX, errorLine, hexToBytes, korvel, nostr, ownerAuthTag,
  postedEvent, queries, signEvent, startRelay, verifyEvent,
} from './helpers.mjs';

const RELAY_SECRET = '7f'.repeat(32);
const CHANNEL = '0b7a5f4e-8a43-4c1b-9d2e-3f1a2b3c4d5e';
const DRAFT_MESSAGE = 'Draft sent to Korvel for owner review. Nothing changes until the owner saves it.';
const TARGET = 'c3'.repeat(32);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The owner (the other test key) attests the test key as its agent.
const AUTH_ENV = { KORVEL_AUTH_TAG: JSON.stringify(ownerAuthTag()) };

function decryptFrame(event) {
  const key = nostr.nip44.getConversationKey(hexToBytes(OTHER_SECRET_HEX), event.pubkey);
  return JSON.parse(nostr.nip44.decrypt(event.content, key));
}

describe('agents drafts', () => {
  let relay;
  before(async () => { relay = await startRelay({ plugins: [websocket()] }); });
  after(() => relay.stop());

  async function publishedFrame() {
    await sleep(50);
    const sessions = relay.wsSessions();
    const event = sessions[sessions.length - 1].event;
    assert.ok(verifyEvent(event));
    return event;
  }

  test('draft-create sends the owner an encrypted telemetry frame and prints the draft answer', async () => {
    const channel = `  {${CHANNEL.toUpperCase()}} `;
    const r = await korvel(['agents', 'draft-create', '--channel', channel, '--display-name', ' Écrivain ',
      '--system-prompt', '-'], { relay, env: AUTH_ENV, stdin: '  Write well.\n' });
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    const event = await publishedFrame();
    assert.equal(event.kind, 24200);
    assert.equal(event.pubkey, TEST_PUBKEY_HEX);
    assert.deepEqual(event.tags, [['p', OTHER_PUBKEY_HEX], ['agent', TEST_PUBKEY_HEX], ['frame', 'telemetry']]);
    const record = decryptFrame(event);
    const requestId = record.payload.requestId;
    assert.match(record.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
    assert.deepEqual(record, {
      seq: 0, timestamp: record.timestamp, kind: 'agent_management_request', agentIndex: null,
      channelId: channel.trim(), sessionId: null, turnId: null,
      payload: {
        type: 'agent_management_request', action: 'create', requestId,
        request: { channelId: channel.trim(), displayName: 'Écrivain', systemPrompt: 'Write well.' },
      },
    });
    assert.deepEqual(Object.keys(record), ['seq', 'timestamp', 'kind', 'agentIndex', 'channelId', 'sessionId', 'turnId', 'payload']);
    assert.equal(r.stdout, `${JSON.stringify({
      accepted: true, action: 'create', event_id: event.id, message: DRAFT_MESSAGE, request_id: requestId, saved: false,
    })}\n`);
  });

  test('draft-update carries only the given fields, in their order, respond-to in its wire form', async () => {
    const r = await korvel(['agents', 'draft-update', '--channel', CHANNEL, '--agent-name', 'scribe',
      '--respond-to', 'anyone', '--model', ' m1 ', '--display-name', 'S'], { relay, env: AUTH_ENV });
    assert.equal(r.stderr, '');
    const record = decryptFrame(await publishedFrame());
    assert.equal(record.payload.action, 'update');
    assert.equal(JSON.stringify(record.payload.request),
      `{"channelId":"${CHANNEL}","agentName":"scribe","displayName":"S","model":"m1","respondTo":"anyone"}`);
    assert.match(r.stdout, /"action":"update"/);
  });

  test('draft errors: the owner first, then the fields in order; nothing is published', async () => {
    const sessions = relay.wsSessions().length;
    const user = (m) => errorLine('user_error', m);
    const cases = [
      [['draft-create', '--channel', 'x', '--display-name', 'n', '--system-prompt', '-'], {},
        errorLine('auth_error', 'auth error: agent draft requests require KORVEL_AUTH_TAG'), 3],
      [['draft-create', '--channel', 'nope', '--display-name', ' ', '--system-prompt', 'p'], AUTH_ENV, user('invalid channel UUID: nope'), 1],
      [['draft-create', '--channel', CHANNEL, '--display-name', 'é'.repeat(121), '--system-prompt', 'p'], AUTH_ENV,
        user('display name is too long (max 120 characters)'), 1],
      [['draft-create', '--channel', CHANNEL, '--display-name', 'n', '--system-prompt', ' \n'], AUTH_ENV, user('system prompt is required'), 1],
      [['draft-create', '--channel', CHANNEL, '--display-name', 'n', '--system-prompt', '\u0001'.repeat(20000)], AUTH_ENV,
        /^\{"error":"error","message":"could not encrypt draft request: observer plaintext exceeds 65535 bytes \(got 12\d{4}\)","retryable":false\}\n$/, 4],
      [['draft-update', '--channel', CHANNEL, '--agent-name', 'a'], AUTH_ENV, user('include at least one field to update'), 1],
      [['draft-update', '--channel', CHANNEL, '--agent-name', 'a', '--model', '  '], AUTH_ENV, user('model is required'), 1],
      [['draft-update', '--channel', CHANNEL, '--agent-name', ' ', '--runtime', 'r'], AUTH_ENV, user('agent name is required'), 1],
    ];
    for (const [args, env, stderr, status] of cases) {
      const r = await korvel(['agents', ...args], { relay, env });
      if (stderr instanceof RegExp) assert.match(r.stderr, stderr);
      else assert.equal(r.stderr, stderr, args.join(' ').slice(0, 80));
      assert.equal(r.status, status);
      assert.equal(r.stdout, '');
    }
    const bad = await korvel(['agents', 'draft-update', '--channel', CHANNEL, '--agent-name', 'a', '--respond-to', 'Anyone'], { relay, env: AUTH_ENV });
    assert.equal(bad.status, 1);
    await sleep(50);
    assert.equal(relay.wsSessions().length, sessions);
  });
});

describe('agents archive and unarchive', () => {
  let relay;
  before(async () => { relay = await startRelay(); });
  after(() => relay.stop());

  test('archiving oneself (typed in upper case) asks nothing and attaches no auth tag', async () => {
    relay.clearLog();
    const target = TEST_PUBKEY_HEX.toUpperCase();
    const r = await korvel(['agents', 'archive', target, '--reason', 'rotated', '--content', '-'], { relay, env: AUTH_ENV });
    assert.equal(r.stderr, '');
    const event = postedEvent(relay);
    assert.equal(event.kind, 9035);
    assert.equal(event.content, '-');
    assert.deepEqual(event.tags, [['-'], ['p', TEST_PUBKEY_HEX], ['reason', 'rotated']]);
    assert.deepEqual(queries(relay), []);
    assert.equal(relay.requests().find((q) => q.path === '/events').headers['x-auth-tag'], AUTH_ENV.KORVEL_AUTH_TAG);
    assert.equal(r.stdout, `{"action":"archive","event_id":"${event.id}","ok":true,"target":"${target}"}\n`);
  });

  test("another identity's attestation is attached only when it names the caller as owner", async () => {
    const sig = 'ab'.repeat(64);
    const cases = [
      [[['auth', TEST_PUBKEY_HEX.toUpperCase(), 'kind=1', sig]], ['auth', TEST_PUBKEY_HEX.toUpperCase(), 'kind=1', sig]],
      [[['auth', TEST_PUBKEY_HEX, '', sig], ['auth', TEST_PUBKEY_HEX, '', sig]], null],
      [[['auth', TEST_PUBKEY_HEX, '', sig, 'x']], null],
      [[['auth', OTHER_PUBKEY_HEX, '', sig]], null],
      [[['auth', TEST_PUBKEY_HEX, '', sig.slice(1)]], null],
    ];
    for (const [tags, expected] of cases) {
      const target = nostr.generateSecretKey();
      const targetHex = nostr.getPublicKey(target);
      relay.seed(signEvent({ kind: 0, tags, content: '{}' }, Buffer.from(target).toString('hex')));
      relay.clearLog();
      const r = await korvel(['agents', 'unarchive', targetHex, '--reason', 'returned'], { relay });
      assert.equal(r.stderr, '');
      assert.deepEqual(queries(relay), [`[{"authors":["${targetHex}"],"kinds":[0],"limit":1}]`]);
      const event = postedEvent(relay);
      assert.equal(event.kind, 9036);
      assert.deepEqual(event.tags, [['-'], ['p', targetHex], ['reason', 'returned'], ...(expected ? [expected] : [])]);
      assert.equal(r.stdout, `{"action":"unarchive","event_id":"${event.id}","ok":true,"target":"${targetHex}"}\n`);
    }
  });

  test('archive with a replacement, and without a profile', async () => {
    relay.clearLog();
    const r = await korvel(['agents', 'archive', TARGET, '--reason', 'bot-rebuilt', '--replaced-by', 'D4'.repeat(32)], { relay });
    assert.equal(r.stderr, '');
    const event = postedEvent(relay);
    assert.deepEqual(event.tags, [['-'], ['p', TARGET], ['reason', 'bot-rebuilt'], ['replaced-by', 'd4'.repeat(32)]]);
    assert.equal(event.content, '');
  });

  test('archive errors, and a relay that refuses the request', async () => {
    const cases = [
      [['archive', 'a'.repeat(63)], errorLine('user_error', `must be a 64-character hex string: ${'a'.repeat(63)}`), 0],
      [['archive', TARGET, '--replaced-by', 'xyz'], errorLine('user_error', 'invalid archive request: invalid input: replaced_by must be a 64-character hex pubkey'), 1],
      [['archive', TARGET, '--reason', 'r'.repeat(65)], errorLine('user_error', 'invalid archive request: invalid input: reason code exceeds maximum length of 64 UTF-8 bytes (got 65)'), 1],
      [['unarchive', TARGET, '--reason', 'a\tb'], errorLine('user_error', 'invalid unarchive request: invalid input: reason code must not contain control characters'), 1],
    ];
    for (const [args, stderr, queried] of cases) {
      relay.clearLog();
      const r = await korvel(['agents', ...args], { relay });
      assert.equal(r.stderr, stderr);
      assert.equal(r.stdout, '');
      assert.equal(r.status, 1);
      assert.equal(queries(relay).length, queried);
      assert.equal(relay.requests().filter((q) => q.path === '/events').length, 0);
    }
    relay.script('POST', '/query', [{ body: { nope: 1 } }, { status: 500, body: { error: 'down' } }]);
    let r = await korvel(['agents', 'archive', TARGET], { relay });
    assert.match(r.stderr, /"message":"invalid kind:0 query response: /);
    assert.equal(r.status, 4);
    r = await korvel(['agents', 'archive', TARGET], { relay });
    assert.match(r.stderr, /"message":"failed to fetch target kind:0: relay error 500: down"/);

    relay.script('POST', '/events', [{ body: { accepted: false, event_id: 'x', message: 'blocked: not yours' } }, { body: 'stored' }]);
    r = await korvel(['agents', 'archive', TEST_PUBKEY_HEX], { relay });
    assert.equal(r.stderr, errorLine('error', 'relay rejected event: blocked: not yours'));
    assert.equal(r.status, 4);
    assert.equal(r.stdout, '');
    r = await korvel(['agents', 'archive', TEST_PUBKEY_HEX], { relay });
    assert.equal(r.status, 0);
    assert.match(r.stdout, /"ok":true/);

    r = await korvel(['agents', 'unarchive', TARGET, '--replaced-by', TEST_PUBKEY_HEX], { relay });
    assert.equal(r.status, 1);
  });
});

describe('agents archived', () => {
  test('prints the verified snapshot, an empty one, and refuses an untrusted one', async () => {
    const keys = ['a1'.repeat(32), 'B2'.repeat(32), 'a1'.repeat(32)];
    const cases = [
      [{ archived: keys }, `{"archived":${JSON.stringify(keys)}}\n`, ''],
      [{ archived: null }, '{"archived":[]}\n', ''],
      // The relay answers with a snapshot signed by another key.
      [{ archived: null, answer: [archivedSnapshot(OTHER_SECRET_HEX, keys)] }, '', errorLine('error', `archived-identities event author ${OTHER_PUBKEY_HEX} does not match relay self ${nostr.getPublicKey(hexToBytes(RELAY_SECRET))}`)],
      [{ snapshot: { ...archivedSnapshot(RELAY_SECRET, keys), content: 'changed' } }, '', errorLine('error', 'archived-identities event failed cryptographic verification: Invalid event ID')],
    ];
    for (const [{ answer, ...options }, stdout, stderr] of cases) {
      const relay = await startRelay({ plugins: [archive({ secretHex: RELAY_SECRET, ...options })] });
      if (answer) relay.script('POST', '/query', [{ body: answer }]);
      const r = await korvel(['agents', 'archived'], { relay });
      await relay.stop();
      assert.equal(r.stderr, stderr);
      assert.equal(r.stdout, stdout);
      assert.equal(r.status, stderr ? 4 : 0);
    }
    const relay = await startRelay();
    const r = await korvel(['agents', 'archived'], { relay });
    await relay.stop();
    assert.equal(r.stderr, errorLine('error', "relay info document missing 'self' field"));
  });
});

describe('agents help', () => {
  const pages = {
    '': `Draft owner-reviewed agent creation and updates

Usage: korvel agents <COMMAND>

Commands:
  draft-create  Open a prefilled create-agent form in the owner's Korvel app
  draft-update  Open a prefilled edit-agent form in the owner's Korvel app
  archive       Submit a NIP-IA archive request for an identity (kind 9035)
  unarchive     Submit a NIP-IA unarchive request for an identity (kind 9036)
  archived      Read the relay's current NIP-IA archive snapshot (kind 13535)
  help          Print this message or the help of the given subcommand(s)

Options:
  -h, --help  Print help
`,
    'draft-create': `Open a prefilled create-agent form in the owner's Korvel app

Usage: korvel agents draft-create --channel <CHANNEL> --display-name <DISPLAY_NAME> --system-prompt <SYSTEM_PROMPT>

Options:
      --channel <CHANNEL>              Current channel UUID; the new agent is added here after save
      --display-name <DISPLAY_NAME>    Proposed agent name
      --system-prompt <SYSTEM_PROMPT>  Proposed instructions; use '-' to read from stdin
  -h, --help                           Print help
`,
    'draft-update': `Open a prefilled edit-agent form in the owner's Korvel app

Usage: korvel agents draft-update [OPTIONS] --channel <CHANNEL> --agent-name <AGENT_NAME>

Options:
      --channel <CHANNEL>              Current channel UUID
      --agent-name <AGENT_NAME>        Current name of the personal agent to update
      --display-name <DISPLAY_NAME>
      --system-prompt <SYSTEM_PROMPT>  Replacement instructions; use '-' to read from stdin
      --runtime <RUNTIME>
      --provider <PROVIDER>
      --model <MODEL>
      --respond-to <RESPOND_TO>        [possible values: owner-only, anyone]
  -h, --help                           Print help
`,
    archive: `Submit a NIP-IA archive request for an identity (kind 9035)

Usage: korvel agents archive [OPTIONS] <TARGET_PUBKEY>

Arguments:
  <TARGET_PUBKEY>  Target identity pubkey (hex)

Options:
      --reason <REASON>            Machine-readable reason code, max 64 UTF-8 bytes
      --replaced-by <REPLACED_BY>  Rotation pointer pubkey (hex); must differ from the target
      --content <CONTENT>          Optional human-readable note (not parsed for authorization)
  -h, --help                       Print help

The relay chooses the consent path (self, admin or owner) from the submitted request; this command does not retry with a different shape.

Suggested --reason codes: rotated, retired, bot-rebuilt, left-organization, spam. Unknown values are allowed.

Archiving somebody else's identity is a human owner's or admin's action: an agent running under KORVEL_AUTH_TAG signs as itself and can only satisfy the self path (target equal to signer), never the owner-of-agent path for another identity.

Examples:
  korvel agents archive <PUBKEY> --reason retired
  korvel agents archive <PUBKEY> --reason bot-rebuilt --replaced-by <NEW_PUBKEY>
`,
    unarchive: `Submit a NIP-IA unarchive request for an identity (kind 9036)

Usage: korvel agents unarchive [OPTIONS] <TARGET_PUBKEY>

Arguments:
  <TARGET_PUBKEY>  Target identity pubkey (hex)

Options:
      --reason <REASON>    Machine-readable reason code, max 64 UTF-8 bytes
      --content <CONTENT>  Optional human-readable note (not parsed for authorization)
  -h, --help               Print help

Examples:
  korvel agents unarchive <PUBKEY> --reason returned
`,
    archived: `Read the relay's current NIP-IA archive snapshot (kind 13535)

Usage: korvel agents archived

Options:
  -h, --help  Print help

Verifies the snapshot's NIP-11 \`self\` authorship, event id, signature and NIP-70 \`-\` protection tag before trusting it. Any trust failure is an error with a non-zero exit status, never a false empty success: verification is the whole purpose of this command.

Examples:
  korvel agents archived
`,
  };
  test('every page, whole', async () => {
    for (const [sub, page] of Object.entries(pages)) {
      const r = await korvel(['agents', ...(sub ? [sub] : []), '--help'], { key: null });
      assert.equal(r.status, 0);
      assert.equal(r.stdout, page, sub);
    }
  });
});
