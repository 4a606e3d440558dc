// `korvel pack`: inspect and validate persona pack directories that the
// tests build on disk. The group needs no key and no relay: every run here
// has neither.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { linkSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, describe, test } from 'node:test';
import { KORVEL, errorLine, korvel } from './helpers.mjs';

const DASH = '\u2014';
const base = mkdtempSync(join(tmpdir(), 'korvel-pack-e2e-'));
after(() => rmSync(base, { recursive: true, force: true }));

let packs = 0;
// A pack directory holding `files` (relative path -> content); the manifest
// is `manifest` written as JSON unless a file of its own is given.
function makePack(manifest, files = {}) {
  const root = join(base, `pack${packs++}`);
  const all = { '.plugin/plugin.json': JSON.stringify(manifest), ...files };
  for (const [relative, content] of Object.entries(all)) {
    mkdirSync(dirname(join(root, relative)), { recursive: true });
    writeFileSync(join(root, relative), content);
  }
  return root;
}

const persona = (name, extra = '', body = 'You help.\n') =>
  `---\nname: ${name}\ndisplay_name: ${name.toUpperCase()}\ndescription: The ${name} persona\n${extra}---\n${body}`;
const identity = { id: 'team-pack', name: 'Team Pack', version: '1.2.0' };
const pack = (args) => korvel(['pack', ...args], { key: null });

describe('pack inspect', () => {
  test('prints the resolved personas with merged defaults, servers and environment', async () => {
    const root = makePack(
      {
        ...identity,
        personas: ['personas/writer.md', 'personas/bare.md'],
        defaults: { model: 'anthropic:claude-x', temperature: 0.3, triggers: { keywords: ['draft', 'say "hi"'] } },
      },
      {
        'personas/writer.md': persona('writer',
          'subscribe: [general, docs]\nmax_context_tokens: 200000\ntemperature: 1\nskills: [editing]\n' +
          'avatar: https://example.com/w.png\nmcp_servers:\n  - {name: files, command: mcp-files}\n' +
          'triggers: {mentions: true, keywords: [edit], all_messages: true}\nthread_replies: false\n',
          `${'é'.repeat(85)}\n`),
        'personas/bare.md': persona('bare', 'model: local\ntriggers: {mentions: false}\nruntime: korvel-agent\n',
          'One\nTwo'),
        '.mcp.json': JSON.stringify({ mcpServers: { search: { command: 'mcp-search' }, broken: { args: [] } } }),
      });
    const result = await pack(['inspect', root]);
    assert.equal(result.stderr, '');
    assert.equal(result.status, 0);
    assert.equal(result.stdout, [
      'Pack: Team Pack (team-pack)',
      'Version: 1.2.0',
      'Personas: 2',
      '',
      '  writer',
      '    Display: WRITER',
      '    Description: The writer persona',
      '    Model: anthropic:claude-x',
      '    Temperature: 1',
      '    Max context tokens: 200000',
      '    Subscribe: general, docs',
      '    Triggers: mentions + keywords ["edit"] + all_messages',
      '    Thread replies: false',
      '    Broadcast replies: false',
      '    MCP servers: 2',
      '    Skills: editing',
      '    Avatar: https://example.com/w.png',
      `    System prompt: 86 chars (${'é'.repeat(77)}...)`,
      '    Env vars: TALVO_PROVIDER=anthropic, TALVO_MODEL=claude-x, TALVO_TEMPERATURE=1, TALVO_CONTEXT_LIMIT=200000',
      '',
      '  bare',
      '    Display: BARE',
      '    Description: The bare persona',
      '    Model: local',
      '    Temperature: 0.3',
      '    Thread replies: true',
      '    Broadcast replies: false',
      '    MCP servers: 1',
      '    System prompt: 7 chars (One Two)',
      '    Env vars: KORVEL_AGENT_MODEL=local, TALVO_TEMPERATURE=0.3',
      '',
      '',
    ].join('\n'));
  });

  test('failures: the path, then resolution (exit 4) with nothing on standard output', async () => {
    const dup = makePack({ ...identity, personas: ['a.md', 'b.md'] },
      { 'a.md': persona('same'), 'b.md': persona('same') });
    const escape = makePack({ ...identity, personas: ['p.md'] });
    writeFileSync(join(base, 'outside.md'), persona('outside'));
    symlinkSync(join(base, 'outside.md'), join(escape, 'p.md'));
    const head = '---\nname: big\ndisplay_name: B\ndescription: d\n---\n';
    const big = makePack({ ...identity, personas: ['big.md'] }, { 'big.md': head + 'x'.repeat(1310921 - head.length) });
    const cases = [
      [join(base, 'missing'), errorLine('user_error', `path does not exist: ${join(base, 'missing')}`), 1],
      [join(dup, 'a.md'), errorLine('user_error', `not a directory: ${join(dup, 'a.md')}`), 1],
      [dup, errorLine('error', `failed to resolve pack: invalid file ${join(dup, 'b.md')}: duplicate persona name "same"`), 4],
      [escape, errorLine('error', `failed to resolve pack: path escapes pack root: ${join(base, 'outside.md')}`), 4],
      [big, errorLine('error', `failed to resolve pack: invalid file ${join(big, 'big.md')}: file too large: 1310921 bytes (max 1310920)`), 4],
      [makePack({ ...identity }), errorLine('error', 'failed to resolve pack: failed to parse manifest: pack contains zero personas'), 4],
    ];
    for (const [path, stderr, status] of cases) {
      const result = await pack(['inspect', path]);
      assert.deepEqual([result.stdout, result.stderr, result.status], ['', stderr, status], path);
    }
  });
});

