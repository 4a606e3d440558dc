// A stand-in relay for bench/read: writes a large /query answer, then serves
// that file to every POST /query (Content-Length set, no authorization
// checked, `limit` ignored), as a relay that ignores `limit` would.
// usage: node bench/read_relay.mjs generate FILE [EVENTS [KIND]]
//          (default 100000 chat messages; KIND "notes" for long-form notes,
//          "profiles" for profiles whose names hold "x", "agents" for those
//          profiles with three agents' own among them, FILE.records then
//          holding their owner's managed-agent records, all named "x", and
//          FILE.owner the owner's key)
//          KIND "escaped" for one event of EVENTS MB whose content is
//          "\u0000" written out, again and again)
//        node bench/read_relay.mjs serve FILE [RECORDS]   (prints "listening
//          URL"; with RECORDS, a query for other kinds than profiles gets it)
//        node bench/read_relay.mjs serve-unframed FILE   (the same without
//          a Content-Length: the body is chunked)
//        node bench/read_relay.mjs serve endless   (every query answered 200,
//          without a length, by bytes that never end)
//        node bench/read_relay.mjs scenario NAME EVENTS KEY
//          (a workspace of EVENTS records of one kind for the reader NAME,
//          queried as a relay does: filters matched, newest first, `limit`
//          honoured, or ignored under the path /ignore; the cursor (until,
//          before_id) always honoured. KEY is the reader's public key.
//          Prints "listening URL" and the names it made up: "channel UUID",
//          "event ID"; GET /sent tells the bytes of all answers so far)
// The events are made from a fixed seed: realistic ids, keys, signatures,
// tags and content (escapes and non-ASCII included), created_at shuffled
// with repeats, so that a stable sort has ties to keep in order.
import { createHmac } from 'node:crypto';
import { createReadStream, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { nostr } from '../tests/relay/server.mjs';

const [mode, file, count = '100000', kind = 'messages'] = process.argv.slice(2);
const records = mode === 'serve' ? process.argv[4] : undefined;

// Fixed keys for the agents' owner and three agents (signed for real: their
// signatures are checked).
const fixedKey = (n) => Uint8Array.from({ length: 32 }, (_, i) => (i === 31 ? n : 0x11));

function generate(events, shape) {
  if (shape === 'escaped') {
    const units = Math.floor((events * 1e6) / 6);
    const head = `[{"id":"${'e'.repeat(64)}","pubkey":"${'f'.repeat(64)}","created_at":1700000000,` +
      `"kind":9,"tags":[["h","3f2b8c1e-5d4a-4e7b-9c0d-1a2b3c4d5e6f"]],"sig":"${'a'.repeat(128)}","content":"`;
    writeFileSync(file, `${head}${'\\u0000'.repeat(units)}"}]`);
    return;
  }
  const { next, hex } = xorshift();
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
    if (file === 'endless') {
      const block = Buffer.alloc(65536, ' ');
      res.writeHead(200, { 'Content-Type': 'application/json' });
      const pump = () => {
        while (!res.destroyed) if (!res.write(block)) return res.once('drain', pump);
      };
      res.on('close', () => res.destroy());
      pump();
      return;
    }
    const body = [];
    req.on('data', (piece) => body.push(piece));
    req.on('end', () => {
      if (req.method === 'POST' && req.url === '/events') {
        const { id } = JSON.parse(Buffer.concat(body).toString());
        res.writeHead(200, { 'Content-Type': 'application/json' })
          .end(JSON.stringify({ accepted: true, event_id: id, message: '' }));
        return;
      }
      if (req.method !== 'POST' || req.url !== '/query') {
        res.writeHead(404, { 'Content-Length': 0 }).end();
        return;
      }
      let answer = file;
      if (records && !/"kinds":\[0\]/.test(Buffer.concat(body).toString())) answer = records;
      // Unframed: no length announced, the body sent in chunks.
      const length = mode === 'serve-unframed' ? {} : { 'Content-Length': statSync(answer).size };
      res.writeHead(200, { 'Content-Type': 'application/json', ...length });
      createReadStream(answer).pipe(res);
    });
  });
  server.listen(0, '127.0.0.1', () => {
    console.log(`listening http://127.0.0.1:${server.address().port}`);
  });
}

// ---------------------------------------------------------------------------
// Workspaces for single readers

const CHANNEL = '3f2b8c1e-5d4a-4e7b-9c0d-1a2b3c4d5e6f';
const TARGET_EVENT = 'e'.repeat(64);
const RELAY_KEY = fixedKey(9);

