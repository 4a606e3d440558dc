// The command-line frame as a user meets it: help, bare invocations,
// misplaced options, parse failures, where the relay is taken from and the
// context-link command.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  KORVEL, TEST_PUBKEY_HEX, TEST_SECRET_HEX, errorLine, korvel, ownerAuthTag, startRelay,
} from './helpers.mjs';

const LONG_HELP = [
  'Korvel CLI \u2014 interact with a Korvel relay',
  '',
  'Configuration (flags override env vars):',
  '  KORVEL_RELAY_URL     Relay base URL        [default: http://localhost:3000]',
  '  KORVEL_PRIVATE_KEY   Nostr private key (hex or nsec)  [required]',
  '  KORVEL_AUTH_TAG      NIP-OA auth tag JSON  [optional]',
  '',
  "The 'pack' subcommand runs locally and does not require a relay connection.",
  '',
  'Exit codes: 0=ok  1=bad input  2=relay/network error  3=auth error  4=other  5=write conflict',
  'Errors are JSON on stderr: {"error": "<category>", "message": "<detail>"}',
].join('\n');

const ID = '6ba7b810-9dad-11d1-80b4-00c04fd430c8';
const WORKSPACE = '6ba7b811-9dad-11d1-80b4-00c04fd430c8';
const PROJECT = '6ba7b812-9dad-11d1-80b4-00c04fd430c8';

// A failed run: nothing on standard output, one JSON line on standard error.
function assertUserError(result, message) {
  assert.equal(result.stdout, '');
  assert.equal(result.status, 1, result.stderr);
  assert.ok(result.stderr.endsWith('\n'));
  assert.equal(result.stderr.indexOf('\n'), result.stderr.length - 1, 'one line');
  const line = JSON.parse(result.stderr);
  assert.deepEqual(Object.keys(line), ['error', 'message', 'retryable']);
  assert.equal(line.error, 'user_error');
  assert.equal(line.retryable, false);
  if (typeof message === 'string') assert.equal(line.message, message);
  if (message instanceof RegExp) assert.match(line.message, message);
  return line.message;
}

function assertHelp(result) {
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stderr, '');
  assert.ok(result.stdout.endsWith('\n'));
  return result.stdout;
}

// The commands listed by the top-level help (all but the help command).
async function listedCommands() {
  const help = assertHelp(await korvel(['-h'], { key: null }));
  const section = help.split('\nCommands:\n')[1].split('\n\n')[0];
  return section.split('\n').map((line) => line.trim().split(/\s+/)[0]).filter((name) => name !== 'help');
}

test('long help starts with the eleven configured lines; short help with the one-line about', async () => {
  const long = assertHelp(await korvel(['--help'], { key: null }));
  assert.ok(long.startsWith(`${LONG_HELP}\n\nUsage: korvel [OPTIONS] <COMMAND>\n`), long);

  const short = assertHelp(await korvel(['-h'], { key: null }));
  assert.ok(short.startsWith('Korvel CLI \u2014 interact with a Korvel relay\n\nUsage: korvel [OPTIONS] <COMMAND>\n'), short);
  assert.ok(!short.includes('Configuration (flags override env vars):'));
  for (const text of [
    '--relay <RELAY>', 'Relay URL (http:// or https://). Overrides KORVEL_RELAY_URL env var',
    '--private-key <PRIVATE_KEY>', "Nostr private key (hex or nsec). This is the CLI's identity",
    '--auth-tag <AUTH_TAG>', 'NIP-OA auth tag JSON (owner attestation). Injected into every signed event',
    '--format <FORMAT>', "Output format: 'json' (default, full fields) or 'compact' (reduced fields)",
    'context-link', 'Build an in-app context item link from verified record IDs (local; no relay auth)',
  ]) assert.ok(short.includes(text), text);
  assert.ok(long.includes('Full normalized JSON (default)'));
  assert.ok(long.includes('Reduced fields for agent scanning'));

  // The parser's help command shows the long help too.
  assert.equal(assertHelp(await korvel(['help'], { key: null })), long);
  // With the key in the environment, help is the same.
  assert.equal(assertHelp(await korvel(['--help'])), long);
});

test('a bare korvel fails with the short help, or with the missing command once a value is set', async () => {
  const short = assertHelp(await korvel(['-h'], { key: null }));
  assertUserError(await korvel([], { key: null }), short.replace(/\n$/, ''));

  const withKey = assertUserError(await korvel([]));
  assert.notEqual(withKey, short.replace(/\n$/, ''));
  assert.match(withKey, /subcommand is required/);

  assertUserError(await korvel(['--relay', 'http://x']), /subcommand is required/);
});

