// `channels create --template`: the desktop template store, the agent roster
// resolved against the relay (agent teams, managed agents, the verified
// archived-identities snapshot) and the report of the created channel.
import assert from 'node:assert/strict';
import { cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import archive, { archivedSnapshot, relayPubkey } from '../relay/archive.mjs';
import { schnorr } from '../relay/node_modules/@noble/curves/secp256k1.js';
import {
  OTHER_PUBKEY_HEX, OTHER_SECRET_HEX, TEST_PUBKEY_HEX, TEST_SECRET_HEX, errorLine, hexToBytes, korvel, nostr, queries,
  sha256Hex, signEvent, startRelay, verifyEvent,
} from './helpers.mjs';

const FIXTURES = resolve(dirname(fileURLToPath(import.meta.url)), '../fixtures/templates');
const GOOD = join(FIXTURES, 'good.json');
const RELAY_SECRET = '3b'.repeat(32);
const RELAY_KEY = relayPubkey(RELAY_SECRET);

const W1 = 'a1'.repeat(32); // writer, live
const R1 = 'b1'.repeat(32); // reviewer, archived
const X1 = 'c1'.repeat(32); // researcher, live
const X2 = 'c2'.repeat(32); // researcher, archived

const compact = (value) => `${JSON.stringify(value)}\n`;
const submitted = (relay) => relay.requests().filter((r) => r.path === '/events').map((r) => JSON.parse(r.text));

function team(id, personaIds, secret) {
  return signEvent({ kind: 30176, created_at: 1_700_000_000, tags: [['d', id]], content: JSON.stringify({ persona_ids: personaIds }) }, secret);
}

function agent(pubkey, content, createdAt, secret, kind = 30177) {
  return signEvent({ kind, created_at: createdAt, tags: [['d', pubkey]], content }, secret);
}

// The owner's agents: found newest first as W1, R1, X1, X2; one serves no persona.
const ownerAgents = (secret) => [
  agent(W1, '{"persona_id":"writer","name":"Writer"}', 1_700_000_050, secret),
  agent(R1, '{"persona_id":"reviewer"}', 1_700_000_040, secret),
  agent(X1, '{"persona_id":"researcher"}', 1_700_000_030, secret),
  agent(X2, '{"persona_id":"researcher"}', 1_700_000_020, secret),
  agent('d1'.repeat(32), '{"persona_id":null,"name":"editor"}', 1_700_000_010, secret),
];

describe('creation from a template with a roster', () => {
  let relay;
  before(async () => {
    relay = await startRelay({ plugins: [archive({ secretHex: RELAY_SECRET, archived: [R1, X2] })] });
    relay.seed([
      team('core', ['researcher', 'writer', 7, 'editor'], TEST_SECRET_HEX),
      ...ownerAgents(TEST_SECRET_HEX),
      // Another owner's agent for the editor persona is never a candidate.
      agent('e1'.repeat(32), '{"persona_id":"editor"}', 1_700_000_060, OTHER_SECRET_HEX),
    ]);
  });
  after(() => relay.stop());

  test('archived agents are left out and a refused member write is a failure', async () => {
    // Creation, canvas and the first member pass; the second member is refused.
    relay.script('POST', '/events', [
      { passthrough: true }, { passthrough: true }, { passthrough: true },
      { body: { accepted: false, event_id: 'x', message: 'blocked: agent not allowed' } },
    ]);
    const r = await korvel(['channels', 'create', '--name', 'project-x', '--template', 'sprint team',
      '--templates-file', GOOD], { relay });
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);

    const events = submitted(relay);
    for (const e of events) assert.ok(verifyEvent(e));
    assert.deepEqual(events.map((e) => e.kind), [9007, 40100, 9000, 9000]);
    const id = events[0].tags[0][1];
    assert.deepEqual(events[0].tags, [['h', id], ['name', 'project-x'], ['visibility', 'private'],
      ['channel_type', 'forum'], ['about', 'Sprint planning and review']]);
    assert.deepEqual(events[1].tags, [['h', id]]);
    assert.equal(events[1].content, '# project-x\nCreated from Sprint Team.');
    assert.deepEqual(events[2].tags, [['h', id], ['p', W1], ['role', 'bot']]);
    assert.deepEqual(events[3].tags, [['h', id], ['p', X1], ['role', 'bot']]);

    assert.equal(r.stdout, compact({
      archived_excluded: [{ persona_id: 'reviewer', pubkey: R1 }, { persona_id: 'researcher', pubkey: X2 }],
      canvas_applied: true,
      channel_id: id,
      member_failures: [{ error: 'relay rejected event: blocked: agent not allowed', persona_id: 'researcher', pubkey: X1 }],
      members_added: [{ persona_id: 'writer', pubkey: W1 }],
      skipped: [{ persona_id: 'reviewer', reason: 'all instances archived' }, { persona_id: 'editor', reason: 'no live instances' }],
      status: 'partial',
      template: 'Sprint Team',
    }));

    assert.deepEqual(queries(relay), [
      `[{"#d":["core"],"authors":["${TEST_PUBKEY_HEX}"],"kinds":[30176],"limit":1}]`,
      `[{"authors":["${TEST_PUBKEY_HEX}"],"kinds":[30177],"limit":500}]`,
      `[{"authors":["${RELAY_KEY}"],"kinds":[13535],"limit":1}]`,
    ]);
    const info = relay.requests().filter((q) => q.method === 'GET');
    assert.equal(info.length, 1);
    assert.equal(info[0].url, '/');
    assert.equal(info[0].headers.accept, 'application/nostr+json');
    assert.equal(info[0].headers.authorization, undefined);
  });

  test('a refused canvas write is only a false canvas_applied; the members are still added', async () => {
    relay.clearLog();
    relay.script('POST', '/events', [
      { passthrough: true },
      { body: { accepted: false, event_id: 'x', message: 'blocked: canvas too large' } },
    ]);
    const r = await korvel(['channels', 'create', '--name', 'project-y', '--template', 'Sprint Team',
      '--templates-file', GOOD], { relay });
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    const events = submitted(relay);
    assert.deepEqual(events.map((e) => e.kind), [9007, 40100, 9000, 9000]);
    const id = events[0].tags[0][1];
    assert.equal(r.stdout, compact({
      archived_excluded: [{ persona_id: 'reviewer', pubkey: R1 }, { persona_id: 'researcher', pubkey: X2 }],
      canvas_applied: false,
      channel_id: id,
      member_failures: [],
      members_added: [{ persona_id: 'writer', pubkey: W1 }, { persona_id: 'researcher', pubkey: X1 }],
      skipped: [{ persona_id: 'reviewer', reason: 'all instances archived' }, { persona_id: 'editor', reason: 'no live instances' }],
      status: 'ok',
      template: 'Sprint Team',
    }));
  });
});

