// `korvel upload file`, `media get` and `media text` against the test
// relay's Blossom store: workbooks of each format written at test time,
// the refusals, the output formats and destinations, a decompression bomb
// and a download past the ceiling.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  existsSync, lstatSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { blossom } from '../relay/blossom.mjs';
import {
  KORVEL, TEST_SECRET_HEX, errorLine, korvel, probeBinary, sha256Hex, startRelay,
} from './helpers.mjs';

const FIXTURE = probeBinary('workbook_fixture', 'KORVEL_WORKBOOK_FIXTURE');
const HINT = ' If the message has a [lw, media, ...] tag, read that Lanternweaver asset instead.';
const ENDLESS = 'f'.repeat(64);
const CEILING = 536870912;

const MIME = {
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  ods: 'application/vnd.oasis.opendocument.spreadsheet',
  xls: 'application/vnd.ms-excel',
};
const PLAN =
  '## Notes\n## Plan\nQuarterly budget\n' +
  '| Task | Due date | Owner | Cost |\n| --- | --- | --- | --- |\n' +
  '| Ship | 1982-02-18 | Ana | 12.5 |\n| Review | 2023-03-15 | Bo | -7 |\n\n';

// Serves an endless body (no Content-Length) at /media/fff…f, counting the
// requests, so a download is ended by the client's own count.
function endless(app) {
  const { relay } = app;
  relay.endlessGets = 0;
  app.route('GET', new RegExp(`^/media/${ENDLESS}$`), (req, res) => {
    relay.endlessGets += 1;
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    const chunk = Buffer.alloc(1 << 20, 0x61);
    let sent = 0;
    const pump = () => {
      while (sent < 2 * CEILING) {
        sent += chunk.length;
        if (!res.write(chunk)) return res.once('drain', pump);
      }
      res.end();
    };
    res.on('close', () => { sent = Infinity; });
    pump();
  });
}

let relay;
let dir;
const fixture = (kind) => {
  const path = join(dir, `fixture.${kind}`);
  execFileSync(FIXTURE, [kind, path]);
  return readFileSync(path);
};
const media = (args, options = {}) => korvel(['media', ...args], { relay, ...options });

before(async () => {
  relay = await startRelay({ plugins: [blossom(), endless] });
  dir = mkdtempSync(join(tmpdir(), 'korvel-media-commands-'));
});
after(async () => {
  await relay.stop();
  rmSync(dir, { recursive: true, force: true });
});
beforeEach(() => relay.clearLog());