describe('pack validate', () => {
  test('a clean pack is "Valid."', async () => {
    const root = makePack({ ...identity, personas: ['a.md'] }, { 'a.md': persona('alpha') });
    const result = await pack(['validate', root]);
    assert.deepEqual([result.stdout, result.stderr, result.status], ['Valid.\n', '', 0]);
  });

  test('warnings go to standard error and still pass', async () => {
    const root = makePack(
      { ...identity, personas: ['a.md'], zeta: 1, alpha: true, $schema: 'x', defaults: { respond_to: { every: 1 } } },
      { 'a.md': persona('alpha', 'skills: [writing/]\n'), 'skills/writing/SKILL.md': '---\nname: Writing\n---\nHow.' });
    const result = await pack(['validate', root]);
    assert.equal(result.stdout, 'Valid (with warnings).\n');
    assert.equal(result.stderr, [
      '  WARN:  plugin.json unknown key "alpha"',
      '  WARN:  plugin.json unknown key "zeta"',
      '  WARN:  plugin.json defaults.triggers: unknown key "every"',
      '  WARN:  skill skills/writing: name "Writing" differs from directory name "writing"',
      '',
    ].join('\n'));
    assert.equal(result.status, 0);
  });

  test('errors are all listed, then "Validation failed."', async () => {
    const long = 'n'.repeat(66) + '.x';
    const root = makePack(
      { ...identity, personas: ['a.md', 'b.md', 'c.md'], defaults: { triggers: { mentions: null, all_messages: null } } },
      { 'a.md': persona('dup'), 'b.md': persona('dup'), 'c.md': persona(`'${long}'`) });
    const result = await pack(['validate', root]);
    assert.equal(result.stdout, '');
    assert.equal(result.stderr, [
      '  ERROR: duplicate persona name "dup"',
      `  ERROR: persona name "${long}" exceeds 64 characters (got 68)`,
      `  ERROR: persona name "${long}" contains invalid characters (allowed: [a-zA-Z0-9_-])`,
      '  ERROR: defaults.triggers.mentions: expected bool, got null',
      '  ERROR: defaults.triggers.all_messages: expected bool, got null',
      errorLine('user_error', 'Validation failed.'),
    ].join('\n'));
    assert.equal(result.status, 1);
  });

  test('a pack that does not load is one error; nothing outside the pack is read', async () => {
    const fifo = makePack({ ...identity, personas: ['pipe.md'] });
    execFileSync('mkfifo', [join(fifo, 'pipe.md')]);
    const traversal = makePack({ ...identity, personas: ['../outside.md'] });
    const badUtf8 = makePack({ ...identity, personas: ['a.md'] }, { 'a.md': Buffer.from([0x2d, 0x2d, 0x2d, 0x0a, 0xff]) });
    const laughs = ['a: &a0 [x, x, x, x, x, x, x, x, x]'];
    for (let i = 1; i <= 9; i += 1) laughs.push(`a${i}: &a${i} [${Array(9).fill(`*a${i - 1}`).join(', ')}]`);
    const bomb = makePack({ ...identity, personas: ['bomb.md'] }, { 'bomb.md': `---\n${laughs.join('\n')}\n---\n` });
    const bom = makePack({}, { '.plugin/plugin.json': `\uFEFF${JSON.stringify(identity)}` });
    const cases = [
      [fifo, `invalid file ${join(fifo, 'pipe.md')}: not a regular file`],
      [traversal, 'path traversal rejected: ../outside.md'],
      [badUtf8, `failed to read ${join(badUtf8, 'a.md')}: stream did not contain valid UTF-8`],
      [bomb, `invalid file ${join(bomb, 'bomb.md')}: failed to parse YAML frontmatter: repetition limit exceeded at line 6 column 10`],
      [bom, 'failed to parse manifest: failed to parse JSON: expected value at line 1 column 1'],
      [join(base), `manifest not found at ${join(base, '.plugin', 'plugin.json')}`],
    ];
    for (const [path, message] of cases) {
      const result = await pack(['validate', path]);
      assert.deepEqual([result.stdout, result.stderr, result.status],
        ['', `  ERROR: pack failed to load: ${message}\n${errorLine('user_error', 'Validation failed.')}`, 1], path);
    }
  });
});

