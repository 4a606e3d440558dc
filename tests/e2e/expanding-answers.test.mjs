// Relay answers made of tiny values, whose trees would take twenty times
// their size: every reader reads them where they lie, under an
// address-space limit that an answer read as one tree would pass, and
// none refuses them.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { errorLine, korvel, startRelay } from './helpers.mjs';

const CHANNEL = '6ba7b810-9dad-11d1-80b4-00c04fd430c8';
const HOLD = 16 * 1024 * 1024;  // what a reader once held of an answer at the least
// Room for the program, a 6 MB answer and what it may hold besides; an
// answer read as one tree needs several times more.
const ADDRESS_SPACE = 224 * 1024 * 1024;

const repeated = (unit, count, last) => `${unit.repeat(count)}${last}`;
// 6 MB each.
const emptyTags = `[{"kind":30078,"created_at":1,"tags":[${repeated('[],', 2_000_000, '[]')}]}]`;
const zeros = `[${repeated('0,', 3_000_000, '0')}]`;

let relay;
before(async () => {
  relay = await startRelay();
});
after(() => relay.stop());

const readers = {
  'messages get': ['messages', 'get', '--channel', CHANNEL],
  'workflows list': ['workflows', 'list', '--channel', CHANNEL],
  'workflows get': ['workflows', 'get', '--workflow', CHANNEL],
  'notes ls': ['notes', 'ls', '--author', 'all'],
  'users get --name': ['users', 'get', '--name', 'x'],
  'users get': ['users', 'get'],
  'channels list': ['channels', 'list'],
  'canvas get': ['canvas', 'get', '--channel', CHANNEL],
  'reactions get': ['reactions', 'get', '--event', 'a'.repeat(64)],
};

describe('answers that would expand in memory', () => {
  const printed = (stdout) => [stdout, '', 0];
  for (const [reader, body, [stdout, stderr, status]] of [
    ['messages get', emptyTags, printed(`[{"content":"","created_at":1,"id":"","kind":30078,"pubkey":"",` +
      `"tags":[${repeated('[],', 2_000_000, '[]')}]}]\n`)],
    ['workflows list', emptyTags, printed('[{"content":"","created_at":1,"pubkey":"","workflow_id":""}]\n')],
    // Read whole, but no event of NIP-01: it has no id.
    ['notes ls', emptyTags,
      ['', errorLine('error', 'failed to parse relay response: event id must be 64 lower-case hex digits'), 4]],
    // No content, no profile.
    ['users get --name', emptyTags, printed('[]\n')],
    ['users get', emptyTags, printed('[]\n')],
    // A channel without an id or a name.
    ['channels list', emptyTags, printed('[{"channel_id":"","created_at":1,"description":"","name":""}]\n')],
    // Zeros are no events.
    ['messages get', zeros, printed('[]\n')],
    ['workflows list', zeros, printed('[]\n')],
    ['workflows get', zeros, printed('null\n')],
    // The first version has no text.
    ['canvas get', emptyTags, printed('null\n')],
    ['canvas get', zeros, printed('null\n')],
    ['reactions get', zeros, printed('{"reactions":[]}\n')],
    ['users get', zeros, printed('[]\n')],
    ['users get --name', zeros, printed('[]\n')],
  ]) {
    const shape = body === zeros ? '3,000,000 zeros' : 'one event of 2,000,000 empty tags';
    test(`${reader}: ${shape} (6 MB) within the address-space limit`, async () => {
      relay.script('POST', '/query', [{ body }]);
      const r = await korvel(readers[reader], { relay, addressSpace: ADDRESS_SPACE });
      assert.equal(r.signal, null);
      assert.equal(r.stderr, stderr);
      assert.equal(r.stdout, stdout);
      assert.equal(r.status, status);
    });
  }
});

// An ordinary answer past the floor whose printed form is larger than the
// answer itself (each note gains its address and indentation) is printed
// whole, newest first, not refused.
test('notes ls: 30,000 ordinary notes (19 MB) are printed whole', async () => {
  const hex = (n, width) => n.toString(16).padStart(width, '0');
  const notes = [];
  for (let i = 0; i < 30_000; i++) {
    notes.push(JSON.stringify({
      id: hex(i, 64), pubkey: hex(7, 64), created_at: 1_700_000_000 + (i % 1000), kind: 30023,
      tags: [['d', `note-${i}`], ['title', `Note ${i}`], ['t', 'release']],
      content: `note ${i} `.repeat(40), sig: hex(i, 128),
    }));
  }
  const body = `[${notes.join(',')}]`;
  assert.ok(body.length > HOLD);
  relay.script('POST', '/query', [{ body }]);
  const r = await korvel(readers['notes ls'], { relay, addressSpace: ADDRESS_SPACE });
  assert.equal(r.stderr, '');
  assert.equal(r.status, 0);
  const listed = JSON.parse(r.stdout);
  assert.equal(listed.length, 30_000);
  assert.ok(r.stdout.length > body.length);
  // Newest first, the relay's order among equals.
  assert.deepEqual(listed.slice(0, 2).map((n) => n.slug), ['note-999', 'note-1999']);
  assert.equal(listed.at(-1).slug, 'note-29000');
});
