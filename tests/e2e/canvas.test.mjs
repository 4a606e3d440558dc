// `korvel canvas`: reading a channel's canvas (kind 40100) and replacing it,
// against the test relay.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { closeSync, openSync } from 'node:fs';
import { after, before, beforeEach, describe, test } from 'node:test';
import {
  KORVEL, OTHER_SECRET_HEX, TEST_SECRET_HEX, errorLine, korvel, postedEvent, queries, signEvent, startRelay,
} from './helpers.mjs';

const CHANNEL = '7d0b6c1e-2f3a-4b5c-9d8e-0a1b2c3d4e5f';
const OTHER_CHANNEL = '00000000-1111-4222-8333-444444444444';


let relay;
before(async () => {
  relay = await startRelay();
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args, options = {}) => korvel(['canvas', ...args], { relay, ...options });

// Runs `command` with the relay and the test key in the environment and
// `stdin` as standard input (a descriptor or 'ignore'); resolves {status,
// stdout, stderr}.
function spawned(command, args, stdin) {
  const env = { PATH: process.env.PATH, KORVEL_RELAY_URL: relay.url, KORVEL_PRIVATE_KEY: TEST_SECRET_HEX };
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env, stdio: [stdin, 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (c) => out.push(c));
    child.stderr.on('data', (c) => err.push(c));
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout: Buffer.concat(out).toString(), stderr: Buffer.concat(err).toString() }));
  });
}

describe('set then get', () => {
  test('set publishes kind 40100 tagged with the channel; get prints the stored text raw', async () => {
    const text = '# Plan\n\n- "quoted" and \\ backslash\n\u00e9\n';
    const set = await run(['set', '--channel', CHANNEL.toUpperCase(), '--content', text]);
    assert.equal(set.stderr, '');
    assert.equal(set.status, 0);
    const event = postedEvent(relay);
    assert.equal(event.kind, 40100);
    assert.equal(event.content, text);
    assert.deepEqual(event.tags, [['h', CHANNEL]]);
    assert.equal(set.stdout, `{"accepted":true,"event_id":"${event.id}","message":""}\n`);

    for (const format of ['json', 'compact']) {
      relay.clearLog();
      const get = await korvel(['--format', format, 'canvas', 'get', '--channel', CHANNEL], { relay });
      assert.deepEqual(queries(relay), [`[{"#h":["${CHANNEL}"],"kinds":[40100]}]`]);
      assert.equal(get.stdout, `${text}\n`, format);
      assert.equal(get.status, 0);
    }
  });

  test('--content - reads standard input, an empty one publishing an empty canvas', async () => {
    for (const stdin of ['from stdin\nline 2', '']) {
      relay.clearLog();
      const result = await run(['set', '--channel', OTHER_CHANNEL, '--content', '-'], { stdin });
      assert.equal(result.status, 0, result.stderr);
      const event = postedEvent(relay);
      assert.equal(event.content, stdin);
      assert.deepEqual(event.tags, [['h', OTHER_CHANNEL]]);
    }
  });
});

describe('get', () => {
  test('the channel goes into the filter as typed', async () => {
    const upper = CHANNEL.toUpperCase();
    const result = await run(['get', '--channel', upper]);
    assert.deepEqual(queries(relay), [`[{"#h":["${upper}"],"kinds":[40100]}]`]);
    assert.equal(result.stdout, 'null\n');
  });

  test('only the first event counts; without a text content it prints null', async () => {
    const cases = [
      [[], 'null\n'],
      [[{ content: 7 }, { content: 'later' }], 'null\n'],
      [[{ kind: 40100 }, { content: 'later' }], 'null\n'],
      // An element that is no object is no event.
      [['text', { content: 'later' }], 'later\n'],
      [[{ content: '' }, { content: 'later' }], '\n'],
      [[{ content: 'first' }, { content: 'second' }], 'first\n'],
    ];
    for (const [body, stdout] of cases) {
      relay.script('POST', '/query', [{ body }]);
      assert.equal((await run(['get', '--channel', CHANNEL])).stdout, stdout, JSON.stringify(body));
    }
    relay.script('POST', '/query', [{ status: 200, body: '{"content":"not a list"}' }]);
    assert.equal((await run(['get', '--channel', CHANNEL])).stdout, 'null\n');
  });

  test('a stored canvas of another author is read the same way', async () => {
    const channel = '99999999-8888-4777-8666-555555555555';
    relay.seed(signEvent({ kind: 40100, content: 'theirs', tags: [['h', channel]] }, OTHER_SECRET_HEX));
    assert.equal((await run(['get', '--channel', channel])).stdout, 'theirs\n');
  });
});

