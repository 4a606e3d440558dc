// `korvel mem`: encrypted agent memory (engrams, kind 30174) against the test
// relay. Engrams are made and opened here with nostr-tools (NIP-44 v2) and
// node:crypto (the HMAC "d" tag), independently of korvel.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import {
  OTHER_PUBKEY_HEX, OTHER_SECRET_HEX, TEST_PUBKEY_HEX, TEST_SECRET_HEX, errorLine, hexToBytes, korvel,
  nostr, ownerAuthTag, posted, queries, sha256Hex, startRelay,
} from './helpers.mjs';

// The CLI's key writes as the agent; the other test key is its owner.
const AGENT = TEST_PUBKEY_HEX;
const OWNER = OTHER_PUBKEY_HEX;
const STRANGER_SECRET = '3'.repeat(64);
const STRANGER = nostr.getPublicKey(hexToBytes(STRANGER_SECRET));
const LABEL = 'agent-memory/v1/d-tag';
const DUPLICATE = 'relay reported event as duplicate / dominated by a newer head';

const conversationKey = (secretHex, peerHex) => nostr.nip44.v2.utils.getConversationKey(hexToBytes(secretHex), peerHex);
const AGENT_KEY = conversationKey(TEST_SECRET_HEX, OWNER);
const dTag = (slug, key = AGENT_KEY) =>
  createHmac('sha256', Buffer.from(key))
    .update(Buffer.concat([Buffer.from(LABEL), Buffer.from([0]), Buffer.from(slug, 'utf8')]))
    .digest('hex');
const open = (event, key = conversationKey(OTHER_SECRET_HEX, AGENT)) => nostr.nip44.v2.decrypt(event.content, key);

// An engram written by nostr-tools: `plaintext` (a body object or raw text)
// encrypted from `secret` to `owner`, tagged with the slug's "d".
function engram(slug, plaintext, { created_at = 1760000000, secret = TEST_SECRET_HEX, owner = OWNER, tags } = {}) {
  const key = conversationKey(secret, owner);
  const text = typeof plaintext === 'string' ? plaintext : JSON.stringify(plaintext);
  return JSON.parse(JSON.stringify(nostr.finalizeEvent({
    kind: 30174,
    created_at,
    tags: tags ?? [['d', dTag(slug, key)], ['p', owner]],
    content: nostr.nip44.v2.encrypt(text, key),
  }, hexToBytes(secret))));
}
const memory = (slug, value, options) => engram(slug, { slug, value }, options);

// What `diff -u` prints for the two texts.
function diffU(before, after) {
  const dir = mkdtempSync(join(tmpdir(), 'korvel-mem-'));
  try {
    writeFileSync(join(dir, 'old'), before);
    writeFileSync(join(dir, 'new'), after);
    execFileSync('diff', ['-u', join(dir, 'old'), join(dir, 'new')]);
    throw new Error('diff found no difference');
  } catch (e) {
    if (e.status !== 1) throw e;
    return e.stdout.toString();
  } finally {
    rmSync(dir, { recursive: true });
  }
}

