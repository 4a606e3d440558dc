// An in-memory Korvel relay for korvel's end-to-end tests: the HTTP interface
// (POST /query, POST /events, the NIP-11 document), NIP-98 checks done by
// nostr-tools, a log of every request, scripted answers to provoke failures,
// and a plugin hook through which media, WebSocket and moderation routes are
// added. Run alone with `node tests/relay/server.mjs [--port N]`.
import http from 'node:http';
import { createHash } from 'node:crypto';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';
import { getPublicKey, validateEvent, verifyEvent } from 'nostr-tools';
import { deletedAddresses } from './deletion.mjs';

// The e2e tests live outside this package; they reach nostr-tools through it.
export * as nostr from 'nostr-tools';
export { WebSocketServer, WebSocket } from 'ws';

const NIP98_KIND = 27235;
const NIP98_WINDOW_SECS = 60;

export function sha256Hex(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

export function sendJson(res, status, value, headers = {}) {
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  res.writeHead(status, {
    'content-type': 'application/json',
    'content-length': Buffer.byteLength(text),
    ...headers,
  });
  res.end(text);
}

// A copy without the verification mark nostr-tools leaves on event objects,
// so stored events compare equal to events parsed from JSON.
function plainEvent(event) {
  return JSON.parse(JSON.stringify(event));
}

// Checks a signed event the way the relay accepts it: shape, id and signature.
export function checkEvent(event) {
  if (!validateEvent(event)) return 'malformed event';
  if (!verifyEvent(plainEvent(event))) return 'bad event id or signature';
  return null;
}

function decodeBase64Strict(text) {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) return null;
  return Buffer.from(text, 'base64');
}

// Parses an `Authorization: Nostr <base64 event>` value; null when it is not one.
export function decodeNip98(authorization) {
  if (typeof authorization !== 'string' || !authorization.startsWith('Nostr ')) return null;
  const bytes = decodeBase64Strict(authorization.slice('Nostr '.length));
  if (!bytes) return null;
  try {
    return JSON.parse(bytes.toString('utf8'));
  } catch {
    return null;
  }
}

function tagValue(event, name) {
  const tag = event.tags.find((t) => t[0] === name);
  return tag ? tag[1] : undefined;
}

// Verifies a NIP-98 authorization for a request to `url` (absolute) with
// `method` and `body` (Buffer). Returns {ok, event, error}.
export function verifyNip98(authorization, { url, method, body }) {
  if (authorization === undefined) return { ok: false, event: null, error: 'missing authorization' };
  const event = decodeNip98(authorization);
  if (!event) return { ok: false, event: null, error: 'authorization is not "Nostr " followed by a base64 JSON event' };
  const fail = (error) => ({ ok: false, event, error });
  const invalid = checkEvent(event);
  if (invalid) return fail(`authorization event: ${invalid}`);
  if (event.kind !== NIP98_KIND) return fail(`authorization kind ${event.kind} is not ${NIP98_KIND}`);
  const skew = Math.abs(event.created_at - Math.floor(Date.now() / 1000));
  if (skew > NIP98_WINDOW_SECS) return fail(`authorization created_at is ${skew} s away from now`);
  const u = tagValue(event, 'u');
  if (u !== url) return fail(`authorization u tag ${JSON.stringify(u)} is not ${JSON.stringify(url)}`);
  const m = tagValue(event, 'method');
  if (m !== method) return fail(`authorization method tag ${JSON.stringify(m)} is not ${JSON.stringify(method)}`);
  const payload = tagValue(event, 'payload');
  const digest = sha256Hex(body ?? Buffer.alloc(0));
  if (body && body.length > 0 && payload === undefined) return fail('authorization has no payload tag');
  if (payload !== undefined && payload !== digest) return fail('authorization payload tag does not match the body');
  if (!tagValue(event, 'nonce')) return fail('authorization has no nonce tag');
  return { ok: true, event, error: null };
}

// The absolute URL a client must sign for this request.
export function requestUrl(req) {
  return `http://127.0.0.1:${req.socket.localPort}${req.url}`;
}

// NIP-98 check of a request whose body has been read; plugins call it with
// the method their route expects.
export function checkNip98(req, body, expectedMethod = req.method) {
  return verifyNip98(req.headers.authorization, { url: requestUrl(req), method: expectedMethod, body });
}