describe('errors and help', () => {
  test('a bad channel: exact error, exit 1, nothing sent; set reads standard input first', async () => {
    const get = await run(['get', '--channel', 'nope']);
    assert.equal(get.stderr, errorLine('user_error', 'invalid UUID: nope'));
    assert.equal(get.status, 1);
    const set = await run(['set', '--channel', 'nope', '--content', '-'], { stdin: 'x'.repeat(1 << 20) });
    assert.equal(set.stderr, errorLine('user_error', 'invalid UUID: invalid character: found `n` at 1'));
    assert.equal(set.status, 1);
    assert.equal(set.stdout, '');
    const missing = await run(['set', '--channel', CHANNEL]);
    assert.equal(missing.status, 1);
    assert.match(JSON.parse(missing.stderr).message,
      /^error: the following required arguments were not provided:\n  --content <CONTENT>\n/);
    assert.equal(relay.requests().length, 0);
  });

  test('standard input that cannot be read as text is refused before anything is sent', async () => {
    const args = ['canvas', 'set', '--channel', CHANNEL, '--content', '-'];
    const notText = await run(args.slice(1), { stdin: Buffer.from([0x66, 0xff, 0x66]) });
    const directory = openSync('/', 'r');
    const runs = [
      ['not UTF-8', notText, 'stream did not contain valid UTF-8'],
      ['a directory', await spawned(KORVEL, args, directory), 'Is a directory (os error 21)'],
      ['a closed descriptor', await spawned('sh', ['-c', 'exec "$0" "$@" <&-', KORVEL, ...args], 'ignore'),
        'Bad file descriptor (os error 9)'],
    ];
    closeSync(directory);
    for (const [what, result, cause] of runs) {
      assert.equal(result.stderr, errorLine('error', `failed to read stdin: ${cause}`), what);
      assert.equal(result.status, 4, what);
      assert.equal(result.stdout, '', what);
    }
    assert.equal(relay.requests().length, 0);
  });

  test('help shows the subcommands and options', async () => {
    const group = await run(['-h'], { key: null });
    assert.ok(group.stdout.startsWith('Get and set channel canvas documents\n\nUsage: korvel canvas <COMMAND>\n'));
    assert.ok(group.stdout.includes('  get   Get the canvas document for a channel\n'));
    assert.ok(group.stdout.includes('  set   Set (replace) the canvas document for a channel\n'));
    const set = await run(['set', '--help'], { key: null });
    assert.ok(set.stdout.includes('      --channel <CHANNEL>  Channel UUID\n'));
    assert.ok(set.stdout.includes("      --content <CONTENT>  Canvas content (markdown; use '-' to read from stdin)\n"));
    assert.ok(!set.stdout.includes('Examples:'), 'canvas set has no examples');
  });

  test('the group alone fails with its short help as the whole message', async () => {
    const help = [
      'Get and set channel canvas documents',
      '',
      'Usage: korvel canvas <COMMAND>',
      '',
      'Commands:',
      '  get   Get the canvas document for a channel',
      '  set   Set (replace) the canvas document for a channel',
      '  help  Print this message or the help of the given subcommand(s)',
      '',
      'Options:',
      '  -h, --help  Print help',
    ].join('\n');
    for (const key of [null, TEST_SECRET_HEX]) {
      const bare = await run([], { key });
      assert.equal(bare.stderr, errorLine('user_error', help));
      assert.equal(bare.status, 1);
      assert.equal(bare.stdout, '');
    }
    assert.equal(relay.requests().length, 0);
  });
});
