// The same signed write that `korvel canvas set` makes, done the usual way in
// Node: sign a kind-40100 event with an `h` tag using nostr-tools and POST it
// to /events with a NIP-98 authorization. The bench compares the two.
// usage: node bench/node_write.mjs RELAY_URL SECRET_HEX CHANNEL_UUID CONTENT
import { createHash, randomUUID } from 'node:crypto';
import http from 'node:http';
import { finalizeEvent } from '../tests/relay/node_modules/nostr-tools/lib/esm/pure.js';

const [relayUrl, secretHex, channel, content] = process.argv.slice(2);
const secret = Uint8Array.from(Buffer.from(secretHex, 'hex'));
const now = () => Math.floor(Date.now() / 1000);

const event = finalizeEvent({ kind: 40100, created_at: now(), tags: [['h', channel]], content }, secret);
const body = JSON.stringify(event);
const url = `${relayUrl}/events`;
const auth = finalizeEvent({
  kind: 27235,
  created_at: now(),
  content: '',
  tags: [
    ['u', url],
    ['method', 'POST'],
    ['nonce', randomUUID()],
    ['payload', createHash('sha256').update(body).digest('hex')],
  ],
}, secret);

const req = http.request(url, {
  method: 'POST',
  headers: {
    authorization: `Nostr ${Buffer.from(JSON.stringify(auth)).toString('base64')}`,
    'content-type': 'application/json',
    'content-length': Buffer.byteLength(body),
  },
}, (res) => {
  const chunks = [];
  res.on('data', (c) => chunks.push(c));
  res.on('end', () => {
    const text = Buffer.concat(chunks).toString('utf8');
    console.log(text);
    process.exitCode = res.statusCode === 200 ? 0 : 1;
  });
});
req.on('error', (e) => {
  console.error(e.message);
  process.exitCode = 2;
});
req.end(body);
