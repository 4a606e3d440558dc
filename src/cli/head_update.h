// The verified read-modify-write of a replaceable head: the one step by
// which repositories, projects, notes, emoji sets and lists change the
// newest version of an addressable event (kind, author, "d").
//
//   HeadKey key{sdk::kKindProject, client.keys().public_key_hex(), project_id};
//   return update_head(client, key,
//       [&](const std::optional<nostr::Event>& head)
//               -> std::expected<sdk::UnsignedEvent, CliError> {
//           if (!head) return std::unexpected(CliError::not_found("project not found"));
//           auto event = sdk::build_project(...);       // from head->tags / content
//           if (!event) return std::unexpected(sdk_error(event.error()));
//           event->created_at = next_created_at(*head, nostr::unix_now());
//           return std::move(*event);
//       },
//       "project was changed concurrently; fetch it again", ctx.out);
//
// Only events the relay cannot have forged count as the head: the right kind,
// author and "d" value, and an id recomputed from the fields and a signature
// that both verify. Among those the newest wins (created_at, then the lower
// id, as relays keep replaceable events). The write is checked with
// publish_or_conflict: a "duplicate" answer (a newer head won the race) is
// Conflict (exit 5).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "client/error.h"
#include "nostr/event.h"
#include "sdk/kinds.h"
#include "sdk/unsigned_event.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli {

// Which head: the addressable event of `kind` by `author` (64 hex digits,
// compared without regard to case) whose first "d" tag is `d`.
struct HeadKey {
    sdk::EventKind kind = 0;
    std::string author;
    std::string d;
};

// {"#d":[d],"authors":[author],"kinds":[kind]}: every version the relay
// holds, so a forged newest one cannot hide the real head.
nlohmann::json head_filter(const HeadKey& key);

// The newest of the events offered, one at a time, that matches `key` and
// verifies; an event older than the head so far is not verified.
class HeadPicker {
  public:
    explicit HeadPicker(HeadKey key);
    void offer(const nlohmann::json& event);
    void offer(nostr::Event&& event);
    std::optional<nostr::Event> head() && { return std::move(head_); }

  private:
    HeadKey key_;
    std::string author_;  // in lower case
    std::optional<nostr::Event> head_;
};

// Pure half: the newest event of the answer's events that matches `key` and
// verifies; none when no event does.
std::optional<nostr::Event> pick_head(const std::vector<nlohmann::json>& events,
                                      const HeadKey& key);
// The same for an answer's text, its events built one at a time: none for
// an answer that is not a JSON array, answer_too_large for an event whose
// tree would take more than the answer allows.
std::expected<std::optional<nostr::Event>, CliError> pick_head_of(std::string answer,
                                                                  const HeadKey& key);

// Queries `filter` (head_filter(key) unless given) and picks the head. Only
// the request can fail; an answer that is not a JSON array has no head.
std::expected<std::optional<nostr::Event>, CliError> fetch_head(const KorvelClient& client,
                                                                const HeadKey& key);
std::expected<std::optional<nostr::Event>, CliError> fetch_head(const KorvelClient& client,
                                                                const HeadKey& key,
                                                                const nlohmann::json& filter);

// The creation time of a new version: `now`, or one second after the head
// when the head is not older than that (a version must be newer than the
// one it replaces).
std::uint64_t next_created_at(const nostr::Event& head, std::uint64_t now);

// Builds the new version from the head (or its absence) at the creation
// time the rebuild sets (unset: the time of signing).
using HeadRebuild = std::function<std::expected<sdk::UnsignedEvent, CliError>(
    const std::optional<nostr::Event>& head)>;

// fetch_head, `rebuild`, then publish_or_conflict with `conflict_text`:
// prints the normalised write answer. A failed fetch or rebuild publishes
// nothing.
std::expected<void, CliError> update_head(const KorvelClient& client, const HeadKey& key,
                                          const HeadRebuild& rebuild,
                                          std::string_view conflict_text, Output& out);
std::expected<void, CliError> update_head(const KorvelClient& client, const HeadKey& key,
                                          const nlohmann::json& filter, const HeadRebuild& rebuild,
                                          std::string_view conflict_text, Output& out);

}  // namespace korvel::cli