describe('creation from a template: reads the relay cannot be trusted with', () => {
  test('with an owner attestation the roster is read for the owner', async () => {
    const digest = sha256Hex(Buffer.from(`nostr:agent-auth:${TEST_PUBKEY_HEX}:`));
    const sig = Buffer.from(schnorr.sign(hexToBytes(digest), hexToBytes(OTHER_SECRET_HEX))).toString('hex');
    const authTag = ['auth', OTHER_PUBKEY_HEX, '', sig];
    const relay = await startRelay({ plugins: [archive({ secretHex: RELAY_SECRET, archived: [] })] });
    try {
      relay.seed([team('core', ['writer'], OTHER_SECRET_HEX), ...ownerAgents(OTHER_SECRET_HEX),
        ...ownerAgents(TEST_SECRET_HEX)]);
      const r = await korvel(['channels', 'create', '--name', 'n', '--template', 'Sprint Team', '--templates-file', GOOD],
        { relay, env: { KORVEL_AUTH_TAG: JSON.stringify(authTag) } });
      assert.equal(r.status, 0, r.stderr);
      assert.deepEqual(queries(relay).slice(0, 2), [
        `[{"#d":["core"],"authors":["${OTHER_PUBKEY_HEX}"],"kinds":[30176],"limit":1}]`,
        `[{"authors":["${OTHER_PUBKEY_HEX}"],"kinds":[30177],"limit":500}]`,
      ]);
      assert.deepEqual(JSON.parse(r.stdout).members_added,
        [{ persona_id: 'writer', pubkey: W1 }, { persona_id: 'reviewer', pubkey: R1 }]);
      for (const e of submitted(relay)) assert.deepEqual(e.tags.at(-1), authTag);
    } finally {
      await relay.stop();
    }
  });

  test('an unreadable snapshot warns, filters nothing, and the report carries the warning', async () => {
    const relay = await startRelay(); // no "self" in its information document
    try {
      relay.seed([team('core', ['writer'], TEST_SECRET_HEX), ...ownerAgents(TEST_SECRET_HEX).slice(0, 2)]);
      const r = await korvel(['channels', 'create', '--name', 'notes', '--template', 'Sprint Team',
        '--templates-file', GOOD, '--type', 'stream', '--visibility', 'open', '--description', '', '--ttl', '60'], { relay });
      const warning = "archived-identities snapshot untrusted, proceeding without archive filtering: relay info document missing 'self' field";
      assert.equal(r.stderr, compact({ warning }));
      assert.equal(r.status, 0);
      const events = submitted(relay);
      const id = events[0].tags[0][1];
      assert.deepEqual(events[0].tags, [['h', id], ['name', 'notes'], ['visibility', 'open'],
        ['channel_type', 'stream'], ['about', ''], ['ttl', '60']]);
      const report = JSON.parse(r.stdout);
      assert.equal(report.archive_state_warning, warning);
      assert.deepEqual(Object.keys(report)[0], 'archive_state_warning');
      assert.deepEqual(report.members_added, [{ persona_id: 'writer', pubkey: W1 }, { persona_id: 'reviewer', pubkey: R1 }]);
      assert.equal(report.status, 'ok');
    } finally {
      await relay.stop();
    }
  });

  test('a forged snapshot is untrusted: its listed agents still join, with the warning', async () => {
    const genuine = archivedSnapshot(RELAY_SECRET, [R1]);
    // Another key added after signing: the stored id no longer matches.
    const stale = { ...genuine, tags: [...genuine.tags, ['p', W1]] };
    // The id recomputed for the added key, the signature still the old one.
    const resigned = { ...stale, id: nostr.getEventHash(stale) };
    const cases = [
      [stale, 'Invalid event ID'],
      [resigned, 'Invalid signature'],
    ];
    for (const [snapshot, fault] of cases) {
      const relay = await startRelay({ plugins: [archive({ secretHex: RELAY_SECRET, snapshot })] });
      try {
        relay.seed([team('core', ['writer'], TEST_SECRET_HEX), ...ownerAgents(TEST_SECRET_HEX).slice(0, 2)]);
        const r = await korvel(['channels', 'create', '--name', 'n', '--template', 'Sprint Team',
          '--templates-file', GOOD], { relay });
        const warning = 'archived-identities snapshot untrusted, proceeding without archive filtering: ' +
          `archived-identities event failed cryptographic verification: ${fault}`;
        assert.equal(r.stderr, compact({ warning }), fault);
        assert.equal(r.status, 0);
        const events = submitted(relay);
        assert.deepEqual(events.map((e) => e.kind), [9007, 40100, 9000, 9000]);
        assert.equal(r.stdout, compact({
          archive_state_warning: warning,
          archived_excluded: [],
          canvas_applied: true,
          channel_id: events[0].tags[0][1],
          member_failures: [],
          members_added: [{ persona_id: 'writer', pubkey: W1 }, { persona_id: 'reviewer', pubkey: R1 }],
          skipped: [],
          status: 'ok',
          template: 'Sprint Team',
        }), fault);
      } finally {
        await relay.stop();
      }
    }
  });

  test('an agent key the member builder refuses is a failure; the next member is still added', async () => {
    const relay = await startRelay({ plugins: [archive({ secretHex: RELAY_SECRET, archived: [] })] });
    try {
      const notHex = 'g1'.repeat(32);
      relay.seed([team('core', [], TEST_SECRET_HEX),
        agent(notHex, '{"persona_id":"writer"}', 1_700_000_050, TEST_SECRET_HEX),
        agent(R1, '{"persona_id":"reviewer"}', 1_700_000_040, TEST_SECRET_HEX)]);
      const r = await korvel(['channels', 'create', '--name', 'n', '--template', 'Sprint Team',
        '--templates-file', GOOD], { relay });
      assert.equal(r.stderr, '');
      assert.equal(r.status, 0);
      const events = submitted(relay);
      assert.deepEqual(events.map((e) => e.kind), [9007, 40100, 9000]);
      assert.deepEqual(events[2].tags.find((t) => t[0] === 'p'), ['p', R1]);
      assert.equal(r.stdout, compact({
        archived_excluded: [],
        canvas_applied: true,
        channel_id: events[0].tags[0][1],
        member_failures: [{
          error: 'build_add_member failed: invalid input: target_pubkey must be a 64-character hex pubkey',
          persona_id: 'writer',
          pubkey: notHex,
        }],
        members_added: [{ persona_id: 'reviewer', pubkey: R1 }],
        skipped: [],
        status: 'partial',
        template: 'Sprint Team',
      }));
    } finally {
      await relay.stop();
    }
  });

  test("only the owner's agent teams and managed agents decide who joins", async () => {
    const relay = await startRelay({ plugins: [archive({ secretHex: RELAY_SECRET, archived: [] })] });
    try {
      relay.script('POST', '/query', [
        // A team answer with another author's record first.
        { body: [team('core', ['editor'], OTHER_SECRET_HEX), team('core', ['writer'], TEST_SECRET_HEX)] },
        // Agents from another author, or of the wrong kind, are no candidates.
        { body: [agent(W1, '{"persona_id":"writer"}', 1_700_000_002, OTHER_SECRET_HEX),
          agent(X1, '{"persona_id":"writer"}', 1_700_000_001, TEST_SECRET_HEX, 30176)] },
      ]);
      const r = await korvel(['channels', 'create', '--name', 'n', '--template', 'sprint team',
        '--templates-file', GOOD], { relay });
      assert.equal(r.status, 0, r.stderr);
      const report = JSON.parse(r.stdout);
      assert.deepEqual(report.members_added, []);
      assert.deepEqual(report.skipped, [
        { persona_id: 'writer', reason: 'no live instances' }, { persona_id: 'reviewer', reason: 'no live instances' },
      ]);
      assert.deepEqual(submitted(relay).map((e) => e.kind), [9007, 40100]);

      relay.script('POST', '/query', [{ body: [team('core', ['writer'], OTHER_SECRET_HEX)] }]);
      relay.clearLog();
      const missing = await korvel(['channels', 'create', '--name', 'n', '--template', 'sprint team',
        '--templates-file', GOOD], { relay });
      assert.equal(missing.status, 1);
      assert.equal(missing.stderr, errorLine('not_found', `team 'core' not found for effective owner ${TEST_PUBKEY_HEX}`));
      assert.deepEqual(submitted(relay), []);
    } finally {
      await relay.stop();
    }
  });

  test('two live agents for one persona stop the command before anything is written', async () => {
    const relay = await startRelay({ plugins: [archive({ secretHex: RELAY_SECRET, archived: [] })] });
    try {
      relay.seed([team('core', [], TEST_SECRET_HEX), ...ownerAgents(TEST_SECRET_HEX)]);
      const r = await korvel(['channels', 'create', '--name', 'n', '--template', 'Sprint Team', '--templates-file', GOOD], { relay });
      assert.equal(r.status, 0, 'writer and reviewer have one live agent each');
      relay.clearLog();
      relay.seed(agent('f1'.repeat(32), '{"persona_id":"reviewer"}', 1_700_000_045, TEST_SECRET_HEX));
      const dup = await korvel(['channels', 'create', '--name', 'n', '--template', 'Sprint Team', '--templates-file', GOOD], { relay });
      assert.equal(dup.status, 1);
      assert.equal(dup.stderr, errorLine('user_error', `persona 'reviewer' has 2 live instances for this owner (${'f1'.repeat(32)}, ${R1}); pass a template with a single instance per persona, or resolve the duplicate in Korvel before creating the channel`));
      assert.deepEqual(submitted(relay), []);
    } finally {
      await relay.stop();
    }
  });

  test('the managed-agent scan pages through every record of the owner', async () => {
    const relay = await startRelay({ plugins: [archive({ secretHex: RELAY_SECRET, archived: [] })] });
    try {
      // 1,200 records; the only writer is the oldest, on the third page.
      const fillers = Array.from({ length: 1199 }, (_, i) => agent(
        (i + 1).toString(16).padStart(64, '0'), '{"persona_id":"filler"}', 1_700_001_000 + i, TEST_SECRET_HEX));
      relay.seed([team('core', [], TEST_SECRET_HEX), ...fillers,
        agent(W1, '{"persona_id":"writer"}', 1_700_000_000, TEST_SECRET_HEX)]);
      const r = await korvel(['channels', 'create', '--name', 'n', '--template', 'Sprint Team', '--templates-file', GOOD], { relay });
      assert.equal(r.status, 0, r.stderr);
      assert.deepEqual(JSON.parse(r.stdout).members_added, [{ persona_id: 'writer', pubkey: W1 }]);
      const pages = queries(relay).filter((q) => q.includes('30177'));
      assert.equal(pages.length, 3);
      assert.match(pages[2], /^\[\{"authors":\["[0-9a-f]{64}"\],"before_id":"[0-9a-f]{64}","kinds":\[30177\],"limit":500,"until":\d+\}\]$/);
    } finally {
      await relay.stop();
    }
  });

  test('a refused channel creation stops before any canvas or member event', async () => {
    const relay = await startRelay({ plugins: [archive({ secretHex: RELAY_SECRET, archived: [] })] });
    try {
      relay.seed([team('core', ['writer'], TEST_SECRET_HEX), ...ownerAgents(TEST_SECRET_HEX)]);
      relay.script('POST', '/events', [{ body: { accepted: false, event_id: 'e', message: 'blocked: channel limit' } }]);
      const r = await korvel(['channels', 'create', '--name', 'n', '--template', 'Sprint Team', '--templates-file', GOOD], { relay });
      assert.equal(r.status, 4);
      assert.equal(r.stdout, '');
      assert.equal(r.stderr, errorLine('error', 'relay rejected event: blocked: channel limit'));
      assert.equal(submitted(relay).length, 1);
    } finally {
      await relay.stop();
    }
  });
});

