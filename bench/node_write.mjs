// The same signed write that `korvel canvas set` makes, done the usual way in
// Node: sign a kind-40100 event with an `h` tag using nostr-tools and POST it
// to /events with a NIP-98 authorization. The bench compares the two.
// usage: node bench/node_write.mjs RELAY_URL SECRET_HEX CHANNEL_UUID CONTENT [--print-request]
// With --print-request it sends nothing and prints the whole HTTP request
// instead (valid for the relay's 60 s authorization window), which the C
// floor of the bench (bench/floor.c) then sends.
import { createHash, randomUUID } from 'node:crypto';
import http from 'node:http';
import { finalizeEvent } from '../tests/relay/node_modules/nostr-tools/lib/esm/pure.js';

const [relayUrl, secretHex, channel, content, mode] = process.argv.slice(2);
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

if (mode === '--print-request') {
  const head = [
    'POST /events HTTP/1.1',
    `Host: ${new URL(relayUrl).host}`,
    `Authorization: Nostr ${Buffer.from(JSON.stringify(auth)).toString('base64')}`,
    'Content-Type: application/json',
    `Content-Length: ${Buffer.byteLength(body)}`,
    'Connection: close',
  ];
  process.stdout.write(`${head.join('\r\n')}\r\n\r\n${body}`);
  process.exit(0);
}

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
