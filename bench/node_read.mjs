// The reads that bench/read times korvel on, done the usual way in Node:
// the same requests korvel sends (method, path, body: the same filters,
// paged the same way), each signed with NIP-98 through nostr-tools,
// fetch, JSON.parse of each answer, then the result printed as korvel
// prints it. The bench checks that the relay saw the same requests from
// both.
// usage: node bench/node_read.mjs RELAY_URL SECRET_HEX COMMAND... (the
// korvel command line, e.g. `messages get --channel UUID`)
import { createHash, randomUUID } from 'node:crypto';
import { finalizeEvent, getPublicKey, verifyEvent } from '../tests/relay/node_modules/nostr-tools/lib/esm/pure.js';

const [relayUrl, secretHex, group, verb, ...rest] = process.argv.slice(2);
const secret = Uint8Array.from(Buffer.from(secretHex, 'hex'));
const me = getPublicKey(secret);
const options = {};
for (let i = 0; i < rest.length; i += 2) options[rest[i].replace(/^--/, '')] = rest[i + 1];
const number = (name, fallback, cap = Infinity) => Math.min(options[name] === undefined ? fallback : Number(options[name]), cap);

const now = () => Math.floor(Date.now() / 1000);

// POST PATH BODY with a NIP-98 authorization; the answer's text.
async function post(path, body) {
  const url = `${relayUrl}${path}`;
  const auth = finalizeEvent({
    kind: 27235,
    created_at: now(),
    content: '',
    tags: [['u', url], ['method', 'POST'], ['nonce', randomUUID()],
      ['payload', createHash('sha256').update(body).digest('hex')]],
  }, secret);
  const res = await fetch(url, {
    method: 'POST',
    headers: {
      Authorization: `Nostr ${Buffer.from(JSON.stringify(auth)).toString('base64')}`,
      'Content-Type': 'application/json',
    },
    body,
  });
  const text = await res.text();
  if (!res.ok) {
    console.error(`HTTP ${res.status}: ${text}`);
    process.exit(1);
  }
  return text;
}

// A filter as korvel writes it: its members in name order.
const sorted = (filter) => Object.fromEntries(Object.entries(filter).sort(([a], [b]) => (a < b ? -1 : 1)));

// The events an answer to FILTERS holds (an answer that is no list holds none).
async function query(filters) {
  const events = JSON.parse(await post('/query', JSON.stringify(filters.map(sorted))));
  return Array.isArray(events) ? events : [];
}

