// `korvel workflows`: definitions (kind 30620), triggers (46020), runs
// (46001-46003, read only) and approvals (46030/46031 naming the token by
// its digest), against the test relay.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import {
  TEST_PUBKEY_HEX, accepted, assertFailed, assertHelpPages, assertRefusedBeforeAnyRequest, korvel, postedEvent, queries,
  sha256Hex, signEvent, startRelay,
} from './helpers.mjs';

const CHANNEL = '7d0b6c1e-2f3a-4b5c-9d8e-0a1b2c3d4e5f';
const WORKFLOW = '123e4567-e89b-42d3-a456-426614174000';
const TOKEN = '0f8fad5b-d9cb-469f-a165-70867728950e';
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

let relay;
before(async () => { relay = await startRelay(); });
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args, options = {}) => korvel(['workflows', ...args], { relay, ...options });
const ok = (result) => assert.equal(result.status, 0, result.stderr);

describe('create and update', () => {
  test('create publishes the YAML under a new v4 id and prints the answer with workflow_id', async () => {
    const yaml = 'name: deploy\nsteps:\n  - run: "echo \\u00e9"\n';
    const result = await run(['create', '--channel', CHANNEL.toUpperCase(), '--yaml', yaml]);
    ok(result);
    const event = postedEvent(relay);
    assert.equal(event.kind, 30620);
    assert.equal(event.content, yaml);
    const [[d, id], h] = event.tags;
    assert.equal(d, 'd');
    assert.match(id, UUID_V4);
    assert.deepEqual(h, ['h', CHANNEL]);
    assert.equal(event.tags.length, 2);
    assert.equal(result.stdout, `{"accepted":true,"event_id":"${event.id}","message":"","workflow_id":"${id}"}\n`);
  });

  test('--yaml - reads standard input; an empty text publishes empty content', async () => {
    for (const [value, stdin, content] of [['-', 'from: stdin\n', 'from: stdin\n'], ['', undefined, '']]) {
      relay.clearLog();
      ok(await run(['create', '--channel', CHANNEL, '--yaml', value], { stdin }));
      assert.equal(postedEvent(relay).content, content);
    }
  });

  test('the printed id follows the answer: relay-named, absent when refused, {} for a non-JSON body', async () => {
    const named = { accepted: true, event_id: 'e1', message: 'response:{"workflow_id":"wf-from-relay"}' };
    relay.script('POST', '/events', [
      { body: named },
      { body: { accepted: false, event_id: 'e2', message: 'blocked: no' } },
      { body: 'stored' },
    ]);
    const outputs = [];
    for (let i = 0; i < 3; i++) {
      const result = await run(['create', '--channel', CHANNEL, '--yaml', 'x']);
      ok(result);
      outputs.push(result.stdout);
    }
    assert.deepEqual(outputs, [
      `${JSON.stringify({ ...named, workflow_id: 'wf-from-relay' })}\n`,
      '{"accepted":false,"event_id":"e2","message":"blocked: no"}\n',
      '{}\n',
    ]);
  });

  test('65536 bytes of YAML are accepted, 65537 refused before anything is sent', async () => {
    ok(await run(['create', '--channel', CHANNEL, '--yaml', 'y'.repeat(65536)]));
    relay.clearLog();
    assertFailed(await run(['create', '--channel', CHANNEL, '--yaml', 'y'.repeat(65537)]), 4, 'error',
      'content exceeds maximum size of 65536 bytes (got 65537)');
    assert.deepEqual(relay.requests(), []);
  });

  test('update writes the lower-case ids without reading anything first; a non-answer body passes unchanged', async () => {
    relay.script('POST', '/events', [{ passthrough: true }, { body: 'OK' }]);
    const result = await run(['update', '--channel', CHANNEL.toUpperCase(), '--workflow', WORKFLOW.toUpperCase(), '--yaml', 'v: 2']);
    ok(result);
    assert.deepEqual(queries(relay), []);
    const event = postedEvent(relay);
    assert.equal(result.stdout, accepted(event));
    assert.equal(event.kind, 30620);
    assert.deepEqual(event.tags, [['d', WORKFLOW], ['h', CHANNEL]]);
    assert.equal((await run(['update', '--channel', CHANNEL, '--workflow', WORKFLOW, '--yaml', 'v: 3'])).stdout, 'OK\n');
  });
});