describe('media text', () => {
  for (const kind of ['xlsx', 'ods', 'xls']) {
    test(`a ${kind} workbook is read sheet by sheet, dates written as dates`, async () => {
      const bytes = fixture(kind);
      const sha = relay.putBlob(bytes);
      const run = await media(['text', sha]);
      assert.equal(run.stderr, '');
      assert.equal(run.status, 0);
      const expected = {
        chars: PLAN.length, engine: 'sheets', markdown: PLAN, mime: MIME[kind], sha256: sha, truncated: false,
      };
      assert.equal(run.stdout, `${JSON.stringify(expected, null, 2)}\n`);

      const compact = await korvel(['--format', 'compact', 'media', 'text', `${relay.url}/media/${sha}`], { relay });
      assert.equal(compact.status, 0);
      const { markdown, ...summary } = expected;
      assert.equal(compact.stdout, `${JSON.stringify(summary)}\n${markdown}\n`);
    });
  }

  test('text with seven letters is too thin; eight pass; --max-chars 0 keeps one character', async () => {
    const thin = relay.putBlob(Buffer.from('abc defg !!\n'));
    const run = await media(['text', `${thin}.txt`]);
    assert.equal(run.stdout, '');
    assert.equal(run.stderr, errorLine('user_error',
      `document text is too thin to use as evidence (engine=text, mime=text/plain).${HINT}`));
    assert.equal(run.status, 1);

    const enough = relay.putBlob(Buffer.from('abc defgh\n'));
    const ok = await korvel(['--format', 'compact', 'media', 'text', enough], { relay });
    assert.equal(ok.stdout, `{"chars":9,"engine":"text","mime":"application/octet-stream","sha256":"${enough}","truncated":false}\nabc defgh\n`);

    const capped = await media(['text', '--max-chars', '0', enough]);
    assert.match(capped.stderr, /too thin/);
    assert.equal(capped.status, 1);
  });

  test('the extension of the input names the type when the bytes do not', async () => {
    const sha = relay.putBlob(Buffer.from('name,qty\napple,3\n'));
    const run = await korvel(['--format', 'compact', 'media', 'text', `${relay.url}/media/${sha}.csv?x=1`], { relay });
    assert.equal(run.stdout.split('\n')[0],
      `{"chars":43,"engine":"delimited","mime":"text/csv","sha256":"${sha}","truncated":false}`);
  });

  // Files LibreOffice and Gnumeric wrote (tests/fixtures/office): a sheet
  // name and cells with escapes, every rich-text name of a legacy workbook,
  // and a CJK task list that fills the default cap and, under a cap with
  // room for it, gives all its rows.
  test('files the office programs wrote are read whole and right', async () => {
    const office = (name) => readFileSync(new URL(`../fixtures/office/${name}`, import.meta.url));
    const compact = async (name, ...args) => {
      const sha = relay.putBlob(office(name));
      const run = await korvel(['--format', 'compact', 'media', 'text', ...args, sha], { relay });
      assert.equal(run.stderr, '', name);
      const newline = run.stdout.indexOf('\n');
      return { record: JSON.parse(run.stdout.slice(0, newline)), text: run.stdout.slice(newline + 1, -1) };
    };
    const escapes = await compact('escapes.xlsx');
    assert.equal(escapes.text, '## a_x0041_b & c\n| Key | Note |\n| --- | --- |\n| two lines | line1 line2 |\n' +
      '| carriage | cr\rhere |\n| escape | x_x0041_y |\n| markup | <b> & " |\n\n');
    const names = await compact('rich-names.xls');
    assert.equal(names.text.split('\n').filter((line) => line.startsWith('| ') && !line.includes('|  |')).length, 42);
    const capped = await compact('tasks.ods');
    assert.deepEqual([capped.record.chars, capped.record.truncated], [200000, true]);
    const whole = await compact('tasks.ods', '--max-chars', '1000000');
    assert.deepEqual([whole.record.chars, whole.record.truncated], [217312, false]);
    assert.equal(whole.text.split('\n').filter((line) => line.startsWith('|')).length, 1992);
  });

  test('PDF, a ZIP of no document, and a 1 GiB bomb are refused', async () => {
    const pdf = await media(['text', relay.putBlob(Buffer.from('%PDF-1.7\nwords words words'))]);
    assert.equal(pdf.stderr, errorLine('user_error', `PDF cannot be extracted locally.${HINT}`));
    assert.equal(pdf.status, 1);

    const plainZip = await media(['text', relay.putBlob(fixture('zip'))]);
    assert.equal(plainZip.stderr, errorLine('user_error', `This document format cannot be extracted locally.${HINT}`));

    const bomb = join(dir, 'bomb.xlsx');
    execFileSync(FIXTURE, ['bomb', bomb]);
    const sha = relay.putBlob(readFileSync(bomb));
    // 400 MB of address space: a reader that inflated the sheet would fail.
    // (Spawned without blocking: the relay answers from this process.)
    const limited = await new Promise((resolve, reject) => {
      const child = spawn('/bin/sh', ['-c', `ulimit -v 400000; exec "${KORVEL}" media text ${sha}`], {
        env: { PATH: process.env.PATH, KORVEL_RELAY_URL: relay.url, KORVEL_PRIVATE_KEY: TEST_SECRET_HEX },
      });
      const err = [];
      child.stderr.on('data', (c) => err.push(c));
      child.on('error', reject);
      child.on('close', (status) => resolve({ status, stderr: Buffer.concat(err).toString() }));
    });
    assert.equal(limited.stderr, errorLine('user_error', 'document exceeds the extraction size limit'));
    assert.equal(limited.status, 1);
  });
});

describe('media get', () => {
  test('raw bytes to standard output or a file; a directory cannot be written', async () => {
    const bytes = fixture('xls');
    const sha = relay.putBlob(bytes);
    for (const args of [[sha], [sha, '-o', '-'], [sha, '--output=-']]) {
      const run = await media(['get', ...args]);
      assert.equal(run.status, 0);
      assert.deepEqual(run.stdoutBytes, bytes);
    }
    const path = join(dir, 'out.xls');
    const saved = await media(['get', '-o', path, sha]);
    assert.equal(saved.stdout, '');
    assert.deepEqual(readFileSync(path), bytes);

    const refused = await media(['get', sha, '--output', dir]);
    assert.equal(refused.stderr, errorLine('error', `could not write ${dir}: Is a directory (os error 21)`));
    assert.equal(refused.status, 4);
  });

  test('a body past 536,870,912 bytes ends the download once, with an error', async () => {
    const run = await media(['get', ENDLESS, '-o', join(dir, 'endless')], { timeoutMs: 60000 });
    assert.equal(run.stderr, errorLine('error', `media download exceeds ${CEILING} bytes`));
    assert.equal(run.status, 4);
    assert.equal(relay.endlessGets, 1);
  });
});

