// Relay answers made of tiny values, whose trees would take twenty times
// their size: every reader holds at most about twice its answer (and never
// less than a floor of 16 MiB), under an address-space limit that an answer
// read as one tree would pass. What would outgrow the answer is refused with
// one error line, exit 4; what fits is read as before.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { errorLine, korvel, startRelay } from './helpers.mjs';

const CHANNEL = '6ba7b810-9dad-11d1-80b4-00c04fd430c8';
const HOLD = 16 * 1024 * 1024;
// Room for the program, a 6 MB answer and what it may hold besides; an
// answer read as one tree needs several times more.
const ADDRESS_SPACE = 224 * 1024 * 1024;

const repeated = (unit, count, last) => `${unit.repeat(count)}${last}`;
// 6 MB each.
const emptyTags = `[{"kind":30078,"created_at":1,"tags":[${repeated('[],', 2_000_000, '[]')}]}]`;
const zeros = `[${repeated('0,', 3_000_000, '0')}]`;
const tooLarge = (what) => errorLine('error', `relay answer too large: ${what} would take more than ${HOLD} bytes in memory`);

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
  const refused = (stderr) => ['', stderr, 4];
  for (const [reader, body, [stdout, stderr, status]] of [
    ['messages get', emptyTags, refused(tooLarge('an element'))],
    ['workflows list', emptyTags, refused(tooLarge('an element'))],
    ['notes ls', emptyTags, refused(tooLarge('an element'))],
    ['users get --name', emptyTags, refused(tooLarge('an element'))],
    ['users get', emptyTags, refused(tooLarge('an element'))],
    // Its tags are walked, never built: a channel without an id or a name.
    ['channels list', emptyTags, ['[{"channel_id":"","created_at":1,"description":"","name":""}]\n', '', 0]],
    ['messages get', zeros, refused(tooLarge('the printed events'))],
    ['workflows list', zeros, refused(tooLarge('the printed events'))],
    // Only its first element is built: a zero, a workflow without values.
    ['workflows get', zeros, ['{"content":"","created_at":0,"pubkey":"","workflow_id":""}\n', '', 0]],
    // Read where they lie: the first version has no text, the zeros are no
    // version; each zero is a reaction without content or author.
    ['canvas get', emptyTags, ['null\n', '', 0]],
    ['canvas get', zeros, ['null\n', '', 0]],
    ['reactions get', zeros,
      [`{"reactions":[{"count":3000001,"emoji":"+","pubkeys":[${repeated('"",', 3_000_000, '""')}]}]}\n`, '', 0]],
    // Read one at a time and left out, zeros make no profile.
    ['users get', zeros, ['[]\n', '', 0]],
    ['users get --name', zeros, ['[]\n', '', 0]],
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