// `korvel pack ARGS` under a 256 MiB address-space limit: more than the
// command ever needs, far less than what repeats used to cost.
const LIMIT = 256 * 1024 * 1024;
function packLimited(args) {
  const run = spawnSync('prlimit', [`--as=${LIMIT}`, KORVEL, 'pack', ...args],
    { env: { PATH: process.env.PATH }, encoding: 'utf8', maxBuffer: 1 << 28 });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}
const CEILING = 'pack exceeds 41949440 bytes in all';
const numbered = (count, make) => Array.from({ length: count }, (_, i) => make(i));

describe('pack bounds', () => {
  test('small packs that stand for huge ones stay within the limit, held once or refused cleanly', () => {
    // One text of 600,000 bytes and 99,000 aliases of it.
    const aliases = makePack({ ...identity, personas: ['a.md'] }, {
      'a.md': `---\nname: a\ndisplay_name: A\ndescription: d\nsubscribe: [&x "${'A'.repeat(600000)}"${', *x'.repeat(99000)}]\n---\n`,
    });
    // One small persona listed 60,000 times.
    const listed = makePack({ ...identity, personas: Array(60000).fill('a.md') }, { 'a.md': persona('a') });
    // 1.3 MB of instructions handed to each of 2,000 personas.
    const instructions = makePack({ ...identity, personas: numbered(2000, (i) => `p${i}.md`) }, {
      'instructions.md': 'i'.repeat(1300000),
      ...Object.fromEntries(numbered(2000, (i) => [`p${i}.md`, persona(`p${i}`)])),
    });
    // 1.3 MB of default subscriptions handed to each of 200 personas.
    const defaults = makePack({
      ...identity, personas: numbered(200, (i) => `p${i}.md`), defaults: { subscribe: Array(325000).fill('a') },
    }, Object.fromEntries(numbered(200, (i) => [`p${i}.md`, persona(`p${i}`)])));
    // A large persona under many names: spellings, a link and a hard link.
    const names = makePack({
      ...identity, personas: ['sym.md', 'hard.md', ...numbered(60, (i) => `${'./'.repeat(i)}a.md`)],
    }, { 'a.md': persona('a', `avatar: ${'v'.repeat(1000000)}\n`) });
    symlinkSync('a.md', join(names, 'sym.md'));
    linkSync(join(names, 'a.md'), join(names, 'hard.md'));
    // One skill file of a 1 MB name reached through 2,000 linked folders.
    const skills = makePack({ ...identity, personas: ['a.md'] }, {
      'a.md': persona('a', `skills: [${numbered(2000, (i) => `l${i}`).join(', ')}]\n`),
      'skills/real/SKILL.md': `---\nname: ${'n'.repeat(1000000)}\n---\n`,
    });
    for (let i = 0; i < 2000; i += 1) symlinkSync('real', join(skills, 'skills', `l${i}`));

    const loadFailed = (message) => [
      '', `  ERROR: pack failed to load: ${message}\n${errorLine('user_error', 'Validation failed.')}`, 1];
    const duplicates = (count) => ['',
      `${'  ERROR: duplicate persona name "a"\n'.repeat(count)}${errorLine('user_error', 'Validation failed.')}`, 1];
    const duplicateFailed = (root, file) => ['', errorLine('error',
      `failed to resolve pack: invalid file ${join(root, file)}: duplicate persona name "a"`), 4];
    const line4 = 'line 4 column 600024';
    // What every persona of a pack shares is held once: a persona listed
    // again is the same record, and the instructions and defaults are the
    // pack's one value, so these load, and inspect prints what they hold.
    const cases = [
      [['validate', aliases], loadFailed(
        `invalid file ${join(aliases, 'a.md')}: failed to parse YAML frontmatter: repetition limit exceeded at ${line4}`)],
      [['inspect', aliases], ['', errorLine('error',
        `failed to resolve pack: invalid file ${join(aliases, 'a.md')}: failed to parse YAML frontmatter: repetition limit exceeded at ${line4}`), 4]],
      [['validate', listed], duplicates(59999)],
      [['inspect', listed], duplicateFailed(listed, 'a.md')],
      [['validate', instructions], ['Valid.\n', '', 0]],
      [['validate', defaults], ['Valid.\n', '', 0]],
      [['validate', names], duplicates(61)],
      [['inspect', names], duplicateFailed(names, 'hard.md')],
    ];
    for (const [args, expected] of cases) {
      const result = packLimited(args);
      assert.deepEqual([result.stdout, result.stderr, result.status], expected, args.join(' '));
    }
    const shown = packLimited(['inspect', instructions]);
    assert.deepEqual([shown.stderr, shown.status], ['', 0]);
    assert.equal(shown.stdout.split('\n').length, 4 + 2000 * 8 + 1);
    const subscribed = packLimited(['inspect', defaults]);
    assert.deepEqual([subscribed.stderr, subscribed.status], ['', 0]);
    assert.equal(subscribed.stdout.split(`    Subscribe: ${Array(325000).fill('a').join(', ')}\n`).length, 201);

    // Each hard link to a large persona is a record of its own, and 40 of
    // them pass the pack's ceiling, which the error names with the pack.
    const hard = makePack({ ...identity, personas: ['a.md', ...numbered(40, (i) => `l${i}.md`)] },
      { 'a.md': persona('a', `avatar: ${'v'.repeat(1000000)}\n`) });
    for (let i = 0; i < 40; i += 1) linkSync(join(hard, 'a.md'), join(hard, `l${i}.md`));
    const hardRun = packLimited(['validate', hard]);
    assert.deepEqual([hardRun.stdout, hardRun.stderr, hardRun.status],
      loadFailed(`invalid file ${hard}: ${CEILING}`));

    const skillRun = packLimited(['validate', skills]);
    const lines = skillRun.stderr.split('\n');
    const warned = lines.filter((line) => line.startsWith('  WARN:  skill skills/l'));
    assert.ok(warned.length > 0 && warned.length < 2000, `${warned.length} warnings`);
    assert.deepEqual([skillRun.stdout, skillRun.status, lines.slice(warned.length)],
      ['', 1, [`  ERROR: invalid file ${skills}: ${CEILING}`, errorLine('user_error', 'Validation failed.').trimEnd(), '']]);
  });

  test('a pack path is taken as bytes and shown with replacement characters', async () => {
    const name = Buffer.concat([Buffer.from(join(base, 'caf')), Buffer.from([0xe9])]);
    mkdirSync(Buffer.concat([name, Buffer.from('/.plugin')]), { recursive: true });
    writeFileSync(Buffer.concat([name, Buffer.from('/.plugin/plugin.json')]), JSON.stringify({ ...identity, personas: ['a.md'] }));
    writeFileSync(Buffer.concat([name, Buffer.from('/a.md')]), persona('a'));
    const missing = Buffer.concat([name, Buffer.from('/missing')]);
    const run = (path) => spawnSync('sh', ['-c', 'exec "$0" pack validate "$(printf "$1")"', KORVEL,
      path.toString('latin1').replace(/[\x80-\xff]/g, (c) => `\\${c.charCodeAt(0).toString(8)}`)],
    { env: { PATH: process.env.PATH }, encoding: 'utf8' });
    const valid = run(name);
    assert.deepEqual([valid.stdout, valid.stderr, valid.status], ['Valid.\n', '', 0]);
    const absent = run(missing);
    assert.deepEqual([absent.stdout, absent.stderr, absent.status],
      ['', errorLine('user_error', `path does not exist: ${join(base, 'caf')}\uFFFD/missing`), 1]);
  });
});