function xorshift() {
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
  const uuid = () => {
    const h = hex(32);
    return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-a${h.slice(17, 20)}-${h.slice(20, 32)}`;
  };
  return { next, hex, uuid };
}

// The records of a workspace, made from a fixed seed; `me` is the reader's key.
function workspace(name, events, me) {
  const { next, hex, uuid } = xorshift();
  const made = { list: [], names: {} };
  const base = 1700000000;
  const add = (kind, tags, content = '', pubkey = hex(64), at = base + (next() % (events * 4))) =>
    made.list.push({ id: hex(64), pubkey, created_at: at, kind, tags, content, sig: hex(128) });
  const channelRecord = (id, i) => add(39000, [['d', id], ['name', `chan-${i}`],
    ['about', `channel ${i} for the release notes`], ['public'], ['open']]);
  switch (name) {
    case 'channels': {
      for (let i = 0; i < events; i++) channelRecord(uuid(), i);
      break;
    }
    case 'member-channels': {
      // Each channel's member list holds the reader among a few others.
      for (let i = 0; i < events; i++) {
        const id = uuid();
        channelRecord(id, i);
        add(39002, [['d', id], ['p', me, '', 'member'], ['p', hex(64), '', 'admin']]);
      }
      break;
    }
    case 'members': {
      const tags = [['d', CHANNEL]];
      for (let i = 0; i < events; i++) tags.push(['p', hex(64), '', i % 50 ? 'member' : 'admin']);
      tags.push(['p', me, '', 'member']);
      add(39002, tags);
      break;
    }
    case 'reactions': {
      for (let i = 0; i < events; i++) add(7, [['e', TARGET_EVENT], ['p', hex(64)]], i % 3 ? '+' : '🎉');
      break;
    }
    case 'canvas': {
      for (let i = 0; i < events; i++) {
        add(40100, [['h', CHANNEL]], `# Plan v${i}\n\n- ship the release\n- write the notes`);
      }
      break;
    }
    case 'dms': {
      for (let i = 0; i < events; i++) add(41001, [['d', uuid()], ['p', me], ['p', hex(64)]]);
      break;
    }
    case 'emoji': {
      // Sets of 100 emoji each, one a member.
      for (let set = 0; set < Math.ceil(events / 100); set++) {
        const tags = [['d', 'korvel:custom-emoji']];
        for (let i = 0; i < 100; i++) tags.push(['emoji', `e${set}_${i}`, `https://media.example/${hex(64)}.png`]);
        add(30030, tags);
      }
      break;
    }
    case 'archived': {
      const tags = [['-']];
      for (let i = 0; i < events; i++) tags.push(['p', hex(64)]);
      made.list.push(nostr.finalizeEvent({ kind: 13535, created_at: base, tags, content: '' }, RELAY_KEY));
      break;
    }
    case 'memories': {
      // Memories of 1 KB the reader (an agent) keeps for its owner, at most
      // the listing's own query limit of 5,000.
      const owner = fixedKey(5);
      made.names.owner = nostr.getPublicKey(owner);
      const key = nostr.nip44.v2.utils.getConversationKey(owner, me);
      for (let i = 0; i < Math.min(events, 5000); i++) {
        const slug = `notes/topic-${i}`;
        const d = createHmac('sha256', Buffer.from(key))
          .update(Buffer.concat([Buffer.from('agent-memory/v1/d-tag'), Buffer.from([0]), Buffer.from(slug)]))
          .digest('hex');
        const value = `remember ${i}: `.padEnd(1000, 'the release checklist and who owns it; ');
        add(30174, [['d', d], ['p', made.names.owner]], nostr.nip44.v2.encrypt(JSON.stringify({ slug, value }), key), me);
      }
      break;
    }
    case 'mention': {
      // One channel of many members, each with a profile; one named "x".
      const tags = [['d', CHANNEL], ['p', me, '', 'member']];
      for (let i = 0; i < events; i++) {
        const pubkey = hex(64);
        tags.push(['p', pubkey, '', 'member']);
        const name = i === Math.floor(events / 2) ? 'x' : `member-${i}`;
        // The member named "x" is the one a --mention names.
        if (name === 'x') made.names.owner = pubkey;
        add(0, [], JSON.stringify({ name, display_name: name, about: 'works on the release' }), pubkey);
      }
      channelRecord(CHANNEL, 0);
      add(39002, tags);
      break;
    }
    case 'owner': {
      // An owner's managed-agent records, three of them (signed) for agents
      // named "x", whose own signed profiles are here too.
      const owner = fixedKey(1);
      made.names.owner = nostr.getPublicKey(owner);
      for (let i = 0; i < events - 3; i++) {
        add(30177, [['d', hex(64)]], JSON.stringify({ name: `agent-${i}`, role: 'builds the release' }), made.names.owner);
      }
      for (const n of [2, 3, 4]) {
        const agent = fixedKey(n);
        const pubkey = nostr.getPublicKey(agent);
        made.list.push(nostr.finalizeEvent({ kind: 30177, created_at: base + n, tags: [['d', pubkey]],
          content: JSON.stringify({ name: 'x' }) }, owner));
        made.list.push(nostr.finalizeEvent({ kind: 0, created_at: base + n, tags: [],
          content: JSON.stringify({ name: 'x', display_name: `agent ${n}` }) }, agent));
      }
      break;
    }
    case 'presence': {
      // One member's presence records, as a relay that keeps every update
      // sends them when it ignores `limit`.
      made.names.owner = hex(64);
      for (let i = 0; i < events; i++) add(40902, [['p', made.names.owner]], i % 2 ? 'online' : 'away', made.names.owner);
      break;
    }
    case 'profiles': {
      // One profile named "x", the newest, among many whose names only
      // hold it: a search for "x" finds them all.
      for (let i = 0; i < events; i++) {
        const name = i === 0 ? 'x' : `x-${i}`;
        add(0, [], JSON.stringify({ name, display_name: `member ${i}`, about: 'works on the release' }),
          hex(64), i === 0 ? base + events * 4 : undefined);
      }
      break;
    }
    default:
      throw new Error(`unknown workspace ${name}`);
  }
  return made;
}

