// Shared pieces of the end-to-end tests: running korvel and the probe tools
// against the test relay, fixed test keys, signing and decoding with
// nostr-tools, and reading what the relay received.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { schnorr } from '../relay/node_modules/@noble/curves/secp256k1.js';
import { nostr, sha256Hex } from '../relay/server.mjs';

export { startRelay, nostr, sha256Hex } from '../relay/server.mjs';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

export const KORVEL = process.env.KORVEL_BIN
  ? resolve(process.env.KORVEL_BIN)
  : resolve(REPO, 'build/release/korvel');

export const TEST_SECRET_HEX = '5769956c8b6a100832fe4e59a60af15a98d8d67748df087077eeff17161dfe68';
export const TEST_PUBKEY_HEX = '2c9721edeae58b4eb03d1907c6e461e757f217a08fd5aae3a5460d8a0f5aa500';
export const OTHER_SECRET_HEX = 'd9c83e2b924d5b9e712d3dfcd5b938fba141bbd6599dbbf9eee17b4603eb4475';
export const OTHER_PUBKEY_HEX = 'd37905ee027aea6960f7551260afa530bdcd8c3549f4cc10ef0942a65e72feb7';

export const verifyEvent = nostr.verifyEvent;

export function hexToBytes(hex) {
  return Uint8Array.from(Buffer.from(hex, 'hex'));
}

// Signs a template ({kind, tags?, content?, created_at?}) with a hex secret
// key; created_at defaults to now, tags to [] and content to "".
export function signEvent(template, secretHex = TEST_SECRET_HEX) {
  const event = nostr.finalizeEvent({
    created_at: Math.floor(Date.now() / 1000),
    tags: [],
    content: '',
    ...template,
  }, hexToBytes(secretHex));
  // A plain object, without nostr-tools' verification mark, compares equal
  // to the same event parsed from JSON.
  return JSON.parse(JSON.stringify(event));
}

// An owner attestation ["auth", owner, conditions, sig] of `agentHex`, signed
// by the other test key. BIP-340 signatures are randomised: each call signs anew.
export function ownerAuthTag(conditions = '', agentHex = TEST_PUBKEY_HEX) {
  const owner = Buffer.from(schnorr.getPublicKey(hexToBytes(OTHER_SECRET_HEX))).toString('hex');
  const digest = sha256Hex(Buffer.from(`nostr:agent-auth:${agentHex}:${conditions}`));
  const sig = Buffer.from(schnorr.sign(hexToBytes(digest), hexToBytes(OTHER_SECRET_HEX))).toString('hex');
  return ['auth', owner, conditions, sig];
}

// The one-line error korvel prints on standard error.
export const errorLine = (error, message, retryable = false) =>
  `${JSON.stringify({ error, message, retryable })}\n`;

// The normalised answer korvel prints for an accepted write of `event`.
export const accepted = (event) => `{"accepted":true,"event_id":"${event.id}","message":""}\n`;

// The bodies of the /query requests the relay received, in order.
export const queries = (relay) => relay.requests().filter((r) => r.path === '/query').map((r) => r.text);

// A run that failed: nothing on standard output, exactly this error line,
// this exit status.
export function assertFailed(result, status, error, message) {
  assert.equal(result.stdout, '');
  assert.equal(result.stderr, errorLine(error, message));
  assert.equal(result.status, status);
}

