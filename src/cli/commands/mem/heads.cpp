#include "cli/commands/mem/heads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <variant>

#include "client/answer.h"
#include "client/client.h"
#include "nostr/hex.h"
#include "nostr/json.h"

namespace korvel::cli::mem {

namespace engram = core::engram;

namespace {

// At most this many versions of one slug are weighed.
constexpr int kHeadQueryLimit = 16;

// What the listing weighs of one version: when it was written, its id and
// its chain.
struct Version {
    std::uint64_t created_at = 0;
    std::string_view id;
    std::string_view d;
};

// Whether `a` heads its chain before `b`: newer, or as new with the smaller id.
bool newer_head(const Version& a, const Version& b) {
    return a.created_at > b.created_at || (a.created_at == b.created_at && a.id < b.id);
}

// The versions' indices in the order they are weighed as heads; the answer
// order among equals, so that of identical ids the first counts.
std::vector<std::size_t> head_order(const std::vector<Version>& versions) {
    std::vector<std::size_t> order(versions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&versions](std::size_t a, std::size_t b) {
        return newer_head(versions[a], versions[b]);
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
    const std::size_t wanted =
        std::min<std::size_t>({std::max(1U, std::thread::hardware_concurrency()), kMaxWorkers,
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
    // Whether the version's chain has its head already.
    bool settled(const Version& version) const { return heads_.contains(version.d); }
    // The version heads its chain: a row when it lists a slug.
    void add(const Version& version, std::optional<std::string> slug) {
        heads_.insert(version.d);
        if (slug) rows_.push_back({std::move(*slug), std::string(version.id), version.created_at});
    }
    std::vector<engram::Listing> sorted() {
        std::stable_sort(rows_.begin(), rows_.end(),
                         [](const auto& a, const auto& b) { return a.slug < b.slug; });
        return std::move(rows_);
    }

  private:
    std::unordered_set<std::string_view> heads_;  // views into the versions' "d" values
    std::vector<engram::Listing> rows_;
};

// The listing of the versions, `open(i)` opening the i-th: each chain's
// newest version is opened at once, all of them together; an older
// version only when every newer one failed to open.
std::vector<engram::Listing> list_heads(const std::vector<Version>& versions,
                                        const std::function<Opened(std::size_t)>& open) {
    const std::vector<std::size_t> newest_first = head_order(versions);
    std::vector<bool> newest_of_chain(newest_first.size());
    std::vector<std::size_t> newest;
    {
        std::unordered_set<std::string_view> chains;
        for (std::size_t i = 0; i < newest_first.size(); ++i) {
            if (!chains.insert(versions[newest_first[i]].d).second) continue;
            newest_of_chain[i] = true;
            newest.push_back(newest_first[i]);
        }
    }
    std::vector<Opened> opened(newest.size());
    open_each(newest.size(), [&](std::size_t i) { opened[i] = open(newest[i]); });

    HeadRows rows;
    std::size_t next_newest = 0;
    for (std::size_t i = 0; i < newest_first.size(); ++i) {
        const Version& version = versions[newest_first[i]];
        Opened result = newest_of_chain[i] ? std::move(opened[next_newest++]) : Opened{};
        if (rows.settled(version)) continue;
        if (!newest_of_chain[i]) result = open(newest_first[i]);
        if (result.opened) rows.add(version, std::move(result.slug));
    }
    return rows.sorted();
}

// The event of a version: it reads, for it was read as one already.
nostr::Event held_event(const HeldEngrams& engrams, std::size_t i) {
    auto event = read_event(engrams.versions[i].event);
    if (!event) return nostr::Event{};
    expand_tags(*event);
    return std::move(*event);
}

std::vector<Version> versions_of(const HeldEngrams& engrams) {
    std::vector<Version> versions;
    versions.reserve(engrams.versions.size());
    for (const auto& version : engrams.versions)
        versions.push_back({version.created_at, version.id, version.d});
    return versions;
}

Opened open_version(const nostr::Event& event, const ReaderKeys& keys,
                    const nostr::Bytes32& conversation) {
    auto body = open_engram(event, keys, conversation);
    return body ? Opened{true, listed_slug(*body)} : Opened{};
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

std::expected<HeldEngrams, CliError> hold_engrams(std::string body) {
    auto answer = CheckedAnswer::check(std::move(body));
    if (!answer)
        return std::unexpected(CliError::other("relay returned invalid JSON: " + answer.error()));
    if (!answer->root().is_array())
        return std::unexpected(CliError::other("relay response is not an array"));
    HeldEngrams engrams{std::move(*answer), {}};
    // Elements that are no events are passed over.
    each_event(engrams.answer.root(), [&engrams](nostr::JsonValue event) {
        if (event_shape_error(event)) return;
        const EventFields fields = read_event_fields(event);
        std::string d;
        each_tag(fields.tags, [&d](const EventTag& tag) {
            if (tag.size < 2 || !tag.named("d")) return true;
            d = tag.string(1).value_or("");
            return false;
        });
        engrams.versions.push_back({unsigned_or_zero(fields.created_at),
                                    fields.id.string().value_or(""), std::move(d), event});
    });
    return engrams;
}

std::optional<engram::Body> open_engram(const nostr::Event& event, const ReaderKeys& keys,
                                        const nostr::Bytes32& conversation) {
    // The id, the key and the signature (verify_event checks all three).
    if (!nostr::verify_event(event)) return std::nullopt;
    auto body = engram::validate_and_decrypt(event, keys.author, keys.owner, conversation);
    if (!body) return std::nullopt;
    return std::move(*body);
}

std::expected<std::optional<Candidate>, CliError> query_head(const KorvelClient& client,
                                                             const nlohmann::json& filter,
                                                             const ReaderKeys& keys) {
    auto answer = client.query_multi({filter});
    if (!answer) return std::unexpected(answer.error());
    auto engrams = hold_engrams(std::move(*answer));
    if (!engrams) return std::unexpected(engrams.error());
    // A peer that is no curve point opens nothing.
    auto conversation = engram::conversation_key(client.keys().secret_key(), keys.peer);
    if (!conversation) return std::nullopt;
    // Newest first, and only until one opens.
    std::optional<Candidate> head;
    for (std::size_t i : head_order(versions_of(*engrams))) {
        nostr::Event event = held_event(*engrams, i);
        if (auto body = open_engram(event, keys, *conversation)) {
            head = Candidate{std::move(event), std::move(*body)};
            break;
        }
    }
    nostr::wipe(*conversation);
    return head;
}

std::vector<engram::Listing> listing_heads(const HeldEngrams& engrams, const ReaderKeys& keys,
                                           const nostr::Bytes32& conversation) {
    // Each version is built again from its text on the thread that opens it.
    return list_heads(versions_of(engrams), [&](std::size_t i) {
        return open_version(held_event(engrams, i), keys, conversation);
    });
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
    return query_head(client, filter, keys);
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