describe('delete and trigger', () => {
  test('delete publishes the a-tag deletion of our own definition', async () => {
    const result = await run(['delete', '--workflow', WORKFLOW.toUpperCase()]);
    ok(result);
    const event = postedEvent(relay);
    assert.equal(result.stdout, accepted(event));
    assert.equal(event.kind, 5);
    assert.equal(event.content, '');
    assert.deepEqual(event.tags, [['a', `30620:${TEST_PUBKEY_HEX}:${WORKFLOW}`]]);
  });

  test('trigger sends empty content, or the inputs as compact JSON with sorted keys', async () => {
    const cases = [
      [[], ''],
      [['--inputs', '{"b":1, "a":2}'], '{"a":2,"b":1}'],
      [['--inputs', ' {"z":{"y":null,"x":[1,"\u00e9"]}} '], '{"z":{"x":[1,"\u00e9"],"y":null}}'],
      [['--inputs', '{}'], '{}'],
    ];
    for (const [args, content] of cases) {
      relay.clearLog();
      const result = await run(['trigger', '--workflow', WORKFLOW.toUpperCase(), ...args]);
      ok(result);
      const event = postedEvent(relay);
      assert.equal(result.stdout, accepted(event));
      assert.equal(event.kind, 46020);
      assert.equal(event.content, content);
      assert.deepEqual(event.tags, [['d', WORKFLOW]]);
    }
  });

  test('a "duplicate" answer and a refusal are printed as answers, not errors', async () => {
    const answers = [
      { accepted: true, event_id: 'e', message: 'duplicate: have newer event' },
      { accepted: false, event_id: 'e', message: 'blocked: not allowed' },
    ];
    relay.script('POST', '/events', answers.map((body) => ({ body })));
    for (const [args, answer] of [[['trigger', '--workflow', WORKFLOW], answers[0]], [['approve', '--token', TOKEN], answers[1]]]) {
      const result = await run(args);
      ok(result);
      assert.equal(result.stdout, `${JSON.stringify(answer)}\n`);
    }
  });
});