test('every group given alone fails with its own short help; its --help succeeds', async () => {
  const groups = (await listedCommands()).filter((name) => name !== 'context-link');
  for (const group of groups) {
    const help = assertHelp(await korvel([group, '-h'], { key: null }));
    assertUserError(await korvel([group], { key: null }), help.replace(/\n$/, ''));
    assertUserError(await korvel(['--format', 'compact', group]), help.replace(/\n$/, ''));
    assertHelp(await korvel([group, '--help']));
  }
});

test('--version, unknown commands and misplaced top-level options are user errors', async () => {
  assertUserError(await korvel(['--version'], { key: null }), /unexpected argument '--version'/);
  assertUserError(await korvel(['-V'], { key: null }));
  assertUserError(await korvel(['frobnicate'], { key: null }), /unrecognized subcommand 'frobnicate'/);
  const link = ['context-link', '--kind', 'doc', '--id', ID, '--workspace', WORKSPACE];
  for (const option of [['--relay', 'http://x'], ['--format', 'compact'], ['--private-key', 'k'], ['--auth-tag', 't']]) {
    assertUserError(await korvel([...link, ...option], { key: null }), new RegExp(`unexpected argument '${option[0]}'`));
  }
  assertUserError(await korvel(['--relay', 'a', '--relay', 'b', ...link]), /cannot be used multiple times/);
});

test('--format takes json or compact only', async () => {
  for (const bad of ['JSON', 'text', '']) {
    assertUserError(await korvel(['--format', bad, 'context-link', '--kind', 'doc', '--id', ID, '--workspace', WORKSPACE]),
      /invalid value .* for '--format <FORMAT>'\n {2}\[possible values: json, compact\]/);
  }
  const ok = await korvel(['--format', 'compact', 'context-link', '--kind', 'doc', '--id', ID, '--workspace', WORKSPACE]);
  assert.equal(ok.status, 0, ok.stderr);
});

test('context-link prints the link record without any key or relay', async () => {
  const noEnv = { key: null, env: { KORVEL_RELAY_URL: 'http://127.0.0.1:1' } };
  const plain = await korvel(['context-link', '--kind', 'doc', '--id', ID, '--workspace', WORKSPACE], noEnv);
  assert.equal(plain.status, 0, plain.stderr);
  assert.equal(plain.stderr, '');
  assert.equal(plain.stdout,
    `{"id":"${ID}","kind":"doc","project_id":null,` +
    `"url":"korvel://context?kind=doc&id=${ID}&workspace=${WORKSPACE}","workspace_id":"${WORKSPACE}"}\n`);

  const forms = await korvel(['context-link', '--kind', 'decision', '--id', `{${ID.toUpperCase()}}`,
    '--workspace', WORKSPACE.replaceAll('-', ''), '--project', `urn:uuid:${PROJECT}`], noEnv);
  assert.equal(forms.status, 0, forms.stderr);
  assert.equal(forms.stdout,
    `{"id":"${ID}","kind":"decision","project_id":"${PROJECT}",` +
    `"url":"korvel://context?kind=decision&id=${ID}&workspace=${WORKSPACE}&project=${PROJECT}",` +
    `"workspace_id":"${WORKSPACE}"}\n`);

  const equals = await korvel(['context-link', `--kind=task`, `--id=${ID}`, `--workspace=${WORKSPACE}`], noEnv);
  assert.equal(equals.status, 0, equals.stderr);
  assert.equal(JSON.parse(equals.stdout).kind, 'task');
});

test('context-link refuses unknown kinds, missing options and malformed UUIDs', async () => {
  for (const kind of ['Doc', 'TASK', 'docs', ' doc', '']) {
    assertUserError(await korvel(['context-link', '--kind', kind, '--id', ID, '--workspace', WORKSPACE], { key: null }),
      'Unsupported context item kind');
  }
  assertUserError(await korvel(['context-link'], { key: null }),
    /the following required arguments were not provided:\n {2}--kind <KIND>\n {2}--id <ID>\n {2}--workspace <WORKSPACE>/);
  assertUserError(await korvel(['context-link', '--kind', 'doc', '--id', ID], { key: null }),
    /required arguments were not provided:\n {2}--workspace <WORKSPACE>/);
  for (const [option, value] of [['--id', 'not-a-uuid'], ['--workspace', ` ${WORKSPACE}`], ['--project', '123']]) {
    const args = ['context-link', '--kind', 'doc', '--id', ID, '--workspace', WORKSPACE];
    const index = args.indexOf(option);
    if (index >= 0) args[index + 1] = value;
    else args.push(option, value);
    assertUserError(await korvel(args, { key: null }), new RegExp(`invalid value '${value}' for '${option} `));
  }
  assertUserError(await korvel(['context-link', '--kind', 'doc', '--kind', 'doc', '--id', ID, '--workspace', WORKSPACE]),
    /'--kind <KIND>' cannot be used multiple times/);
});

