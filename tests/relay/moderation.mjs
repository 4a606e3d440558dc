// The relay's moderation reads for the test relay: the reports queue, the
// audit trail and the currently restricted members, each a NIP-98 signed
// GET. The audit trail and the restrictions are derived from the moderation
// events (kinds 9040-9044) in the store; the reports are the plugin's own
// rows.
//
//   relay.use(moderation({ reports: [{id, status, created_at, ...}], now: () => seconds }))
//
// GET /moderation/reports?limit=N[&status=S]  {"reports":[...]} newest first, at most N
// GET /moderation/audit?limit=N               {"audit":[{id,kind,actor,target,created_at,tags}]} newest first
// GET /moderation/restricted                  {"restricted":[{pubkey,restriction,expires_at}]} by pubkey
// Failures: 401 {"error":"unauthorized: ..."} without a valid GET
// authorization, 400 {"error":"invalid: ..."} for a bad limit or status.
import { sendJson } from './server.mjs';

export const REPORT_STATUSES = ['open', 'resolved', 'dismissed', 'escalated'];
const BAN = 9040;
const UNBAN = 9041;
const TIMEOUT = 9042;
const UNTIMEOUT = 9043;
const RESOLVE = 9044;

function tagValue(event, name) {
  return event.tags.find((t) => t[0] === name)?.[1];
}

function newestFirst(a, b) {
  if (a.created_at !== b.created_at) return b.created_at - a.created_at;
  return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
}

// A limit is plain decimal digits; anything else is refused.
function readLimit(query) {
  const text = query.get('limit');
  if (text === null) return { limit: 50 };
  if (!/^[0-9]+$/.test(text)) return { error: `invalid: limit ${JSON.stringify(text)}` };
  return { limit: Number(text) };
}

function moderationEvents(store) {
  return store.all().filter((e) => e.kind >= BAN && e.kind <= RESOLVE);
}

export function moderation({ reports = [], now = () => Math.floor(Date.now() / 1000) } = {}) {
  return (app) => {
    const authorized = (res, ctx) => {
      const check = ctx.checkNip98('GET');
      if (check.ok) return true;
      sendJson(res, 401, { error: `unauthorized: ${check.error}` });
      return false;
    };

    app.route('GET', '/moderation/reports', (req, res, ctx) => {
      if (!authorized(res, ctx)) return;
      const { limit, error } = readLimit(ctx.query);
      if (error) return sendJson(res, 400, { error });
      const status = ctx.query.get('status');
      if (status !== null && !REPORT_STATUSES.includes(status)) {
        return sendJson(res, 400, { error: `invalid: status ${JSON.stringify(status)}` });
      }
      const rows = reports.filter((r) => status === null || r.status === status).sort(newestFirst);
      sendJson(res, 200, { reports: rows.slice(0, limit) });
    });

    app.route('GET', '/moderation/audit', (req, res, ctx) => {
      if (!authorized(res, ctx)) return;
      const { limit, error } = readLimit(ctx.query);
      if (error) return sendJson(res, 400, { error });
      // Newest first; events of the same second in reverse arrival order.
      const events = moderationEvents(app.store).reverse().sort((a, b) => b.created_at - a.created_at);
      const rows = events.slice(0, limit).map((e) => ({
        id: e.id, kind: e.kind, actor: e.pubkey, target: tagValue(e, 'p') ?? tagValue(e, 'report'),
        created_at: e.created_at, tags: e.tags,
      }));
      sendJson(res, 200, { audit: rows });
    });

    app.route('GET', '/moderation/restricted', (req, res, ctx) => {
      if (!authorized(res, ctx)) return;
      // Replays the events oldest first (arrival order within a second): a ban or time-out holds until it
      // is lifted or its expiration has passed.
      const active = new Map();
      const events = moderationEvents(app.store).sort((a, b) => a.created_at - b.created_at);
      for (const e of events) {
        const target = tagValue(e, 'p');
        if (target === undefined) continue;
        const expiration = tagValue(e, 'expiration');
        const expires_at = expiration === undefined ? null : Number(expiration);
        if (e.kind === BAN) active.set(`${target}:ban`, { pubkey: target, restriction: 'ban', expires_at });
        if (e.kind === TIMEOUT) active.set(`${target}:timeout`, { pubkey: target, restriction: 'timeout', expires_at });
        if (e.kind === UNBAN) active.delete(`${target}:ban`);
        if (e.kind === UNTIMEOUT) active.delete(`${target}:timeout`);
      }
      const rows = [...active.values()]
        .filter((r) => r.expires_at === null || r.expires_at > now())
        .sort((a, b) => (a.pubkey + a.restriction < b.pubkey + b.restriction ? -1 : 1));
      sendJson(res, 200, { restricted: rows });
    });
  };
}

export default moderation();
