// One table of answer shapes through every reader family: each shape of an
// answer must read as a tree of it reads (member names with escapes are
// their names, the last of a repeated member counts, an element that is no
// object is no event, invalid UTF-8 is U+FFFD), and none is refused for its
// size. Each reader prints for the shaped answer exactly what it prints for
// the same events written plainly.
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { describe, test } from 'node:test';
import { schnorr } from '../relay/node_modules/@noble/curves/secp256k1.js';
import {
  OTHER_PUBKEY_HEX, TEST_SECRET_HEX, hexToBytes, korvel, nostr, sha256Hex, startRelay,
} from './helpers.mjs';

const CHANNEL = '6ba7b810-9dad-11d1-80b4-00c04fd430c8';
const WORKFLOW = '0f1e2d3c-4b5a-4697-8a7b-6c5d4e3f2a10';
const TARGET = 'ab'.repeat(32);
const ME = nostr.getPublicKey(hexToBytes(TEST_SECRET_HEX));
const EMPTY_TAGS = 2_000_000;
const BAD_BYTES = 2_500_000;
const BAD = '\ufffd'.repeat(BAD_BYTES);
const hex = (n, width = 64) => n.toString(16).padStart(width, '0');

// Engrams as the mem tests write them: the CLI's key is the agent, the
// other test key its owner.
const conversation = nostr.nip44.v2.utils.getConversationKey(hexToBytes(TEST_SECRET_HEX), OTHER_PUBKEY_HEX);
const dTag = (slug) => createHmac('sha256', Buffer.from(conversation))
  .update(Buffer.concat([Buffer.from('agent-memory/v1/d-tag'), Buffer.from([0]), Buffer.from(slug)]))
  .digest('hex');

// An event's text with `extra` (tags as JSON text, each with a comma in
// front) after its own tags; a signed one gets its id and signature over
// them, with the test key.
function eventText({ signed, ...event }, extra = '') {
  const tags = `[${event.tags.map((tag) => JSON.stringify(tag)).join(',')}${event.tags.length ? extra : extra.slice(1)}]`;
  let { id, pubkey, sig } = event;
  if (signed) {
    pubkey = ME;
    id = sha256Hex(Buffer.from(`[0,"${pubkey}",${event.created_at},${event.kind},${tags},${JSON.stringify(event.content)}]`));
    sig = Buffer.from(schnorr.sign(hexToBytes(id), hexToBytes(TEST_SECRET_HEX))).toString('hex');
  }
  return `{"id":"${id}","pubkey":"${pubkey}","created_at":${event.created_at},"kind":${event.kind},` +
    `"tags":${tags},"content":${JSON.stringify(event.content)},"sig":"${sig}"}`;
}

// Each family: the command, and the events of its answer with `text` (a
// long text) in a place of its choosing.
const event = (fields) => ({ id: hex(7), pubkey: hex(8), sig: hex(9, 128), created_at: 1_700_000_000, ...fields });
const signed = (fields) => event({ signed: true, ...fields });
const FAMILIES = [
  ['messages get', ['messages', 'get', '--channel', CHANNEL],
    (text) => [event({ kind: 9, content: text, tags: [['h', CHANNEL]] })]],
  ['messages thread', ['messages', 'thread', '--channel', CHANNEL, '--event', TARGET],
    (text) => [event({ kind: 9, content: text, tags: [['e', TARGET, '', 'root']] })]],
  ['messages search', ['--format', 'compact', 'messages', 'search', '--query', 'x'],
    (text) => [event({ kind: 9, content: text, tags: [['t', 'x']] })]],
  ['feed get', ['feed', 'get'], (text) => [event({ kind: 9, content: text, tags: [['p', ME]] })]],
  ['channels list', ['channels', 'list'],
    (text) => [event({ kind: 39000, content: text, tags: [['d', CHANNEL], ['name', 'esc']] })]],
  ['channels get', ['channels', 'get', '--channel', CHANNEL],
    (text) => [event({ kind: 39000, content: text, tags: [['d', CHANNEL], ['about', 'a']] })]],
  ['channels search', ['channels', 'search', '--query', 'es'],
    (text) => [event({ kind: 39000, content: text, tags: [['d', CHANNEL], ['name', 'esc']] })]],
  ['channels members', ['channels', 'members', '--channel', CHANNEL],
    (text) => [event({ kind: 39002, content: text, tags: [['d', CHANNEL], ['p', ME, '', 'admin']] })]],
  ['reactions get', ['reactions', 'get', '--event', TARGET],
    (text) => [event({ kind: 7, content: ':party:', tags: [['e', TARGET], ['alt', text]] })]],
  ['emoji list', ['emoji', 'list'],
    (text) => [event({ kind: 30030, content: text, tags: [['d', 'korvel:custom-emoji'], ['emoji', 'wave', 'https://w']] })]],
  ['dms list', ['dms', 'list'],
    (text) => [event({ kind: 41001, content: text, tags: [['d', CHANNEL], ['p', ME]] })]],
  ['users presence', ['users', 'presence', '--pubkeys', ME],
    (text) => [event({ kind: 30315, content: 'online', tags: [['p', ME], ['alt', text]] })]],
  ['canvas get', ['canvas', 'get', '--channel', CHANNEL],
    (text) => [event({ kind: 40100, content: text, tags: [['h', CHANNEL]] })]],
  ['users get', ['users', 'get', '--pubkey', ME],
    (text) => [event({ kind: 0, content: JSON.stringify({ name: 'Ana', about: text }), tags: [['alt', 'profile']] })]],
  ['workflows list', ['workflows', 'list', '--channel', CHANNEL],
    (text) => [event({ kind: 46001, content: text, tags: [['d', WORKFLOW], ['h', CHANNEL]] })]],
  ['workflows get', ['workflows', 'get', '--workflow', WORKFLOW],
    (text) => [event({ kind: 46001, content: text, tags: [['d', WORKFLOW]] })]],
  ['notes ls', ['notes', 'ls'],
    (text) => [signed({ kind: 30023, content: text, tags: [['d', 'kb'], ['title', 'T']] })]],
  ['projects get', ['projects', 'get', 'proj'],
    (text) => [signed({ kind: 30621, content: text, tags: [['d', 'proj'], ['name', 'P']] })]],
  ['repos protect list', ['repos', 'protect', 'list', '--id', 'app'],
    (text) => [signed({ kind: 30617, content: text, tags: [['d', 'app'], ['korvel-protect', 'refs/heads/main', 'no-delete']] })]],
  ['mem ls', ['mem', 'ls', '--owner', OTHER_PUBKEY_HEX, '--json'],
    (text) => [signed({
      kind: 30174,
      content: nostr.nip44.v2.encrypt(JSON.stringify({ slug: 'mem/a', value: 'v' }), conversation),
      tags: [['d', dTag('mem/a')], ['p', OTHER_PUBKEY_HEX], ['alt', text]],
    })]],
];

