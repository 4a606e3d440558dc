// The whole help page of every subcommand of the moderation, dms, feed,
// reactions, canvas and channels groups, and of each group itself. The
// texts (about lines, value names, option help, defaults, possible values
// and examples) are written out here; the page is laid out as the parser
// lays out every help page.
import { describe, test } from 'node:test';
import { assertGroupPages, opt, req } from './help_pages.mjs';

const DASH = '\u2014';

const channel = req('--channel', 'CHANNEL', 'Channel UUID');

const GROUPS = [
  {
    group: 'moderation',
    about: `Community moderation ${DASH} reports queue, bans, timeouts, audit trail`,
    subcommands: [
      {
        name: 'reports', about: 'List reports in the moderation queue (newest first)',
        options: [
          opt('--status', 'STATUS', 'Filter by status: open | resolved | dismissed | escalated (default: all)'),
          opt('--limit', 'LIMIT', 'Maximum number of reports to return', { default: '50' }),
        ],
        examples: ['korvel moderation reports', 'korvel moderation reports --status open --limit 20'],
      },
      {
        name: 'resolve', about: 'Resolve or dismiss a report (kind 9044)',
        options: [
          req('--report', 'REPORT', 'Hex event id of the kind:1984 report being resolved'),
          req('--status', 'STATUS', 'Resolution status: resolved | dismissed'),
          req('--action', 'ACTION', 'Action taken: delete | kick | ban | timeout | dismiss | escalate'),
          opt('--reason', 'REASON', `Optional reason ${DASH} relayed to the reporter, so keep it tombstone-safe`),
        ],
        examples: [
          'korvel moderation resolve --report <REPORT_EVENT_ID> --status dismissed --action dismiss',
          'korvel moderation resolve --report <REPORT_EVENT_ID> --status resolved --action ban --reason "rule 3"',
        ],
      },
      {
        name: 'ban', about: 'Ban a member from the community (kind 9040)',
        options: [
          req('--pubkey', 'PUBKEY', 'Target member pubkey (hex)'),
          opt('--expires-in', 'EXPIRES_IN', 'Ban duration in seconds from now (omit for a permanent ban)'),
          opt('--expires-at', 'EXPIRES_AT', 'Absolute ban expiry as a unix timestamp (seconds)'),
          opt('--reason', 'REASON', 'Optional private ban reason (audit only)'),
        ],
        examples: [
          'korvel moderation ban --pubkey <HEX>',
          'korvel moderation ban --pubkey <HEX> --expires-in 604800 --reason "repeated spam"',
        ],
      },
      {
        name: 'unban', about: "Lift a member's ban (kind 9041)",
        options: [req('--pubkey', 'PUBKEY', 'Target member pubkey (hex)')],
      },
      {
        name: 'timeout', about: `Time out a member ${DASH} a write-block, not a disconnect (kind 9042)`,
        options: [
          req('--pubkey', 'PUBKEY', 'Target member pubkey (hex)'),
          opt('--expires-in', 'EXPIRES_IN', 'Timeout duration in seconds from now'),
          opt('--expires-at', 'EXPIRES_AT', 'Absolute timeout expiry as a unix timestamp (seconds)'),
          opt('--reason', 'REASON', 'Optional private timeout reason (audit only)'),
        ],
        examples: [
          'korvel moderation timeout --pubkey <HEX> --expires-in 3600',
          'korvel moderation timeout --pubkey <HEX> --expires-at 1783500000 --reason "cool off"',
        ],
      },
      {
        name: 'untimeout', about: "Clear a member's timeout early (kind 9043)",
        options: [req('--pubkey', 'PUBKEY', 'Target member pubkey (hex)')],
      },
      { name: 'restricted', about: 'List currently-restricted members (active ban or timeout)', options: [] },
      {
        name: 'audit', about: 'Read the moderation audit trail (newest first)',
        options: [opt('--limit', 'LIMIT', 'Maximum number of audit rows to return', { default: '50' })],
      },
    ],
  },
  {
    group: 'dms',
    about: 'List, open, and manage direct messages',
    subcommands: [
      {
        name: 'list', about: 'List direct message conversations',
        options: [opt('--limit', 'LIMIT', 'Maximum number of results to return')],
      },
      {
        name: 'open', about: 'Open a new direct message with one or more users',
        options: [opt('--pubkey', 'PUBKEYS', 'User pubkey(s) to DM (64-char hex, 1-8)', { repeated: true })],
      },
      {
        name: 'add-member', about: 'Add a member to an existing DM conversation',
        options: [
          req('--channel', 'CHANNEL', 'DM conversation UUID'),
          req('--pubkey', 'PUBKEY', 'User pubkey to add (64-char hex)'),
        ],
      },
      {
        name: 'hide', about: 'Hide a DM conversation from your DM list',
        options: [req('--channel', 'CHANNEL', 'DM conversation UUID')],
      },
    ],
  },
  {
    group: 'feed',
    about: 'Read the activity feed',
    subcommands: [
      {
        name: 'get', about: 'Get recent activity feed entries',
        options: [
          opt('--since', 'SINCE', `Unix timestamp ${DASH} return entries after this time`),
          opt('--limit', 'LIMIT', 'Maximum number of results to return'),
          opt('--types', 'TYPES',
            'Comma-separated feed types to include: mentions, needs_action, activity, agent_activity'),
        ],
      },
    ],
  },
  {
    group: 'reactions',
    about: 'Add, remove, and list emoji reactions',
    subcommands: [
      {
        name: 'add', about: 'Add an emoji reaction to a message',
        options: [
          req('--event', 'EVENT', 'Event ID (64-char hex)'),
          req('--emoji', 'EMOJI', "Emoji character (e.g. '\u{1F44D}') or custom emoji shortcode"),
          opt('--emoji-url', 'EMOJI_URL',
            'Image URL for a custom emoji reaction; when set, content becomes `:shortcode:`'),
        ],
      },
      {
        name: 'remove', about: 'Remove an emoji reaction from a message',
        options: [req('--event', 'EVENT', 'Event ID (64-char hex)'), req('--emoji', 'EMOJI', 'Emoji character to remove')],
      },
      {
        name: 'get', about: 'List reactions on a message',
        options: [req('--event', 'EVENT', 'Event ID (64-char hex)')],
      },
    ],
  },
  {
    group: 'canvas',
    about: 'Get and set channel canvas documents',
    subcommands: [
      { name: 'get', about: 'Get the canvas document for a channel', options: [channel] },
      {
        name: 'set', about: 'Set (replace) the canvas document for a channel',
        options: [channel, req('--content', 'CONTENT', "Canvas content (markdown; use '-' to read from stdin)")],
      },
    ],
  },
  {
    group: 'channels',
    about: 'Create, configure, and manage channels',
    subcommands: [
      {
        name: 'list', about: 'List channels visible to the current identity',
        options: [
          opt('--visibility', 'VISIBILITY', 'Filter by visibility', { possible: ['open', 'private'] }),
          opt('--member', null, 'Only show channels where the current identity is a member'),
          opt('--limit', 'LIMIT', 'Maximum number of channels to return [default: 500]'),
        ],
        examples: ['korvel channels list', 'korvel channels list --visibility open'],
      },
      { name: 'get', about: 'Get details for a single channel', options: [channel] },
      {
        name: 'search', about: 'Search channels by human-readable name',
        options: [
          req('--query', 'QUERY', 'Search query (case-insensitive substring of channel name)'),
          opt('--exact', null, 'Require an exact case-insensitive match instead of substring'),
          opt('--include-archived', null, 'Include archived channels in results'),
          opt('--limit', 'LIMIT', 'Maximum number of channel-metadata events to fetch from the relay', { default: '1000' }),
        ],
        examples: [
          'korvel channels search --query composer',
          'korvel channels search --query korvel-chat-composer --exact',
          'korvel channels search --query design --include-archived',
        ],
      },
      {
        name: 'create', about: 'Create a new channel',
        options: [
          req('--name', 'NAME', 'Channel name'),
          opt('--type', 'CHANNEL_TYPE', 'Channel type. Required unless --template supplies one',
            { required: 'unless', possible: ['stream', 'forum'] }),
          opt('--visibility', 'VISIBILITY', 'Channel visibility. Required unless --template supplies one',
            { required: 'unless', possible: ['open', 'private'] }),
          opt('--description', 'DESCRIPTION', 'Channel description'),
          opt('--ttl', 'SECONDS', 'Make the channel ephemeral: lifetime in seconds. ' +
            'The relay archives it once this many seconds pass without a new message'),
          opt('--template', 'TEMPLATE', 'Apply a desktop-local channel template by name (case-insensitive): ' +
            'supplies default type/visibility/description/canvas, and resolves its agent roster against the relay ' +
            'to add as members'),
          opt('--templates-file', 'PATH', "Override the channel-templates.json path (default: the desktop app's " +
            'prod app-data dir). Mainly for the dev store or testing'),
        ],
        examples: [
          'korvel channels create --name general --type stream --visibility open',
          'korvel channels create --name design --type forum --visibility open --description "Design discussions"',
          'korvel channels create --name standup --type stream --visibility open --ttl 3600  ' +
            '# ephemeral, archived after 1h idle',
          'korvel channels create --name project-x --template "Korvel Team"  ' +
            '# type/visibility/canvas/roster from the template; explicit flags override',
        ],
      },
      {
        name: 'update', about: 'Update channel name, description, or ephemeral TTL',
        options: [
          channel,
          opt('--name', 'NAME', 'New channel name'),
          opt('--description', 'DESCRIPTION', 'New channel description'),
          opt('--ttl', 'SECONDS', 'Make the channel ephemeral (or change its lifetime): seconds until the relay ' +
            'archives it after the last message. Conflicts with --no-ttl'),
          opt('--no-ttl', null, 'Clear an existing TTL, making the channel permanent'),
        ],
      },
      { name: 'topic', about: 'Set the channel topic', options: [channel, req('--topic', 'TOPIC', 'New topic text')] },
      {
        name: 'purpose', about: 'Set the channel purpose',
        options: [channel, req('--purpose', 'PURPOSE', 'New purpose text')],
      },
      { name: 'join', about: 'Join a channel', options: [channel] },
      { name: 'leave', about: 'Leave a channel', options: [channel] },
      { name: 'archive', about: 'Archive a channel', options: [channel] },
      { name: 'unarchive', about: 'Unarchive a channel', options: [channel] },
      { name: 'delete', about: 'Delete a channel permanently', options: [channel] },
      { name: 'members', about: 'List members of a channel', options: [channel] },
      {
        name: 'add-member', about: 'Add a member to a channel',
        options: [
          channel,
          req('--pubkey', 'PUBKEY', 'Member pubkey (64-char hex)'),
          opt('--role', 'ROLE', 'Member role (owner, admin, member, guest, bot)'),
        ],
      },
      {
        name: 'remove-member', about: 'Remove a member from a channel',
        options: [channel, req('--pubkey', 'PUBKEY', 'Member pubkey (64-char hex)')],
      },
      {
        name: 'set-add-policy', about: 'Set your channel addition policy',
        options: [req('--policy', 'POLICY', 'Policy: anyone | owner_only | nobody')],
      },
    ],
  },
];

describe('help pages', () => {
  for (const spec of GROUPS) {
    test(`${spec.group}: the group and each subcommand, for -h, --help and the help subcommand`, () =>
      assertGroupPages(spec));
  }
});
