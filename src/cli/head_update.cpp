/*
 * Narrows an answer down to one owned event in stages: filter by the key, sort what remains, then
 * check signatures in that order, so the cheap tests run before the costly one. Until the last
 * stage the candidates are values that point into the answer, whose text must stay alive until the
 * chosen event has been built.
 */
#include "cli/head_update.h"

#include <algorithm>

#include "client/answer.h"
#include "sdk/checks.h"

namespace korvel::cli {

std::vector<nostr::JsonValue> head_candidates(nostr::JsonValue answer, const HeadKey& key) {
    const std::string author = sdk::lower_ascii(key.author);
    std::vector<nostr::JsonValue> candidates;
    std::string scratch;
    each_event(answer, [&](nostr::JsonValue event) {
        if (event_shape_error(event)) return;
        const EventFields fields = read_event_fields(event);
        if (fields.kind.as_unsigned() != key.kind || fields.pubkey.string(scratch) != author)
            return;
        // The value of the first "d" tag, if it has one.
        std::optional<std::string> d;
        // Returning false ends the walk, so of the tags ["d","a"] and ["d","b"] only "a" is
        // compared.
        each_tag(fields.tags, [&d](const EventTag& tag) {
            if (!tag.named("d")) return true;
            d = tag.string(1);
            return false;
        });
        // An unset d equals no key, not even an empty one, so an event without a "d" tag is left
        // out.
        if (d == key.d) candidates.push_back(event);
    });
    return candidates;
}

std::optional<nostr::Event> verified_event(nostr::JsonValue event) {
    // Checked where it lies; only an event that verifies is built.
    if (event_shape_error(event) || check_signature(event) != Signature::Valid) return std::nullopt;
    auto read = read_event(event);
    if (!read) return std::nullopt;
    return std::move(*read);
}

void sort_heads_first(std::vector<nostr::JsonValue>& events) {
    struct Key {
        std::uint64_t created_at;
        std::string id;
        std::size_t place;
    };
    // The sort fields are read once into keys, so the comparisons do not walk the JSON again.
    std::vector<Key> keys;
    keys.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const EventFields fields = read_event_fields(events[i]);
        keys.push_back({unsigned_or_zero(fields.created_at), fields.id.string().value_or(""), i});
    }
    std::ranges::sort(keys, [](const Key& a, const Key& b) {
        if (a.created_at != b.created_at) return a.created_at > b.created_at;
        if (a.id != b.id) return a.id < b.id;
        // Places are distinct, so no two keys compare equal and the unstable sort still has one
        // possible result.
        return a.place < b.place;
    });
    std::vector<nostr::JsonValue> sorted;
    sorted.reserve(events.size());
    for (const Key& key : keys) sorted.push_back(events[key.place]);
    events = std::move(sorted);
}

std::optional<nostr::Event> pick_head(nostr::JsonValue answer, const HeadKey& key) {
    std::vector<nostr::JsonValue> candidates = head_candidates(answer, key);
    sort_heads_first(candidates);
    for (const nostr::JsonValue& candidate : candidates) {
        // A candidate that fails to verify is passed over, so a forged newer event does not hide
        // the genuine one.
        if (auto head = verified_event(candidate)) return head;
    }
    return std::nullopt;
}

}  // namespace korvel::cli
