// The files korvel writes (`media get -o`, `media text -o`, `emoji export
// --file`) are replaced whole or left as they were, whatever stops the run:
// a file-size limit, a pipe nobody reads, a terminating signal mid-download.
// Each leaves the old file byte for byte and nothing beside it. A written
// file stays the file it was (its owner, its other names), a path naming
// one of korvel's descriptors is written through it, and a run whose reader
// left ends at once.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync, chownSync, linkSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync,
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

// Runs `line` with bash in `where`, korvel being "$K".
function inShell(line, where) {
  const env = { PATH: process.env.PATH, K: KORVEL, KORVEL_RELAY_URL: relay.url, KORVEL_PRIVATE_KEY: TEST_SECRET_HEX };
  // Standard input is no socket: bash would take itself for a remote shell
  // and read the user's start-up file.
  const child = spawn('bash', ['-c', line], { cwd: where, env, stdio: ['ignore', 'pipe', 'pipe'] });
  const out = [];
  const err = [];
  child.stdout.on('data', (c) => out.push(c));
  child.stderr.on('data', (c) => err.push(c));
  return new Promise((resolve) => {
    child.on('close', (status, signal) => resolve({
      status, signal, stdout: Buffer.concat(out).toString(), stderr: Buffer.concat(err).toString(), endedAt: Date.now(),
    }));
  });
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
    // Within the limit itself, but not after the old content.
    const almost = relay.putBlob(Buffer.alloc(LIMIT - 10, 0x61));
    const cases = [
      { name: 'media get -o', args: (out) => ['media', 'get', large, '-o', out], message: (out) => `could not write ${out}: ${TOO_LARGE}` },
      { name: 'media text -o', args: (out) => ['media', 'text', `${text}.txt`, '-o', out], message: (out) => `could not write ${out}: ${TOO_LARGE}` },
      { name: 'emoji export --file', before: () => ownSet(400), args: (out) => ['emoji', 'export', '--file', out], message: (out) => `failed to write file '${out}': ${TOO_LARGE}` },
      { name: 'media get -o /dev/stdout appending', line: `prlimit --fsize=${LIMIT} "$K" media get ${almost} -o /dev/stdout >> out`, message: () => `could not write /dev/stdout: ${TOO_LARGE}` },
      // Held in memory, the download is a file all the same.
      { name: 'media text to standard output', args: () => ['media', 'text', large], message: () => `could not keep the media download in memory: ${TOO_LARGE}` },
    ];
    assert.ok(quoted.length < LIMIT);
    for (const c of cases) {
      const at = place();
      c.before?.();
      const run = c.line ? await inShell(c.line, at.where) : await korvel(c.args(at.out), { relay, fileSize: LIMIT });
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

describe('a destination kept what it was', () => {
  // A pack whose inspection prints about 220 MB: every persona lists the
  // pack's 35,000 default keywords.
  function largePack() {
    const root = mkdtempSync(join(dir, 'pack-'));
    const personas = [];
    mkdirSync(join(root, '.plugin'));
    mkdirSync(join(root, 'personas'));
    for (let i = 0; i < 400; i += 1) {
      personas.push(`personas/p${i}.md`);
      writeFileSync(join(root, personas[i]), `---\nname: p${i}\ndisplay_name: P${i}\ndescription: d\n---\nYou help.\n`);
    }
    const keywords = Array.from({ length: 35000 }, (_, i) => `keyword${i}`);
    writeFileSync(join(root, '.plugin/plugin.json'),
      JSON.stringify({ id: 'large', name: 'Large', version: '1.0.0', personas, defaults: { triggers: { keywords } } }));
    return root;
  }

  test('through a named descriptor, with its owner and links, after any terminating signal, not past its reader', async () => {
    const text = relay.putBlob(Buffer.from('Plain words for the log, with letters enough.\n'));
    // What `-o` writes: what standard output gets, without the line feed added there.
    const record = (await korvel(['media', 'text', `${text}.txt`], { relay })).stdout.slice(0, -1);
    const blob = Buffer.from('the new content of the file\n');
    const sha = relay.putBlob(blob);
    const pack = largePack();
    const same = (at, content) => assert.equal(readFileSync(at.out, 'utf8'), content);
    const stalled = (signal) => ({
      name: signal,
      // Dumping core or not, the process ends by the signal.
      signal,
      expect: { status: null, signal, stderr: '' },
      check: (at) => assertUntouched(at, signal),
    });
    const cases = [
      {
        name: '-o /dev/stdout appended to a log',
        line: `"$K" media text ${text}.txt -o /dev/stdout >> out`,
        check: (at) => same(at, OLD + record),
      },
      {
        name: '-o /dev/fd/1 in a grouped redirect',
        line: `{ echo header; "$K" media text ${text}.txt -o /dev/fd/1; echo footer; } > out`,
        check: (at) => same(at, `header\n${record}footer\n`),
      },
      {
        name: 'a file of another user',
        root: true,
        prepare: (at) => { chownSync(at.out, 65534, 65534); chmodSync(at.out, 0o640); },
        line: `"$K" media get ${sha} -o out`,
        check: (at) => {
          same(at, blob.toString());
          const { uid, gid, mode } = statSync(at.out);
          assert.deepEqual([uid, gid, mode & 0o7777], [65534, 65534, 0o640]);
        },
      },
      {
        name: 'a hard-linked file',
        prepare: (at) => linkSync(at.out, join(at.where, 'other')),
        line: `"$K" media get ${sha} -o out`,
        check: (at) => {
          assert.equal(readFileSync(join(at.where, 'other'), 'utf8'), blob.toString());
          assert.deepEqual(readdirSync(at.where).sort(), ['other', 'out']);
        },
      },
      stalled('SIGQUIT'),
      stalled('SIGUSR1'),
      stalled('SIGALRM'),
      {
        name: 'a reader that leaves after 10 bytes',
        line: `"$K" pack inspect "${pack}" | { head -c 10 > /dev/null; date +%s%3N > left; }; exit \${PIPESTATUS[0]}`,
        expect: { status: 4, signal: null, stderr: errorLine('error', 'could not write stdout: Broken pipe (os error 32)') },
        check: (at, run) => {
          const waited = run.endedAt - Number(readFileSync(join(at.where, 'left'), 'utf8'));
          assert.ok(waited < 1000, `ran on for ${waited} ms`);
        },
      },
    ];
    for (const c of cases) {
      if (c.root && process.getuid() !== 0) continue;
      const at = place();
      c.prepare?.(at);
      let run;
      if (c.signal) {
        const { child, ended } = await stalledDownload(at.out, 'ulimit -c 0');
        child.kill(c.signal);
        run = await ended;
      } else {
        run = await inShell(c.line, at.where);
      }
      const expect = c.expect ?? { status: 0, signal: null, stderr: '' };
      assert.deepEqual({ status: run.status, signal: run.signal, stderr: run.stderr }, expect, c.name);
      c.check(at, run);
    }
  });
});
