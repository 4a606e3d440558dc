// The files korvel writes (`media get -o`, `media text -o`, `emoji export
// --file`) are replaced whole or left as they were, whatever stops the run:
// a file-size limit, a pipe nobody reads, a terminating signal mid-download.
// Each leaves the old file byte for byte and nothing beside it.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { blossom } from '../relay/blossom.mjs';
import {
  KORVEL, TEST_SECRET_HEX, errorLine, korvel, sha256Hex, signEvent, startRelay,
} from './helpers.mjs';

const OLD = 'the old content, which must survive byte for byte\n';
const TOO_LARGE = 'File too large (os error 27)';
const LIMIT = 20000;

// A blob served in two halves: the second only once the test releases it.
const stalledBlob = Buffer.from('a stalled blob line\n'.repeat(20000));
const STALLED = sha256Hex(stalledBlob);
function stalling(app) {
  const { relay } = app;
  app.route('GET', new RegExp(`^/media/${STALLED}$`), (req, res) => {
    const half = stalledBlob.length / 2;
    res.writeHead(200, { 'content-type': 'text/plain', 'content-length': stalledBlob.length });
    res.write(stalledBlob.subarray(0, half));
    relay.release = () => res.end(stalledBlob.subarray(half));
  });
}

let relay;
let dir;
before(async () => {
  relay = await startRelay({ plugins: [blossom(), stalling] });
  dir = mkdtempSync(join(tmpdir(), 'korvel-output-files-'));
});
after(async () => {
  await relay.stop();
  rmSync(dir, { recursive: true, force: true });
});
beforeEach(() => relay.clearLog());

// A directory of its own holding `out` with the old content.
function place() {
  const where = mkdtempSync(join(dir, 'case-'));
  const out = join(where, 'out');
  writeFileSync(out, OLD);
  return { where, out };
}

function assertUntouched({ where, out }, name) {
  assert.equal(readFileSync(out, 'utf8'), OLD, name);
  assert.deepEqual(readdirSync(where), ['out'], name);
}

// The own emoji set the relay answers with: its document is `count` entries.
function ownSet(count) {
  const tags = [['d', 'korvel:custom-emoji']];
  for (let i = 0; i < count; i += 1) tags.push(['emoji', `e${i}`, `https://example.com/emoji/${i}.png`]);
  relay.script('POST', '/query', [{ body: [signEvent({ kind: 30030, tags })] }]);
}

// Text whose pretty record is far larger than itself: each quote is escaped.
const quoted = Buffer.from('words """"""""\n'.repeat(1000));

describe('a file-size limit', () => {
  test('ends the run with the write\'s error, leaving the old file and nothing beside it', async () => {
    const large = relay.putBlob(Buffer.alloc(2 * LIMIT, 0x61));
    const text = relay.putBlob(quoted);
    const cases = [
      { name: 'media get -o', args: (out) => ['media', 'get', large, '-o', out], message: (out) => `could not write ${out}: ${TOO_LARGE}` },
      { name: 'media text -o', args: (out) => ['media', 'text', `${text}.txt`, '-o', out], message: (out) => `could not write ${out}: ${TOO_LARGE}` },
      { name: 'emoji export --file', before: () => ownSet(400), args: (out) => ['emoji', 'export', '--file', out], message: (out) => `failed to write file '${out}': ${TOO_LARGE}` },
      // Held in memory, the download is a file all the same.
      { name: 'media text to standard output', args: () => ['media', 'text', large], message: () => `could not keep the media download in memory: ${TOO_LARGE}` },
    ];
    assert.ok(quoted.length < LIMIT);
    for (const c of cases) {
      const at = place();
      c.before?.();
      const run = await korvel(c.args(at.out), { relay, fileSize: LIMIT });
      assert.equal(run.signal, null, c.name);
      assert.equal(run.stderr, errorLine('error', c.message(at.out)), c.name);
      assert.equal(run.status, 4, c.name);
      assert.equal(run.stdout, '', c.name);
      assertUntouched(at, c.name);
    }
  });
});

