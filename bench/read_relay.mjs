// A stand-in relay for bench/read: writes a large /query answer, then serves
// that file to every POST /query (Content-Length set, no authorization
// checked, `limit` ignored), as a relay that ignores `limit` would.
// usage: node bench/read_relay.mjs generate FILE [EVENTS [KIND]]
//          (default 100000 chat messages; KIND "notes" for long-form notes,
//          "profiles" for profiles whose names hold "x", "agents" for those
//          profiles with three agents' own among them, FILE.records then
//          holding their owner's managed-agent records, all named "x", and
//          FILE.owner the owner's key)
//        node bench/read_relay.mjs serve FILE [RECORDS]   (prints "listening
//          URL"; with RECORDS, a query for other kinds than profiles gets it)
// The events are made from a fixed seed: realistic ids, keys, signatures,
// tags and content (escapes and non-ASCII included), created_at shuffled
// with repeats, so that a stable sort has ties to keep in order.
import { createReadStream, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { nostr } from '../tests/relay/server.mjs';

const [mode, file, count = '100000', kind = 'messages'] = process.argv.slice(2);
const records = mode === 'serve' ? process.argv[4] : undefined;

// Fixed keys for the agents' owner and three agents (signed for real: their
// signatures are checked).
const fixedKey = (n) => Uint8Array.from({ length: 32 }, (_, i) => (i === 31 ? n : 0x11));

function generate(events, shape) {
  let seed = 0x2545f491;
  const next = () => {
    seed ^= seed << 13; seed >>>= 0;
    seed ^= seed >>> 17;
    seed ^= seed << 5; seed >>>= 0;
    return seed;
  };
  const hex = (n) => {
    let s = '';
    while (s.length < n) s += next().toString(16).padStart(8, '0');
    return s.slice(0, n);
  };
  const pick = (list) => list[next() % list.length];
  const channel = '3f2b8c1e-5d4a-4e7b-9c0d-1a2b3c4d5e6f';
  const authors = Array.from({ length: 40 }, () => hex(64));
  const words = ['the', 'deploy', 'review', 'build', 'is', 'green', 'again', 'can', 'you', 'check',
    'merge', 'this', 'ticket', 'tomorrow', 'café', 'naïve', 'über', '日本語', 'ok 👍', '"quoted"',
    'path\\to\\file', 'line\nbreak', 'tab\there', 'release', 'notes', 'staging', 'prod', 'rollback'];
  const ids = [];
  const out = ['['];
  for (let i = 0; i < events; i++) {
    const id = hex(64);
    const length = 4 + (next() % 32);
    const content = Array.from({ length }, () => pick(words)).join(' ');
    const tags = [['h', channel]];
    if (ids.length && next() % 3 === 0) tags.push(['e', pick(ids), '', 'reply']);
    if (next() % 4 === 0) tags.push(['p', pick(authors)]);
    if (next() % 10 === 0) tags.push(['imeta', `url https://media.example/${hex(64)}.png`, 'm image/png']);
    const event = {
      id,
      pubkey: pick(authors),
      created_at: 1700000000 + (next() % (events * 4)),
      kind: next() % 8 === 0 ? 40002 : 9,
      tags,
      content,
      sig: hex(128),
    };
    if (shape === 'notes') {
      event.kind = 30023;
      // The title is cut between characters, never inside a surrogate pair.
      const title = Array.from(content).slice(0, 40).join('');
      event.tags = [['d', `note-${i}`], ['title', title], ['t', pick(words)], ['t', 'release']];
    } else if (shape === 'profiles' || shape === 'agents') {
      event.kind = 0;
      event.tags = [];
      event.content = JSON.stringify({ name: `x-${pick(words)}-${i}`, display_name: pick(words), about: content });
    }
    ids.push(id);
    if (i > 0) out.push(',');
    out.push(JSON.stringify(event));
  }
  out.push(']');
  if (shape === 'agents') writeAgents(events, out);
  writeFileSync(file, out.join(''));
}

// Three agents of one owner: their records, and their own profiles spread
// through the answer.
function writeAgents(events, out) {
  const owner = fixedKey(1);
  const agents = [2, 3, 4].map(fixedKey);
  const list = agents.map((agent, n) => {
    const pubkey = nostr.getPublicKey(agent);
    const profile = nostr.finalizeEvent({
      kind: 0, created_at: 1700000000 + n, tags: [],
      content: JSON.stringify({ name: 'x', display_name: `agent ${n}`, about: 'a managed agent' }),
    }, agent);
    // Each agent's profile replaces one of the generated events.
    out[1 + 2 * Math.floor((events * (n + 1)) / 4)] = JSON.stringify(profile);
    return nostr.finalizeEvent({
      kind: 30177, created_at: 1700000000 + n, tags: [['d', pubkey]],
      content: JSON.stringify({ name: 'x' }),
    }, owner);
  });
  writeFileSync(`${file}.records`, JSON.stringify(list));
  writeFileSync(`${file}.owner`, nostr.getPublicKey(owner));
}

function serve() {
  const server = http.createServer((req, res) => {
    const body = [];
    req.on('data', (piece) => body.push(piece));
    req.on('end', () => {
      if (req.method !== 'POST' || req.url !== '/query') {
        res.writeHead(404, { 'Content-Length': 0 }).end();
        return;
      }
      let answer = file;
      if (records && !/"kinds":\[0\]/.test(Buffer.concat(body).toString())) answer = records;
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': statSync(answer).size });
      createReadStream(answer).pipe(res);
    });
  });
  server.listen(0, '127.0.0.1', () => {
    console.log(`listening http://127.0.0.1:${server.address().port}`);
  });
}

if (mode === 'generate' && file) generate(Number(count), kind);
else if (mode === 'serve' && file) serve();
else {
  console.error('usage: node bench/read_relay.mjs generate FILE [EVENTS [KIND]] | serve FILE [RECORDS]');
  process.exit(2);
}
