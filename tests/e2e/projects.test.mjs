// `korvel projects`: project events (kind 30621) created, read, listed,
// edited by read-modify-write of the caller's own verified head, and deleted
// with a NIP-09 deletion whose effect is checked, against the test relay.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { sendJson } from '../relay/server.mjs';
import {
  OTHER_PUBKEY_HEX, OTHER_SECRET_HEX, TEST_PUBKEY_HEX, accepted, assertFailed, assertHelpPages,
  assertRefusedBeforeAnyRequest, korvel, ownerAuthTag, posted, postedEvent, queries, signEvent, startRelay,
} from './helpers.mjs';

const CHANNEL = '7d0b6c1e-2f3a-4b5c-9d8e-0a1b2c3d4e5f';
const T = 1_700_000_000;
const coord = (repo, owner = TEST_PUBKEY_HEX) => `30617:${owner}:${repo}`;
const headFilter = (slug, owner = TEST_PUBKEY_HEX) =>
  `[{"#d":[${JSON.stringify(slug)}],"authors":["${owner}"],"kinds":[30621],"limit":1}]`;

let relay;
before(async () => { relay = await startRelay(); });
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args, options = {}) => korvel(['projects', ...args], { relay, ...options });

// A project event of the test key (or `secretHex`) stored on the relay.
function storeHead(slug, tags = [], { createdAt = T, content = '', secretHex } = {}) {
  const event = signEvent({ kind: 30621, created_at: createdAt, content, tags: [['d', slug], ...tags] }, secretHex);
  assert.equal(relay.store.add(event).message, '');
  return event;
}

// Another writer that stores `event` right after the relay has answered
// the next /query: it lands between our read and our write.
function writeAfterNextQuery(event) {
  let armed = true;
  relay.use((app) => app.route('POST', '/query', (req, res, ctx) => {
    sendJson(res, 200, ctx.store.query(JSON.parse(ctx.text)));
    if (armed) {
      armed = false;
      ctx.store.add(event);
    }
  }));
}

const ok = (result) => assert.equal(result.status, 0, result.stderr);

describe('create', () => {
  test('writes d, name, description, members in order, channel as typed and visibility; the auth tag last', async () => {
    const auth = ownerAuthTag();
    const result = await run([
      'create', 'alpha', '--repo', 'api', '--repo', coord('x:y', OTHER_PUBKEY_HEX), '--repo', '.hidden',
      '--name', 'Alpha', '--description', 'two repos', '--channel', CHANNEL.toUpperCase(), '--visibility', 'unlisted',
    ], { env: { KORVEL_AUTH_TAG: JSON.stringify(auth) } });
    ok(result);
    assert.deepEqual(queries(relay), [headFilter('alpha')]);
    const event = postedEvent(relay);
    assert.equal(result.stdout, accepted(event));
    assert.equal(event.kind, 30621);
    assert.equal(event.content, '');
    assert.deepEqual(event.tags, [
      ['d', 'alpha'], ['name', 'Alpha'], ['description', 'two repos'],
      ['a', coord('api')], ['a', coord('x:y', OTHER_PUBKEY_HEX)], ['a', coord('.hidden')],
      ['korvel-channel', CHANNEL.toUpperCase()], ['korvel-visibility', 'unlisted'], auth,
    ]);
  });

  test('without the optional options only d and the members are written', async () => {
    const result = await run(['create', 'bare', '--repo', 'api', '--name', 'n'.repeat(256)]);
    ok(result);
    assert.deepEqual(postedEvent(relay).tags, [['d', 'bare'], ['name', 'n'.repeat(256)], ['a', coord('api')]]);
    relay.clearLog();
    ok(await run(['create', 'bare2', '--repo', 'api']));
    assert.deepEqual(postedEvent(relay).tags, [['d', 'bare2'], ['a', coord('api')]]);
  });

  test('an existing project is a conflict before anything is written', async () => {
    storeHead('taken');
    const result = await run(['create', 'taken', '--repo', 'api']);
    assertFailed(result, 5, 'conflict',
      `conflict: project "taken" already exists; use 'korvel projects update' to modify it`);
    assert.equal(posted(relay).length, 0);
  });

  test('a forged or foreign event in the answer does not block the creation', async () => {
    const forged = { ...signEvent({ kind: 30621, tags: [['d', 'free']], created_at: T }), sig: '0'.repeat(128) };
    const foreign = signEvent({ kind: 30621, tags: [['d', 'free']], created_at: T }, OTHER_SECRET_HEX);
    relay.script('POST', '/query', [{ body: [forged, foreign] }]);
    const result = await run(['create', 'free', '--repo', 'api']);
    ok(result);
    assert.equal(result.stdout, accepted(postedEvent(relay)));
  });

  test('65 members are refused with the builder text after the lookup', async () => {
    const repos = Array.from({ length: 65 }, (_, i) => ['--repo', `r${i}`]).flat();
    const result = await run(['create', 'big', ...repos]);
    assertFailed(result, 1, 'user_error',
      'invalid input: project exceeds member cap of 64 (got 65) (rule: member-cap)');
    assert.equal(posted(relay).length, 0);
  });

  test('a newer head written meanwhile makes the write a conflict', async () => {
    writeAfterNextQuery(signEvent({ kind: 30621, tags: [['d', 'raced']], created_at: Math.floor(Date.now() / 1000) + 100 }));
    const result = await run(['create', 'raced', '--repo', 'api']);
    assertFailed(result, 5, 'conflict', 'conflict: project changed concurrently; retry');
    assert.equal(posted(relay).length, 1);
  });
});

