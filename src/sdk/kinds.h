// Every Nostr event kind the program builds, asks for or reads, defined once.
// Builders, filters, readers and the client use these names; a group adds
// its own kinds here, in a block of its own.
#pragma once

#include <cstdint>

namespace korvel::sdk {

// The one integer type of an event kind (NIP-01 kinds fit 16 bits).
using EventKind = std::uint16_t;

// Profiles, notes and the social graph.
inline constexpr EventKind kKindProfile = 0;
inline constexpr EventKind kKindNote = 1;
inline constexpr EventKind kKindContacts = 3;
inline constexpr EventKind kKindDeletion = 5;
inline constexpr EventKind kKindReaction = 7;
inline constexpr EventKind kKindPresence = 20001;
inline constexpr EventKind kKindCustomEmojiSet = 30030;
inline constexpr EventKind kKindUserStatus = 30315;

// Messages and forum posts.
inline constexpr EventKind kKindMessage = 9;
inline constexpr EventKind kKindMessageDelete = 9005;
inline constexpr EventKind kKindEdit = 40003;
inline constexpr EventKind kKindDiffMessage = 40008;
inline constexpr EventKind kKindForumPost = 45001;
inline constexpr EventKind kKindForumVote = 45002;
inline constexpr EventKind kKindForumComment = 45003;
// Listed by the reading commands like a message; nothing builds it.
inline constexpr EventKind kKindListedMessage = 40002;

// Channels: the requests the program sends and the records the relay keeps.
inline constexpr EventKind kKindMemberAdd = 9000;
inline constexpr EventKind kKindMemberRemove = 9001;
inline constexpr EventKind kKindChannelEdit = 9002;
inline constexpr EventKind kKindChannelCreate = 9007;
inline constexpr EventKind kKindChannelDelete = 9008;
inline constexpr EventKind kKindJoin = 9021;
inline constexpr EventKind kKindLeave = 9022;
inline constexpr EventKind kKindChannelAddPolicy = 10100;
inline constexpr EventKind kKindChannelMetadata = 39000;
inline constexpr EventKind kKindMemberList = 39002;
inline constexpr EventKind kKindCanvas = 40100;

// Direct messages.
inline constexpr EventKind kKindDmConversation = 41001;
inline constexpr EventKind kKindDmOpen = 41010;
inline constexpr EventKind kKindDmMemberAdd = 41011;
inline constexpr EventKind kKindDmHide = 41012;

// Moderation (the relay acts on these at once; see the client's retries).
inline constexpr EventKind kKindBan = 9040;
inline constexpr EventKind kKindUnban = 9041;
inline constexpr EventKind kKindTimeout = 9042;
inline constexpr EventKind kKindUntimeout = 9043;
inline constexpr EventKind kKindResolveReport = 9044;

// Agents and identities.
inline constexpr EventKind kKindArchiveIdentity = 9035;
inline constexpr EventKind kKindUnarchiveIdentity = 9036;
inline constexpr EventKind kKindArchivedIdentities = 13535;
inline constexpr EventKind kKindObserverFrame = 24200;
inline constexpr EventKind kKindEngram = 30174;
inline constexpr EventKind kKindAgentTeam = 30176;
inline constexpr EventKind kKindManagedAgent = 30177;

// Git collaboration.
inline constexpr EventKind kKindGitPatch = 1617;
inline constexpr EventKind kKindGitPullRequest = 1618;
inline constexpr EventKind kKindGitPrUpdate = 1619;
inline constexpr EventKind kKindGitIssue = 1621;
inline constexpr EventKind kKindGitStatusOpen = 1630;  // plus the status code
inline constexpr EventKind kKindRepoAnnouncement = 30617;

// Projects and workflows.
inline constexpr EventKind kKindWorkflowDef = 30620;
inline constexpr EventKind kKindProject = 30621;
inline constexpr EventKind kKindWorkflowTrigger = 46020;
inline constexpr EventKind kKindWorkflowApproval = 46030;
inline constexpr EventKind kKindWorkflowDenial = 46031;

// Transport: request authorization and media.
inline constexpr EventKind kKindBlossomAuth = 24242;
inline constexpr EventKind kKindHttpAuth = 27235;

}  // namespace korvel::sdk
