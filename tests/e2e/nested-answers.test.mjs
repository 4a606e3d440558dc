// Relay answers nested far deeper than any real event: read the way each
// reader reads an answer that is not JSON, never a crash, and quickly.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { errorLine, korvel, posted, startRelay } from './helpers.mjs';

const CHANNEL = '6ba7b810-9dad-11d1-80b4-00c04fd430c8';
const EVENT = 'a'.repeat(64);
// Each run must end well within this, deep answer or not.
const BOUND_MS = 20_000;

const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);
// One event whose tags nest `depth` levels below the answer's array.
const deepTagsAnswer = (depth) =>
  `[{"content":"x","created_at":1,"id":"${EVENT}","kind":9,"pubkey":"${EVENT}","tags":${nested(depth)}}]`;

let relay;
before(async () => {
  relay = await startRelay();
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const run = (args) => korvel(args, { relay, timeoutMs: BOUND_MS });

describe('deeply nested answers', () => {
  test('list readers print no events for tags nested 100,000 deep (200 kB)', async () => {
    const readers = [
      ['messages', 'get', '--channel', CHANNEL],
      ['messages', 'thread', '--channel', CHANNEL, '--event', EVENT],
      ['messages', 'search', '--query', 'x'],
      ['feed', 'get'],
    ];
    for (const args of readers) {
      for (const format of ['json', 'compact']) {
        relay.script('POST', '/query', [{ body: deepTagsAnswer(100_000) }]);
        const r = await run(['--format', format, ...args]);
        assert.equal(r.signal, null, args.join(' '));
        assert.equal(r.stderr, '', args.join(' '));
        assert.equal(r.status, 0, args.join(' '));
        assert.equal(r.stdout, '[]\n', args.join(' '));
      }
    }
  });

  test('an event as deep as real ones get is still read and printed whole', async () => {
    relay.script('POST', '/query', [{ body: deepTagsAnswer(500) }]);
    const r = await run(['messages', 'get', '--channel', CHANNEL]);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout,
      `[{"content":"x","created_at":1,"id":"${EVENT}","kind":9,"pubkey":"${EVENT}","tags":${nested(500)}}]\n`);
  });

  test('a paged read of a 2 MB answer nested 1,000,000 deep fails as an unreadable answer', async () => {
    relay.script('POST', '/query', [{ body: nested(1_000_000) }]);
    const r = await run(['channels', 'list']);
    assert.equal(r.signal, null);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, errorLine('error', 'failed to parse query response: nesting exceeds 512 levels'));
    assert.equal(r.status, 4);
  });

  test('an accepted channel creation with one deep member still ends normally', async () => {
    relay.script('POST', '/events', [{
      body: `{"accepted":true,"event_id":"${EVENT}","message":"","deep":${nested(1_000_000)}}`,
    }]);
    const r = await run(['channels', 'create', '--name', 'deep', '--type', 'stream', '--visibility', 'open']);
    assert.equal(r.signal, null);
    assert.equal(r.stderr, '');
    assert.equal(r.status, 0);
    // Read as an answer that is not JSON: the empty object.
    assert.equal(r.stdout, '{}\n');
    assert.equal(posted(relay).length, 1);
  });
});
