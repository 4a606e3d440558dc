// The test relay for bench/media, with its Blossom store holding the files
// named on the command line and, with --engrams N, N memory entries that the
// bench key wrote for the other test key (nostr-tools: NIP-44 v2, signed).
// Prints "listening URL", then "blob SHA256 PATH" per file and
// "authorization VALUE": a Blossom get authorization of the bench key for
// this relay, valid for an hour, for curl.
// usage: node bench/media_relay.mjs SECRET_HEX [--engrams N [--versions V]] [FILE...]
//   --versions V: each slug written V times (N / V slugs), as a memory that
//   is edited keeps its older versions on the relay.
import { createHmac } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { blossom } from '../tests/relay/blossom.mjs';
import { nostr, sha256Hex, startRelay } from '../tests/relay/server.mjs';

const OWNER_SECRET = 'd9c83e2b924d5b9e712d3dfcd5b938fba141bbd6599dbbf9eee17b4603eb4475';
const ENGRAM_KIND = 30174;
const D_TAG_LABEL = 'agent-memory/v1/d-tag';

const args = process.argv.slice(2);
const secretHex = args.shift();
const option = (name) => {
  const at = args.indexOf(name);
  if (at < 0) return 0;
  const [, value] = args.splice(at, 2);
  return Number(value);
};
const engrams = option('--engrams');
const versions = option('--versions') || 1;
if (!/^[0-9a-f]{64}$/.test(secretHex ?? '') || !Number.isInteger(engrams) || engrams < 0) {
  console.error('usage: node bench/media_relay.mjs SECRET_HEX [--engrams N [--versions V]] [FILE...]');
  process.exit(2);
}
const secret = Uint8Array.from(Buffer.from(secretHex, 'hex'));

function memoryEvents(count) {
  const owner = nostr.getPublicKey(Uint8Array.from(Buffer.from(OWNER_SECRET, 'hex')));
  const key = nostr.nip44.v2.utils.getConversationKey(secret, owner);
  const dTag = (slug) => createHmac('sha256', Buffer.from(key))
    .update(Buffer.concat([Buffer.from(D_TAG_LABEL), Buffer.from([0]), Buffer.from(slug)]))
    .digest('hex');
  const slugs = Math.max(1, Math.floor(count / versions));
  const events = [];
  for (let i = 0; i < count; i++) {
    const slug = `mem/notes/entry-${i % slugs}`;
    const value = `version ${Math.floor(i / slugs)} of entry ${i % slugs}: ${'remember this. '.repeat(8)}`;
    events.push(nostr.finalizeEvent({
      kind: ENGRAM_KIND,
      created_at: 1760000000 + i,
      tags: [['d', dTag(slug)], ['p', owner]],
      content: nostr.nip44.v2.encrypt(JSON.stringify({ slug, value }), key),
    }, secret));
  }
  return events;
}

const relay = await startRelay({ plugins: [blossom()] });
if (engrams > 0) relay.seed(memoryEvents(engrams));
console.log(`listening ${relay.url}`);
for (const path of args) console.log(`blob ${relay.putBlob(readFileSync(path))} ${path}`);
const now = Math.floor(Date.now() / 1000);
const authorization = nostr.finalizeEvent({
  kind: 24242,
  created_at: now,
  tags: [['t', 'get'], ['expiration', String(now + 3600)], ['server', `127.0.0.1:${relay.port}`]],
  content: 'Get media',
}, secret);
console.log(`authorization Nostr ${Buffer.from(JSON.stringify(authorization)).toString('base64url')}`);
console.log('ready');
const quit = () => relay.stop().then(() => process.exit(0));
process.on('SIGINT', quit);
process.on('SIGTERM', quit);