// ---------------------------------------------------------------------------
// Event store

function isReplaceable(kind) {
  return kind === 0 || kind === 3 || (kind >= 10000 && kind < 20000);
}

function isAddressable(kind) {
  return kind >= 30000 && kind < 40000;
}

function replaceKey(event) {
  if (isReplaceable(event.kind)) return `${event.pubkey}:${event.kind}`;
  if (isAddressable(event.kind)) {
    const d = event.tags.find((t) => t[0] === 'd');
    return `${event.pubkey}:${event.kind}:${d?.[1] ?? ''}`;
  }
  return null;
}

// Newest first: created_at descending, then id descending.
function newestFirst(a, b) {
  if (a.created_at !== b.created_at) return b.created_at - a.created_at;
  return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
}

// The text a "search" looks in: a profile's names, any other event's content.
function searchText(event) {
  if (event.kind !== 0) return event.content;
  let profile;
  try {
    profile = JSON.parse(event.content);
  } catch {
    return '';
  }
  return [profile?.display_name, profile?.name].filter((v) => typeof v === 'string').join('\n');
}

function matchesFilter(event, filter, cursor) {
  if (filter.ids && !filter.ids.includes(event.id)) return false;
  if (filter.authors && !filter.authors.includes(event.pubkey)) return false;
  if (filter.kinds && !filter.kinds.includes(event.kind)) return false;
  if (filter.since !== undefined && event.created_at < filter.since) return false;
  if (cursor) {
    const older = event.created_at < cursor.until || (event.created_at === cursor.until && event.id < cursor.id);
    if (!older) return false;
  } else if (filter.until !== undefined && event.created_at > filter.until) {
    return false;
  }
  if (typeof filter.search === 'string' &&
      !searchText(event).toLowerCase().includes(filter.search.toLowerCase())) return false;
  for (const [key, values] of Object.entries(filter)) {
    if (key.length !== 2 || key[0] !== '#' || !Array.isArray(values)) continue;
    if (!event.tags.some((t) => t[0] === key[1] && values.includes(t[1]))) return false;
  }
  return true;
}

export class Store {
  #events = [];

