// Media transfer against the test relay's Blossom routes: uploads with their
// authorization checked by nostr-tools, the /media/upload fallback, retries,
// downloads, and the refusals that happen before any request. Driven through
// the media_probe tool (built with the unit tests) until korvel's own upload
// and media commands take over.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { blossom, decodeBlossomAuthorization } from '../relay/blossom.mjs';
import {
  TEST_PUBKEY_HEX, errorLine, ownerAuthTag, probeBinary, runProbe, sha256Hex, startRelay, verifyEvent,
} from './helpers.mjs';

const PROBE = probeBinary('media_probe', 'MEDIA_PROBE_BIN');
const skip = existsSync(PROBE) ? false : `media_probe not built (${PROBE})`;
const probe = (args, { relay, env } = {}) => runProbe(PROBE, args, { relay, env });

// An owner attestation of the test key, signed by the other key (BIP-340
// signatures are randomised, so it is made once).
const AUTH_TAG = ownerAuthTag();

const PNG_HEAD = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const JPEG_HEAD = Buffer.from([0xff, 0xd8, 0xff, 0xe0]);
const ftyp = (brand) => Buffer.concat([Buffer.from([0, 0, 0, 0x18]), Buffer.from(`ftyp${brand}`), Buffer.alloc(20)]);
const withBody = (head, size) => {
  const bytes = Buffer.alloc(size, 0x61);
  head.copy(bytes);
  return bytes;
};

const IMAGE_CAP = 52428800;

// Headers of a logged request in the order they were sent, names lower-cased.
const headerOrder = (request) => request.rawHeaders.filter((_, i) => i % 2 === 0).map((h) => h.toLowerCase());

function assertAuthorization(header, { verb, content, lifetime, extraTags }) {
  assert.match(header, /^Nostr [A-Za-z0-9_-]+$/, 'URL-safe base64 without padding');
  const event = decodeBlossomAuthorization(header);
  assert.ok(verifyEvent(event), 'signature checked by nostr-tools');
  assert.equal(event.kind, 24242);
  assert.equal(event.pubkey, TEST_PUBKEY_HEX);
  assert.equal(event.content, content);
  const expiration = String(event.created_at + lifetime);
  const expected = verb === 'upload'
    ? [['t', 'upload'], extraTags[0], ['expiration', expiration], ...extraTags.slice(1)]
    : [['t', 'get'], ['expiration', expiration], ...extraTags];
  assert.deepEqual(event.tags, expected);
  assert.ok(Math.abs(event.created_at - Date.now() / 1000) < 30);
  return event;
}

