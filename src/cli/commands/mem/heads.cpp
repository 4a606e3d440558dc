#include "cli/commands/mem/heads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <variant>

#include "client/client.h"
#include "client/event_readers.h"
#include "nostr/hex.h"
#include "nostr/json.h"

namespace korvel::cli::mem {

namespace engram = core::engram;

namespace {

// At most this many versions of one slug are weighed.
constexpr int kHeadQueryLimit = 16;

// The value of the first "d" tag (an accepted engram has one).
std::string_view d_value(const nostr::Event& event) {
    for (const auto& tag : event.tags) {
        if (tag.size() >= 2 && tag[0] == "d") return tag[1];
    }
    return {};
}

// Whether `a` heads its chain before `b`: newer, or as new with the smaller id.
bool newer_head(const nostr::Event& a, const nostr::Event& b) {
    return a.created_at > b.created_at || (a.created_at == b.created_at && a.id < b.id);
}

// The events in the order they are weighed as heads; the answer order
// among equals, so that of identical ids the first counts.
std::vector<const nostr::Event*> head_order(const std::vector<nostr::Event>& events) {
    std::vector<const nostr::Event*> order;
    order.reserve(events.size());
    for (const nostr::Event& event : events) order.push_back(&event);
    std::stable_sort(order.begin(), order.end(), [](const nostr::Event* a, const nostr::Event* b) {
        return newer_head(*a, *b);
    });
    return order;
}

// The slug a head lists: that of a memory that holds a value (no core
// profile, no tombstone).
std::optional<std::string> listed_slug(const engram::Body& body) {
    const auto* memory = std::get_if<engram::MemoryBody>(&body.content);
    if (memory == nullptr || !memory->value) return std::nullopt;
    return memory->slug;
}

// What opening an event told: whether it opened, and the slug it lists.
struct Opened {
    bool opened = false;
    std::optional<std::string> slug;
};

// Opening an engram is a signature check and a decryption, tens of
// microseconds each: a listing of thousands opens its heads on every core.
constexpr std::size_t kHeadsPerWorker = 256;
constexpr std::size_t kHeadsPerTurn = 32;
constexpr unsigned kMaxWorkers = 8;

// Calls open(i) for every i below `count`, on up to kMaxWorkers threads
// (fewer when the system gives no more); what a call throws is raised again
// here once every thread has stopped.
template <class Open>
void open_each(std::size_t count, const Open& open) {
    const std::size_t wanted = std::min<std::size_t>(
        {std::max(1U, std::thread::hardware_concurrency()), kMaxWorkers,
         count / kHeadsPerWorker + 1});
    std::atomic<std::size_t> next{0};
    std::mutex failure;
    std::exception_ptr thrown;
    auto work = [&] {
        try {
            for (std::size_t first; (first = next.fetch_add(kHeadsPerTurn)) < count;) {
                const std::size_t end = std::min(count, first + kHeadsPerTurn);
                for (std::size_t i = first; i < end; ++i) open(i);
            }
        } catch (...) {
            const std::lock_guard lock(failure);
            if (!thrown) thrown = std::current_exception();
            next = count;
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(wanted - 1);
        try {
            while (helpers.size() + 1 < wanted) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads to be had: those started share the work.
        } catch (const std::bad_alloc&) {
            // No room for another thread's stack: the same.
        }
        work();
    }
    if (thrown) std::rethrow_exception(thrown);
}

// The listing, built from each "d" chain's head as it is found (each "d"
// value is one slug's chain).
class HeadRows {
  public:
    // Whether the event's chain has its head already.
    bool settled(const nostr::Event& event) const { return heads_.contains(d_value(event)); }
    // The event heads its chain: a row when it lists a slug.
    void add(const nostr::Event& event, std::optional<std::string> slug) {
        heads_.insert(d_value(event));
        if (slug) rows_.push_back({std::move(*slug), event.id, event.created_at});
    }
    std::vector<engram::Listing> sorted() {
        std::stable_sort(rows_.begin(), rows_.end(),
                         [](const auto& a, const auto& b) { return a.slug < b.slug; });
        return std::move(rows_);
    }

  private:
    std::unordered_set<std::string_view> heads_;  // views into the events' tags
    std::vector<engram::Listing> rows_;
};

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
    // One element's tree at a time, not the whole answer's; the events kept
    // take about what their trees did, so the trees' budget bounds them too.
    std::vector<nostr::Event> events;
    const std::size_t hold = answer_hold_bytes(body.size());
    auto answer = nostr::parse_json_elements(
        body,
        [&events](nlohmann::json& element) {
            if (auto event = nostr::from_json(element)) events.push_back(std::move(*event));
        },
        {hold, hold});
    if (!answer && answer.error().over_budget) return std::unexpected(answer_too_large(answer.error().text));
    if (!answer) {
        return std::unexpected(CliError::other("relay returned invalid JSON: " + answer.error().text));
    }
    if (*answer != nlohmann::json::value_t::array) {
        return std::unexpected(CliError::other("relay response is not an array"));
    }
    return events;
}

std::optional<engram::Body> open_engram(const nostr::Event& event, const ReaderKeys& keys,
                                        const nostr::Bytes32& conversation) {
    // The id, the key and the signature (verify_event checks all three).
    if (!nostr::verify_event(event)) return std::nullopt;
    auto body = engram::validate_and_decrypt(event, keys.author, keys.owner, conversation);
    if (!body) return std::nullopt;
    return std::move(*body);
}

std::expected<std::vector<Candidate>, CliError> query_candidates(const KorvelClient& client,
                                                                 const nlohmann::json& filter,
                                                                 const ReaderKeys& keys) {
    auto answer = client.query_multi({filter});
    if (!answer) return std::unexpected(answer.error());
    auto events = parse_events(*answer);
    if (!events) return std::unexpected(events.error());
    std::vector<Candidate> candidates;
    // A peer that is no curve point opens nothing.
    auto conversation = engram::conversation_key(client.keys().secret_key(), keys.peer);
    if (!conversation) return candidates;
    for (auto& event : *events) {
        if (auto body = open_engram(event, keys, *conversation)) {
            candidates.push_back({std::move(event), std::move(*body)});
        }
    }
    nostr::wipe(*conversation);
    return candidates;
}

std::optional<Candidate> choose_head(const std::vector<Candidate>& candidates) {
    const Candidate* head = nullptr;
    for (const auto& candidate : candidates) {
        if (head == nullptr || newer_head(candidate.event, head->event)) head = &candidate;
    }
    if (head == nullptr) return std::nullopt;
    return *head;
}

std::vector<engram::Listing> listing_heads(const std::vector<nostr::Event>& events,
                                           const ReaderKeys& keys,
                                           const nostr::Bytes32& conversation) {
    std::vector<const nostr::Event*> newest_first = head_order(events);
    auto open = [&](const nostr::Event& event) {
        auto body = open_engram(event, keys, conversation);
        return body ? Opened{true, listed_slug(*body)} : Opened{};
    };
    // Each chain's newest event is opened at once, all of them together;
    // an older version only when every newer one failed to open.
    std::vector<bool> newest_of_chain(newest_first.size());
    std::vector<const nostr::Event*> newest;
    {
        std::unordered_set<std::string_view> chains;
        for (std::size_t i = 0; i < newest_first.size(); ++i) {
            if (!chains.insert(d_value(*newest_first[i])).second) continue;
            newest_of_chain[i] = true;
            newest.push_back(newest_first[i]);
        }
    }
    std::vector<Opened> opened(newest.size());
    open_each(newest.size(), [&](std::size_t i) { opened[i] = open(*newest[i]); });

    HeadRows rows;
    std::size_t next_newest = 0;
    for (std::size_t i = 0; i < newest_first.size(); ++i) {
        const nostr::Event& event = *newest_first[i];
        Opened result = newest_of_chain[i] ? std::move(opened[next_newest++]) : Opened{};
        if (rows.settled(event)) continue;
        if (!newest_of_chain[i]) result = open(event);
        if (result.opened) rows.add(event, std::move(result.slug));
    }
    return rows.sorted();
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
