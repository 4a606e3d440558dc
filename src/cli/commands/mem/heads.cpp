#include "cli/commands/mem/heads.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <variant>

#include "client/client.h"
#include "nostr/hex.h"
#include "nostr/json.h"

namespace korvel::cli::mem {

namespace engram = core::engram;

namespace {

// At most this many versions of one slug are weighed.
constexpr int kHeadQueryLimit = 16;

// The value of the first "d" tag (an accepted engram has one).
std::string d_value(const nostr::Event& event) {
    for (const auto& tag : event.tags) {
        if (tag.size() >= 2 && tag[0] == "d") return tag[1];
    }
    return {};
}

}  // namespace

std::expected<std::string, CliError> normalized_slug(const std::string& slug) {
    auto normalized = engram::normalize_slug(slug);
    if (!normalized) return std::unexpected(CliError::user(normalized.error().text()));
    return *normalized;
}

std::expected<nostr::Bytes32, CliError> resolve_owner(const KorvelClient& client,
                                                      const std::optional<std::string>& owner) {
    if (owner) {
        auto key = nostr::parse_public_key_hex(*owner);
        if (!key)
            return std::unexpected(
                CliError::user("--owner must be a 64-hex pubkey: " + key.error().message));
        return *key;
    }
    if (auto tag_owner = client.auth_tag_owner_hex()) {
        auto key = nostr::parse_public_key_hex(*tag_owner);
        if (!key) {
            return std::unexpected(
                CliError::other("auth_tag owner pubkey is not valid hex: " + key.error().message));
        }
        return *key;
    }
    return std::unexpected(CliError::user(
        "owner pubkey required (set KORVEL_AUTH_TAG with a NIP-OA attestation or pass --owner)"));
}

std::expected<ReaderKeys, CliError> resolve_reader(const KorvelClient& client,
                                                   const std::optional<std::string>& owner,
                                                   const std::optional<std::string>& agent) {
    const nostr::Bytes32& own = client.keys().public_key();
    if (agent && owner) {
        return std::unexpected(
            CliError::user("--owner and --agent are mutually exclusive for read commands"));
    }
    if (agent) {
        auto key = nostr::parse_public_key_hex(*agent);
        if (!key)
            return std::unexpected(
                CliError::user("--agent must be a 64-hex pubkey: " + key.error().message));
        if (*key == own) {
            return std::unexpected(CliError::user(
                "--agent must differ from the CLI identity; omit --agent for agent-side reads"));
        }
        // The CLI is the owner reading an agent's memory.
        return ReaderKeys{*key, own, *key};
    }
    auto resolved = resolve_owner(client, owner);
    if (!resolved) return std::unexpected(resolved.error());
    // The CLI is the agent reading its own memory.
    return ReaderKeys{own, *resolved, *resolved};
}

std::expected<std::vector<nostr::Event>, CliError> parse_events(std::string_view body) {
    auto answer = nostr::parse_json(body);
    if (!answer) {
        return std::unexpected(CliError::other("relay returned invalid JSON: " + answer.error()));
    }
    if (!answer->is_array()) {
        return std::unexpected(CliError::other("relay response is not an array"));
    }
    std::vector<nostr::Event> events;
    for (const auto& element : *answer) {
        if (auto event = nostr::from_json(element)) events.push_back(std::move(*event));
    }
    return events;
}

std::optional<Candidate> accept_engram(const nostr::Event& event, const ReaderKeys& keys,
                                       const nostr::Bytes32& own_secret) {
    // The id, the key and the signature (verify_event checks all three).
    if (!nostr::verify_event(event)) return std::nullopt;
    auto body = engram::validate_and_decrypt(event, keys.author, keys.owner, own_secret, keys.peer);
    if (!body) return std::nullopt;
    return Candidate{event, std::move(*body)};
}

std::expected<std::vector<Candidate>, CliError> query_candidates(const KorvelClient& client,
                                                                 const nlohmann::json& filter,
                                                                 const ReaderKeys& keys) {
    auto answer = client.query_multi({filter});
    if (!answer) return std::unexpected(answer.error());
    auto events = parse_events(*answer);
    if (!events) return std::unexpected(events.error());
    std::vector<Candidate> candidates;
    for (const auto& event : *events) {
        if (auto candidate = accept_engram(event, keys, client.keys().secret_key())) {
            candidates.push_back(std::move(*candidate));
        }
    }
    return candidates;
}

std::optional<Candidate> choose_head(const std::vector<Candidate>& candidates) {
    const Candidate* head = nullptr;
    for (const auto& candidate : candidates) {
        if (head == nullptr || candidate.event.created_at > head->event.created_at ||
            (candidate.event.created_at == head->event.created_at &&
             candidate.event.id < head->event.id)) {
            head = &candidate;
        }
    }
    if (head == nullptr) return std::nullopt;
    return *head;
}

std::vector<engram::Listing> listing_rows(const std::vector<Candidate>& candidates) {
    // Each "d" value is one slug's chain; groups keep the answer order.
    std::map<std::string, std::vector<Candidate>> chains;
    for (const auto& candidate : candidates) {
        chains[d_value(candidate.event)].push_back(candidate);
    }
    std::vector<engram::Listing> rows;
    for (const auto& [d, chain] : chains) {
        auto head = choose_head(chain);
        const auto* memory = std::get_if<engram::MemoryBody>(&head->body.content);
        if (memory == nullptr || !memory->value) continue;
        rows.push_back({memory->slug, head->event.id, head->event.created_at});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.slug < b.slug; });
    return rows;
}