// The block `pack inspect` prints for a persona made by `persona` with no
// settings of its own, under the pack's model and subscriptions.
function personaBlock(name, prompt, { servers = 0, model = null, subscribe = null } = {}) {
  const chars = [...prompt];
  const preview = (chars.length <= 80 ? prompt : `${chars.slice(0, 77).join('')}...`).replaceAll('\n', ' ');
  const lines = [`  ${name}`, `    Display: ${name.toUpperCase()}`, `    Description: The ${name} persona`];
  if (model) lines.push(`    Model: ${model}`);
  if (subscribe) lines.push(`    Subscribe: ${subscribe.join(', ')}`);
  lines.push('    Triggers: mentions', '    Thread replies: true', '    Broadcast replies: false');
  if (servers) lines.push(`    MCP servers: ${servers}`);
  lines.push(`    System prompt: ${chars.length} chars (${preview})`);
  if (model) {
    const at = model.indexOf(':');
    lines.push(`    Env vars: TALVO_PROVIDER=${model.slice(0, at)}, TALVO_MODEL=${model.slice(at + 1)}`);
  }
  return `${lines.join('\n')}\n\n`;
}
const header = (count) => `Pack: Team Pack (team-pack)\nVersion: 1.2.0\nPersonas: ${count}\n\n`;