describe('media get to a file', () => {
  // Requests go through korvel's own socket client, or through libcurl when
  // a proxy variable is set (NO_PROXY then sends them straight on).
  const TRANSPORTS = [
    ['own client', {}],
    ['libcurl', { HTTP_PROXY: 'http://127.0.0.1:9', NO_PROXY: '127.0.0.1' }],
  ];
  const blob = Buffer.from('a line of the blob\n'.repeat(5000));
  const wrong = Buffer.from('not the blob that was asked for');
  const mismatch = (sha) =>
    errorLine('error', `media download does not match its sha256 ${sha} (got ${sha256Hex(wrong)})`);
  const cutOff = { destroy: 'mid-body', status: 200, body: 'partial bytes' };

  for (const [transport, env] of TRANSPORTS) {
    test(`${transport}: FILE takes the blob whole and only once its hash matched; nothing else is left beside it`, async () => {
      const sha = relay.putBlob(blob);
      const cases = [
        { name: 'a new file', before: null, after: blob },
        { name: 'an existing file keeps its mode', before: 'old text', mode: 0o640, after: blob },
        { name: 'through a link, its target', before: 'old text', link: true, after: blob },
        { name: 'wrong bytes leave no file', before: null, script: [{ status: 200, body: wrong }], error: mismatch(sha), status: 4 },
        { name: 'wrong bytes leave the old file', before: 'old text', script: [{ status: 200, body: wrong }], error: mismatch(sha), status: 4 },
        { name: 'a body cut off three times', before: 'old text', script: [cutOff, cutOff, cutOff], status: 2 },
        { name: 'a thumbnail is not the blob', before: null, thumb: true, script: [{ status: 200, body: wrong }], after: wrong },
      ];
      for (const c of cases) {
        const place = mkdtempSync(join(dir, 'get-'));
        const target = join(place, c.link ? 'target' : 'out');
        const out = join(place, 'out');
        if (c.before !== null) writeFileSync(target, c.before, { mode: c.mode ?? 0o644 });
        if (c.link) symlinkSync('target', out);
        const path = c.thumb ? `/media/${sha}.thumb.jpg` : `/media/${sha}`;
        if (c.script) relay.script('GET', path, c.script);
        const run = await media(['get', c.thumb ? `${sha}.thumb.jpg` : sha, '-o', out], { env });
        if (c.error) assert.equal(run.stderr, c.error, c.name);
        else if (c.status) assert.equal(JSON.parse(run.stderr).error, 'network_error', c.name);
        else assert.equal(run.stderr, '', c.name);
        assert.equal(run.status, c.status ?? 0, c.name);
        assert.equal(run.stdout, '', c.name);
        const expected = c.after ?? c.before;
        if (expected === null) assert.ok(!existsSync(target), c.name);
        else assert.deepEqual(readFileSync(target), Buffer.from(expected), c.name);
        if (c.mode) assert.equal(statSync(target).mode & 0o777, c.mode, c.name);
        if (c.link) assert.ok(lstatSync(out).isSymbolicLink(), c.name);
        // No temporary file is left, whatever happened.
        const left = c.link ? ['out', 'target'] : expected === null ? [] : ['out'];
        assert.deepEqual(readdirSync(place).sort(), left, c.name);
      }
    });
  }

  test('standard output gets nothing when the hash does not match', async () => {
    const sha = relay.putBlob(Buffer.from('another blob'));
    relay.script('GET', `/media/${sha}`, [{ status: 200, body: wrong }]);
    const run = await media(['get', sha]);
    assert.equal(run.stderr, mismatch(sha));
    assert.equal(run.status, 4);
    assert.equal(run.stdout, '');
  });

  test('a blob larger than the address space korvel may use is written whole', async () => {
    const big = Buffer.alloc(64 * 1024 * 1024, 0x5a);
    big.write('the first bytes of a large blob');
    const sha = relay.putBlob(big);
    const out = join(dir, 'large');
    // 32 MB of address space: a download held in memory whole would fail.
    // (Spawned without blocking: the relay answers from this process.)
    const limited = await new Promise((resolve, reject) => {
      const child = spawn('/bin/sh', ['-c', `ulimit -v 32000; exec "${KORVEL}" media get ${sha} -o "${out}"`], {
        env: { PATH: process.env.PATH, KORVEL_RELAY_URL: relay.url, KORVEL_PRIVATE_KEY: TEST_SECRET_HEX },
      });
      const err = [];
      child.stderr.on('data', (c) => err.push(c));
      child.on('error', reject);
      child.on('close', (status) => resolve({ status, stderr: Buffer.concat(err).toString() }));
    });
    assert.equal(limited.stderr, '');
    assert.equal(limited.status, 0);
    assert.equal(sha256Hex(readFileSync(out)), sha);
    rmSync(out);
  });
});