describe('reads', () => {
  const definition = (d, content, createdAt) =>
    signEvent({ kind: 30620, created_at: createdAt, content, tags: [['d', d], ['h', CHANNEL]] });

  test('list sends the channel as typed and maps every event in relay order', async () => {
    const a = definition(WORKFLOW, 'a: 1', 100);
    const b = definition('other', 'b: 2', 200);
    const noD = { ...definition('x', 'c', 50), tags: [['h', CHANNEL]], created_at: -3 };
    relay.script('POST', '/query', [{ body: [a, noD, b] }]);
    const upper = CHANNEL.toUpperCase();
    const result = await run(['list', '--channel', upper]);
    ok(result);
    assert.deepEqual(queries(relay), [`[{"#h":["${upper}"],"kinds":[30620]}]`]);
    assert.equal(result.stdout, `${JSON.stringify([
      { content: 'a: 1', created_at: 100, pubkey: TEST_PUBKEY_HEX, workflow_id: WORKFLOW },
      { content: 'c', created_at: 0, pubkey: TEST_PUBKEY_HEX, workflow_id: '' },
      { content: 'b: 2', created_at: 200, pubkey: TEST_PUBKEY_HEX, workflow_id: 'other' },
    ])}\n`);
  });

  test('a reply that is not an array is no events: [] and null', async () => {
    relay.script('POST', '/query', [{ body: {} }, { body: 'oops' }, { body: '{"a":1}' }]);
    assert.equal((await run(['list', '--channel', CHANNEL])).stdout, '[]\n');
    assert.equal((await run(['get', '--workflow', WORKFLOW])).stdout, 'null\n');
    assert.equal((await run(['runs', '--workflow', WORKFLOW])).stdout, '[]\n');
  });

  test('get prints the first event only; an upper-case id is sent as typed and misses', async () => {
    relay.store.add(definition(WORKFLOW, 'stored', 300));
    const first = definition(WORKFLOW, 'first', 1);
    relay.script('POST', '/query', [{ body: [first, definition(WORKFLOW, 'second', 2)] }]);
    assert.equal((await run(['get', '--workflow', WORKFLOW])).stdout,
      `{"content":"first","created_at":1,"pubkey":"${TEST_PUBKEY_HEX}","workflow_id":"${WORKFLOW}"}\n`);
    relay.clearLog();
    const missed = await run(['get', '--workflow', WORKFLOW.toUpperCase()]);
    ok(missed);
    assert.equal(missed.stdout, 'null\n');
    assert.deepEqual(queries(relay), [`[{"#d":["${WORKFLOW.toUpperCase()}"],"kinds":[30620]}]`]);
  });

  test('runs sends the limit (20 by default, capped at 100) and passes tags through', async () => {
    for (const [args, limit] of [[[], 20], [['--limit', '0'], 0], [['--limit', '100'], 100], [['--limit', '101'], 100]]) {
      relay.clearLog();
      ok(await run(['runs', '--workflow', WORKFLOW, ...args]));
      assert.deepEqual(queries(relay), [`[{"#d":["${WORKFLOW}"],"kinds":[46001,46002,46003],"limit":${limit}}]`]);
    }
    const started = signEvent({ kind: 46001, created_at: 10, content: 'started', tags: [['d', WORKFLOW], ['step', '1']] });
    relay.script('POST', '/query', [{ body: [started, { id: 'x', kind: 46003, tags: null }, { kind: 46002 }] }]);
    const result = await run(['runs', '--workflow', WORKFLOW]);
    ok(result);
    assert.equal(result.stdout, `${JSON.stringify([
      { content: 'started', created_at: 10, event_id: started.id, kind: 46001, tags: started.tags },
      { content: '', created_at: 0, event_id: 'x', kind: 46003, tags: null },
      { content: '', created_at: 0, event_id: '', kind: 46002, tags: [] },
    ])}\n`);
  });
});