// Pages of 500, each asking for the events before the last one of a full
// page, until MAXIMUM events are read or a page is not full.
async function pagedQuery(filter, maximum) {
  const events = [];
  for (let size = Math.min(500, maximum); size > 0; size = Math.min(500, maximum - events.length)) {
    filter.limit = size;
    const page = await query([filter]);
    for (const event of page) events.push(event);
    if (page.length < size) break;
    const last = page[page.length - 1];
    filter.until = last.created_at;
    filter.before_id = last.id;
  }
  return events;
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');
const count = (v) => (Number.isInteger(v) && v >= 0 ? v : 0);
const tags = (event) => (Array.isArray(event.tags) ? event.tags.filter(Array.isArray) : []);
// Byte order of UTF-8 texts, as korvel sorts.
const byBytes = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

// Events printed whole: their fields in name order, missing or ill-typed
// ones as "", 0 or [], in ORDER of created_at (a stable sort) or as answered.
function printEvents(events, order) {
  const normalized = events.map((e) => {
    const event = isObject(e) ? e : {};
    return {
      content: text(event.content),
      created_at: count(event.created_at),
      id: text(event.id),
      kind: count(event.kind),
      pubkey: text(event.pubkey),
      tags: 'tags' in event ? event.tags : [],
    };
  });
  if (order === 'oldest') normalized.sort((a, b) => a.created_at - b.created_at);
  if (order === 'newest') normalized.sort((a, b) => b.created_at - a.created_at);
  process.stdout.write(`${JSON.stringify(normalized)}\n`);
}

const firstTag = (event, name) => tags(event).find((t) => t[0] === name);

const commands = {
  'messages get': async () => {
    const events = await query([{ '#h': [options.channel], kinds: [9, 40002, 40008, 45001, 45003],
      limit: number('limit', 50, 200) }]);
    printEvents(events, 'oldest');
  },
  'messages thread': async () => {
    const events = await query([
      { '#e': [options.event], '#h': [options.channel], kinds: [9, 40002, 40003, 40008, 45003],
        limit: number('limit', 100, 500) },
      { ids: [options.event], limit: 1 },
    ]);
    printEvents(events, 'oldest');
  },
  'messages search': async () => {
    const events = await query([{ kinds: [9, 40002, 45001, 45003], limit: number('limit', 20, 100),
      search: options.query }]);
    printEvents(events, 'answered');
  },
  'feed get': async () => {
    printEvents(await query([{ '#p': [me], limit: number('limit', 20, 50) }]), 'newest');
  },
  'channels list': async () => {
    const records = await pagedQuery({ kinds: [39000] }, number('limit', 500));
    const rows = records.map((event) => ({
      channel_id: text(firstTag(event, 'd')?.[1]),
      created_at: count(event.created_at),
      description: text(firstTag(event, 'about')?.[1]),
      name: text(firstTag(event, 'name')?.[1]),
    }));
    process.stdout.write(`${JSON.stringify(rows)}\n`);
  },
  'channels search': async () => {
    const needle = options.query.toLowerCase();
    const found = [];
    for (const event of await pagedQuery({ kinds: [39000] }, number('limit', 1000))) {
      const channel = { channel_id: undefined, name: undefined, channel_type: null, visibility: null,
        archived: false, about: null, topic: null, purpose: null };
      for (const [name, value] of tags(event)) {
        const given = typeof value === 'string' ? value : null;
        if (name === 'd') channel.channel_id = given;
        else if (name === 'name') channel.name = given;
        else if (name === 't') channel.channel_type = given;
        else if (name === 'public' || name === 'private') channel.visibility = name;
        else if (name === 'archived') channel.archived = value === 'true';
        else if (name in channel) channel[name] = given;
      }
      if (channel.channel_id == null || channel.name == null || channel.archived) continue;
      if (channel.name.toLowerCase().includes(needle)) found.push(channel);
    }
    found.sort((a, b) => byBytes(a.name, b.name) || byBytes(a.channel_id, b.channel_id));
    process.stdout.write(`${JSON.stringify(found)}\n`);
  },
  'dms list': async () => {
    const records = await query([{ '#p': [me], kinds: [41001], limit: number('limit', 50, 200) }]);
    const rows = records.map((event) => ({
      created_at: count(event.created_at),
      dm_id: text(firstTag(event, 'd')?.[1]),
      participants: tags(event).filter((t) => t[0] === 'p' && typeof t[1] === 'string').map((t) => t[1]),
    }));
    process.stdout.write(`${JSON.stringify(rows)}\n`);
  },
  'reactions get': async () => {
    const groups = new Map();
    for (const event of await query([{ '#e': [options.event], kinds: [7] }])) {
      const emoji = text(event.content) || '+';
      if (!groups.has(emoji)) groups.set(emoji, []);
      groups.get(emoji).push(text(event.pubkey));
    }
    const reactions = [...groups.keys()].sort(byBytes)
      .map((emoji) => ({ count: groups.get(emoji).length, emoji, pubkeys: groups.get(emoji) }));
    process.stdout.write(`${JSON.stringify({ reactions })}\n`);
  },
  'emoji list': async () => {
    // Of each shortcode, the newest set's entry; at equal times the smaller URL.
    const offers = [];
    for (const event of await query([{ '#d': ['korvel:custom-emoji'], kinds: [30030] }])) {
      for (const t of tags(event)) {
        if (t[0] === 'emoji' && typeof t[1] === 'string' && typeof t[2] === 'string') {
          offers.push({ shortcode: t[1], url: t[2], time: count(event.created_at) });
        }
      }
    }
    offers.sort((a, b) => byBytes(a.shortcode, b.shortcode) || b.time - a.time || byBytes(a.url, b.url));
    const emojis = offers.filter((o, i) => i === 0 || o.shortcode !== offers[i - 1].shortcode)
      .map(({ shortcode, url }) => ({ shortcode, url }));
    process.stdout.write(`${JSON.stringify({ emojis })}\n`);
  },
  'notes ls': async () => {
    const { encodeBytes } = await import('../tests/relay/node_modules/nostr-tools/lib/esm/nip19.js');
    // The address as korvel writes it: its identifier, author and kind, in
    // this order.
    const naddr = (slug, pubkey) => {
      const identifier = Buffer.from(slug);
      const kind = Buffer.alloc(4);
      kind.writeUInt32BE(30023);
      return encodeBytes('naddr', Buffer.concat([Buffer.from([0, identifier.length]), identifier,
        Buffer.from([2, 32]), Buffer.from(pubkey, 'hex'), Buffer.from([3, 4]), kind]));
    };
    const filter = { kinds: [30023], limit: number('limit', 50, 200) };
    const notes = (await query([filter])).map((event) => {
      const note = { slug: '', title: '', summary: null, tags: [], published_at: null };
      for (const [name, value = ''] of tags(event)) {
        if (name === 'd') note.slug = value;
        else if (name === 'title') note.title = value;
        else if (name === 'summary') note.summary = value;
        else if (name === 't' && value !== '') note.tags.push(value);
        else if (name === 'published_at') note.published_at = /^\+?[0-9]+$/.test(value) ? Number(value) : null;
      }
      return {
        id: event.id,
        pubkey: event.pubkey,
        naddr: naddr(note.slug, event.pubkey),
        coordinate: `30023:${event.pubkey}:${note.slug}`,
        ...note,
        updated_at: event.created_at,
        content: event.content,
      };
    });
    notes.sort((a, b) => b.updated_at - a.updated_at);
    process.stdout.write(notes.length ? `${JSON.stringify(notes, null, 2)}\n` : '[]\n');
  },
  'repos bind': async () => {
    // The newest of one's own announcements of the repository whose
    // signature holds is the head, signed again with the channel bound.
    const own = (await query([{ '#d': [options.id], authors: [me], kinds: [30617], limit: 1 }]))
      .filter((e) => e.kind === 30617 && e.pubkey === me && firstTag(e, 'd')?.[1] === options.id)
      .sort((a, b) => b.created_at - a.created_at);
    const head = own.find((event) => verifyEvent(event));
    if (!head) {
      console.error(`repository "${options.id}" was not found for the current identity`);
      process.exit(3);
    }
    const signed = finalizeEvent({
      kind: 30617,
      created_at: head.created_at + 1,
      tags: [...head.tags.filter((t) => t[0] !== 'auth' && t[0] !== 'korvel-channel'),
        ['korvel-channel', options.channel]],
      content: head.content,
    }, secret);
    const { id, pubkey, created_at: at, kind, tags: signedTags, content, sig } = signed;
    const answer = await post('/events', JSON.stringify({ id, pubkey, created_at: at, kind, tags: signedTags, content, sig }));
    process.stdout.write(`${JSON.stringify(JSON.parse(answer))}\n`);
  },
};

const command = commands[`${group} ${verb}`];
if (!relayUrl || !command) {
  console.error('usage: node bench/node_read.mjs RELAY_URL SECRET_HEX COMMAND...');
  process.exit(2);
}
await command();