std::expected<std::optional<Candidate>, CliError> fetch_head(const KorvelClient& client,
                                                             const nostr::Bytes32& author,
                                                             const nostr::Bytes32& owner,
                                                             const std::string& slug) {
    const nostr::Keys& own = client.keys();
    const ReaderKeys keys{author, owner, author == own.public_key() ? owner : author};
    auto conversation = engram::conversation_key(own.secret_key(), keys.peer);
    if (!conversation) return std::unexpected(CliError::other(conversation.error().text()));
    nlohmann::json filter = {
        {"#d", nlohmann::json::array({engram::d_tag(*conversation, slug)})},
        {"#p", nlohmann::json::array({nostr::to_hex(owner)})},
        {"authors", nlohmann::json::array({nostr::to_hex(author)})},
        {"kinds", nlohmann::json::array({engram::kKind})},
        {"limit", kHeadQueryLimit},
    };
    auto candidates = query_candidates(client, filter, keys);
    if (!candidates) return std::unexpected(candidates.error());
    return choose_head(*candidates);
}

std::optional<std::string> body_value(const engram::Body& body) {
    if (const auto* core = std::get_if<engram::CoreBody>(&body.content)) return core->profile;
    return std::get<engram::MemoryBody>(body.content).value;
}

std::expected<Value, CliError> fetch_value(const KorvelClient& client, const nostr::Bytes32& author,
                                           const nostr::Bytes32& owner, const std::string& slug) {
    auto head = fetch_head(client, author, owner, slug);
    if (!head) return std::unexpected(head.error());
    if (!*head) return std::unexpected(CliError::not_found("not found: " + slug));
    auto value = body_value((*head)->body);
    if (!value) return std::unexpected(CliError::not_found("tombstoned: " + slug));
    return Value{std::move(*value), std::move((*head)->event)};
}

std::expected<Value, CliError> read_slug_value(const KorvelClient& client,
                                               const std::string& user_slug,
                                               const std::optional<std::string>& owner,
                                               const std::optional<std::string>& agent) {
    auto slug = normalized_slug(user_slug);
    if (!slug) return std::unexpected(slug.error());
    auto reader = resolve_reader(client, owner, agent);
    if (!reader) return std::unexpected(reader.error());
    return fetch_value(client, reader->author, reader->owner, *slug);
}

std::uint64_t now_secs() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace korvel::cli::mem