describe('approve', () => {
  test('sends the digest of the token as typed, never the token; --approved false denies', async () => {
    const cases = [
      [[], TOKEN, 46030, ''],
      [['--approved', 'true', '--note', 'looks good'], TOKEN, 46030, 'looks good'],
      [['--approved', 'false', '--note', 'needs revision'], TOKEN, 46031, 'needs revision'],
      [['--approved=false'], TOKEN.toUpperCase(), 46031, ''],
    ];
    const digests = new Set();
    for (const [args, token, kind, content] of cases) {
      relay.clearLog();
      const result = await run(['approve', '--token', token, ...args]);
      ok(result);
      const event = postedEvent(relay);
      assert.equal(result.stdout, accepted(event));
      assert.equal(event.kind, kind);
      assert.equal(event.content, content);
      assert.deepEqual(event.tags, [['d', sha256Hex(Buffer.from(token))]]);
      digests.add(event.tags[0][1]);
      for (const request of relay.requests()) {
        assert.ok(!request.text.toLowerCase().includes(TOKEN), 'the token never leaves the program');
        assert.ok(!JSON.stringify(request.headers).toLowerCase().includes(TOKEN));
      }
    }
    assert.equal(digests.size, 2, 'the same token in upper case is another digest');
  });

  test('--approved takes exactly true or false', async () => {
    for (const value of ['False', 'TRUE', 'yes', '1', '']) {
      relay.clearLog();
      const result = await run(['approve', '--token', TOKEN, '--approved', value]);
      assert.equal(result.status, 1, value);
      assert.match(result.stderr, /^\{"error":"user_error","message":"error: invalid value '.*' for '--approved <APPROVED>'/, value);
      assert.deepEqual(relay.requests(), []);
    }
    const missing = await run(['approve', '--token', TOKEN, '--approved']);
    assert.equal(missing.status, 1);
    assert.deepEqual(relay.requests(), []);
  });

  test('a malformed token is refused without being echoed', async () => {
    const secret = 'sk-live-DO-NOT-PRINT';
    const result = await run(['approve', '--token', secret]);
    assertFailed(result, 1, 'user_error', 'invalid --token: not a UUID');
    assert.ok(!result.stderr.includes(secret));
    assert.deepEqual(relay.requests(), []);
  });
});

describe('argument errors come before any request', () => {
  test('UUID checks: the text as typed for reads, the parser fault for writes; stdin is not read first', async () => {
    const cases = [
      [['list', '--channel', 'nope'], 'invalid UUID: nope'],
      [['get', '--workflow', 'nope'], 'invalid UUID: nope'],
      [['runs', '--workflow', 'nope'], 'invalid UUID: nope'],
      [['trigger', '--workflow', 'nope', '--inputs', 'not json'], 'invalid UUID: invalid character: found `n` at 1'],
      [['create', '--channel', 'nope', '--yaml', '-'], 'invalid UUID: invalid character: found `n` at 1'],
      [['update', '--channel', CHANNEL, '--workflow', WORKFLOW.slice(0, -1), '--yaml', '-'],
        'invalid UUID: invalid group length in group 4: expected 12, found 11'],
      [['delete', '--workflow', 'nope'], 'invalid UUID: invalid character: found `n` at 1'],
      [['trigger', '--workflow', WORKFLOW, '--inputs', '[1]'], '--inputs must be a JSON object'],
      [['trigger', '--workflow', WORKFLOW, '--inputs', 'word'], /^--inputs is not valid JSON: /],
      [['trigger', '--workflow', WORKFLOW, '--inputs', ''], /^--inputs is not valid JSON: /],
    ];
    for (const [args, message] of cases) {
      relay.clearLog();
      // Standard input that is not UTF-8 would fail the read: it is never reached.
      const result = await run(args, { stdin: Buffer.from([0xff, 0xfe]) });
      assert.equal(result.status, 1, args.join(' '));
      const error = JSON.parse(result.stderr);
      assert.equal(error.error, 'user_error');
      if (typeof message === 'string') assert.equal(error.message, message);
      else assert.match(error.message, message);
      assert.deepEqual(relay.requests(), [], args.join(' '));
    }
  });

  test('standard input that is not UTF-8 is an error of its own', async () => {
    const result = await run(['create', '--channel', CHANNEL, '--yaml', '-'], { stdin: Buffer.from([0xff, 0xfe]) });
    assertFailed(result, 4, 'error', 'failed to read stdin: stream did not contain valid UTF-8');
    assert.deepEqual(relay.requests(), []);
  });

  test('the parser refuses what the command line declares', async () => {
    const cases = [
      ['create', '--channel', CHANNEL],
      ['update', '--workflow', WORKFLOW, '--yaml', 'x'],
      ['delete', '--workflow', WORKFLOW, '--workflow', WORKFLOW],
      ['runs', '--workflow', WORKFLOW, '--limit', '-1'],
      ['runs', '--workflow', WORKFLOW, '--limit', '4294967296'],
      ['approve'],
      ['list', '--channel', CHANNEL, 'extra'],
      ['get', '--workflow', WORKFLOW, '--channel', CHANNEL],
      ['start', '--workflow', WORKFLOW],
      [],
    ];
    await assertRefusedBeforeAnyRequest(relay, run, cases);
  });
});

test('the group page and the whole help page of every subcommand', () => assertHelpPages('workflows', GROUP_HELP, HELP));

// The group's own page: shown by --help, and as the error of a bare call.
const GROUP_HELP = [
  "Create, trigger, and manage workflows",
  "",
  "Usage: korvel workflows <COMMAND>",
  "",
  "Commands:",
  "  list     List workflows in a channel",
  "  get      Get details for a single workflow",
  "  create   Create a workflow from a YAML definition",
  "  update   Update a workflow's YAML definition",
  "  delete   Delete a workflow",
  "  trigger  Trigger a workflow run",
  "  runs     List runs for a workflow",
  "  approve  Approve or deny a workflow step",
  "  help     Print this message or the help of the given subcommand(s)",
  "",
  "Options:",
  "  -h, --help  Print help",
].join('\n');

// The whole --help page of each subcommand.
const HELP = {
  "list": [
    "List workflows in a channel",
    "",
    "Usage: korvel workflows list --channel <CHANNEL>",
    "",
    "Options:",
    "      --channel <CHANNEL>  Channel UUID",
    "  -h, --help               Print help",
  ],
  "get": [
    "Get details for a single workflow",
    "",
    "Usage: korvel workflows get --workflow <WORKFLOW>",
    "",
    "Options:",
    "      --workflow <WORKFLOW>  Workflow UUID",
    "  -h, --help                 Print help",
  ],
  "create": [
    "Create a workflow from a YAML definition",
    "",
    "Usage: korvel workflows create --channel <CHANNEL> --yaml <YAML>",
    "",
    "Options:",
    "      --channel <CHANNEL>  Channel UUID",
    "      --yaml <YAML>        Workflow YAML definition",
    "  -h, --help               Print help",
  ],
  "update": [
    "Update a workflow's YAML definition",
    "",
    "Usage: korvel workflows update --channel <CHANNEL> --workflow <WORKFLOW> --yaml <YAML>",
    "",
    "Options:",
    "      --channel <CHANNEL>    Channel UUID the workflow belongs to",
    "      --workflow <WORKFLOW>  Workflow UUID",
    "      --yaml <YAML>          Updated workflow YAML definition",
    "  -h, --help                 Print help",
  ],
  "delete": [
    "Delete a workflow",
    "",
    "Usage: korvel workflows delete --workflow <WORKFLOW>",
    "",
    "Options:",
    "      --workflow <WORKFLOW>  Workflow UUID",
    "  -h, --help                 Print help",
  ],
  "trigger": [
    "Trigger a workflow run",
    "",
    "Usage: korvel workflows trigger [OPTIONS] --workflow <WORKFLOW>",
    "",
    "Options:",
    "      --workflow <WORKFLOW>  Workflow UUID",
    "      --inputs <INPUTS>      JSON object of input variables passed to the workflow as event content",
    "  -h, --help                 Print help",
    "",
    "Examples:",
    "  korvel workflows trigger --workflow <UUID>",
    "  korvel workflows trigger --workflow <UUID> --inputs '{\"key\":\"value\"}'",
  ],
  "runs": [
    "List runs for a workflow",
    "",
    "Usage: korvel workflows runs [OPTIONS] --workflow <WORKFLOW>",
    "",
    "Options:",
    "      --workflow <WORKFLOW>  Workflow UUID",
    "      --limit <LIMIT>        Maximum number of results to return",
    "  -h, --help                 Print help",
  ],
  "approve": [
    "Approve or deny a workflow step",
    "",
    "Usage: korvel workflows approve [OPTIONS] --token <TOKEN>",
    "",
    "Options:",
    "      --token <TOKEN>        The approval token UUID (from the approval request)",
    "      --approved <APPROVED>  Approve (true) or deny (false) the step [default: true] [possible values: true, false]",
    "      --note <NOTE>          Optional note to include with the approval/denial",
    "  -h, --help                 Print help",
    "",
    "Examples:",
    "  korvel workflows approve --token <UUID>",
    "  korvel workflows approve --token <UUID> --approved false --note \"needs revision\"",
  ],
};
