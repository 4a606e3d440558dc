// The help pages of the patches, pr and issues groups, written out.
import { opt, req } from './help_pages.mjs';

const DASH = '\u2014';
const owner = req('--repo-owner', 'REPO_OWNER', 'Repo owner pubkey (64-char hex)');
const repoId = req('--repo-id', 'REPO_ID', 'Repo identifier (d-tag)');
const euc = opt('--euc', 'EUC', 'Earliest-unique-commit of the repo');
const to = opt('--to', 'TO', `Additional recipient pubkey(s) ${DASH} can be specified multiple times`, { repeated: true });
const limit = opt('--limit', 'LIMIT', 'Maximum number of results');
const label = opt('--label', 'LABEL', 'Filter by label');
const pairOwner = opt('--repo-owner', 'REPO_OWNER', `Repo owner pubkey ${DASH} requires --repo-id`);
const pairId = opt('--repo-id', 'REPO_ID', `Repo identifier (d-tag) ${DASH} requires --repo-owner`);
const statusTo = (who) => opt('--to', 'TO', 'Additional recipient pubkey(s) for the status event (besides the repo owner, ' +
  `which is tagged automatically when --repo-owner is given) ${DASH} e.g. ${who}. Can be specified multiple times`, { repeated: true });
const statusWord = (words) => req('--status', 'STATUS', 'New status', { possible: words });
const mergeCommit = opt('--merge-commit', 'MERGE_COMMIT', 'Merge commit id (status=merged only)');
const statusContent = opt('--content', 'CONTENT', "Markdown context for the status change ('-' to read from stdin)");

export const PATCHES = {
  group: 'patches',
  about: 'Send, get, list, and set status on git patches (NIP-34)',
  subcommands: [
    {
      name: 'send', about: 'Send a git patch (NIP-34 kind:1617)',
      options: [
        owner, repoId,
        req('--patch-file', 'PATCH_FILE', "Path to a `git format-patch` file, or '-' to read from stdin"),
        euc, to,
        opt('--reply-to', 'REPLY_TO', 'Previous patch event id (series) or original root (revision)'),
        opt('--root', null, 'Mark as the first patch of a new series'),
        opt('--root-revision', null, 'Mark as the first patch of a new revision of an existing series'),
        opt('--commit', 'COMMIT', 'Commit ID this patch produces when applied'),
        opt('--parent-commit', 'PARENT_COMMIT', 'Parent commit ID'),
        opt('--commit-pgp-sig', 'COMMIT_PGP_SIG', 'PGP signature of the commit'),
        opt('--committer', 'COMMITTER', "Committer identity: 'name|email|timestamp|tz-offset-minutes'"),
      ],
      examples: [
        'git format-patch -1 HEAD --stdout | korvel patches send --repo-owner <hex> --repo-id myrepo --patch-file - --root',
        'korvel patches send --repo-owner <hex> --repo-id myrepo --patch-file 0001-fix.patch --reply-to <prev-patch-id>',
      ],
    },
    { name: 'get', about: 'Get a patch by event id', options: [req('--event', 'EVENT', 'Patch event id (64-char hex)')] },
    {
      name: 'list', about: 'List patches for a repo',
      options: [owner, repoId, opt('--author', 'AUTHOR', 'Filter by patch author pubkey'), limit],
    },
    {
      name: 'status', about: `Set status on a patch (open/merged/closed/draft ${DASH} NIP-34 kind:1630-1633)`,
      options: [
        req('--root', 'ROOT', 'Root patch event id (first patch of the series/revision)'),
        statusWord(['open', 'merged', 'closed', 'draft']), statusContent, pairOwner, pairId, euc,
        opt('--revision', 'REVISION', 'Root id of the revision that was accepted (status=merged only)'),
        statusTo('root/revision author'),
        opt('--q', 'Q', `Applied patch event id ${DASH} can be specified multiple times (status=merged only). ` +
          'Accepts `<id>`, `<id>:<relay-url>`, or `<id>:<relay-url>:<pubkey>`', { repeated: true }),
        mergeCommit,
        opt('--applied-as-commit', 'APPLIED_AS_COMMIT', `Commit id applied to the target branch ${DASH} ` +
          'can be specified multiple times (status=merged only)', { repeated: true }),
      ],
    },
  ],
};