describe('upload file', () => {
  test('an image is stored and its descriptor printed; a workbook is refused', async () => {
    const png = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.alloc(100, 1)]);
    const path = join(dir, 'picture.png');
    writeFileSync(path, png);
    const run = await korvel(['upload', 'file', path], { relay });
    assert.equal(run.stderr, '');
    const sha = sha256Hex(png);
    const stored = relay.blobs().get(sha);
    assert.deepEqual(stored.bytes, png);
    assert.equal(run.stdout, `${JSON.stringify({
      url: `${relay.url}/media/${sha}.png`, sha256: sha, size: png.length, type: 'image/png', uploaded: stored.uploaded,
    }, null, 2)}\n`);

    const book = join(dir, 'book.xlsx');
    writeFileSync(book, fixture('xlsx'));
    const refused = await korvel(['upload', 'file', book], { relay });
    assert.equal(refused.stderr, errorLine('user_error', 'unsupported file type: application/zip'));
    assert.equal(refused.status, 1);
  });
});

describe('help pages', () => {
  const pages = {
    media: `Upload and download relay Blossom media

Usage: korvel media <COMMAND>

Commands:
  get   Download relay media with Blossom get auth
  text  Extract document text from a Blossom attachment (Office, ODF, RTF, CSV, HTML)
  help  Print this message or the help of the given subcommand(s)

Options:
  -h, --help  Print help
`,
    upload: `Upload files to the relay's Blossom store

Usage: korvel upload <COMMAND>

Commands:
  file  Upload a file to the relay's Blossom store
  help  Print this message or the help of the given subcommand(s)

Options:
  -h, --help  Print help
`,
    'media get': `Download relay media with Blossom get auth

Usage: korvel media get [OPTIONS] <INPUT>

Arguments:
  <INPUT>  Relay media URL or sha256[.ext] path segment

Options:
  -o, --output <OUTPUT>  Output path. Omit or use '-' to write raw bytes to stdout
  -h, --help             Print help
`,
    'media text': `Extract document text from a Blossom attachment (Office, ODF, RTF, CSV, HTML)

Usage: korvel media text [OPTIONS] <INPUT>

Arguments:
  <INPUT>  Relay media URL or sha256[.ext] path segment

Options:
  -o, --output <OUTPUT>        Write markdown here. Omit or use '-' to print to stdout
      --max-chars <MAX_CHARS>  Cap extracted markdown characters [default: 200000]
  -h, --help                   Print help
`,
    'upload file': `Upload a file to the relay's Blossom store

Usage: korvel upload file <FILE>

Arguments:
  <FILE>  Path to the file to upload

Options:
  -h, --help  Print help
`,
  };
  for (const [command, page] of Object.entries(pages)) {
    test(`${command}: -h, --help and the help subcommand`, async () => {
      const words = command.split(' ');
      const asked = [[...words, '-h'], [...words, '--help']];
      if (words.length === 2) asked.push([words[0], 'help', words[1]]);
      for (const args of asked) {
        const run = await korvel(args, { key: null });
        assert.equal(run.stdout, page, args.join(' '));
        assert.equal(run.status, 0);
      }
    });
  }

  test('a group without its subcommand, and a --max-chars that is no number, are parse errors', async () => {
    const bare = await korvel(['media'], { key: null });
    assert.equal(bare.status, 1);
    const bad = await korvel(['media', 'text', '--max-chars', 'ten', 'x'], { key: null });
    assert.equal(bad.status, 1);
    assert.match(bad.stderr, /invalid value 'ten' for '--max-chars <MAX_CHARS>'/);
  });
});