test('a relay command without a private key is an auth error', async (t) => {
  if (!(await listedCommands()).includes('channels')) {
    t.skip('no relay group in this build');
    return;
  }
  const result = await korvel(['channels', 'list'], { key: null, env: { KORVEL_RELAY_URL: 'http://127.0.0.1:1' } });
  assert.equal(result.stdout, '');
  assert.equal(result.status, 3, result.stderr);
  assert.equal(JSON.parse(result.stderr).error, 'auth_error');
});

test('the relay is http://localhost:3000 unless KORVEL_RELAY_URL or --relay names one; --relay wins', async (t) => {
  const read = ['canvas', 'get', '--channel', ID];
  // Nothing may listen on the default port, or the default cannot be seen failing.
  const busy = await new Promise((resolvePromise) => {
    const socket = net.connect(3000, 'localhost', () => { socket.destroy(); resolvePromise(true); });
    socket.on('error', () => resolvePromise(false));
  });
  if (busy) {
    t.diagnostic('something listens on localhost:3000: the default is not checked');
  } else {
    const fallback = await korvel(read, { env: { KORVEL_RELAY_URL: undefined } });
    assert.equal(fallback.stderr.replace(/ after \d+ ms/, ' after N ms'), errorLine('network_error',
      'network error: error trying to connect for url (http://localhost:3000/query): ' +
      "Failed to connect to localhost port 3000 after N ms: Couldn't connect to server", true));
    assert.equal(fallback.status, 2);
  }

  const relay = await startRelay();
  try {
    const dead = { env: { KORVEL_RELAY_URL: 'http://127.0.0.1:1' } };
    const chosen = await korvel(['--relay', relay.url, ...read], dead);
    assert.equal(chosen.stderr, '');
    assert.equal(chosen.stdout, 'null\n');
    assert.equal(chosen.status, 0);
    assert.deepEqual(relay.requests().map((r) => `${r.method} ${r.path}`), ['POST /query']);

    const fromEnv = await korvel(read, { relay });
    assert.equal(fromEnv.status, 0, fromEnv.stderr);
    assert.equal(relay.requests().length, 2);
  } finally {
    await relay.stop();
  }
});

test('no error text shows the private key, wherever it was put', async () => {
  const secret = 'nsec1vl029mgpspedva04g90vltkh6fvh240zqtv9k0t9af8935ke9laqsnlfe5';
  const hex = '67dea2ed018072d675f5415ecfaed7d2597555e202d85b3d65ea4e58d2d92ffa';
  const link = ['context-link', '--kind', 'doc', '--id', ID, '--workspace', WORKSPACE];
  for (const args of [
    [...link, '--private-key', secret],
    [...link, `--private-key=${hex}`],
    ['--private-key', secret, '--private-key', hex, ...link],
    ['channels', 'list', '--private-key', secret],
    ['help', '--private-key', secret],
    [...link, '--', '--private-key', hex],
  ]) {
    const result = await korvel(args, { key: null, env: { KORVEL_RELAY_URL: 'http://127.0.0.1:1' } });
    assert.notEqual(result.status, 0, args.join(' '));
    for (const value of [secret, hex]) assert.ok(!result.stderr.includes(value), result.stderr);
  }
  const bad = await korvel(['channels', 'list'], { key: `${hex}zz`, env: { KORVEL_RELAY_URL: 'http://127.0.0.1:1' } });
  assert.equal(bad.status, 3, bad.stderr);
  assert.ok(!bad.stderr.includes(hex), bad.stderr);
});

test('a failed write to standard output is an error, never a silent end', () => {
  const args = ['context-link', '--kind', 'doc', '--id', ID, '--workspace', WORKSPACE];
  const env = { PATH: process.env.PATH };
  const full = openSync('/dev/full', 'w');
  // A pipe whose reader is gone before korvel starts writes with EPIPE.
  const brokenPipe = 'pipe(my $r, my $w) or die; close $r; open(STDOUT, ">&", $w) or die; exec @ARGV or die';
  const runs = [
    ['a full device', spawnSync(KORVEL, args, { env, stdio: ['ignore', full, 'pipe'] }),
      'No space left on device (os error 28)'],
    ['a closed descriptor', spawnSync('sh', ['-c', 'exec "$0" "$@" >&-', KORVEL, ...args], { env, stdio: ['ignore', 'ignore', 'pipe'] }),
      'Bad file descriptor (os error 9)'],
    ['a pipe without reader', spawnSync('perl', ['-e', brokenPipe, KORVEL, ...args], { env, stdio: ['ignore', 'ignore', 'pipe'] }),
      'Broken pipe (os error 32)'],
  ];
  closeSync(full);
  for (const [what, result, cause] of runs) {
    assert.equal(result.signal, null, what);
    assert.equal(result.stderr.toString(), errorLine('error', `could not write stdout: ${cause}`), what);
    assert.equal(result.status, 4, what);
  }
});

