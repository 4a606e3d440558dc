#include "cli/head_update.h"

#include "cli/publish.h"
#include "client/client.h"
#include "client/event_readers.h"
#include "client/held_answer.h"
#include "sdk/checks.h"

namespace korvel::cli {

namespace {

// The value of the event's first "d" tag, if it has one; the tags held as
// text come after the others.
std::optional<std::string> first_d(const nostr::Event& event) {
    bool found = false;
    std::optional<std::string> value;
    const auto look = [&](const nostr::Tag& tag) {
        if (found || tag.empty() || tag[0] != "d") return;
        found = true;
        if (tag.size() >= 2) value = tag[1];
    };
    for (const auto& tag : event.tags) look(tag);
    if (!found) event.tag_text.each(look);
    return value;
}

bool newer(const nostr::Event& a, const nostr::Event& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.id < b.id;
}

}  // namespace

nlohmann::json head_filter(const HeadKey& key) {
    return {{"#d", nlohmann::json::array({key.d})},
            {"authors", nlohmann::json::array({sdk::lower_ascii(key.author)})},
            {"kinds", nlohmann::json::array({key.kind})}};
}

HeadPicker::HeadPicker(HeadKey key)
    : key_(std::move(key)), author_(sdk::lower_ascii(key_.author)) {}

void HeadPicker::offer(const nlohmann::json& value) {
    if (auto event = nostr::from_json(value)) offer(std::move(*event));
}

void HeadPicker::offer(nostr::Event&& event) {
    if (event.kind != key_.kind || event.pubkey != author_ || first_d(event) != key_.d) return;
    if (head_ && !newer(event, *head_)) return;
    if (!nostr::verify_event(event)) return;
    head_ = std::move(event);
}

std::optional<nostr::Event> pick_head(const std::vector<nlohmann::json>& events,
                                      const HeadKey& key) {
    HeadPicker picker(key);
    for (const auto& value : events) picker.offer(value);
    return std::move(picker).head();
}

std::expected<std::optional<nostr::Event>, CliError> pick_head_of(std::string answer,
                                                                  const HeadKey& key) {
    HeadPicker picker(key);
    HeldAnswer held;
    std::optional<nostr::JsonReadError> refused;
    // Each event is built alone, weighed and freed: only the head is kept.
    auto read = held.add_page(std::move(answer), [&](const HeldElement& element, HeldEvent&) {
        if (refused) return false;
        auto tree = element.tree();
        if (tree) {
            picker.offer(*tree);
        } else {
            refused = std::move(tree.error());
        }
        return false;
    });
    if (!read && read.error().over_budget) refused = std::move(read.error());
    if (refused) return std::unexpected(answer_too_large(refused->text));
    if (!read) return std::nullopt;
    return std::move(picker).head();
}

std::expected<std::optional<nostr::Event>, CliError> fetch_head(const KorvelClient& client,
                                                                const HeadKey& key) {
    return fetch_head(client, key, head_filter(key));
}

std::expected<std::optional<nostr::Event>, CliError> fetch_head(const KorvelClient& client,
                                                                const HeadKey& key,
                                                                const nlohmann::json& filter) {
    auto answer = client.query_multi({filter});
    if (!answer) return std::unexpected(answer.error());
    return pick_head_of(std::move(*answer), key);
}

std::uint64_t next_created_at(const nostr::Event& head, std::uint64_t now) {
    return now > head.created_at ? now : head.created_at + 1;
}

std::expected<void, CliError> update_head(const KorvelClient& client, const HeadKey& key,
                                          const HeadRebuild& rebuild,
                                          std::string_view conflict_text, Output& out) {
    return update_head(client, key, head_filter(key), rebuild, conflict_text, out);
}

std::expected<void, CliError> update_head(const KorvelClient& client, const HeadKey& key,
                                          const nlohmann::json& filter, const HeadRebuild& rebuild,
                                          std::string_view conflict_text, Output& out) {
    auto head = fetch_head(client, key, filter);
    if (!head) return std::unexpected(head.error());
    auto event = rebuild(*head);
    if (!event) return std::unexpected(event.error());
    return publish_or_conflict(client, *event, conflict_text, out);
}

}  // namespace korvel::cli
