// How the parser lays out help pages, for the tests that check them whole:
// a group's page, a subcommand's page, running korvel for one, and the
// test of every page of a list of groups.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { korvel } from './helpers.mjs';

// An option: `value` is the value name (none for a flag); `required` is true,
// false or 'unless' (required only without another option, so it stays out of
// the usage line); `repeated` options take any number of occurrences.
export const opt = (name, value, help, extra = {}) => ({ name, value, help, required: false, ...extra });
export const req = (name, value, help, extra = {}) => opt(name, value, help, { required: true, ...extra });

// A titled section of rows: the left column padded to the widest left text
// plus two spaces.
function section(title, rows) {
  const width = Math.max(...rows.map(([left]) => left.length));
  return `${title}:\n${rows.map(([left, right]) => `${left}${' '.repeat(width - left.length + 2)}${right}`).join('\n')}`;
}

const display = (option) => (option.value === null ? option.name : `${option.name} <${option.value}>`);

export function subcommandHelp(group, { name, about, options, examples }) {
  const optional = options.some((option) => option.required !== true);
  const required = options.filter((option) => option.required === true).map((option) => ` ${display(option)}`);
  const usage = `Usage: korvel ${group} ${name}${optional ? ' [OPTIONS]' : ''}${required.join('')}`;
  const rows = options.map((option) => {
    const notes = [option.help];
    if (option.default !== undefined) notes.push(`[default: ${option.default}]`);
    if (option.possible) notes.push(`[possible values: ${option.possible.join(', ')}]`);
    return [`      ${display(option)}${option.repeated ? '...' : ''}`, notes.join(' ')];
  });
  rows.push(['  -h, --help', 'Print help']);
  const parts = [about, usage, section('Options', rows)];
  if (examples) parts.push(['Examples:', ...examples.map((line) => `  ${line}`)].join('\n'));
  return `${parts.join('\n\n')}\n`;
}

export function groupHelp({ group, about, subcommands }) {
  const rows = subcommands.map((sub) => [`  ${sub.name}`, sub.about]);
  rows.push(['  help', 'Print this message or the help of the given subcommand(s)']);
  return `${[about, `Usage: korvel ${group} <COMMAND>`, section('Commands', rows),
    section('Options', [['  -h, --help', 'Print help']])].join('\n\n')}\n`;
}

// Help needs no key and no relay.
export async function help(args) {
  const result = await korvel(args, { key: null });
  assert.equal(result.stderr, '', args.join(' '));
  assert.equal(result.status, 0, args.join(' '));
  return result.stdout;
}



// Checks the group's page and each subcommand's, for -h, --help and the help
// subcommand.
export async function assertGroupPages(spec) {
  const expected = groupHelp(spec);
  for (const flag of ['-h', '--help']) assert.equal(await help([spec.group, flag]), expected, `${spec.group} ${flag}`);
  assert.equal(await help([spec.group, 'help']), expected, `${spec.group} help`);

  for (const sub of spec.subcommands) {
    const page = subcommandHelp(spec.group, sub);
    for (const args of [[sub.name, '-h'], [sub.name, '--help'], ['help', sub.name]]) {
      assert.equal(await help([spec.group, ...args]), page, `${spec.group} ${args.join(' ')}`);
    }
  }
}

// One test per group: its page and each subcommand's page, for -h, --help
// and the help subcommand.
export function describeHelpPages(title, groups) {
  describe(title, () => {
    for (const spec of groups) {
      test(`${spec.group}: the group and each subcommand, for -h, --help and the help subcommand`, () =>
        assertGroupPages(spec));
    }
  });
}
