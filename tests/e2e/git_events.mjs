// What the patches, pr and issues end-to-end tests share: the repository
// they write to, fixed commit ids, and the checks of a refusal that reaches
// no relay and of an answer printed as the relay sent it.
import assert from 'node:assert/strict';
import { errorLine, korvel } from './helpers.mjs';

export const REPO = 'myrepo';
export const COMMIT = 'a'.repeat(40);
export const COMMIT_B = 'b'.repeat(64);
export const ROOT = 'c'.repeat(64);
export const EVENT_ID = 'd'.repeat(64);
export const CHANNEL = '7d0b6c1e-2f3a-4b5c-9d8e-0a1b2c3d4e5f';

// A write answer in a layout of the relay's own, which korvel must print as
// it came (the normaliser would reorder and compact it).
export const RAW_ANSWER = '{ "message": "saved",  "accepted": true, "extra": [1] }';

// Runs korvel and checks that it failed with `error` before any request.
export async function refused(relay, args, { error, message, status = 1, stdin, env } = {}) {
  relay.clearLog();
  const result = await korvel(args, { relay, stdin, env });
  assert.equal(result.stdout, '', args.join(' '));
  if (message === undefined) {
    assert.match(result.stderr, new RegExp(`^\\{"error":"${error ?? 'user_error'}"`), args.join(' '));
  } else {
    assert.equal(result.stderr, errorLine(error ?? 'user_error', message), args.join(' '));
  }
  assert.equal(result.status, status, args.join(' '));
  assert.deepEqual(relay.requests(), [], `${args.join(' ')}: no request`);
}

// Scripts the relay's next answer to a query or a write as raw text.
export function scriptRaw(relay, path, text) {
  relay.script('POST', path, [{ body: text, headers: { 'content-type': 'application/json' } }]);
}
