// A stand-in relay for bench/read.
// usage: node bench/read_relay.mjs scenario NAME EVENTS SECRET
//          (a workspace of EVENTS records of one kind for the reader NAME,
//          queried as a relay does: filters matched, newest first, `limit`
//          honoured, or ignored under the path /ignore; the cursor (until,
//          before_id) always honoured; writes accepted, never stored.
//          SECRET is the reader's secret key, hex. Prints "listening URL"
//          and the names it made up: "channel UUID", "event ID", and
//          "owner KEY" and "repo ID" where the workspace has them. GET /sent tells the
//          bytes of all answers so far; GET /requests the requests since the
//          last GET /requests, one JSON line each: {"method","path","body"},
//          the signature of a written event left out)
//        node bench/read_relay.mjs generate FILE MB   (one event of MB
//          megabytes whose content is "\u0000" written out, again and again)
//        node bench/read_relay.mjs serve FILE   (FILE to every POST /query,
//          Content-Length set; prints "listening URL")
//        node bench/read_relay.mjs serve-unframed FILE   (the same without
//          a Content-Length: the body is chunked)
//        node bench/read_relay.mjs serve endless   (every query answered 200,
//          without a length, by bytes that never end)
// The records are made from a fixed seed: realistic ids, keys, signatures,
// tags and content (escapes and non-ASCII included), created_at shuffled
// with repeats, so that a stable sort has ties to keep in order.
import { createHmac } from 'node:crypto';
import { createReadStream, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { nostr } from '../tests/relay/server.mjs';

const [mode, file, count = '100000', secret] = process.argv.slice(2);

const CHANNEL = '3f2b8c1e-5d4a-4e7b-9c0d-1a2b3c4d5e6f';
const TARGET_EVENT = 'e'.repeat(64);
const REPO = 'korvel-app';
// Fixed keys for owners, agents and the relay (signed for real: their
// signatures are checked).
const fixedKey = (n) => Uint8Array.from({ length: 32 }, (_, i) => (i === 31 ? n : 0x11));
const RELAY_KEY = fixedKey(9);

function generateEscaped(megabytes) {
  const units = Math.floor((megabytes * 1e6) / 6);
  const head = `[{"id":"${'e'.repeat(64)}","pubkey":"${'f'.repeat(64)}","created_at":1700000000,` +
    `"kind":9,"tags":[["h","${CHANNEL}"]],"sig":"${'a'.repeat(128)}","content":"`;
  writeFileSync(file, `${head}${'\\u0000'.repeat(units)}"}]`);
}

function serveFile() {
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
    req.resume();
    req.on('end', () => {
      if (req.method !== 'POST' || req.url !== '/query') {
        res.writeHead(404, { 'Content-Length': 0 }).end();
        return;
      }
      // Unframed: no length announced, the body sent in chunks.
      const length = mode === 'serve-unframed' ? {} : { 'Content-Length': statSync(file).size };
      res.writeHead(200, { 'Content-Type': 'application/json', ...length });
      createReadStream(file).pipe(res);
    });
  });
  server.listen(0, '127.0.0.1', () => {
    console.log(`listening http://127.0.0.1:${server.address().port}`);
  });
}

// ---------------------------------------------------------------------------
// Workspaces for single readers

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

const WORDS = ['the', 'deploy', 'review', 'build', 'is', 'green', 'again', 'can', 'you', 'check',
  'merge', 'this', 'ticket', 'tomorrow', 'café', 'naïve', 'über', '日本語', 'ok 👍', '"quoted"',
  'path\\to\\file', 'line\nbreak', 'tab\there', 'release', 'notes', 'staging', 'prod', 'rollback'];

