// `korvel feed get`: the feed filter, the newest-first ordering and the two
// output formats, against the test relay.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { OTHER_SECRET_HEX, TEST_PUBKEY_HEX, errorLine, korvel, queries, signEvent, startRelay } from './helpers.mjs';

const DASH = '\u2014';
const TYPES = 'mentions, needs_action, activity, agent_activity';

let relay;
before(async () => {
  relay = await startRelay();
});
after(() => relay.stop());
beforeEach(() => relay.clearLog());

const feed = (args, options = {}) => korvel([...(options.format ? ['--format', options.format] : []), 'feed', 'get', ...args],
  { relay, ...options });
const userError = (message) => errorLine('user_error', message);

describe('filter', () => {
  test('the own key, the effective limit, the checked types and since, in key order', async () => {
    const p = `"#p":["${TEST_PUBKEY_HEX}"]`;
    const cases = [
      [[], `{${p},"limit":20}`],
      [['--limit', '100'], `{${p},"limit":50}`],
      [['--limit', '0'], `{${p},"limit":0}`],
      [['--limit', '50'], `{${p},"limit":50}`],
      [['--types', 'mentions, activity'], `{${p},"feed_types":["mentions","activity"],"limit":20}`],
      [['--types', 'mentions,mentions'], `{${p},"feed_types":["mentions","mentions"],"limit":20}`],
      [['--types', '\u00a0agent_activity\t,needs_action '], `{${p},"feed_types":["agent_activity","needs_action"],"limit":20}`],
      [['--since', '1783497600', '--limit', '5', '--types', 'activity'],
        `{${p},"feed_types":["activity"],"limit":5,"since":1783497600}`],
      [['--since', '18446744073709551615'], `{${p},"limit":20,"since":18446744073709551615}`],
    ];
    for (const [args, filter] of cases) {
      relay.clearLog();
      const result = await feed(args);
      assert.equal(result.stderr, '', args.join(' '));
      assert.equal(result.status, 0);
      assert.deepEqual(queries(relay), [`[${filter}]`], args.join(' '));
    }
  });

  test('a piece that is no feed type fails before anything is sent', async () => {
    const cases = [
      ['mentions,', '""'],
      ['Mentions', '"Mentions"'],
      ['mentions,,activity', '""'],
      ['activity,men"tions', '"men\\"tions"'],
      ['mentions activity', '"mentions activity"'],
    ];
    for (const [types, shown] of cases) {
      const result = await feed(['--types', types]);
      assert.equal(result.stderr, userError(`invalid feed type ${shown} ${DASH} must be one of: ${TYPES}`), types);
      assert.equal(result.status, 1);
      assert.equal(result.stdout, '');
    }
    assert.equal(relay.requests().length, 0);
  });

  test('a negative --since and an out-of-range --limit are parse failures', async () => {
    for (const [option, value, name] of [['--since', '-5', 'SINCE'], ['--limit', '4294967296', 'LIMIT'], ['--limit', '-1', 'LIMIT']]) {
      const result = await feed([`${option}=${value}`]);
      assert.equal(result.status, 1);
      assert.ok(JSON.parse(result.stderr).message.startsWith(`error: invalid value '${value}' for '${option} <${name}>'`),
        result.stderr);
    }
    assert.equal(relay.requests().length, 0);
  });
});

describe('output', () => {
  test('newest first, stable among equal times, unusable times last, in both formats', async () => {
    const entry = (id, created_at) => ({ id, pubkey: 'pk', kind: 1, content: `c${id}`, tags: [['p', 'x']], ...(created_at === undefined ? {} : { created_at }) });
    // Raw text keeps the 64-bit number exact.
    const body = `[${[
      JSON.stringify(entry('A', 300)), JSON.stringify(entry('B', 100)), JSON.stringify(entry('C', 300)),
      JSON.stringify(entry('N')), JSON.stringify(entry('D', 200)), JSON.stringify(entry('M', -5)),
      JSON.stringify(entry('F', 1.5)), JSON.stringify(entry('S', '400')),
      '{"id":"X","created_at":18446744073709551615}', '"not an event"',
    ].join(',')}]`;
    // An element that is no object is no event: it is not listed.
    const order = ['X', 'A', 'C', 'D', 'B', 'N', 'M', 'F', 'S'];
    const time = { X: '18446744073709551615', A: '300', C: '300', D: '200', B: '100' };
    const json = order.map((id) => {
      const known = id !== 'X';
      return `{"content":"${known ? `c${id}` : ''}","created_at":${time[id] ?? 0},"id":"${id}","kind":${known ? 1 : 0},` +
        `"pubkey":"${known ? 'pk' : ''}","tags":${known ? '[["p","x"]]' : '[]'}}`;
    });
    const compact = order.map((id) => `{"content":"${id !== 'X' ? `c${id}` : ''}","created_at":${time[id] ?? 0},"id":"${id}"}`);

    relay.script('POST', '/query', [{ status: 200, body }, { status: 200, body }]);
    const full = await feed([], { format: 'json' });
    assert.equal(full.stdout, `[${json.join(',')}]\n`);
    const short = await feed([], { format: 'compact' });
    assert.equal(short.stdout, `[${compact.join(',')}]\n`);
  });

  test('events stored on the relay come back normalised', async () => {
    const older = signEvent({ kind: 9, created_at: 1000, content: 'hello "you"\n', tags: [['p', TEST_PUBKEY_HEX]] }, OTHER_SECRET_HEX);
    const newer = signEvent({ kind: 1, created_at: 2000, content: 'ping', tags: [['p', TEST_PUBKEY_HEX], ['e', 'ab'.repeat(32)]] },
      OTHER_SECRET_HEX);
    relay.seed([older, newer]);
    const normalised = (e) => ({ content: e.content, created_at: e.created_at, id: e.id, kind: e.kind, pubkey: e.pubkey, tags: e.tags });
    assert.equal((await feed(['--types', 'mentions'])).stdout, `${JSON.stringify([normalised(newer), normalised(older)])}\n`);
    assert.equal((await feed([], { format: 'compact' })).stdout,
      `${JSON.stringify([newer, older].map((e) => ({ content: e.content, created_at: e.created_at, id: e.id })))}\n`);
  });

  test('an answer that is not an array prints an empty array in both formats', async () => {
    for (const format of ['json', 'compact']) {
      relay.script('POST', '/query', [{ status: 200, body: '{"events":[]}' }]);
      assert.equal((await feed([], { format })).stdout, '[]\n');
      relay.script('POST', '/query', [{ status: 200, body: 'garbage' }]);
      assert.equal((await feed([], { format })).stdout, '[]\n');
    }
  });

  test('help shows the options with their texts', async () => {
    const result = await korvel(['feed', 'get', '--help'], { key: null });
    assert.equal(result.status, 0);
    for (const line of [
      `      --since <SINCE>  Unix timestamp ${DASH} return entries after this time\n`,
      '      --limit <LIMIT>  Maximum number of results to return\n',
      '      --types <TYPES>  Comma-separated feed types to include: mentions, needs_action, activity, agent_activity\n',
    ]) assert.ok(result.stdout.includes(line), result.stdout);
    const group = await korvel(['feed'], { key: null });
    assert.equal(group.status, 1);
    assert.ok(JSON.parse(group.stderr).message.startsWith('Read the activity feed\n\nUsage: korvel feed <COMMAND>\n'));
  });
});