// An event's text with every member twice: first a decoy of another type,
// then the member itself, its name's first letter written as an escape.
function escapedAndRepeated(text) {
  const members = Object.entries(JSON.parse(text)).map(([name, value]) => {
    const escaped = `\\u${name.charCodeAt(0).toString(16).padStart(4, '0')}${name.slice(1)}`;
    const decoy = typeof value === 'string' ? 42 : 'decoy';
    return `"${name}":${JSON.stringify(decoy)},"${escaped}":${JSON.stringify(value)}`;
  });
  return `{${members.join(',')}}`;
}

const list = (texts) => `[${texts.join(',')}]`;
const EMPTY = ',[]'.repeat(EMPTY_TAGS);

// The shapes: each makes, from a family's events, the answer the relay
// sends (raw) and the same events written plainly.
const SHAPES = [
  ['member names with escapes, each member repeated', (build) => {
    const texts = build('plain text').map((e) => eventText(e));
    return { plain: list(texts), raw: list(texts.map(escapedAndRepeated)) };
  }],
  ['elements that are no objects first', (build) => {
    const texts = build('plain text').map((e) => eventText(e));
    return { plain: list(texts), raw: `[1,"x",null,[${texts[0]}],${texts.join(',')}]` };
  }],
  [`${EMPTY_TAGS} empty tags`, (build) => {
    const plain = list(build('plain text').map((e) => eventText(e, EMPTY)));
    // The same tags written with a space inside each.
    return { plain, raw: plain.replaceAll(',[]', ',[ ]') };
  }],
  ['megabytes of invalid UTF-8', (build) => {
    const plain = list(build(BAD).map((e) => eventText(e)));
    // Every U+FFFD of the long text goes out as the byte 0xFF.
    const parts = plain.split(BAD);
    const bytes = Buffer.alloc(BAD_BYTES, 0xff);
    return { plain, raw: Buffer.concat(parts.flatMap((part, i) => (i ? [bytes, Buffer.from(part)] : [Buffer.from(part)]))) };
  }],
];

async function run(relay, args, answer) {
  relay.clearLog();
  relay.script('POST', '/query', [{ body: answer }]);
  const result = await korvel(args, { relay, timeoutMs: 120_000 });
  assert.equal(relay.requests().filter((r) => r.path === '/query').length, 1, args.join(' '));
  return result;
}

// Each family on a relay of its own, four at a time.
describe('every reader reads every shape of an answer as a tree of it would', { concurrency: 4 }, () => {
  for (const [family, args, build] of FAMILIES) {
    test(family, async () => {
      const relay = await startRelay();
      try {
        let printed;  // the plain answer's output, shared by shapes of the same plain answer
        let printedFor;
        for (const [shape, make] of SHAPES) {
          const { plain, raw } = make(build);
          if (plain !== printedFor) {
            printed = await run(relay, args, plain);
            printedFor = plain;
          }
          assert.equal(printed.stderr, '', `${family}, plain answer of "${shape}"`);
          assert.equal(printed.status, 0, `${family}, plain answer of "${shape}"`);
          assert.ok(printed.stdout.length > 3, `${family}: the plain answer prints its events`);
          const got = await run(relay, args, raw);
          assert.equal(got.stderr, '', `${family}, ${shape}`);
          assert.equal(got.status, 0, `${family}, ${shape}`);
          assert.ok(got.stdout === printed.stdout, `${family}, ${shape}: printed otherwise than the plain answer`);
        }
      } finally {
        await relay.stop();
      }
    });
  }
});