// Runs korvel under an address-space limit of `kb` kilobytes, which bounds
// its resident memory too, with standard input read from the file `stdin`.
function limited(args, { stdin = '/dev/null', kb = 262144, env = {} } = {}) {
  const input = openSync(stdin, 'r');
  try {
    return spawnSync('/bin/sh', ['-c', `ulimit -v ${kb}; exec "$0" "$@"`, KORVEL, ...args], {
      env: { PATH: process.env.PATH, KORVEL_PRIVATE_KEY: TEST_SECRET_HEX, KORVEL_RELAY_URL: 'http://127.0.0.1:1', ...env },
      stdio: [input, 'pipe', 'pipe'],
      encoding: 'utf8',
      timeout: 60_000,
    });
  } finally {
    closeSync(input);
  }
}

test('endless standard input and endless files end with their error within 256 MB', () => {
  const dir = mkdtempSync(join(tmpdir(), 'korvel-inputs-'));
  const long = join(dir, 'long');
  writeFileSync(long, 'x'.repeat(70_000));
  const zero = '/dev/zero';
  const repo = ['--repo-owner', TEST_PUBKEY_HEX, '--repo-id', 'r'];
  const pr = [...repo, '--subject', 's', '--commit', 'a'.repeat(40), '--clone', 'https://x/r.git'];
  const over = (limit) => `content exceeds maximum size of ${limit} bytes (got more than 1073741824)`;
  const rows = [
    // args, standard input, exit status, category, message
    [['workflows', 'create', '--channel', ID, '--yaml', '-'], zero, 4, 'error', over(65536)],
    [['workflows', 'create', '--channel', ID, '--yaml', '-'], long, 4, 'error',
      'content exceeds maximum size of 65536 bytes (got 70000)'],
    [['workflows', 'update', '--channel', ID, '--workflow', ID, '--yaml', '-'], zero, 4, 'error', over(65536)],
    [['pr', 'open', ...pr, '--body', '-'], zero, 4, 'error', over(65536)],
    [['pr', 'open', ...pr, '--body-file', zero], undefined, 4, 'error', over(65536)],
    [['pr', 'status', '--pr', 'b'.repeat(64), '--status', 'open', '--body-file', '-'], zero, 4, 'error', over(65536)],
    [['issues', 'create', ...repo, '--title', 't', '--content', '-'], zero, 4, 'error', over(65536)],
    [['patches', 'send', ...repo, '--patch-file', zero], undefined, 4, 'error', over(61440)],
    [['messages', 'send', '--channel', ID, '--content', '-'], zero, 1, 'user_error',
      'content exceeds maximum size (more than 1073741824 > 65536 bytes)'],
    [['canvas', 'set', '--channel', ID, '--content', '-'], zero, 4, 'error',
      'failed to read stdin: input longer than 16777216 bytes'],
    [['agents', 'draft-create', '--channel', ID, '--display-name', 'n', '--system-prompt', '-'], zero, 1,
      'user_error', 'system prompt is too long (max 20000 characters)'],
    [['mem', 'patch', 'notes', '--no-base-hash', '--patch-file', zero], undefined, 1, 'user_error',
      'failed to read --patch-file /dev/zero: exceeds 1048576-byte limit'],
    [['emoji', 'import', '--file', zero], undefined, 4, 'error', "failed to read file '/dev/zero': exceeds 10000000-byte limit"],
    [['channels', 'create', '--name', 'n', '--template', 't', '--templates-file', zero], undefined, 4, 'error',
      'failed to read /dev/zero: exceeds 8388608-byte limit'],
  ];
  const env = { KORVEL_AUTH_TAG: JSON.stringify(ownerAuthTag()) };
  try {
    for (const [args, stdin, status, category, message] of rows) {
      const result = limited(args, { stdin, env });
      assert.equal(result.signal, null, args.join(' '));
      assert.equal(result.stderr, errorLine(category, message), args.join(' '));
      assert.equal(result.stdout, '', args.join(' '));
      assert.equal(result.status, status, args.join(' '));
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('an allocation that fails ends the run with its error line, not an abort', () => {
  const dir = mkdtempSync(join(tmpdir(), 'korvel-memory-'));
  // Ten megabytes of one text: read, then built as a tree, they take more
  // than the 32 MB allowed. (A document of tiny values is refused before
  // its tree is built, so it would not reach the allocation.)
  const document = join(dir, 'text.json');
  writeFileSync(document, `["${'x'.repeat(9_900_000)}"]`);
  try {
    const result = limited(['emoji', 'import', '--replace', '--dry-run'], { stdin: document, kb: 32_768 });
    assert.equal(result.signal, null);
    assert.equal(result.stderr, errorLine('error', 'out of memory'));
    assert.equal(result.stdout, '');
    assert.equal(result.status, 4);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