describe('argument errors come before any request', () => {
  test('each is a user error and the relay hears nothing', async () => {
    const cases = [
      [['create', '', '--repo', 'api'], 'project slug must not be empty'],
      [['create', 's'.repeat(1025), '--repo', 'api'], 'project slug must not exceed 1024 bytes (got 1025)'],
      [['create', 'p', '--repo', 'api', '--repo', coord('api')],
        `duplicate --repo coordinate in this invocation: "${coord('api')}"`],
      [['create', 'p', '--repo', 'owner/repo'],
        `invalid repo coordinate: invalid input: member coordinate must start with '30617:' (got kind "owner/repo")`],
      [['create', 'p', '--repo', `30617:${'A'.repeat(64)}:r`],
        'invalid repo coordinate: invalid input: member owner hex must be lowercase'],
      [['create', 'p', '--repo', 'api', '--channel', 'not-a-uuid'], 'invalid UUID: not-a-uuid'],
      [['create', 'p', '--repo', 'api', '--name', 'n'.repeat(257)], 'project name must not exceed 256 bytes (got 257)'],
      [['get', 'p', '--owner', 'a'.repeat(63)], `must be a 64-character hex string: ${'a'.repeat(63)}`],
      [['list', '--owner', 'xyz'], 'must be a 64-character hex string: xyz'],
      [['add-repo', 'p', '--repo', 'api', '--repo', coord('api')],
        `duplicate --repo coordinate in this invocation: "${coord('api')}"`],
      [['remove-repo', 'p', '--repo', 'a:b'],
        `invalid repo coordinate: invalid input: member coordinate must start with '30617:' (got kind "a")`],
      [['update', 'p', '--channel', 'nope'], 'invalid UUID: nope'],
      [['delete', ''], 'project slug must not be empty'],
    ];
    for (const [args, message] of cases) {
      relay.clearLog();
      assertFailed(await run(args), 1, 'user_error', message);
      assert.deepEqual(relay.requests(), [], args.join(' '));
    }
  });

  test('the parser refuses what the command line declares', async () => {
    const cases = [
      ['create', 'p'],
      ['create', '--repo', 'api'],
      ['create', 'p', '--repo', 'api', '--name', 'a', '--name', 'b'],
      ['create', 'p', '--repo', 'api', '--visibility', 'Listed'],
      ['update', 'p'],
      ['update', 'p', '--name', 'n', '--clear-name'],
      ['update', 'p', '--clear-visibility', '--visibility', 'listed'],
      ['list', '--limit', '-1'],
      ['list', '--limit', '4294967296'],
      ['get'],
      ['rename', 'p'],
      [],
    ];
    await assertRefusedBeforeAnyRequest(relay, run, cases);
  });
});