let relay;
before(async () => {
  relay = await startRelay();
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const mem = (args, options = {}) => korvel(['mem', ...args], { relay, ...options });
const asOwner = { key: OTHER_SECRET_HEX };
const wrote = (verb, slug, event, extra = '') =>
  `${verb} ${slug} (event ${event.id}, created_at ${event.created_at}${extra})\n`;

function lastPosted() {
  const requests = posted(relay);
  assert.equal(requests.length, 1, 'exactly one POST /events');
  return JSON.parse(requests[0].text);
}

describe('korvel and nostr-tools read each other', () => {
  test('a memory written by korvel opens with nostr-tools: NIP-44 to the owner, HMAC d tag, no auth tag', async () => {
    const value = 'line one\n"quoted" \\ é 😀\n';
    // The owner comes from the configured auth tag; the engram never carries it.
    const set = await mem(['set', 'notes/today', value], { env: { KORVEL_AUTH_TAG: JSON.stringify(ownerAuthTag()) } });
    assert.equal(set.stdout, '');
    assert.equal(set.status, 0, set.stderr);
    assert.deepEqual(queries(relay), [
      `[{"#d":["${dTag('mem/notes/today')}"],"#p":["${OWNER}"],"authors":["${AGENT}"],"kinds":[30174],"limit":16}]`,
    ]);
    const event = lastPosted();
    assert.ok(nostr.verifyEvent(event));
    assert.equal(event.pubkey, AGENT);
    assert.equal(event.kind, 30174);
    assert.deepEqual(event.tags, [['d', dTag('mem/notes/today')], ['p', OWNER]]);
    assert.equal(open(event), JSON.stringify({ slug: 'mem/notes/today', value }));
    assert.equal(set.stderr, wrote('wrote', 'mem/notes/today', event));
    assert.ok(Math.abs(event.created_at - Date.now() / 1000) < 60);

    // The owner reads it back with --agent.
    const get = await mem(['get', 'mem/notes/today', '--agent', AGENT], asOwner);
    assert.equal(get.stdout, value);
    assert.equal(get.status, 0);
  });

  test('a memory written by nostr-tools opens with korvel, as the agent and as its owner', async () => {
    const value = 'from nostr-tools\r\nno final newline';
    relay.seed([
      memory('mem/peer', value, { created_at: 1760000100 }),
      engram('core', { slug: 'core', profile: 'I am an agent' }),
    ]);
    const get = await mem(['get', 'peer', '--owner', OWNER]);
    assert.equal(get.stderr, '');
    assert.equal(get.stdout, value);
    const asTheOwner = await mem(['get', 'mem/peer', '--agent', AGENT], asOwner);
    assert.equal(asTheOwner.stdout, value);
    const hash = await mem(['hash', 'mem/peer', '--owner', OWNER]);
    assert.equal(hash.stdout, `${sha256Hex(Buffer.from(value))}\n`);
    const core = await mem(['get', 'core', '--owner', OWNER]);
    assert.equal(core.stdout, 'I am an agent');
  });
});

describe('heads: verification, decryption and the head rule', () => {
  test('forged, foreign and undecryptable newer events are dropped; the older valid one is the head', async () => {
    const slug = 'mem/guarded';
    const good = memory(slug, 'genuine', { created_at: 100 });
    const forged = { ...memory(slug, 'forged', { created_at: 200 }) };
    forged.content = memory(slug, 'swapped', { created_at: 200 }).content;  // id no longer matches
    const badSig = { ...memory(slug, 'bad sig', { created_at: 201 }) };
    badSig.sig = (badSig.sig[0] === '0' ? '1' : '0') + badSig.sig.slice(1);
    const foreignWriter = memory(slug, 'stranger', { created_at: 202, secret: STRANGER_SECRET });
    const otherOwner = engram(slug, { slug, value: 'other owner' }, { created_at: 203, tags: [['d', dTag(slug)], ['p', STRANGER]] });
    const undecryptable = nostr.finalizeEvent({
      kind: 30174, created_at: 204, tags: [['d', dTag(slug)], ['p', OWNER]], content: 'AgAAAAAA',
    }, hexToBytes(TEST_SECRET_HEX));
    const otherSlug = engram(slug, { slug: 'mem/other', value: 'wrong slug' }, { created_at: 205 });
    const answer = [forged, badSig, foreignWriter, otherOwner, undecryptable, otherSlug, 7, good];
    relay.script('POST', '/query', [{ body: answer }]);
    const get = await mem(['get', slug, '--owner', OWNER]);
    assert.equal(get.stderr, '');
    assert.equal(get.stdout, 'genuine');

    relay.script('POST', '/query', [{ body: answer.filter((e) => e !== good) }]);
    const none = await mem(['get', slug, '--owner', OWNER]);
    assert.equal(none.stderr, errorLine('not_found', `not found: ${slug}`));
    assert.equal(none.status, 1);
  });

  test('equal created_at: the smaller id wins whatever the answer order; a tombstone head reads as tombstoned', async () => {
    const slug = 'mem/tie';
    const a = memory(slug, 'a', { created_at: 500 });
    const b = memory(slug, 'b', { created_at: 500 });
    const [small, large] = a.id < b.id ? [a, b] : [b, a];
    for (const order of [[small, large], [large, small]]) {
      relay.script('POST', '/query', [{ body: order }]);
      const get = await mem(['get', slug, '--owner', OWNER]);
      assert.equal(get.stdout, JSON.parse(open(small)).value);
    }
    relay.script('POST', '/query', [{ body: [a, memory(slug, null, { created_at: 501 })] }]);
    const gone = await mem(['hash', slug, '--owner', OWNER]);
    assert.equal(gone.stderr, errorLine('not_found', `tombstoned: ${slug}`));
    assert.equal(gone.status, 1);
  });

  test('relay answers that are not event arrays', async () => {
    relay.script('POST', '/query', [{ body: { events: [] } }]);
    const object = await mem(['get', 'x', '--owner', OWNER]);
    assert.equal(object.stderr, errorLine('error', 'relay response is not an array'));
    assert.equal(object.status, 4);
    relay.script('POST', '/query', [{ body: 'not json', headers: { 'content-type': 'text/plain' } }]);
    const text = await mem(['get', 'x', '--owner', OWNER]);
    assert.match(JSON.parse(text.stderr).message, /^relay returned invalid JSON: /);
  });
});

describe('writes', () => {
  test('set after a head in the future takes head + 1; rm writes a tombstone; get then says tombstoned', async () => {
    const future = Math.floor(Date.now() / 1000) + 100000;
    relay.seed(memory('mem/later', 'v1', { created_at: future }));
    const set = await mem(['set', 'later', 'v2', '--owner', OWNER]);
    assert.equal(set.status, 0, set.stderr);
    const event = lastPosted();
    assert.equal(event.created_at, future + 1);
    assert.equal(set.stderr, wrote('wrote', 'mem/later', event));

    relay.clearLog();
    const rm = await mem(['rm', 'later', '--owner', OWNER]);
    assert.equal(rm.status, 0, rm.stderr);
    const tombstone = lastPosted();
    assert.equal(open(tombstone), '{"slug":"mem/later","value":null}');
    assert.equal(tombstone.created_at, future + 2);
    assert.equal(rm.stderr, wrote('tombstoned', 'mem/later', tombstone));
    const get = await mem(['get', 'later', '--owner', OWNER]);
    assert.equal(get.stderr, errorLine('not_found', 'tombstoned: mem/later'));
  });

  test('rm core fails before any request; rm of a slug never written publishes a tombstone', async () => {
    const core = await mem(['rm', 'core', '--owner', OWNER]);
    assert.equal(core.stderr, errorLine('user_error', "core cannot be tombstoned; overwrite it with `korvel mem set core ''` instead"));
    assert.equal(relay.requests().length, 0);
    const never = await mem(['rm', 'never-written', '--owner', OWNER]);
    assert.equal(never.status, 0, never.stderr);
    assert.equal(open(lastPosted()), '{"slug":"mem/never-written","value":null}');
  });

  test('a bad slug or a missing owner fails before standard input is read or a request sent', async () => {
    const slugError = errorLine('user_error', 'invalid slug: segment 1 ("Core"): first byte must be [a-z0-9]');
    for (const args of [['set', 'Core', '-'], ['get', 'Core'], ['hash', 'Core'], ['rm', 'Core'], ['patch', 'Core', '--no-base-hash']]) {
      const result = await mem([...args, '--owner', OWNER], { stdin: 'x'.repeat(70000) });
      assert.equal(result.stderr, slugError, args.join(' '));
      assert.equal(result.status, 1);
    }
    const noOwner = await mem(['set', 'x', 'v']);
    assert.equal(noOwner.stderr, errorLine('user_error', 'owner pubkey required (set KORVEL_AUTH_TAG with a NIP-OA attestation or pass --owner)'));
    assert.equal(relay.requests().length, 0);
  });

  test('a lost race ends with exit status 5', async () => {
    // Another writer publishes a newer head after this run read the old one.
    relay.seed(memory('mem/race', 'theirs', { created_at: Math.floor(Date.now() / 1000) + 3600 }));
    relay.script('POST', '/query', [{ body: [] }]);
    const set = await mem(['set', 'race', 'mine', '--owner', OWNER]);
    assert.equal(set.stderr, errorLine('conflict', `conflict: ${DUPLICATE}`));
    assert.equal(set.status, 5);
    assert.equal(set.stdout, '');
  });

  test('standard input: empty is refused, sizes are checked on the raw bytes at and over the limit', async () => {
    const empty = await mem(['set', 'piped', '-', '--owner', OWNER], { stdin: '' });
    assert.equal(empty.stderr, errorLine('user_error', 'refusing to write empty value from stdin (an upstream pipeline step likely failed). Pass --allow-empty to confirm, or use `korvel mem rm <slug>` to tombstone.'));
    assert.equal(relay.requests().length, 0);
    const allowed = await mem(['set', 'piped', '-', '--owner', OWNER, '--allow-empty'], { stdin: '' });
    assert.equal(allowed.status, 0, allowed.stderr);
    assert.equal(open(lastPosted()), '{"slug":"mem/piped","value":""}');

    relay.clearLog();
    // Exactly the limit passes the input check (the JSON body around it is then too large).
    const atLimit = await mem(['set', 'big', '-', '--owner', OWNER], { stdin: 'x'.repeat(65535) });
    assert.equal(atLimit.stderr, errorLine('error', 'build event failed: body exceeds 65535-byte plaintext limit (65564 bytes)'));
    const over = errorLine('user_error', 'stdin value exceeds 65535-byte NIP-44 plaintext limit');
    const oneOver = await mem(['set', 'big', '-', '--owner', OWNER], { stdin: 'x'.repeat(65536) });
    assert.equal(oneOver.stderr, over);
    // Not UTF-8 and too large: the size error.
    const invalid = await mem(['set', 'big', '-', '--owner', OWNER], { stdin: Buffer.alloc(70000, 0xff) });
    assert.equal(invalid.stderr, over);
    const notUtf8 = await mem(['set', 'big', '-', '--owner', OWNER], { stdin: Buffer.from([0x61, 0xff]) });
    assert.equal(notUtf8.stderr, errorLine('error', 'stdin read failed: stream did not contain valid UTF-8'));
    assert.equal(posted(relay).length, 0);
  });
});

describe('patch', () => {
  // Writes `value` under `slug` and returns its fingerprint.
  async function stored(slug, value) {
    const set = await mem(['set', slug, value, '--owner', OWNER]);
    assert.equal(set.status, 0, set.stderr);
    relay.clearLog();
    return sha256Hex(Buffer.from(value));
  }

  const applies = [
    ['CRLF lines', 'a\r\nb\r\nc\r\n', 'a\r\nB\r\nc\r\n'],
    ['no final newline', 'one\ntwo', 'one\nTWO\nthree'],
    ['insertion at the start', '', 'first\nsecond\n'],
    ['a removed line "-- x"', 'keep\n-- x\nend\n', 'keep\nend\n'],
  ];
  for (const [name, before, after] of applies) {
    test(`real diff -u output applies: ${name}`, async () => {
      const slug = `mem/patch-${name.replace(/[^a-z]+/gi, '-').toLowerCase().replace(/^-|-$/g, '')}`;
      const hash = await stored(slug, before);
      let patch = diffU(before, after);
      // A "-- x" removed line reads as a second "--- " header: drop the file headers.
      if (before.includes('-- x')) patch = patch.split('\n').slice(2).join('\n');
      const result = await mem(['patch', slug, '--base-hash', hash.toUpperCase(), '--owner', OWNER, '--allow-empty'], { stdin: patch });
      assert.equal(result.status, 0, result.stderr);
      const event = lastPosted();
      assert.equal(open(event), JSON.stringify({ slug, value: after }));
      const afterHash = sha256Hex(Buffer.from(after));
      assert.equal(result.stderr, `${patch.replace(/\n+$/, '')}\n\n${wrote('wrote', slug, event, `, sha256 ${afterHash}`)}`);
      const get = await mem(['get', slug, '--owner', OWNER]);
      assert.equal(get.stdout, after);
    });
  }

  test('a hunk that does not apply, a stale base hash, a multi-file patch: nothing is written', async () => {
    const slug = 'mem/patch-refused';
    const hash = await stored(slug, 'a\nb\nc\n');
    const cases = [
      [diffU('a\nb\nx\n', 'a\nB\nx\n'), ['--base-hash', hash], 'user_error',
        `patch did not apply cleanly to slug \`${slug}\`: hunk #1 preimage mismatch at line 3: patch expects "x\\n" but value has "c\\n". Context must match the current value verbatim at the declared line numbers — no fuzz, no offset.`],
      ['@@ -2,0 +3 @@\n+new\n', ['--no-base-hash'], 'user_error',
        `patch did not apply cleanly to slug \`${slug}\`: hunk #1 has empty preimage at line 2; pure no-context insertions into non-empty values are not supported (regenerate the patch with \`diff -u\` to include surrounding context). Context must match the current value verbatim at the declared line numbers — no fuzz, no offset.`],
      [diffU('a\nb\nc\n', 'a\nB\nc\n'), ['--base-hash', 'f'.repeat(64)], 'conflict',
        `conflict: slug \`${slug}\` has changed since patch was generated (expected sha256 ${'f'.repeat(64)}, got ${hash}). Re-fetch and regenerate the patch.`],
      [diffU('a\n-- x\nc\n', 'a\nc\n'), ['--no-base-hash'], 'user_error',
        'multi-file patch not supported (found 2 `--- ` headers); a memory slug is a single virtual file'],
      ['--- a\n+++ b\n', ['--no-base-hash'], 'user_error', 'malformed unified diff: no hunks found'],
      [diffU('a\nb\nc\n', ''), ['--no-base-hash'], 'user_error',
        'refusing to write empty value (patch result is empty). Pass --allow-empty to confirm, or use `korvel mem rm <slug>` to tombstone.'],
      ['', ['--no-base-hash'], 'user_error', 'refusing to apply empty patch from stdin (an upstream pipeline step likely failed)'],
    ];
    for (const [patch, flags, category, message] of cases) {
      const result = await mem(['patch', slug, ...flags, '--owner', OWNER], { stdin: patch });
      assert.equal(result.stderr, errorLine(category, message), message);
      assert.equal(result.status, category === 'conflict' ? 5 : 1);
    }
    assert.equal(posted(relay).length, 0);
  });

  test('base-hash options, --dry-run and --patch-file', async () => {
    const slug = 'mem/patch-dry';
    const hash = await stored(slug, 'a\nb\nc\n');
    const checks = [
      [['--base-hash', hash, '--no-base-hash'], '--base-hash and --no-base-hash are mutually exclusive'],
      [['--base-hash', 'abc'], '--base-hash must be a 64-character hex sha256 digest'],
      [[], 'missing --base-hash <hex> (run `korvel mem hash <slug>` to get it). Pass --no-base-hash to skip this check at your own risk.'],
    ];
    for (const [flags, message] of checks) {
      const result = await mem(['patch', slug, ...flags, '--owner', OWNER], { stdin: 'x' });
      assert.equal(result.stderr, errorLine('user_error', message));
    }
    assert.equal(relay.requests().length, 0, 'option checks come before any request');

    const patch = diffU('a\nb\nc\n', 'a\nB\nc\n');
    const dir = mkdtempSync(join(tmpdir(), 'korvel-mem-'));
    try {
      writeFileSync(join(dir, 'p.diff'), patch);
      const dry = await mem(['patch', slug, '--patch-file', join(dir, 'p.diff'), '--base-hash', hash, '--dry-run', '--owner', OWNER]);
      assert.equal(dry.status, 0);
      assert.equal(dry.stderr, `${patch.trimEnd()}\n\n(dry run — slug \`${slug}\` not modified; would write sha256 ${sha256Hex(Buffer.from('a\nB\nc\n'))})\n`);
      assert.equal(posted(relay).length, 0);
      const missing = await mem(['patch', slug, '--patch-file', join(dir, 'none'), '--no-base-hash', '--owner', OWNER]);
      assert.equal(missing.stderr, errorLine('user_error', `failed to read --patch-file ${join(dir, 'none')}: No such file or directory (os error 2)`));
    } finally {
      rmSync(dir, { recursive: true });
    }
  });

  test('a patch on standard input may be 65,536 bytes; one byte more is refused, even when cut at a hunk boundary', async () => {
    const slug = 'mem/patch-size';
    await stored(slug, 'a\nz\n');
    const first = (fill) => `@@ -1 +1 @@\n-a\n+${'x'.repeat(fill)}\n`;
    const fill = 65536 - first(0).length;
    const exact = first(fill);
    assert.equal(exact.length, 65536);
    const ok = await mem(['patch', slug, '--no-base-hash', '--dry-run', '--owner', OWNER], { stdin: exact });
    assert.equal(ok.status, 0, ok.stderr);
    // The first hunk ends exactly at the limit: the cut would be a valid patch.
    const cutAtHunk = `${exact}@@ -2 +2 @@\n-z\n+Z\n`;
    for (const stdin of [`${exact}\n`, cutAtHunk]) {
      const refused = await mem(['patch', slug, '--no-base-hash', '--owner', OWNER], { stdin });
      assert.equal(refused.stderr, errorLine('user_error', 'stdin patch exceeds 65536-byte limit'));
      assert.equal(refused.status, 1);
    }
    assert.equal(posted(relay).length, 0);
  });
});

describe('ls', () => {
  test('live slugs in byte order, core and tombstoned slugs left out; text and --json', async () => {
    // A reader of its own: the stranger's key as agent, so earlier tests' slugs stay out.
    const as = { key: STRANGER_SECRET };
    const slugs = ['a0', 'a/b', 'a-x', 'a'];
    for (const slug of slugs) assert.equal((await mem(['set', slug, `v ${slug}`, '--owner', OWNER], as)).status, 0);
    assert.equal((await mem(['set', 'core', 'profile', '--owner', OWNER], as)).status, 0);
    assert.equal((await mem(['set', 'gone', 'x', '--owner', OWNER], as)).status, 0);
    assert.equal((await mem(['rm', 'gone', '--owner', OWNER], as)).status, 0);
    const heads = new Map(relay.events().filter((e) => e.pubkey === STRANGER).map((e) => [e.tags[0][1], e]));
    const row = (slug) => heads.get(dTag(slug, conversationKey(STRANGER_SECRET, OWNER)));
    const order = ['mem/a', 'mem/a-x', 'mem/a/b', 'mem/a0'];

    relay.clearLog();
    const text = await mem(['ls', '--owner', OWNER], as);
    assert.deepEqual(queries(relay), [`[{"#p":["${OWNER}"],"authors":["${STRANGER}"],"kinds":[30174],"limit":5000}]`]);
    assert.equal(text.stdout, order.map((slug) => `${slug}\t${row(slug).created_at}\t${row(slug).id}\n`).join(''));
    assert.equal(text.stderr, '');
    const json = await mem(['ls', '--json', '--owner', OWNER], as);
    assert.equal(json.stdout, `${JSON.stringify(order.map((slug) => ({ slug, event_id: row(slug).id, created_at: row(slug).created_at })))}\n`);

    // The owner lists the agent's memory with --agent.
    const owner = await mem(['ls', '--agent', STRANGER], asOwner);
    assert.equal(owner.stdout, text.stdout);
  });

  test('nothing but core: a notice in text mode, [] with --json; --owner with --agent fails before any query', async () => {
    const as = { key: '4'.repeat(64) };
    assert.equal((await mem(['set', 'core', 'me', '--owner', OWNER], as)).status, 0);
    const text = await mem(['ls', '--owner', OWNER], as);
    assert.equal(text.stdout, '');
    assert.equal(text.stderr, '(no memories besides core)\n');
    const json = await mem(['ls', '--owner', OWNER, '--json'], as);
    assert.equal(json.stdout, '[]\n');
    relay.clearLog();
    const both = await mem(['ls', '--owner', OWNER, '--agent', STRANGER]);
    assert.equal(both.stderr, errorLine('user_error', '--owner and --agent are mutually exclusive for read commands'));
    assert.equal(relay.requests().length, 0);
  });
});

describe('command line', () => {
  const DASH = '\u2014';
  const AGENT_HELP = "Agent pubkey (hex) to read as this key's owner";
  const opt = (name, value, help = '') => ({ name, value, help });
  const owner = opt('--owner', 'OWNER');
  const agent = opt('--agent', 'AGENT', AGENT_HELP);
  const PATCH_ABOUT = "Apply a unified diff to a slug's current value (safer than set)";
  const SUBCOMMANDS = [
    {
      name: 'ls', about: 'List non-tombstoned memory entries', args: [],
      options: [opt('--owner', 'OWNER', 'Owner pubkey (hex). Overrides KORVEL_AUTH_TAG'), agent,
        opt('--json', null, 'Emit JSON instead of tab-delimited lines')],
    },
    { name: 'get', about: 'Print the value of a slug to stdout (no trailing newline)', args: ['SLUG'], options: [owner, agent] },
    { name: 'hash', about: 'Print sha256(value) in hex (use as `--base-hash` for `mem patch`)', args: ['SLUG'], options: [owner, agent] },
    {
      name: 'set', about: "Set a slug's value. Pass `-` to read the value from stdin", args: ['SLUG', 'VALUE'],
      options: [owner, opt('--allow-empty', null, 'Allow committing an empty value. Without this, a zero-byte stdin read is rejected to prevent silent data loss from upstream pipeline failures')],
    },
    {
      name: 'patch', about: PATCH_ABOUT, args: ['SLUG'],
      long: `${PATCH_ABOUT}.\n\nReads the diff from stdin or \`--patch-file\`. Refuses to apply if the slug has changed since \`--base-hash\` was captured, and refuses hunks whose context doesn't match the current value verbatim.`,
      options: [
        opt('--patch-file', 'PATCH_FILE', 'Read the patch from a file instead of stdin'),
        opt('--base-hash', 'BASE_HASH', 'sha256 hex digest (lowercase) of the value the patch was generated against. Hashes the exact UTF-8 bytes returned by `korvel mem get`, not normalized lines. Run `korvel mem hash <slug>` to capture this before editing'),
        opt('--no-base-hash', null, `Skip the base-hash check. Unsafe if concurrent edits are possible ${DASH} the patch will be applied against whatever the current value is, even if another agent rewrote it after the patch was generated`),
        opt('--dry-run', null, 'Echo the input patch + resulting sha256 and exit without writing'),
        opt('--allow-empty', null, 'Allow committing an empty result'),
        owner,
      ],
    },
    { name: 'rm', about: 'Publish a tombstone for a slug (cannot be used on `core`)', args: ['SLUG'], options: [owner] },
  ];

  function section(title, rows) {
    const width = Math.max(...rows.map(([left]) => left.length));
    return `${title}:\n${rows.map(([left, right]) => (right ? `${left}${' '.repeat(width - left.length + 2)}${right}` : left)).join('\n')}`;
  }

  function page({ name, about, long, args, options }, longForm) {
    const usage = `Usage: korvel mem ${name} [OPTIONS]${args.map((arg) => ` <${arg}>`).join('')}`;
    const rows = options.map((o) => [`      ${o.value ? `${o.name} <${o.value}>` : o.name}`, o.help]);
    const hint = long ? ` (see ${longForm ? "a summary with '-h'" : "more with '--help'"})` : '';
    rows.push(['  -h, --help', `Print help${hint}`]);
    const parts = [longForm && long ? long : about, usage];
    if (args.length) parts.push(section('Arguments', args.map((arg) => [`  <${arg}>`, ''])));
    parts.push(section('Options', rows));
    return `${parts.join('\n\n')}\n`;
  }

  const GROUP_PAGE = `${[
    `Agent engram management ${DASH} persistent memory per NIP-AE`,
    'Usage: korvel mem <COMMAND>',
    section('Commands', [...SUBCOMMANDS.map((s) => [`  ${s.name}`, s.about]),
      ['  help', 'Print this message or the help of the given subcommand(s)']]),
    section('Options', [['  -h, --help', 'Print help']]),
  ].join('\n\n')}\n`;

  test('whole help pages of the group and each subcommand; a bare `mem` fails with the group help', async () => {
    for (const args of [['--help'], ['-h'], ['help']]) {
      const result = await korvel(['mem', ...args], { key: null });
      assert.equal(result.stdout, GROUP_PAGE);
      assert.equal(result.status, 0);
    }
    for (const sub of SUBCOMMANDS) {
      for (const [args, longForm] of [[[sub.name, '--help'], true], [[sub.name, '-h'], false], [['help', sub.name], true]]) {
        const result = await korvel(['mem', ...args], { key: null });
        assert.equal(result.stdout, page(sub, longForm), args.join(' '));
        assert.equal(result.status, 0);
      }
    }
    const bare = await korvel(['mem'], { key: null });
    assert.equal(bare.stderr, errorLine('user_error', GROUP_PAGE.trimEnd()));
    assert.equal(bare.status, 1);
  });

  test('parse errors come before any key is read or request sent; "--" lets a value start with a hyphen', async () => {
    for (const args of [
      ['ls', '--json', '--json'], ['ls', 'mem/a'], ['rm', 'mem/a', '--allow-empty'], ['set', 'mem/a', 'v', '--agent', AGENT],
      ['ls', '--relay', relay.url], ['set', 'mem/a'], ['set', 'mem/n', '-3'], ['nope'],
    ]) {
      const result = await korvel(['mem', ...args], { relay, key: null });
      assert.equal(result.status, 1, args.join(' '));
      assert.equal(JSON.parse(result.stderr).error, 'user_error', args.join(' '));
    }
    assert.equal(relay.requests().length, 0);
    const dashed = await mem(['set', 'mem/n', '--owner', OWNER, '--', '-3']);
    assert.equal(dashed.status, 0, dashed.stderr);
    assert.equal(open(lastPosted()), '{"slug":"mem/n","value":"-3"}');
  });
});