function matches(event, filter, sets) {
  if (filter.ids && !sets.ids.has(event.id)) return false;
  if (filter.authors && !sets.authors.has(event.pubkey)) return false;
  if (filter.kinds && !filter.kinds.includes(event.kind)) return false;
  if (filter.since !== undefined && event.created_at < filter.since) return false;
  if (filter.until !== undefined && event.created_at > filter.until) return false;
  if (typeof filter.before_id === 'string' && event.created_at === filter.until && event.id >= filter.before_id) return false;
  for (const [key, values] of sets.tags) {
    if (!event.tags.some((t) => t[0] === key && values.has(t[1]))) return false;
  }
  if (typeof filter.search === 'string' && !searchText(event).includes(filter.search.toLowerCase())) return false;
  return true;
}

// Where a search looks: a profile's names, any other event's content.
function searchText(event) {
  if (event.kind !== 0) return event.content.toLowerCase();
  try {
    const { name, display_name: shown } = JSON.parse(event.content);
    return `${name}\n${shown}`.toLowerCase();
  } catch {
    return '';
  }
}

function serveWorkspace(name, events, me) {
  const made = workspace(name, events, me);
  // Newest first, then by id, as relays page.
  made.list.sort((a, b) => b.created_at - a.created_at || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0));
  const texts = made.list.map((e) => JSON.stringify(e));
  const info = JSON.stringify({ name: 'bench', self: nostr.getPublicKey(RELAY_KEY) });
  let sent = 0;
  const server = http.createServer((req, res) => {
    const body = [];
    req.on('data', (piece) => body.push(piece));
    req.on('end', () => {
      // Under /ignore the relay ignores `limit`; GET /sent is what its
      // answers have held so far, in bytes.
      const honour = !req.url.startsWith('/ignore/');
      if (!honour) req.url = req.url.slice('/ignore'.length);
      if (req.method === 'GET' && req.url === '/sent') {
        res.writeHead(200, { 'Content-Type': 'text/plain' }).end(String(sent));
        return;
      }
      if (req.method === 'GET' && req.url === '/') {
        res.writeHead(200, { 'Content-Type': 'application/nostr+json' }).end(info);
        return;
      }
      if (req.method === 'POST' && req.url === '/events') {
        const { id } = JSON.parse(Buffer.concat(body).toString());
        res.writeHead(200, { 'Content-Type': 'application/json' })
          .end(JSON.stringify({ accepted: true, event_id: id, message: '' }));
        return;
      }
      if (req.method !== 'POST' || req.url !== '/query') {
        res.writeHead(404, { 'Content-Length': 0 }).end();
        return;
      }
      const filters = [JSON.parse(Buffer.concat(body).toString())].flat();
      const found = new Set();
      for (const filter of filters) {
        const sets = {
          ids: new Set(filter.ids ?? []),
          authors: new Set(filter.authors ?? []),
          tags: Object.entries(filter).filter(([k, v]) => k.length === 2 && k[0] === '#' && Array.isArray(v))
            .map(([k, v]) => [k[1], new Set(v)]),
        };
        const limit = honour && Number.isInteger(filter.limit) ? filter.limit : Infinity;
        let taken = 0;
        for (let i = 0; i < made.list.length && taken < limit; i++) {
          if (matches(made.list[i], filter, sets)) { found.add(i); taken++; }
        }
      }
      const answer = `[${[...found].sort((a, b) => a - b).map((i) => texts[i]).join(',')}]`;
      sent += Buffer.byteLength(answer);
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(answer) });
      res.end(answer);
    });
  });
  server.listen(0, '127.0.0.1', () => {
    console.log(`listening http://127.0.0.1:${server.address().port}`);
    console.log(`channel ${CHANNEL}`);
    console.log(`event ${TARGET_EVENT}`);
    for (const [what, value] of Object.entries(made.names)) console.log(`${what} ${value}`);
  });
}

if (mode === 'scenario') serveWorkspace(file, Number(count), kind);
else if (mode === 'generate' && file) generate(Number(count), kind);
else if ((mode === 'serve' || mode === 'serve-unframed') && file) serve();
else {
  console.error('usage: node bench/read_relay.mjs generate FILE [EVENTS [KIND]] | serve FILE [RECORDS]');
  process.exit(2);
}