describe('a pipe', () => {
  const fifo = () => {
    const where = mkdtempSync(join(dir, 'fifo-'));
    const path = join(where, 'pipe');
    execFileSync('mkfifo', [path]);
    return path;
  };
  const small = Buffer.from('plain words for the reader\n');
  const env = { KORVEL_TIMEOUT_SECS: '1' };

  test('nobody reads: the run ends after the time-out with an error', async () => {
    const sha = relay.putBlob(small);
    const cases = [
      { name: 'media get -o', args: (path) => ['media', 'get', sha, '-o', path], message: (path) => `could not write ${path}` },
      { name: 'media text -o', args: (path) => ['media', 'text', `${sha}.txt`, '-o', path], message: (path) => `could not write ${path}` },
      { name: 'emoji export --file', before: () => ownSet(2), args: (path) => ['emoji', 'export', '--file', path], message: (path) => `failed to write file '${path}'` },
    ];
    for (const c of cases) {
      const path = fifo();
      c.before?.();
      const started = Date.now();
      const run = await korvel(c.args(path), { relay, env, timeoutMs: 10000 });
      const seconds = (Date.now() - started) / 1000;
      assert.equal(run.stderr, errorLine('error', `${c.message(path)}: timed out after 1 second waiting for a reader`), c.name);
      assert.equal(run.status, 4, c.name);
      assert.ok(seconds >= 1 && seconds < 5, `${c.name}: ${seconds} s`);
    }
  });

  test('a reader that comes gets the whole content', async () => {
    const sha = relay.putBlob(small);
    const path = fifo();
    const reader = spawn('cat', [path]);
    const got = [];
    reader.stdout.on('data', (chunk) => got.push(chunk));
    const done = new Promise((resolve) => reader.on('close', resolve));
    const run = await korvel(['media', 'get', sha, '-o', path], { relay, env, timeoutMs: 10000 });
    await done;
    assert.equal(run.stderr, '');
    assert.equal(run.status, 0);
    assert.deepEqual(Buffer.concat(got), small);
  });
});

describe('a terminating signal mid-download', () => {
  // Starts `media get` of the stalled blob into `out` (through `sh -c`
  // with `shell`), and resolves once its temporary file holds bytes.
  async function stalledDownload(out, shell) {
    const env = { PATH: process.env.PATH, KORVEL_RELAY_URL: relay.url, KORVEL_PRIVATE_KEY: TEST_SECRET_HEX };
    const child = shell
      ? spawn('/bin/sh', ['-c', `${shell}; exec "${KORVEL}" media get ${STALLED} -o "${out}"`], { env })
      : spawn(KORVEL, ['media', 'get', STALLED, '-o', out], { env });
    const err = [];
    child.stderr.on('data', (c) => err.push(c));
    const ended = new Promise((resolve) => {
      child.on('close', (status, signal) => resolve({ status, signal, stderr: Buffer.concat(err).toString() }));
    });
    const where = join(out, '..');
    for (let waited = 0; ; waited += 10) {
      const part = readdirSync(where).find((name) => name.endsWith('.part'));
      if (part && statSync(join(where, part)).size > 0) break;
      if (waited > 10000) throw new Error('the download never started writing');
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    return { child, ended };
  }

  test('SIGINT, SIGTERM and SIGHUP remove the temporary file; the process ends by the signal', async () => {
    for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
      const at = place();
      const { child, ended } = await stalledDownload(at.out);
      child.kill(signal);
      const run = await ended;
      assert.equal(run.signal, signal);
      assert.equal(run.stderr, '', signal);
      assertUntouched(at, signal);
    }
  });

  test('a signal the parent ignored stays ignored', async () => {
    const at = place();
    const { child, ended } = await stalledDownload(at.out, 'trap "" HUP');
    child.kill('SIGHUP');
    await new Promise((resolve) => setTimeout(resolve, 100));
    relay.release();
    const run = await ended;
    assert.equal(run.stderr, '');
    assert.equal(run.status, 0);
    assert.deepEqual(readFileSync(at.out), stalledBlob);
    assert.deepEqual(readdirSync(at.where), ['out']);
  });
});