describe('ordinary large packs', () => {
  // Each of these once ended with the pack's ceiling, although each file
  // is well within its own bound and the pack validates.
  test('pack-wide instructions, servers and defaults are held once for every persona', () => {
    const servers = Object.fromEntries(numbered(20, (i) => [`srv${i}`,
      { command: `mcp-${i}`, args: ['--root', '/srv'], env: { TOKEN: 't'.repeat(500) } }]));
    const prompt = (i) => `Persona ${i}. ${'Help the team with care. '.repeat(800)}`;
    const many = makePack({
      ...identity, personas: numbered(465, (i) => `p/${i}.md`),
      defaults: { model: 'anthropic:claude-x', subscribe: ['general', 'dev'] },
    }, {
      'instructions.md': 'Keep answers short. '.repeat(2000),
      '.mcp.json': JSON.stringify({ mcpServers: servers }),
      ...Object.fromEntries(numbered(465, (i) => [`p/${i}.md`, persona(`p${i}`, '', prompt(i))])),
    });
    const shared = { servers: 20, model: 'anthropic:claude-x', subscribe: ['general', 'dev'] };
    // One instructions file of 1.25 MB, within the file bound, for 60 personas.
    const wide = makePack({ ...identity, personas: numbered(60, (i) => `${i}.md`) }, {
      'instructions.md': 'Read the handbook first.\n'.repeat(50000),
      ...Object.fromEntries(numbered(60, (i) => [`${i}.md`, persona(`w${i}`)])),
    });
    const cases = [
      [many, header(465) + numbered(465, (i) => personaBlock(`p${i}`, prompt(i), shared)).join('')],
      [wide, header(60) + numbered(60, (i) => personaBlock(`w${i}`, 'You help.\n')).join('')],
    ];
    for (const [root, expected] of cases) {
      const valid = packLimited(['validate', root]);
      assert.deepEqual([valid.stdout, valid.stderr, valid.status], ['Valid.\n', '', 0]);
      const shown = packLimited(['inspect', root]);
      assert.deepEqual([shown.stderr, shown.status], ['', 0]);
      assert.ok(shown.stdout === expected, `${root}: ${shown.stdout.length} bytes, expected ${expected.length}`);
    }
  });

  test('servers that YAML aliases repeat are held once, and print as if written out', () => {
    // 25 servers naming one environment of 40 variables, in each of 200 personas.
    const env = numbered(40, (i) => `      VAR_${i}: "${String(i).repeat(150 / String(i).length)}"`).join('\n');
    const aliased = (i) => persona(`a${i}`, `mcp_servers:\n  - name: s0\n    command: run\n    env: &env\n${env}\n${
      numbered(24, (j) => `  - {name: s${j + 1}, command: run, env: *env}`).join('\n')}\n`);
    const expanded = (i) => persona(`a${i}`, `mcp_servers:\n${numbered(25, (j) =>
      `  - name: s${j}\n    command: run\n    env:\n${env}`).join('\n')}\n`);
    const write = (count, make) => makePack({ ...identity, personas: numbered(count, (i) => `${i}.md`) },
      Object.fromEntries(numbered(count, (i) => [`${i}.md`, make(i)])));
    const large = write(200, aliased);
    const expected = header(200) + numbered(200, (i) => personaBlock(`a${i}`, 'You help.\n', { servers: 25 })).join('');
    const valid = packLimited(['validate', large]);
    assert.deepEqual([valid.stdout, valid.stderr, valid.status], ['Valid.\n', '', 0]);
    const shown = packLimited(['inspect', large]);
    assert.deepEqual([shown.stderr, shown.status], ['', 0]);
    assert.ok(shown.stdout === expected, `${shown.stdout.length} bytes, expected ${expected.length}`);
    // A few of them, aliased and written out, print the same.
    const few = [write(3, aliased), write(3, expanded)].map((root) => packLimited(['inspect', root]));
    assert.equal(few[0].stdout, few[1].stdout);
    assert.equal(few[0].stdout, header(3) + numbered(3, (i) => personaBlock(`a${i}`, 'You help.\n', { servers: 25 })).join(''));
  });
});