const clone = 'https://relay.example.com/git/owner/myrepo';
export const PR = {
  group: 'pr',
  about: 'Open, update, list, and set status on git pull requests (NIP-34)',
  subcommands: [
    {
      name: 'open', about: 'Open a git pull request (NIP-34 kind:1618)',
      options: [
        owner, repoId,
        req('--subject', 'SUBJECT', 'Pull request subject/header'),
        opt('--body', 'BODY', "Pull request body markdown. Use '-' to read from stdin"),
        opt('--body-file', 'BODY_FILE', "Path to pull request body markdown, or '-' to read from stdin"),
        req('--commit', 'COMMIT', 'Tip commit of the PR branch'),
        req('--clone', 'CLONE', `Clone URL where the tip commit can be fetched ${DASH} can be specified multiple times`, { repeated: true }),
        opt('--branch-name', 'BRANCH_NAME', 'Recommended branch name'),
        opt('--merge-base', 'MERGE_BASE', 'Most recent common ancestor with the target branch'),
        euc,
        opt('--label', 'LABEL', `Label ${DASH} can be specified multiple times`, { repeated: true }),
        to,
        opt('--channel', 'CHANNEL', 'Channel where this pull request originated (NIP-29 h-tag)'),
        opt('--revision-of', 'REVISION_OF', 'Root patch event id this PR revises'),
      ],
      examples: [
        "korvel pr open --repo-owner <hex> --repo-id myrepo --subject 'Fix bug' --body-file - " +
          `--commit $(git rev-parse HEAD) --clone ${clone} --branch-name fix-bug`,
        'korvel pr update --repo-owner <hex> --repo-id myrepo --pr <event> --pr-author <hex> ' +
          `--commit $(git rev-parse HEAD) --clone ${clone}`,
      ],
    },
    {
      name: 'update', about: 'Update a git pull request tip (NIP-34 kind:1619)',
      options: [
        owner, repoId,
        req('--pr', 'PR', 'Pull request event id being updated'),
        req('--pr-author', 'PR_AUTHOR', "Pull request author's pubkey"),
        req('--commit', 'COMMIT', 'Updated tip commit of the PR branch'),
        req('--clone', 'CLONE', `Clone URL where the updated tip commit can be fetched ${DASH} can be specified multiple times`,
          { repeated: true }),
        opt('--body', 'BODY', "Markdown context for the update. Use '-' to read from stdin"),
        opt('--body-file', 'BODY_FILE', "Path to markdown context for the update, or '-' to read from stdin"),
        opt('--merge-base', 'MERGE_BASE', 'Most recent common ancestor with the target branch'),
        euc, to,
      ],
    },
    { name: 'get', about: 'Get a PR by event id', options: [req('--event', 'EVENT', 'PR event id (64-char hex)')] },
    {
      name: 'list', about: 'List PRs for a repo',
      options: [owner, repoId, opt('--author', 'AUTHOR', 'Filter by PR author pubkey'), label, limit],
    },
    {
      name: 'status', about: `Set status on a PR (open/merged/closed/draft ${DASH} NIP-34 kind:1630-1633)`,
      options: [
        req('--pr', 'PR', 'Pull request event id'),
        statusWord(['open', 'merged', 'closed', 'draft']),
        opt('--body', 'BODY', "Markdown context for the status change. Use '-' to read from stdin"),
        opt('--body-file', 'BODY_FILE', "Path to markdown context for the status change, or '-' to read from stdin"),
        pairOwner, pairId, euc, statusTo('PR author/reviewers'), mergeCommit,
      ],
    },
  ],
};

export const ISSUES = {
  group: 'issues',
  about: 'Create, get, list, and set status on git issues (NIP-34)',
  subcommands: [
    {
      name: 'create', about: 'Create a git issue (NIP-34 kind:1621)',
      options: [
        owner, repoId,
        req('--title', 'TITLE', 'Issue title'),
        req('--content', 'CONTENT', "Issue body, markdown. Use '-' to read from stdin"),
        opt('--label', 'LABEL', `Label ${DASH} can be specified multiple times`, { repeated: true }),
        to,
      ],
    },
    { name: 'get', about: 'Get an issue by event id', options: [req('--event', 'EVENT', 'Issue event id (64-char hex)')] },
    {
      name: 'list', about: 'List issues for a repo',
      options: [owner, repoId, opt('--author', 'AUTHOR', 'Filter by issue author pubkey'), label, limit],
    },
    {
      name: 'status', about: `Set status on an issue (open/resolved/closed/draft ${DASH} NIP-34 kind:1630-1633)`,
      options: [
        req('--issue', 'ISSUE', 'Issue event id'),
        statusWord(['open', 'resolved', 'closed', 'draft']), statusContent, pairOwner, pairId, euc,
        statusTo('the issue author'),
      ],
    },
  ],
};
