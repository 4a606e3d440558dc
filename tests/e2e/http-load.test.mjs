// libcurl is loaded on the first request that needs it only: commands that
// never reach the relay, and plain-http requests without a proxy, run without
// it; an https or proxied request fails with a network error naming the
// loader's reason when it cannot be loaded.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { korvel, startRelay } from './helpers.mjs';

const CHANNEL = '7d0b6c1e-2f3a-4b5c-9d8e-0a1b2c3d4e5f';
const WORKSPACE = '2b7e4c1a-9f3d-4e8b-a6c5-0d1e2f3a4b5c';

describe('without a loadable libcurl', () => {
  let relay;
  let dir;
  let env;
  before(async () => {
    relay = await startRelay();
    // The loader searches LD_LIBRARY_PATH first and rejects an empty file.
    dir = mkdtempSync(join(tmpdir(), 'korvel-nocurl-'));
    writeFileSync(join(dir, 'libcurl.so.4'), '');
    env = { LD_LIBRARY_PATH: dir };
  });
  after(async () => {
    await relay.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('an offline command still works', async () => {
    const run = await korvel(['context-link', '--kind', 'doc', '--id', CHANNEL, '--workspace', WORKSPACE],
      { relay, env });
    assert.equal(run.stderr, '');
    assert.equal(run.status, 0);
    assert.match(run.stdout, /^\{"id":"7d0b6c1e-/);
  });

  test('a plain-http write works without it', async () => {
    const run = await korvel(['canvas', 'set', '--channel', CHANNEL, '--content', 'hi'], { relay, env });
    assert.equal(run.stderr, '');
    assert.equal(run.status, 0);
    const [event] = relay.events();
    assert.equal(event.content, 'hi');
    assert.equal(run.stdout.includes(event.id), true, run.stdout);
    assert.equal(relay.requests().length, 1);
  });

  for (const [name, extra, url] of [
    ['an https write', (r) => ({ KORVEL_RELAY_URL: r.url.replace('http:', 'https:') }),
      (r) => `${r.url.replace('http:', 'https:')}/events`],
    ['a write through a proxy', () => ({ HTTP_PROXY: 'http://127.0.0.1:9' }), (r) => `${r.url}/events`],
  ]) {
    test(`${name} fails with a network error naming the reason, sending nothing`, async () => {
      relay.clearLog();
      const run = await korvel(['canvas', 'set', '--channel', CHANNEL, '--content', 'hi'],
        { relay, env: { ...env, ...extra(relay) } });
      const line = JSON.parse(run.stderr);
      assert.equal(line.error, 'network_error');
      assert.equal(line.retryable, false);
      const prefix = `network error: error building request for url (${url(relay)}): ` +
        `could not load libcurl: ${join(dir, 'libcurl.so.4')}: `;
      assert.ok(line.message.startsWith(prefix), line.message);
      assert.equal(run.stdout, '');
      assert.equal(run.status, 2);
      assert.equal(relay.requests().length, 0);
    });
  }
});
