// Blossom media for the test relay: PUT /upload and /media/upload store a
// blob after checking its kind-24242 authorization (signature by nostr-tools,
// "t", "x", "expiration", "server") and its X-SHA-256 header; GET
// /media/<sha256>[.ext|.thumb.jpg] serves it to a valid "get" authorization.
//   relay.use(blossom())            both upload paths
//   relay.use(blossom({ uploadPaths: ['/media/upload'] }))   only the fallback
// The relay then offers relay.blobs() (Map sha256 -> {bytes, type, uploaded})
// and relay.putBlob(bytes, type) to store one directly.
import { checkEvent, sha256Hex } from './server.mjs';

const BLOSSOM_KIND = 24242;
const EXTENSIONS = {
  'image/jpeg': '.jpg',
  'image/png': '.png',
  'image/gif': '.gif',
  'image/webp': '.webp',
  'video/mp4': '.mp4',
};
const MEDIA_PATH = /^\/media\/([0-9a-f]{64})(\.thumb\.jpg|\.[a-z0-9]{1,8})?$/;

function tagValue(event, name) {
  const tag = event.tags.find((t) => t[0] === name);
  return tag ? tag[1] : undefined;
}

// "Nostr " + URL-safe base64 without padding, as Blossom clients send it.
export function decodeBlossomAuthorization(value) {
  if (typeof value !== 'string' || !value.startsWith('Nostr ')) return null;
  const text = value.slice('Nostr '.length);
  if (!/^[A-Za-z0-9_-]*$/.test(text)) return null;
  try {
    return JSON.parse(Buffer.from(text, 'base64url').toString('utf8'));
  } catch {
    return null;
  }
}

// Checks a Blossom authorization for `verb` ("upload" or "get"); returns an
// error text, or null when it is valid.
export function checkBlossomAuthorization(value, { verb, sha256, authority }) {
  if (value === undefined) return 'missing authorization';
  const event = decodeBlossomAuthorization(value);
  if (!event) return 'authorization is not "Nostr " followed by unpadded base64url JSON';
  const invalid = checkEvent(event);
  if (invalid) return `authorization event: ${invalid}`;
  if (event.kind !== BLOSSOM_KIND) return `authorization kind ${event.kind} is not ${BLOSSOM_KIND}`;
  if (tagValue(event, 't') !== verb) return `authorization t tag is not ${verb}`;
  const now = Math.floor(Date.now() / 1000);
  const expiration = Number(tagValue(event, 'expiration'));
  if (!Number.isInteger(expiration) || expiration <= now) return 'authorization expired';
  if (event.created_at > now + 60) return 'authorization created in the future';
  if (sha256 !== undefined && tagValue(event, 'x') !== sha256) return 'authorization x tag does not match the body';
  const server = tagValue(event, 'server');
  if (server !== undefined && server !== authority) return `authorization server tag ${server} is not ${authority}`;
  if (verb === 'get' && server === undefined) return 'authorization has no server tag';
  return null;
}

function refuse(res, status, reason) {
  const text = `${reason}\n`;
  res.writeHead(status, { 'content-type': 'text/plain', 'x-reason': reason, 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

export function blossom({ uploadPaths = ['/upload', '/media/upload'] } = {}) {
  return (app) => {
    const { relay } = app;
    const blobs = new Map();
    relay.blobs = () => blobs;
    const descriptor = (sha, blob) => ({
      url: `${relay.url}/media/${sha}${EXTENSIONS[blob.type] ?? ''}`,
      sha256: sha,
      size: blob.bytes.length,
      type: blob.type,
      uploaded: blob.uploaded,
    });
    relay.putBlob = (bytes, type = 'application/octet-stream') => {
      const sha = sha256Hex(bytes);
      blobs.set(sha, { bytes: Buffer.from(bytes), type, uploaded: Math.floor(Date.now() / 1000) });
      return sha;
    };
    const authority = () => `127.0.0.1:${relay.port}`;

    async function upload(req, res, ctx) {
      const sha = sha256Hex(ctx.body);
      const error = checkBlossomAuthorization(req.headers.authorization, { verb: 'upload', sha256: sha, authority: authority() });
      if (error) return refuse(res, 401, `unauthorized: ${error}`);
      const claimed = req.headers['x-sha-256'];
      if (claimed !== undefined && claimed !== sha) return refuse(res, 409, 'X-SHA-256 does not match the body');
      const type = req.headers['content-type'] ?? 'application/octet-stream';
      const existed = blobs.has(sha);
      if (!existed) blobs.set(sha, { bytes: ctx.body, type, uploaded: Math.floor(Date.now() / 1000) });
      const text = JSON.stringify(descriptor(sha, blobs.get(sha)));
      res.writeHead(existed ? 200 : 201, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
      res.end(text);
    }

    function get(req, res, ctx) {
      const [, sha] = ctx.match;
      const error = checkBlossomAuthorization(req.headers.authorization, { verb: 'get', authority: authority() });
      if (error) return refuse(res, 401, `unauthorized: ${error}`);
      const blob = blobs.get(sha);
      if (!blob) return refuse(res, 404, 'blob not found');
      res.writeHead(200, { 'content-type': blob.type, 'content-length': blob.bytes.length });
      res.end(blob.bytes);
    }

    for (const path of uploadPaths) app.route('PUT', path, upload);
    app.route('GET', MEDIA_PATH, get);
  };
}
