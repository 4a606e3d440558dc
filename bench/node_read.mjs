// The read that `korvel messages get` makes, done the usual way in Node:
// POST /query, JSON.parse the answer, keep each event's content, created_at,
// id, kind, pubkey and tags (missing or ill-typed: "", 0, 0, "", []), sort
// oldest first (a stable sort) and print the list as one line. The bench
// compares the two; a relay that checks authorization would refuse it.
// usage: node bench/node_read.mjs RELAY_URL CHANNEL_UUID
const [relayUrl, channel] = process.argv.slice(2);

const filter = { kinds: [9, 40002], '#h': [channel], limit: 50 };
const res = await fetch(`${relayUrl}/query`, {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify([filter]),
});
if (!res.ok) {
  console.error(`HTTP ${res.status}`);
  process.exit(2);
}
let events = JSON.parse(await res.text());
if (!Array.isArray(events)) events = [];
const text = (v) => (typeof v === 'string' ? v : '');
const count = (v) => (Number.isInteger(v) && v >= 0 ? v : 0);
const normalized = events.map((e) => {
  const event = e !== null && typeof e === 'object' && !Array.isArray(e) ? e : {};
  return {
    content: text(event.content),
    created_at: count(event.created_at),
    id: text(event.id),
    kind: count(event.kind),
    pubkey: text(event.pubkey),
    tags: 'tags' in event ? event.tags : [],
  };
});
normalized.sort((a, b) => a.created_at - b.created_at);
process.stdout.write(`${JSON.stringify(normalized)}\n`);