describe('pack help', () => {
  test('the group and both verbs print their whole help pages', async () => {
    const verb = (about, name) => [
      about, '', `Usage: korvel pack ${name} <PATH>`, '', 'Arguments:', '  <PATH>  Path to the pack directory', '',
      'Options:', '  -h, --help  Print help', '',
    ].join('\n');
    const pages = [
      [['pack', '--help'], [
        'Persona pack operations (local, no relay connection needed)', '', 'Usage: korvel pack <COMMAND>', '',
        'Commands:',
        '  validate  Validate a persona pack directory',
        `  inspect   Inspect a persona pack ${DASH} show metadata and effective config`,
        '  help      Print this message or the help of the given subcommand(s)', '',
        'Options:', '  -h, --help  Print help', '',
      ].join('\n')],
      [['pack', 'validate', '--help'], verb('Validate a persona pack directory', 'validate')],
      [['pack', 'inspect', '--help'], verb(`Inspect a persona pack ${DASH} show metadata and effective config`, 'inspect')],
    ];
    for (const [args, page] of pages) {
      const result = await korvel(args, { key: null });
      assert.deepEqual([result.stdout, result.stderr, result.status], [page, '', 0], args.join(' '));
    }
    const bare = await korvel(['pack'], { key: null });
    assert.equal(bare.status, 1);
    assert.equal(bare.stdout, '');
  });
});