// Chat messages in one channel, some replying to earlier ones, some naming a
// member or carrying an image; `extra` adds tags to each.
function chatMessages(add, { next, hex }, events, extra = []) {
  const pick = (list) => list[next() % list.length];
  const authors = Array.from({ length: 40 }, () => hex(64));
  const ids = [];
  for (let i = 0; i < events; i++) {
    const content = Array.from({ length: 4 + (next() % 32) }, () => pick(WORDS)).join(' ');
    const tags = [['h', CHANNEL], ...extra];
    if (ids.length && next() % 3 === 0) tags.push(['e', pick(ids), '', 'reply']);
    if (next() % 4 === 0) tags.push(['p', pick(authors)]);
    if (next() % 10 === 0) tags.push(['imeta', `url https://media.example/${hex(64)}.png`, 'm image/png']);
    const kind = next() % 8 === 0 ? 40002 : 9;
    ids.push(add(kind, tags, content, pick(authors)).id);
  }
}

// The records of a workspace, made from a fixed seed; `secretHex` is the
// reader's key.
function workspace(name, events, secretHex) {
  const { next, hex, uuid } = xorshift();
  const mine = Uint8Array.from(Buffer.from(secretHex, 'hex'));
  const me = nostr.getPublicKey(mine);
  const made = { list: [], names: { channel: CHANNEL, event: TARGET_EVENT } };
  const base = 1700000000;
  const add = (kind, tags, content = '', pubkey = hex(64), at = base + (next() % (events * 4))) => {
    const event = { id: hex(64), pubkey, created_at: at, kind, tags, content, sig: hex(128) };
    made.list.push(event);
    return event;
  };
  const channelRecord = (id, i) => add(39000, [['d', id], ['name', `chan-${i}`],
    ['about', `channel ${i} for the release notes`], ['public'], ['open']]);
  switch (name) {
    case 'messages': {
      chatMessages(add, { next, hex }, events);
      break;
    }
    case 'thread': {
      // One root message and its replies.
      made.list.push({ id: TARGET_EVENT, pubkey: hex(64), created_at: base, kind: 9,
        tags: [['h', CHANNEL]], content: 'the release plan, replies below', sig: hex(128) });
      chatMessages(add, { next, hex }, events, [['e', TARGET_EVENT, '', 'root']]);
      break;
    }
    case 'feed': {
      // Messages that name the reader.
      chatMessages(add, { next, hex }, events, [['p', me]]);
      break;
    }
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
    case 'notes': {
      // Long-form notes of a few kilobytes, 20,000 at most, by forty
      // authors; the title and summary are cut between characters, never
      // inside a surrogate pair.
      const pick = (list) => list[next() % list.length];
      const authors = Array.from({ length: 40 }, () => hex(64));
      for (let i = 0; i < Math.min(events, 20000); i++) {
        const paragraphs = Array.from({ length: 3 + (next() % 6) }, () =>
          Array.from({ length: 40 + (next() % 80) }, () => pick(WORDS)).join(' '));
        const cut = (text, length) => Array.from(text).slice(0, length).join('');
        const title = cut(paragraphs[0], 40);
        add(30023, [['d', `note-${i}`], ['title', title], ['summary', cut(paragraphs[0], 80)],
          ['published_at', String(base + i)], ['t', pick(WORDS)], ['t', 'release']],
        `# ${title}\n\n${paragraphs.join('\n\n')}`, pick(authors));
      }
      break;
    }
    case 'repos': {
      // The reader's own announcements of one repository, every version
      // the relay kept, 10,000 at most, each signed for real.
      made.names.repo = REPO;
      for (let i = 0; i < Math.min(events, 10000); i++) {
        made.list.push(nostr.finalizeEvent({
          kind: 30617, created_at: base + i, content: '',
          tags: [['d', REPO], ['name', 'korvel app'], ['description', `the app, version ${i}`],
            ['clone', `https://git.example/${REPO}.git`], ['web', `https://git.example/${REPO}`],
            ['relays', 'wss://relay.example'], ['korvel-channel', uuid()]],
        }, mine));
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
      // One channel of many members, each with a profile; one named "x",
      // whose key is a real one (about half the made-up keys are none, and
      // a mention is checked against the members' keys).
      const tags = [['d', CHANNEL], ['p', me, '', 'member']];
      for (let i = 0; i < events; i++) {
        const named = i === Math.floor(events / 2);
        const pubkey = named ? nostr.getPublicKey(fixedKey(6)) : hex(64);
        tags.push(['p', pubkey, '', 'member']);
        const name = named ? 'x' : `member-${i}`;
        // The member named "x" is the one a --mention names.
        if (named) made.names.owner = pubkey;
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

// The answer to a query's body: the events its filters match, newest first.
function answerFor(made, texts, text, honour) {
  const filters = [JSON.parse(text)].flat();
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
  return Buffer.from(`[${[...found].sort((a, b) => a - b).map((i) => texts[i]).join(',')}]`);
}

function serveWorkspace(name, events, secretHex) {
  const made = workspace(name, events, secretHex);
  // Newest first, then by id, as relays page.
  made.list.sort((a, b) => b.created_at - a.created_at || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0));
  const texts = made.list.map((e) => JSON.stringify(e));
  const info = JSON.stringify({ name: 'bench', self: nostr.getPublicKey(RELAY_KEY) });
  // The same query is answered the same way each time: the answer is made
  // once, so that each run pays for the sending alone.
  const answers = new Map();
  let requests = [];
  let sent = 0;
  const server = http.createServer((req, res) => {
    const body = [];
    req.on('data', (piece) => body.push(piece));
    req.on('end', () => {
      const text = Buffer.concat(body).toString();
      if (req.method === 'GET' && req.url === '/sent') {
        res.writeHead(200, { 'Content-Type': 'text/plain' }).end(String(sent));
        return;
      }
      if (req.method === 'GET' && req.url === '/requests') {
        res.writeHead(200, { 'Content-Type': 'text/plain' }).end(requests.map((r) => `${r}\n`).join(''));
        requests = [];
        return;
      }
      // A signature differs from one signing to the next: a write is logged
      // without its own.
      const logged = req.url.endsWith('/events') ? text.replace(/"sig":"[0-9a-f]{128}"/, '"sig":"-"') : text;
      requests.push(JSON.stringify({ method: req.method, path: req.url, body: logged }));
      // Under /ignore the relay ignores `limit`.
      const honour = !req.url.startsWith('/ignore/');
      const path = honour ? req.url : req.url.slice('/ignore'.length);
      if (req.method === 'GET' && path === '/') {
        res.writeHead(200, { 'Content-Type': 'application/nostr+json' }).end(info);
        return;
      }
      if (req.method === 'POST' && path === '/events') {
        const { id } = JSON.parse(text);
        res.writeHead(200, { 'Content-Type': 'application/json' })
          .end(JSON.stringify({ accepted: true, event_id: id, message: '' }));
        return;
      }
      if (req.method !== 'POST' || path !== '/query') {
        res.writeHead(404, { 'Content-Length': 0 }).end();
        return;
      }
      const key = `${honour} ${text}`;
      if (!answers.has(key)) answers.set(key, answerFor(made, texts, text, honour));
      const answer = answers.get(key);
      sent += answer.length;
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': answer.length });
      res.end(answer);
    });
  });
  server.listen(0, '127.0.0.1', () => {
    console.log(`listening http://127.0.0.1:${server.address().port}`);
    for (const [what, value] of Object.entries(made.names)) console.log(`${what} ${value}`);
  });
}

if (mode === 'scenario' && secret) serveWorkspace(file, Number(count), secret);
else if (mode === 'generate' && file) generateEscaped(Number(count));
else if ((mode === 'serve' || mode === 'serve-unframed') && file) serveFile();
else {
  console.error('usage: node bench/read_relay.mjs scenario NAME EVENTS SECRET | generate FILE MB | serve FILE');
  process.exit(2);
}
