// The test relay's WebSocket endpoint: NIP-42 authentication (the AUTH event
// checked with nostr-tools), then events answered with OK. Each connection
// follows the next script given to relay.wsScript(script), or the normal
// behaviour when none is left:
//   challenge      text of the AUTH challenge; null: never challenge
//   beforeChallenge  frames sent before the challenge
//   authAnswer     {accepted, message, delayMs, frames} overriding the OK for the
//                  AUTH event; 'none': never answer it
//   beforeOk       frames sent before the OK of the published event
//   eventAnswer    {accepted, message, delayMs, id, upper, short} overriding
//                  that OK (upper: the event id in upper case, short: no
//                  message element); 'none': never answer it
//   handshakeDelayMs  wait before completing the opening handshake
// A frame is a JSON value (sent as text), a raw string, or one of
//   {ping: payload}, {binary: text}, {close: true} (Close without status),
//   {terminate: true} (drop the TCP connection).
// relay.wsSessions() lists what each connection received: the request
// headers, every text frame, the AUTH event and its check, the published
// event, Pong payloads and the client's Close frame ({code, reason}).
import { randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';
import { checkEvent } from './server.mjs';

const AUTH_KIND = 22242;
const AUTH_WINDOW_SECS = 600;

function tagValue(event, name) {
  const tag = event?.tags?.find((t) => t[0] === name);
  return tag ? tag[1] : undefined;
}

export function checkAuthEvent(event, { challenge, relayUrl }) {
  const invalid = checkEvent(event);
  if (invalid) return invalid;
  if (event.kind !== AUTH_KIND) return `kind ${event.kind} is not ${AUTH_KIND}`;
  if (tagValue(event, 'challenge') !== challenge) return 'challenge does not match';
  if (tagValue(event, 'relay') !== relayUrl) return `relay tag ${tagValue(event, 'relay')} is not ${relayUrl}`;
  if (Math.abs(event.created_at - Math.floor(Date.now() / 1000)) > AUTH_WINDOW_SECS) return 'created_at too far from now';
  return null;
}

export function websocket() {
  return (app) => {
    const { relay } = app;
    const wss = new WebSocketServer({ noServer: true });
    const scripts = [];
    const sessions = [];
    relay.wsScript = (script) => scripts.push(script);
    relay.wsSessions = () => sessions;

    function sendFrame(ws, frame) {
      if (ws.readyState !== ws.OPEN) return;
      if (typeof frame === 'string') return ws.send(frame);
      if (frame && !Array.isArray(frame)) {
        if (frame.ping !== undefined) return ws.ping(frame.ping);
        if (frame.binary !== undefined) return ws.send(Buffer.from(frame.binary), { binary: true });
        if (frame.close) return ws.close();
        if (frame.terminate) return ws.terminate();
      }
      return ws.send(JSON.stringify(frame));
    }

    function later(ms, fn) {
      if (!ms) return fn();
      const t = setTimeout(fn, ms);
      t.unref?.();
    }

    function serve(ws, req, script) {
      const challenge = 'challenge' in script ? script.challenge : randomBytes(16).toString('hex');
      const session = {
        headers: { ...req.headers },
        rawHeaders: [...req.rawHeaders],
        url: req.url,
        challenge,
        received: [],
        pongs: [],
        close: null,
        authEvent: null,
        authError: null,
        authenticated: false,
        event: null,
        eventError: null,
      };
      sessions.push(session);
      const relayUrl = `ws://127.0.0.1:${relay.port}`;

      ws.on('pong', (data) => session.pongs.push(data.toString()));
      ws.on('close', (code, reason) => { session.close = { code, reason: reason.toString() }; });
      ws.on('message', (data, isBinary) => {
        if (isBinary) return;
        const text = data.toString();
        session.received.push(text);
        let message;
        try {
          message = JSON.parse(text);
        } catch {
          return;
        }
        if (!Array.isArray(message)) return;
        if (message[0] === 'AUTH') answerAuth(message[1]);
        if (message[0] === 'EVENT') answerEvent(message[1]);
      });

      function answerAuth(event) {
        session.authEvent = event;
        session.authError = checkAuthEvent(event, { challenge, relayUrl });
        const answer = script.authAnswer ?? {};
        if (answer === 'none') return;
        const accepted = answer.accepted ?? session.authError === null;
        session.authenticated = accepted && session.authError === null;
        const message = answer.message ?? (session.authError ? `auth-required: ${session.authError}` : '');
        later(answer.delayMs, () => {
          for (const frame of answer.frames ?? []) sendFrame(ws, frame);
          sendFrame(ws, answer.short ? ['OK', event?.id] : ['OK', event?.id, accepted, message]);
        });
      }

      function answerEvent(event) {
        session.event = event;
        session.eventError = checkEvent(event);
        if (!session.authenticated) session.eventError ??= 'not authenticated';
        for (const frame of script.beforeOk ?? []) sendFrame(ws, frame);
        const answer = script.eventAnswer ?? {};
        if (answer === 'none') return;
        const accepted = answer.accepted ?? session.eventError === null;
        const message = answer.message ?? (session.eventError ? `invalid: ${session.eventError}` : '');
        later(answer.delayMs, () => sendFrame(ws, [
          'OK', answer.id ?? (answer.upper ? event?.id?.toUpperCase() : event?.id), accepted, ...(answer.short ? [] : [message]),
        ]));
      }

      for (const frame of script.beforeChallenge ?? []) sendFrame(ws, frame);
      if (challenge !== null) sendFrame(ws, ['AUTH', challenge]);
    }

    app.onUpgrade((req, socket, head) => {
      const script = scripts.shift() ?? {};
      later(script.handshakeDelayMs, () => {
        if (socket.destroyed) return;
        wss.handleUpgrade(req, socket, head, (ws) => serve(ws, req, script));
      });
      return true;
    });
  };
}
