// The whole help page of the users, social and emoji groups and of each of
// their subcommands, laid out as the parser lays out every help page.
import { describeHelpPages, opt, req } from './help_pages.mjs';

const DASH = '\u2014';
const LIST_KIND = 'Supported kind: 10000, 10001, 10002, 10003, 30000, or 30003';
const SHORTCODE = req('--shortcode', 'SHORTCODE', 'Emoji shortcode, without surrounding colons');

const GROUPS = [
  {
    group: 'users',
    about: 'Look up users and manage profiles and presence',
    subcommands: [
      {
        name: 'get', about: 'Look up user profiles by pubkey or name',
        options: [
          opt('--pubkey', 'PUBKEYS', 'User pubkey(s) to look up (64-char hex). Omit for your own profile', { repeated: true }),
          opt('--name', 'NAME', 'Search by display name (case-insensitive substring match)'),
          opt('--owner', 'OWNER', 'Scope an exact-name agent lookup to its owner (`me`, hex, or npub)'),
        ],
      },
      {
        name: 'set-profile', about: "Update the current identity's profile",
        options: [
          opt('--name', 'NAME', 'Display name'),
          opt('--avatar', 'AVATAR', 'Avatar URL'),
          opt('--about', 'ABOUT', 'Bio / about text'),
          opt('--nip05', 'NIP05', 'NIP-05 identifier (e.g. user@example.com)'),
        ],
      },
      {
        name: 'presence', about: 'Get presence status for users',
        options: [req('--pubkeys', 'PUBKEYS', 'Comma-separated pubkeys (64-char hex)')],
      },
      {
        name: 'set-presence', about: 'Set your presence status (online/away/offline)',
        options: [req('--status', 'STATUS', 'Presence status', { possible: ['online', 'away', 'offline'] })],
      },
      {
        name: 'set-status', about: `Set your user status (NIP-38 kind:30315 ${DASH} the "status" line on your profile)`,
        options: [
          opt('--text', 'TEXT', 'Status text (required unless --clear)', { required: 'unless' }),
          opt('--emoji', 'EMOJI', 'Optional emoji shown before the status text'),
          opt('--clear', null, 'Remove your status entirely'),
        ],
      },
    ],
  },
  {
    group: 'social',
    about: 'Publish notes and manage the social graph (NIP-01/02)',
    subcommands: [
      {
        name: 'publish', about: 'Publish a text note (NIP-01 kind:1)',
        options: [
          req('--content', 'CONTENT', 'Text content of the note'),
          opt('--reply-to', 'REPLY_TO', '64-char hex event ID to reply to'),
        ],
      },
      {
        name: 'set-contacts', about: 'Set your contact list (NIP-02 kind:3)',
        options: [req('--contacts', 'CONTACTS', 'JSON array of contacts: [{"pubkey":"hex","relay_url":"...","petname":"..."}]')],
      },
      { name: 'event', about: 'Get a single event by ID', options: [req('--event', 'EVENT', '64-char hex event ID')] },
      {
        name: 'notes', about: 'Get recent notes published by a user',
        options: [
          req('--pubkey', 'PUBKEY', '64-char hex pubkey of the author'),
          opt('--limit', 'LIMIT', 'Maximum number of notes to return (default 50, max 100)'),
          opt('--before', 'BEFORE', `Unix timestamp cursor ${DASH} return notes created before this time`),
          opt('--before-id', 'BEFORE_ID',
            `Event ID cursor ${DASH} return notes created before this event (composite pagination with --before)`),
        ],
      },
      { name: 'contacts', about: "Get a user's contact list", options: [req('--pubkey', 'PUBKEY', '64-char hex pubkey')] },
      {
        name: 'set-list', about: 'Publish a NIP-51/NIP-65 social list or set',
        options: [
          req('--kind', 'KIND', LIST_KIND),
          req('--tags', 'TAGS', 'JSON array of Nostr tags, e.g. [["p","<hex>"],["d","friends"]]'),
          opt('--content', 'CONTENT', 'Event content', { default: '' }),
        ],
      },
      {
        name: 'list', about: 'Get NIP-51/NIP-65 social lists or sets by author and kind',
        options: [
          req('--pubkey', 'PUBKEY', '64-char hex pubkey of the author'),
          req('--kind', 'KIND', LIST_KIND),
          opt('--d-tag', 'D_TAG', 'Optional d-tag for parameterized replaceable sets'),
        ],
      },
    ],
  },
  {
    group: 'emoji',
    about: "Manage your custom emoji set (workspace palette is the union of all members' sets)",
    subcommands: [
      { name: 'list', about: "List the workspace custom emoji palette (union of every member's set)", options: [] },
      {
        name: 'set', about: 'Add or update a custom emoji in your own set',
        options: [SHORTCODE, req('--url', 'URL', 'Image URL for the emoji')],
      },
      { name: 'rm', about: 'Remove a custom emoji from your own set', options: [SHORTCODE] },
      {
        name: 'export', about: 'Export custom emojis to stdout or a file',
        options: [
          opt('--file', 'FILE', 'Write JSON to this file path instead of stdout'),
          opt('--scope', 'SCOPE', 'Export your own set (default) or the full workspace palette',
            { default: 'own', possible: ['own', 'workspace'] }),
        ],
      },
      {
        name: 'import', about: 'Import custom emojis from stdin or a file into your own set',
        options: [
          opt('--file', 'FILE', 'Read JSON from this file path instead of stdin'),
          opt('--replace', null, 'Replace your entire set instead of merging'),
          opt('--dry-run', null, 'Print what would be published without writing'),
        ],
      },
    ],
  },
];

describeHelpPages('help pages of the people and social groups', GROUPS);