describe('media transfer', { skip }, () => {
  let relay;
  let dir;
  const file = (name, bytes) => {
    const path = join(dir, name);
    writeFileSync(path, bytes);
    return path;
  };
  before(async () => {
    relay = await startRelay({ plugins: [blossom()] });
    dir = mkdtempSync(join(tmpdir(), 'korvel-media-'));
  });
  after(async () => {
    await relay.stop();
    rmSync(dir, { recursive: true, force: true });
  });
  beforeEach(() => relay.clearLog());

  describe('upload', () => {
    test('a PNG is stored after the relay checks its authorization and hash', async () => {
      const bytes = withBody(PNG_HEAD, 3000);
      const sha = sha256Hex(bytes);
      const run = await probe(['upload', file('picture.png', bytes)], { relay });
      assert.equal(run.stderr, '');
      assert.equal(run.status, 0);
      const stored = relay.blobs().get(sha);
      assert.deepEqual(stored.bytes, bytes);
      assert.equal(run.stdout, `${JSON.stringify({
        url: `${relay.url}/media/${sha}.png`, sha256: sha, size: 3000, type: 'image/png', uploaded: stored.uploaded,
      }, null, 2)}\n`);

      const [put] = relay.requests();
      assert.equal(relay.requests().length, 1);
      assert.equal(put.method, 'PUT');
      assert.equal(put.url, '/upload');
      assert.equal(put.headers['content-type'], 'image/png');
      assert.equal(put.headers['x-sha-256'], sha);
      assert.equal(put.headers['x-auth-tag'], undefined);
      const order = headerOrder(put).filter((h) => ['authorization', 'content-type', 'x-sha-256'].includes(h));
      assert.deepEqual(order, ['authorization', 'content-type', 'x-sha-256']);
      assertAuthorization(put.headers.authorization, {
        verb: 'upload', content: 'Upload file', lifetime: 600,
        extraTags: [['x', sha], ['server', `127.0.0.1:${relay.port}`]],
      });
    });

    test('the type comes from the content, and video gets the longer authorization', async () => {
      const jpeg = withBody(JPEG_HEAD, 100);
      let run = await probe(['upload', file('not-really.png', jpeg)], { relay });
      assert.equal(run.status, 0, run.stderr);
      assert.equal(relay.requests()[0].headers['content-type'], 'image/jpeg');
      assert.equal(JSON.parse(run.stdout).type, 'image/jpeg');

      relay.clearLog();
      const mp4 = Buffer.concat([ftyp('isom'), Buffer.alloc(500, 1)]);
      run = await probe(['upload', file('clip.bin', mp4)], { relay });
      assert.equal(run.status, 0, run.stderr);
      const [put] = relay.requests();
      assert.equal(put.headers['content-type'], 'video/mp4');
      assertAuthorization(put.headers.authorization, {
        verb: 'upload', content: 'Upload file', lifetime: 3600,
        extraTags: [['x', sha256Hex(mp4)], ['server', `127.0.0.1:${relay.port}`]],
      });
    });

    test('a file of exactly the size cap is uploaded', async () => {
      const bytes = withBody(PNG_HEAD, IMAGE_CAP);
      const run = await probe(['upload', file('cap.png', bytes)], { relay });
      assert.equal(run.status, 0, run.stderr);
      assert.equal(relay.requests()[0].body.length, IMAGE_CAP);
      assert.equal(JSON.parse(run.stdout).size, IMAGE_CAP);
    });

    test('bad files are refused before any request', async () => {
      mkdirSync(join(dir, 'a-directory'), { recursive: true });
      const cases = [
        [join(dir, 'a-directory'), 1, errorLine('user_error', `${join(dir, 'a-directory')} is not a file`)],
        [join(dir, 'missing.png'), 4,
          errorLine('error', `cannot access ${join(dir, 'missing.png')}: No such file or directory (os error 2)`)],
        [file('empty.png', Buffer.alloc(0)), 1, errorLine('user_error', 'unsupported file type: application/octet-stream')],
        [file('notes.png', 'just some text\n'), 1, errorLine('user_error', 'unsupported file type: application/octet-stream')],
        [file('movie.mov', Buffer.concat([ftyp('qt  '), Buffer.alloc(100)])), 1,
          errorLine('user_error', 'unsupported file type: video/quicktime')],
        [file('photo.heic', Buffer.concat([ftyp('heic'), Buffer.alloc(100)])), 1,
          errorLine('user_error', 'unsupported file type: image/heif')],
        [file('too-big.png', withBody(PNG_HEAD, IMAGE_CAP + 1)), 1,
          errorLine('user_error', `file too large: ${IMAGE_CAP + 1} bytes (max ${IMAGE_CAP})`)],
      ];
      for (const [path, status, stderr] of cases) {
        const run = await probe(['upload', path], { relay });
        assert.equal(run.stderr, stderr, path);
        assert.equal(run.status, status, path);
        assert.equal(run.stdout, '');
      }
      assert.deepEqual(relay.requests(), []);
    });

    test('a final 404 or 405 at /upload moves the upload to /media/upload', async () => {
      for (const status of [404, 405]) {
        relay.clearLog();
        relay.script('PUT', '/upload', [{ status, body: 'no such route' }]);
        const bytes = withBody(PNG_HEAD, 200 + status);
        const run = await probe(['upload', file(`fallback-${status}.png`, bytes)], { relay });
        assert.equal(run.status, 0, run.stderr);
        assert.deepEqual(relay.requests().map((r) => r.url), ['/upload', '/media/upload']);
        const [first, second] = relay.requests();
        assert.notEqual(first.headers.authorization, second.headers.authorization);
        assert.deepEqual(second.body, bytes);
        assert.equal(JSON.parse(run.stdout).sha256, sha256Hex(bytes));
      }
    });

    test('a relay with only /media/upload gets the upload there; 404 at both is the error', async () => {
      const fallbackOnly = await startRelay({ plugins: [blossom({ uploadPaths: ['/media/upload'] })] });
      try {
        const path = file('fallback-only.png', withBody(PNG_HEAD, 64));
        let run = await probe(['upload', path], { relay: fallbackOnly });
        assert.equal(run.status, 0, run.stderr);
        assert.deepEqual(fallbackOnly.requests().map((r) => `${r.method} ${r.url}`), ['PUT /upload', 'PUT /media/upload']);

        fallbackOnly.clearLog();
        fallbackOnly.script('PUT', '/media/upload', [{ status: 404, body: 'gone too' }]);
        run = await probe(['upload', path], { relay: fallbackOnly });
        assert.equal(run.stderr, errorLine('relay_error', 'relay error 404: gone too'));
        assert.equal(run.status, 2);
        assert.equal(fallbackOnly.requests().length, 2);
      } finally {
        await fallbackOnly.stop();
      }
    });

    test('a 500 is final: no retry, no fallback, the body text is the message', async () => {
      relay.script('PUT', '/upload', [{ status: 500, body: '{"error":"disk full"}' }]);
      const run = await probe(['upload', file('five-hundred.png', withBody(PNG_HEAD, 10))], { relay });
      assert.equal(run.stderr, errorLine('relay_error', 'relay error 500: {"error":"disk full"}'));
      assert.equal(run.status, 2);
      assert.equal(relay.requests().length, 1);
    });

    test('503 twice, then success: each attempt signs its own authorization', async () => {
      relay.script('PUT', '/upload', [{ status: 503, body: 'busy' }, { status: 503, body: 'busy' }]);
      const run = await probe(['upload', file('retried.png', withBody(PNG_HEAD, 77))], { relay });
      assert.equal(run.status, 0, run.stderr);
      assert.deepEqual(relay.requests().map((r) => r.url), ['/upload', '/upload', '/upload']);
      // Signed afresh each time: within one second the ids may agree, the
      // BIP-340 signatures (fresh randomness) never do.
      const sigs = relay.requests().map((r) => decodeBlossomAuthorization(r.headers.authorization).sig);
      assert.equal(new Set(sigs).size, 3);
    });

    test('a 2xx answer that is not a descriptor, or is cut off, is a network error after three tries', async () => {
      const cases = [
        [{ status: 200, body: '<html>welcome</html>' }],
        [{ status: 201, body: { url: 'x', sha256: 'y', size: 1, type: 'image/png' } }],
        [{ destroy: 'mid-body', status: 201, body: '{"url":"http://x","sha256":"' }],
      ];
      for (const [step] of cases) {
        relay.clearLog();
        relay.script('PUT', '/upload', [step, step, step]);
        const run = await probe(['upload', file('odd-answer.png', withBody(PNG_HEAD, 33))], { relay });
        const error = JSON.parse(run.stderr);
        assert.equal(error.error, 'network_error', run.stderr);
        assert.equal(run.status, 2);
        assert.equal(run.stdout, '');
        assert.equal(relay.requests().length, 3);
      }
    });

    test('a 403 carries the body text without the auth-tag hint; the x-auth-tag header is sent', async () => {
      const tag = AUTH_TAG;
      relay.script('PUT', '/upload', [{ status: 403, body: 'forbidden upload' }]);
      const run = await probe(['upload', file('forbidden.png', withBody(PNG_HEAD, 20))], {
        relay, env: { KORVEL_AUTH_TAG: JSON.stringify(tag) },
      });
      assert.equal(run.stderr, errorLine('auth_error', 'relay error 403: forbidden upload'));
      assert.equal(run.status, 3);
      assert.equal(relay.requests()[0].headers['x-auth-tag'], JSON.stringify(tag));
      assert.deepEqual(decodeBlossomAuthorization(relay.requests()[0].headers.authorization).tags.map((t) => t[0]),
        ['t', 'x', 'expiration', 'server']);
    });
  });

  describe('download', () => {
    test('a hash, a /media/ path or a relay URL is fetched with a get authorization', async () => {
      const bytes = Buffer.from([0, 1, 2, 255, 254, 10, 13, 0]);
      const sha = relay.putBlob(bytes, 'image/png');
      const inputs = [
        [sha, `/media/${sha}`],
        [` /media/${sha}.png\n`, `/media/${sha}.png`],
        [`${relay.url}/media/${sha}.thumb.jpg?size=small`, `/media/${sha}.thumb.jpg?size=small`],
      ];
      for (const [input, url] of inputs) {
        relay.clearLog();
        const run = await probe(['download', input], { relay, env: { KORVEL_AUTH_TAG: JSON.stringify(AUTH_TAG) } });
        assert.equal(run.stderr, '');
        assert.equal(run.status, 0);
        assert.deepEqual(run.stdoutBytes, bytes);
        const [get] = relay.requests();
        assert.equal(relay.requests().length, 1);
        assert.equal(get.method, 'GET');
        assert.equal(get.url, url);
        assert.equal(get.headers['x-auth-tag'], JSON.stringify(AUTH_TAG));
        assertAuthorization(get.headers.authorization, {
          verb: 'get', content: 'Get media', lifetime: 600, extraTags: [['server', `127.0.0.1:${relay.port}`]],
        });
      }
    });

    test('inputs that would leave the relay or its /media/ path are refused before any request', async () => {
      const sha = 'a'.repeat(64);
      const origin = 'refusing to sign media GET for a non-relay origin';
      const cases = [
        [`http://localhost:${relay.port}/media/${sha}`, origin],
        [`https://127.0.0.1:${relay.port}/media/${sha}`, origin],
        [`http://127.0.0.1:${relay.port + 1}/media/${sha}`, origin],
        [`ftp://127.0.0.1:${relay.port}/media/${sha}`, 'media URL must use http:// or https://'],
        [`${relay.url}/media/../events`, 'media URL must point at a /media/ path'],
        [`${relay.url}/media/${sha}.PNG`, 'media path must be sha256, sha256.ext, or sha256.thumb.jpg'],
        [`media/${sha}`, 'media input must be sha256, sha256.ext, or sha256.thumb.jpg'],
        ['  ', 'media input must be a URL or sha256[.ext]'],
      ];
      for (const [input, message] of cases) {
        const run = await probe(['download', input], { relay });
        assert.equal(run.stderr, errorLine('user_error', message), input);
        assert.equal(run.status, 1);
      }
      assert.deepEqual(relay.requests(), []);
    });

    test('a redirect is not followed', async () => {
      const sha = 'b'.repeat(64);
      relay.script('GET', `/media/${sha}`, [{ status: 302, body: 'moved', headers: { location: `${relay.url}/media/${'c'.repeat(64)}` } }]);
      const run = await probe(['download', sha], { relay });
      assert.equal(run.stderr, errorLine('relay_error', 'relay error 302: moved'));
      assert.equal(run.status, 2);
      assert.deepEqual(relay.requests().map((r) => r.url), [`/media/${sha}`]);
    });

    test('a body cut off mid-transfer is an error, never a truncated success', async () => {
      const sha = 'd'.repeat(64);
      const step = { destroy: 'mid-body', status: 200, body: 'partial bytes' };
      relay.script('GET', `/media/${sha}`, [step, step, step]);
      const run = await probe(['download', sha], { relay });
      assert.equal(JSON.parse(run.stderr).error, 'network_error');
      assert.equal(run.status, 2);
      assert.equal(run.stdout, '');
      assert.equal(relay.requests().length, 3);
    });

    test('an unknown blob is the relay 404 with its text', async () => {
      const run = await probe(['download', 'e'.repeat(64)], { relay });
      assert.equal(run.stderr, errorLine('relay_error', 'relay error 404: blob not found\n'));
      assert.equal(run.status, 2);
    });
  });
});