  all() {
    return [...this.#events];
  }

  seed(events) {
    for (const e of [events].flat()) this.#events.push(plainEvent(e));
  }

  // Stores a checked event. Returns the relay's write answer.
  add(event) {
    const answer = (message) => ({ accepted: true, event_id: event.id, message });
    if (this.#events.some((e) => e.id === event.id)) return answer('duplicate: already have this event');
    const key = replaceKey(event);
    if (key) {
      const old = this.#events.find((e) => replaceKey(e) === key);
      if (old && old.created_at >= event.created_at) return answer('duplicate: have newer event');
      if (old) this.#events = this.#events.filter((e) => e !== old);
    }
    this.#events.push(plainEvent(event));
    for (const address of deletedAddresses(event)) {
      this.#events = this.#events.filter((e) => replaceKey(e) !== address || e.created_at > event.created_at);
    }
    return answer('');
  }

  // The union of the filters' matches, newest first, without duplicates.
  query(filters) {
    const sorted = [...this.#events].sort(newestFirst);
    const found = new Set();
    for (const filter of filters) {
      let cursor = null;
      if (typeof filter.before_id === 'string') {
        const id = filter.before_id.toLowerCase();
        const until = filter.until ?? this.#events.find((e) => e.id === id)?.created_at;
        if (until !== undefined) cursor = { until, id };
      }
      const limit = Number.isInteger(filter.limit) ? filter.limit : Infinity;
      let taken = 0;
      for (const e of sorted) {
        if (taken >= limit) break;
        if (!matchesFilter(e, filter, cursor)) continue;
        found.add(e);
        taken++;
      }
    }
    return sorted.filter((e) => found.has(e));
  }
}

// ---------------------------------------------------------------------------
// Built-in routes

async function handleQuery(req, res, ctx) {
  let filters;
  try {
    filters = JSON.parse(ctx.text);
  } catch {
    return sendJson(res, 400, { error: 'invalid: query body is not JSON' });
  }
  if (!Array.isArray(filters)) filters = [filters];
  if (!filters.every((f) => f && typeof f === 'object' && !Array.isArray(f))) {
    return sendJson(res, 400, { error: 'invalid: filters must be objects' });
  }
  sendJson(res, 200, ctx.store.query(filters));
}

async function handleEvents(req, res, ctx) {
  if (!ctx.nip98.ok) return sendJson(res, 401, { error: `unauthorized: ${ctx.nip98.error}` });
  let event;
  try {
    event = JSON.parse(ctx.text);
  } catch {
    return sendJson(res, 400, { error: 'invalid: event is not JSON' });
  }
  const invalid = checkEvent(event);
  if (invalid) return sendJson(res, 400, { error: `invalid: ${invalid}` });
  sendJson(res, 200, ctx.store.add(event));
}

function handleInfo(req, res, ctx) {
  if (!(req.headers.accept ?? '').includes('application/nostr+json')) {
    res.writeHead(200, { 'content-type': 'text/plain' });
    return res.end('Korvel test relay\n');
  }
  sendJson(res, 200, ctx.relay.info, { 'content-type': 'application/nostr+json' });
}

// ---------------------------------------------------------------------------
// Scripted answers

function sleep(ms, timers) {
  return new Promise((resolve) => {
    const t = setTimeout(() => { timers.delete(t); resolve(); }, ms);
    timers.add(t);
  });
}

// Answers with a scripted response. Returns false when the request is to be
// handled normally.
async function answerScripted(step, req, res, timers) {
  if (step.passthrough) return false;
  if (step.delayMs !== undefined) {
    await sleep(step.delayMs, timers);
    if (res.destroyed || req.socket.destroyed) return true;
    return step.then ? answerScripted(step.then, req, res, timers) : false;
  }
  if (step.flood) {
    // Raw bytes on the socket: `head` once, then `block` again and again
    // until the client hangs up (or the relay stops).
    const { socket } = req;
    const block = Buffer.from(step.flood.block.repeat(Math.ceil(65536 / step.flood.block.length)));
    socket.write(step.flood.head ?? '');
    const pump = () => {
      while (!socket.destroyed) if (!socket.write(block)) return socket.once('drain', pump);
    };
    pump();
    return true;
  }
  if (step.destroy === 'before-response') {
    req.socket.destroy();
    return true;
  }
  const isText = typeof step.body === 'string' || Buffer.isBuffer(step.body);
  const body = step.body === undefined ? Buffer.alloc(0)
    : Buffer.from(isText ? step.body : JSON.stringify(step.body));
  const headers = { ...(isText ? {} : { 'content-type': 'application/json' }), ...(step.headers ?? {}) };
  if (step.destroy === 'mid-body') {
    res.writeHead(step.status ?? 200, { ...headers, 'content-length': body.length * 2 + 16 });
    res.flushHeaders();
    res.write(body, () => req.socket.destroy());
    return true;
  }
  if (step.destroy) throw new Error(`unknown destroy mode ${step.destroy}`);
  // `chunked`: no length announced, the body sent in chunks.
  res.writeHead(step.status ?? 200, step.chunked ? headers : { ...headers, 'content-length': body.length });
  res.end(body);
  return true;
}

// ---------------------------------------------------------------------------
// The relay

export async function startRelay(options = {}) {
  const store = new Store();
  const routes = [];
  const upgradeHandlers = [];
  const scripts = new Map();
  const timers = new Set();
  const upgraded = new Set();
  let log = [];

  const info = {
    name: 'korvel-test-relay',
    description: 'In-memory Korvel relay for end-to-end tests',
    supported_nips: [1, 11, 29, 42, 98],
    software: 'korvel-test-relay',
    version: '0.1.0',
  };
  let selfSecretHex = null;
  if (options.self) {
    selfSecretHex = options.self.secretHex ?? null;
    info.self = options.self.pubkey ?? getPublicKey(Uint8Array.from(Buffer.from(selfSecretHex, 'hex')));
  }

  const relay = {
    url: '',
    port: 0,
    info,
    store,
    selfSecretHex,
    seed: (events) => store.seed(events),
    events: () => store.all(),
    requests: () => [...log],
    clearLog: () => { log = []; },
    script(method, path, responses) {
      const key = `${method.toUpperCase()} ${path}`;
      scripts.set(key, [...(scripts.get(key) ?? []), ...responses]);
    },
    use(plugin) {
      plugin(app);
      return relay;
    },
    stop: () => stop(),
  };

  const app = {
    relay,
    store,
    info,
    route(method, path, handler) {
      routes.push({ method: method.toUpperCase(), path, handler });
    },
    onUpgrade(handler) {
      upgradeHandlers.push(handler);
    },
  };

  for (const [method, path, handler] of [
    ['POST', '/query', handleQuery],
    ['POST', '/events', handleEvents],
    ['GET', '/', handleInfo],
  ]) app.route(method, path, handler);
  for (const plugin of options.plugins ?? []) relay.use(plugin);

  function findRoute(method, path) {
    // Plugins' routes come after the built-in ones but may override them.
    for (const r of [...routes].reverse()) {
      if (r.method !== method) continue;
      if (typeof r.path === 'string' ? r.path === path : r.path.test(path)) return r;
    }
    return null;
  }

  function logRequest(req, body) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const nip98 = checkNip98(req, body);
    const entry = {
      method: req.method,
      path: url.pathname,
      url: req.url,
      headers: { ...req.headers },
      rawHeaders: [...req.rawHeaders],
      body,
      text: body.toString('utf8'),
      time: performance.now(),
      nip98,
    };
    log.push(entry);
    return { entry, url };
  }

  async function handle(req, res) {
    const body = await readBody(req);
    const { entry, url } = logRequest(req, body);
    const queue = scripts.get(`${req.method} ${url.pathname}`);
    if (queue?.length) {
      const step = queue.shift();
      if (await answerScripted(step, req, res, timers)) return;
    }
    const route = findRoute(req.method, url.pathname);
    if (!route) return sendJson(res, 404, { error: `not found: ${req.method} ${url.pathname}` });
    const match = typeof route.path === 'string' ? null : url.pathname.match(route.path);
    const ctx = {
      body,
      text: entry.text,
      url,
      path: url.pathname,
      query: url.searchParams,
      match,
      store,
      relay,
      nip98: entry.nip98,
      checkNip98: (expectedMethod) => checkNip98(req, body, expectedMethod),
    };
    await route.handler(req, res, ctx);
  }

  const server = http.createServer((req, res) => {
    if (options.onHandled) {
      const start = performance.now();
      res.on('finish', () => options.onHandled(req, performance.now() - start));
    }
    handle(req, res).catch((err) => {
      if (!res.headersSent) sendJson(res, 500, { error: `test relay failure: ${err.message}` });
      else res.destroy();
    });
  });
  server.on('upgrade', (req, socket, head) => {
    const { entry } = logRequest(req, Buffer.alloc(0));
    upgraded.add(socket);
    socket.on('close', () => upgraded.delete(socket));
    for (const handler of upgradeHandlers) {
      if (handler(req, socket, head, { relay, store, nip98: entry.nip98 })) return;
    }
    socket.destroy();
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', resolve);
  });
  relay.port = server.address().port;
  relay.url = `http://127.0.0.1:${relay.port}`;

  let stopped = null;
  function stop() {
    stopped ??= new Promise((resolve) => {
      for (const t of timers) clearTimeout(t);
      timers.clear();
      for (const socket of upgraded) socket.destroy();
      server.close(() => resolve());
      server.closeAllConnections();
    });
    return stopped;
  }

  return relay;
}

// ---------------------------------------------------------------------------
// Standalone: node tests/relay/server.mjs [--port N] [--timings]
// With --timings, prints "handled METHOD URL MS" once each response is sent,
// so the bench can tell the relay's share of a write from the client's.

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const args = process.argv.slice(2);
  const portAt = args.indexOf('--port');
  const port = portAt >= 0 ? Number(args[portAt + 1]) : 0;
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error('usage: node server.mjs [--port N] [--timings]');
    process.exit(2);
  }
  const onHandled = args.includes('--timings')
    ? (req, ms) => console.log(`handled ${req.method} ${req.url} ${ms.toFixed(3)}`)
    : undefined;
  const relay = await startRelay({ port, onHandled });
  console.log(`listening ${relay.url}`);
  const quit = () => relay.stop().then(() => process.exit(0));
  process.on('SIGINT', quit);
  process.on('SIGTERM', quit);
}