describe('get and list', () => {
  test('get prints the newest head without its signature; equal times keep the relay order', async () => {
    const head = storeHead('shown', [['name', 'N'], ['t', 'x']], { createdAt: T + 3, content: 'c' });
    const result = await run(['get', 'shown']);
    ok(result);
    assert.deepEqual(queries(relay), [headFilter('shown')]);
    assert.equal(result.stdout, `${JSON.stringify({
      content: 'c', created_at: T + 3, event_id: head.id, kind: 30621, pubkey: TEST_PUBKEY_HEX, tags: head.tags,
    })}\n`);

    const first = signEvent({ kind: 30621, tags: [['d', 'tie'], ['name', 'first']], created_at: T });
    const second = signEvent({ kind: 30621, tags: [['d', 'tie'], ['name', 'second']], created_at: T });
    const older = signEvent({ kind: 30621, tags: [['d', 'tie']], created_at: T - 1 });
    relay.script('POST', '/query', [{ body: [older, first, second] }]);
    assert.match((await run(['get', 'tie'])).stdout, /"name","first"/);
  });

  test('a missing project names the current identity or the --owner text', async () => {
    assertFailed(await run(['get', 'nothing']), 1, 'not_found', 'project "nothing" not found for current identity');
    const owner = OTHER_PUBKEY_HEX.toUpperCase();
    relay.clearLog();
    assertFailed(await run(['get', 'nothing', '--owner', owner]), 1, 'not_found', `project "nothing" not found for ${owner}`);
    assert.deepEqual(queries(relay), [headFilter('nothing', owner)]);
  });

  test('list sends the owner and an optional limit and prints the body as received', async () => {
    relay.script('POST', '/query', [{ body: 'not json at all' }, { body: '[ ]' }]);
    const plain = await run(['list']);
    ok(plain);
    assert.equal(plain.stdout, 'not json at all\n');
    const limited = await run(['list', '--limit', '0', '--owner', OTHER_PUBKEY_HEX]);
    assert.equal(limited.stdout, '[ ]\n');
    assert.deepEqual(queries(relay), [
      `[{"authors":["${TEST_PUBKEY_HEX}"],"kinds":[30621]}]`,
      `[{"authors":["${OTHER_PUBKEY_HEX}"],"kinds":[30621],"limit":0}]`,
    ]);
  });

  test('a relay body that is no array of events is an error', async () => {
    relay.script('POST', '/query', [{ body: 'null' }]);
    const result = await run(['get', 'p']);
    assert.equal(result.status, 4);
    assert.match(result.stderr, /"message":"failed to parse relay response: /);
  });
});

describe('member edits', () => {
  test('add-repo appends new members at head+1, keeps foreign tags in place and drops the old auth tag', async () => {
    const head = storeHead('edit', [['a', coord('api')], ['t', 'keep'], ownerAuthTag()], { content: 'kept' });
    const result = await run(['add-repo', 'edit', '--repo', 'web', '--repo', 'api', '--repo', coord('z', OTHER_PUBKEY_HEX)]);
    ok(result);
    assert.deepEqual(queries(relay), [headFilter('edit')]);
    const event = postedEvent(relay);
    assert.equal(result.stdout, accepted(event));
    assert.equal(event.created_at, head.created_at + 1);
    assert.equal(event.content, 'kept');
    assert.deepEqual(event.tags, [
      ['d', 'edit'], ['a', coord('api')], ['t', 'keep'], ['a', coord('web')], ['a', coord('z', OTHER_PUBKEY_HEX)],
    ]);
  });

  test('add-repo of members that are all present is a conflict and writes nothing', async () => {
    storeHead('full', [['a', coord('api')], ['a', coord('web'), 'wss://hint']]);
    assertFailed(await run(['add-repo', 'full', '--repo', 'web', '--repo', 'api']), 5, 'conflict',
      'conflict: all requested repositories are already members of project "full"');
    assert.equal(posted(relay).length, 0);
  });

  test('add-repo to 64 members fails on the envelope', async () => {
    storeHead('cap', Array.from({ length: 64 }, (_, i) => ['a', coord(`r${i}`)]));
    assertFailed(await run(['add-repo', 'cap', '--repo', 'one-more']), 4, 'error',
      'envelope validation failed: invalid input: project exceeds member cap of 64 (got 65) (rule: member-cap)');
  });

  test('remove-repo drops every tag of the members; an absent member writes nothing', async () => {
    const head = storeHead('rm', [['a', coord('api')], ['name', 'n'], ['a', coord('web'), 'wss://h'], ['a', coord('api')]]);
    assertFailed(await run(['remove-repo', 'rm', '--repo', 'api', '--repo', 'gone']), 1, 'not_found',
      `project "rm" does not contain member "${coord('gone')}"`);
    assert.equal(posted(relay).length, 0);

    relay.clearLog();
    ok(await run(['remove-repo', 'rm', '--repo', 'api', '--repo', 'web', '--repo', 'api']));
    const event = postedEvent(relay);
    assert.equal(event.created_at, head.created_at + 1);
    assert.deepEqual(event.tags, [['d', 'rm'], ['name', 'n']]);
  });

  test('a missing project is not found', async () => {
    for (const args of [['add-repo', 'none', '--repo', 'a'], ['remove-repo', 'none', '--repo', 'a'],
      ['update', 'none', '--clear-name'], ['delete', 'none']]) {
      assertFailed(await run(args), 1, 'not_found', 'project "none" not found');
    }
  });

  test('a concurrent writer between read and write makes the edit a conflict', async () => {
    const head = storeHead('busy', [['a', coord('api')]]);
    const rival = signEvent({ kind: 30621, created_at: head.created_at + 1, tags: [['d', 'busy'], ['name', 'rival']] });
    writeAfterNextQuery(rival);
    assertFailed(await run(['add-repo', 'busy', '--repo', 'web']), 5, 'conflict', 'conflict: project changed concurrently; retry');
    assert.equal(JSON.parse(posted(relay)[0].text).created_at, head.created_at + 1);
    assert.deepEqual(relay.events().filter((e) => e.tags[0][1] === 'busy'), [rival]);
  });

  test('a forged, foreign or misnamed event is ignored: the edit starts from the verified head', async () => {
    const head = storeHead('guarded', [['a', coord('api')]], { createdAt: T });
    const forged = { ...signEvent({ kind: 30621, created_at: T + 50, tags: [['d', 'guarded'], ['a', coord('evil')]] }) };
    forged.sig = forged.sig.replace(/^./, (c) => (c === '0' ? '1' : '0'));
    const tampered = { ...signEvent({ kind: 30621, created_at: T + 40, tags: [['d', 'guarded']] }), content: 'changed' };
    const foreign = signEvent({ kind: 30621, created_at: T + 30, tags: [['d', 'guarded'], ['a', coord('evil')]] }, OTHER_SECRET_HEX);
    const otherSlug = signEvent({ kind: 30621, created_at: T + 20, tags: [['d', 'other']] });
    const otherKind = signEvent({ kind: 30617, created_at: T + 10, tags: [['d', 'guarded']] });
    relay.script('POST', '/query', [{ body: [forged, tampered, foreign, otherSlug, otherKind, head] }]);
    ok(await run(['add-repo', 'guarded', '--repo', 'web']));
    const event = postedEvent(relay);
    assert.equal(event.created_at, T + 1);
    assert.deepEqual(event.tags, [['d', 'guarded'], ['a', coord('api')], ['a', coord('web')]]);

    relay.clearLog();
    relay.script('POST', '/query', [{ body: [forged, foreign] }]);
    assertFailed(await run(['update', 'guarded', '--name', 'x']), 1, 'not_found', 'project "guarded" not found');
    assert.equal(posted(relay).length, 0);
  });
});

describe('update', () => {
  test('replaces or clears the touched fields only and appends the setters last', async () => {
    const head = storeHead('meta', [
      ['name', 'Old'], ['description', 'old'], ['a', coord('api')], ['korvel-channel', CHANNEL],
      ['korvel-visibility', 'listed'], ['x', 'foreign'],
    ], { createdAt: T + 7 });
    ok(await run(['update', 'meta', '--description', 'new', '--visibility', 'unlisted', '--clear-channel']));
    const event = postedEvent(relay);
    assert.equal(event.created_at, head.created_at + 1);
    assert.deepEqual(event.tags, [
      ['d', 'meta'], ['name', 'Old'], ['a', coord('api')], ['x', 'foreign'],
      ['description', 'new'], ['korvel-visibility', 'unlisted'],
    ]);
  });

  test('two names become one; clearing an absent field still writes a version', async () => {
    storeHead('names', [['name', 'a'], ['name', 'b']]);
    ok(await run(['update', 'names', '--name', 'one']));
    assert.deepEqual(postedEvent(relay).tags, [['d', 'names'], ['name', 'one']]);
    relay.clearLog();
    ok(await run(['update', 'names', '--clear-description']));
    const event = postedEvent(relay);
    assert.equal(event.created_at, T + 2);
    assert.deepEqual(event.tags, [['d', 'names'], ['name', 'one']]);
  });

  test('a name over 256 bytes fails on the envelope', async () => {
    storeHead('long');
    assertFailed(await run(['update', 'long', '--name', 'n'.repeat(300)]), 4, 'error',
      "envelope validation failed: invalid input: 'name' tag exceeds 256 bytes (rule: metadata-length)");
    assert.equal(posted(relay).length, 0);
  });
});

describe('delete', () => {
  test('publishes the a-tag deletion at head+1, checks the project is gone and prints a summary', async () => {
    const head = storeHead('doomed', [['a', coord('api')]], { createdAt: T + 9 });
    const result = await run(['delete', 'doomed']);
    ok(result);
    assert.equal(result.stdout, '{"deleted":"doomed","status":"ok"}\n');
    assert.deepEqual(queries(relay), [headFilter('doomed'), headFilter('doomed')]);
    const event = postedEvent(relay);
    assert.equal(event.kind, 5);
    assert.equal(event.content, '');
    assert.equal(event.created_at, head.created_at + 1);
    assert.deepEqual(event.tags, [['a', `30621:${TEST_PUBKEY_HEX}:doomed`]]);
    assert.ok(!relay.events().some((e) => e.id === head.id));
  });

  test('a newer head written meanwhile survives: "still exists" with its time', async () => {
    storeHead('phoenix', [], { createdAt: T });
    writeAfterNextQuery(signEvent({ kind: 30621, created_at: T + 5, tags: [['d', 'phoenix']] }));
    assertFailed(await run(['delete', 'phoenix']), 5, 'conflict',
      `conflict: project "phoenix" still exists (head at ${T + 5}); a concurrent write raced the delete`);
    assert.equal(posted(relay).length, 1);
    assert.equal(queries(relay).length, 2);
  });

  test('a duplicate answer is a dominated deletion and nothing is looked up again', async () => {
    storeHead('dominated');
    relay.script('POST', '/events', [{ body: { accepted: true, event_id: 'x', message: 'duplicate: have newer event' } }]);
    assertFailed(await run(['delete', 'dominated']), 5, 'conflict', 'conflict: delete event was dominated; a newer head exists');
    assert.equal(queries(relay).length, 1);
  });

  test('a relay refusal is reported', async () => {
    storeHead('refused');
    relay.script('POST', '/events', [{ body: { accepted: false, event_id: 'x', message: 'blocked: no' } }]);
    assertFailed(await run(['delete', 'refused']), 4, 'error', 'relay rejected event: blocked: no');
  });
});

test('the group page and the whole help page of every subcommand', () => assertHelpPages('projects', GROUP_HELP, HELP));

// The group's own page: shown by --help, and as the error of a bare call.
const GROUP_HELP = [
  "Create and manage multi-repo projects (NIP-MP)",
  "",
  "Usage: korvel projects <COMMAND>",
  "",
  "Commands:",
  "  create       Create a new multi-repo project (NIP-MP kind:30621)",
  "  get          Get a project by slug",
  "  list         List projects",
  "  add-repo     Add one or more member repositories to a project",
  "  remove-repo  Remove one or more member repositories from a project",
  "  update       Update project metadata (at least one setter or clearer required)",
  "  delete       Delete a project (head-based tombstone; verified after submit)",
  "  help         Print this message or the help of the given subcommand(s)",
  "",
  "Options:",
  "  -h, --help  Print help",
].join('\n');

// Whole pages: --help of each subcommand, and the short page of create.
const HELP = {
  "create": [
    "Create a new multi-repo project (NIP-MP kind:30621)",
    "",
    "Requires at least one --repo. Fails with Conflict if the project already exists.",
    "",
    "Usage: korvel projects create [OPTIONS] --repo <REPO> <SLUG>",
    "",
    "Arguments:",
    "  <SLUG>  Project identifier (slug), up to 1024 bytes",
    "",
    "Options:",
    "      --repo <REPO>...             Member repository coordinate: bare Korvel repo id (e.g. `korvel`) or full `30617:<owner-hex>:<repo-d>` for cross-owner or colon-bearing repo ids. At least one --repo is required",
    "      --name <NAME>                Display name (≤256 bytes)",
    "      --description <DESCRIPTION>  Description (≤2048 bytes)",
    "      --channel <CHANNEL>          Associated Korvel channel UUID",
    "      --visibility <VISIBILITY>    Visibility: `listed` (default) or `unlisted`",
    "                                   Possible values:",
    "                                   - listed:   Project appears in public listings (default)",
    "                                   - unlisted: Project is hidden from public listings",
    "  -h, --help                       Print help (see a summary with '-h')",
  ],
  "get": [
    "Get a project by slug",
    "",
    "Usage: korvel projects get [OPTIONS] <SLUG>",
    "",
    "Arguments:",
    "  <SLUG>  Project slug",
    "",
    "Options:",
    "      --owner <OWNER>  Owner pubkey (64-char hex). Defaults to the current identity",
    "  -h, --help           Print help",
  ],
  "list": [
    "List projects",
    "",
    "Usage: korvel projects list [OPTIONS]",
    "",
    "Options:",
    "      --owner <OWNER>  Owner pubkey (64-char hex). Defaults to the current identity",
    "      --limit <LIMIT>  Maximum number of results",
    "  -h, --help           Print help",
  ],
  "add-repo": [
    "Add one or more member repositories to a project",
    "",
    "Usage: korvel projects add-repo --repo <REPO> <SLUG>",
    "",
    "Arguments:",
    "  <SLUG>  Project slug",
    "",
    "Options:",
    "      --repo <REPO>...  Member repository coordinate (bare id or full `30617:<owner-hex>:<repo-d>`)",
    "  -h, --help            Print help",
  ],
  "remove-repo": [
    "Remove one or more member repositories from a project",
    "",
    "Usage: korvel projects remove-repo --repo <REPO> <SLUG>",
    "",
    "Arguments:",
    "  <SLUG>  Project slug",
    "",
    "Options:",
    "      --repo <REPO>...  Member repository coordinate to remove (bare id or full `30617:<owner-hex>:<repo-d>`)",
    "  -h, --help            Print help",
  ],
  "update": [
    "Update project metadata (at least one setter or clearer required)",
    "",
    "Usage: korvel projects update [OPTIONS] <SLUG>",
    "",
    "Arguments:",
    "  <SLUG>  Project slug",
    "",
    "Options:",
    "      --name <NAME>                Set the display name",
    "      --clear-name                 Remove the display name",
    "      --description <DESCRIPTION>  Set the description",
    "      --clear-description          Remove the description",
    "      --channel <CHANNEL>          Set the associated Korvel channel UUID",
    "      --clear-channel              Remove the associated channel",
    "      --visibility <VISIBILITY>    Set visibility: `listed` or `unlisted`",
    "                                   Possible values:",
    "                                   - listed:   Project appears in public listings (default)",
    "                                   - unlisted: Project is hidden from public listings",
    "      --clear-visibility           Remove the visibility tag (absence defaults to `listed`)",
    "  -h, --help                       Print help",
  ],
  "delete": [
    "Delete a project (head-based tombstone; verified after submit)",
    "",
    "Usage: korvel projects delete <SLUG>",
    "",
    "Arguments:",
    "  <SLUG>  Project slug",
    "",
    "Options:",
    "  -h, --help  Print help",
  ],
  "create -h": [
    "Create a new multi-repo project (NIP-MP kind:30621)",
    "",
    "Usage: korvel projects create [OPTIONS] --repo <REPO> <SLUG>",
    "",
    "Arguments:",
    "  <SLUG>  Project identifier (slug), up to 1024 bytes",
    "",
    "Options:",
    "      --repo <REPO>...             Member repository coordinate: bare Korvel repo id (e.g. `korvel`) or full `30617:<owner-hex>:<repo-d>` for cross-owner or colon-bearing repo ids. At least one --repo is required",
    "      --name <NAME>                Display name (≤256 bytes)",
    "      --description <DESCRIPTION>  Description (≤2048 bytes)",
    "      --channel <CHANNEL>          Associated Korvel channel UUID",
    "      --visibility <VISIBILITY>    Visibility: `listed` (default) or `unlisted` [possible values: listed, unlisted]",
    "  -h, --help                       Print help (see more with '--help')",
  ],
};