describe('the template store', () => {
  let relay;
  let home;
  before(async () => {
    relay = await startRelay();
    home = mkdtempSync(join(tmpdir(), 'korvel-templates-'));
  });
  after(async () => {
    await relay.stop();
    rmSync(home, { recursive: true, force: true });
  });

  test('store and template faults fail before any request', async () => {
    const missing = join(FIXTURES, 'missing.json');
    const cases = [
      [['--templates-file', missing], 1, 'not_found',
        `no channel templates store found at ${missing} (create a template in Korvel first, or pass --templates-file)`],
      [['--templates-file', join(FIXTURES, 'duplicate-key.json')], 4, 'error', /^failed to parse .*duplicate-key\.json: duplicate field `visibility`/],
      [['--templates-file', join(FIXTURES, 'wrong-type.json')], 4, 'error', /^failed to parse .*wrong-type\.json: .*`personas`/],
      [['--templates-file', FIXTURES], 4, 'error', new RegExp(`^failed to read ${FIXTURES}: `)],
      [['--templates-file', GOOD, '--template', 'Nope'], 1, 'not_found',
        "no channel template named 'Nope' (available: Sprint Team, Bare, Caps, sprint team)"],
      [['--templates-file', join(FIXTURES, 'empty.json'), '--template', 'x'], 1, 'not_found',
        "no channel template named 'x' (available: <none>)"],
      [['--templates-file', GOOD, '--template', 'caps'], 1, 'user_error',
        "template channel_type must be 'stream' or 'forum' (got: Stream)"],
      [['--templates-file', GOOD, '--template', 'caps', '--type', 'stream'], 1, 'user_error',
        "template visibility must be 'open' or 'private' (got: Open)"],
      [['--templates-file', GOOD, '--template', 'bare', '--ttl', '0'], 1, 'user_error',
        '--ttl must be a positive number of seconds (got: 0)'],
    ];
    for (const [args, status, category, message] of cases) {
      const full = ['channels', 'create', '--name', 'n', ...(args.includes('--template') ? [] : ['--template', 'x']), ...args];
      const r = await korvel(full, { relay });
      assert.equal(r.status, status, full.join(' '));
      assert.equal(r.stdout, '');
      const line = JSON.parse(r.stderr);
      assert.equal(line.error, category, full.join(' '));
      if (typeof message === 'string') assert.equal(line.message, message);
      else assert.match(line.message, message);
    }
    assert.deepEqual(relay.requests(), []);
  });

  test('the default store lives in the data directory; an empty roster reads nothing', async () => {
    const data = join(home, 'data');
    const env = { XDG_DATA_HOME: data };
    const expectedPath = join(data, 'dev.korvel.desktop', 'templates', 'channel-templates.json');
    const absent = await korvel(['channels', 'create', '--name', 'n', '--template', 'bare'], { relay, env });
    assert.equal(absent.stderr, errorLine('not_found',
      `no channel templates store found at ${expectedPath} (create a template in Korvel first, or pass --templates-file)`));

    mkdirSync(dirname(expectedPath), { recursive: true });
    cpSync(GOOD, expectedPath);
    relay.clearLog();
    const r = await korvel(['--format', 'compact', 'channels', 'create', '--name', 'plain', '--template', 'BARE'], { relay, env });
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    assert.deepEqual(relay.requests().map((q) => `${q.method} ${q.path}`), ['POST /events']);
    const [event] = submitted(relay);
    const id = event.tags[0][1];
    assert.deepEqual(event.tags, [['h', id], ['name', 'plain'], ['visibility', 'open'], ['channel_type', 'stream']]);
    assert.equal(r.stdout, compact({
      archived_excluded: [], canvas_applied: false, channel_id: id, member_failures: [],
      members_added: [], skipped: [], status: 'ok', template: 'Bare',
    }));

    const home2 = await korvel(['channels', 'create', '--name', 'n', '--template', 'bare'],
      { relay, env: { XDG_DATA_HOME: undefined, HOME: home } });
    assert.match(JSON.parse(home2.stderr).message,
      new RegExp(`found at ${home}/\\.local/share/dev\\.korvel\\.desktop/templates/channel-templates\\.json `));
  });
});