// Each argument list, run through `run`, is refused by the parser as a user
// error (exit status 1) and the relay hears nothing.
export async function assertRefusedBeforeAnyRequest(relay, run, argLists) {
  for (const args of argLists) {
    relay.clearLog();
    const result = await run(args);
    assert.equal(result.status, 1, args.join(' '));
    assert.match(result.stderr, /^\{"error":"user_error","message":"/, args.join(' '));
    assert.deepEqual(relay.requests(), [], args.join(' '));
  }
}

// The whole help pages of a group, which need no key: `groupPage` on
// --help and as the error of a bare call; each of `pages` ({"create": lines}
// for --help, {"create -h": lines} for the short page) as its lines.
export async function assertHelpPages(group, groupPage, pages) {
  const help = await korvel([group, '--help'], { key: null });
  assert.equal(help.stdout, `${groupPage}\n`);
  assert.equal(help.status, 0);
  assertFailed(await korvel([group], { key: null }), 1, 'user_error', groupPage);
  for (const [page, lines] of Object.entries(pages)) {
    const [name, flag = '--help'] = page.split(' ');
    const result = await korvel([group, name, flag], { key: null });
    assert.equal(result.stdout, `${lines.join('\n')}\n`, page);
    assert.equal(result.status, 0, page);
  }
}

// The POST /events requests the relay received, in order.
export const posted = (relay) => relay.requests().filter((r) => r.method === 'POST' && r.path === '/events');

// The one event posted since the log was cleared, checked to be signed by
// the test key.
export function postedEvent(relay) {
  const requests = posted(relay);
  assert.equal(requests.length, 1, 'exactly one POST /events');
  const event = JSON.parse(requests[0].text);
  assert.ok(verifyEvent(event));
  assert.equal(event.pubkey, TEST_PUBKEY_HEX);
  return event;
}

// The event inside an `Authorization: Nostr <base64>` value.
export function decodeNip98(authorization) {
  if (typeof authorization !== 'string' || !authorization.startsWith('Nostr ')) {
    throw new Error(`not a NIP-98 authorization: ${authorization}`);
  }
  return JSON.parse(Buffer.from(authorization.slice('Nostr '.length), 'base64').toString('utf8'));
}

const KEPT_ENV = ['PATH', 'HOME', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'];
const DEFAULT_TIMEOUT_MS = 60_000;

// Runs korvel with `args` and resolves {status, signal, stdout, stderr,
// stdoutBytes}. The environment holds only PATH, HOME and sanitizer
// options, plus KORVEL_RELAY_URL (with `relay`) and KORVEL_PRIVATE_KEY (the
// test key, or `key`; none when key is null); `env` entries are added last
// (an undefined value removes the variable). `stdin` is written to standard
// input, which is closed in any case. A run that outlives `timeoutMs` is
// killed and the promise rejects. With `addressSpace`, korvel runs under
// that many bytes of address space (prlimit --as); with `fileSize`, it may
// write files of at most that many bytes (prlimit --fsize).
export function korvel(args, { relay, env = {}, stdin, key = TEST_SECRET_HEX, timeoutMs = DEFAULT_TIMEOUT_MS, addressSpace, fileSize } = {}) {
  const childEnv = {};
  for (const name of KEPT_ENV) if (process.env[name] !== undefined) childEnv[name] = process.env[name];
  if (relay) childEnv.KORVEL_RELAY_URL = relay.url;
  if (key !== null) childEnv.KORVEL_PRIVATE_KEY = key;
  for (const [name, value] of Object.entries(env)) {
    if (value === undefined) delete childEnv[name];
    else childEnv[name] = value;
  }
  return new Promise((resolvePromise, reject) => {
    const limits = [
      ...(addressSpace ? [`--as=${addressSpace}`] : []),
      ...(fileSize ? [`--fsize=${fileSize}`] : []),
    ];
    const [file, argv] = limits.length ? ['prlimit', [...limits, '--', KORVEL, ...args]] : [KORVEL, args];
    const child = spawn(file, argv, { env: childEnv, stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (c) => out.push(c));
    child.stderr.on('data', (c) => err.push(c));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`korvel ${args.join(' ')} still running after ${timeoutMs} ms; killed\n` +
        `stdout: ${Buffer.concat(out)}\nstderr: ${Buffer.concat(err)}`));
    }, timeoutMs);
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(new Error(`cannot run ${KORVEL}: ${e.message}`));
    });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      const stdoutBytes = Buffer.concat(out);
      resolvePromise({
        status,
        signal,
        stdout: stdoutBytes.toString('utf8'),
        stderr: Buffer.concat(err).toString('utf8'),
        stdoutBytes,
      });
    });
    // A program that exits without reading its input must not fail the run.
    child.stdin.on('error', () => {});
    child.stdin.end(stdin ?? '');
  });
}

// A probe tool built with the unit tests: `envName`'s path when set and
// present, else next to korvel, else in the sanitizer build.
export function probeBinary(name, envName) {
  return [
    process.env[envName] && resolve(process.env[envName]),
    resolve(dirname(KORVEL), name),
    resolve(REPO, 'build/asan', name),
  ].find((path) => path && existsSync(path)) ?? resolve(dirname(KORVEL), name);
}

const PROBE_KEPT_ENV = ['PATH', 'HOME', 'LANG', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'];

// Runs a probe tool with a clean environment like korvel(): KORVEL_RELAY_URL
// is `url`, else the relay's; KORVEL_PRIVATE_KEY the test key, or `key` (none
// when null); `env` entries are added last. Resolves {status, stdout, stderr,
// stdoutBytes, seconds}; with `timeoutMs`, a probe still running then is
// killed and the promise rejects.
export function runProbe(path, args, { relay, url, env = {}, key = TEST_SECRET_HEX, timeoutMs } = {}) {
  const childEnv = {};
  for (const name of PROBE_KEPT_ENV) if (process.env[name] !== undefined) childEnv[name] = process.env[name];
  if (relay) childEnv.KORVEL_RELAY_URL = relay.url;
  if (url) childEnv.KORVEL_RELAY_URL = url;
  if (key !== null) childEnv.KORVEL_PRIVATE_KEY = key;
  Object.assign(childEnv, env);
  const started = performance.now();
  return new Promise((resolvePromise, reject) => {
    const child = spawn(path, args, { env: childEnv });
    const out = [];
    const err = [];
    child.stdout.on('data', (c) => out.push(c));
    child.stderr.on('data', (c) => err.push(c));
    child.on('error', reject);
    const timer = timeoutMs && setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${path} ${args.join(' ')} still running after ${timeoutMs} ms; killed`));
    }, timeoutMs);
    child.on('close', (status) => {
      clearTimeout(timer);
      const stdoutBytes = Buffer.concat(out);
      resolvePromise({
        status,
        stdout: stdoutBytes.toString('utf8'),
        stderr: Buffer.concat(err).toString('utf8'),
        stdoutBytes,
        seconds: (performance.now() - started) / 1000,
      });
    });
  });
}
