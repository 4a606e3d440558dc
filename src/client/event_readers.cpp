/*
 * Reads relay answers into JSON events or straight into printed texts, and works on events already
 * read. The readers of an answer go through read_elements, which passes the array's elements to a
 * callback under a tree budget. kept_events gathers those trees into a vector, while shape_events
 * turns each one into text and stores only that. The public readers differ mainly in what they do
 * with a read error: return its text, turn it into a CliError, or take a bad answer for an empty
 * list. Sorting, tag lookup and the query cursor then work on what was read.
 */
#include "client/event_readers.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "nostr/hex.h"
#include "nostr/json.h"

namespace korvel {

namespace {

using nlohmann::json;

// A JSON number holding a non-negative integer.
std::optional<std::uint64_t> non_negative_integer(const json& value) {
    // Asked first because the library also counts an unsigned number as an integer:
    // 9223372036854775808 read as int64 would come out negative and be refused.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        // A value built in code from an int is stored as signed even when it is 5, so the sign
        // decides here and not the stored type.
        auto number = value.get<std::int64_t>();
        if (number >= 0) return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
}

// Absent, negative, fractional and ill-typed members all give 0, so -1, 1.5 and "7" look the same
// as a real 0. Code that has to tell them apart calls non_negative_integer, as
// advance_query_cursor does.
std::uint64_t integer_or_zero(const json& event, const char* key) {
    if (!event.is_object()) return 0;
    auto it = event.find(key);
    if (it == event.end()) return 0;
    return non_negative_integer(*it).value_or(0);
}

// The string member moved out of the event; "" when absent or not a string.
std::string take_string(json& event, const char* key) {
    // The member stays in the event with its text moved out, so a key is to be taken once, and
    // anything else that needs the text has to read it before.
    auto it = event.find(key);
    return it != event.end() && it->is_string() ? std::move(it->get_ref<std::string&>())
                                                : std::string();
}

// An empty value of the type is built only to get the library's name for it: an answer of 5 gives
// "invalid type: number, expected a sequence".
std::string not_a_sequence(json::value_t type) {
    return std::string("invalid type: ") + json(type).type_name() + ", expected a sequence";
}

// Each element of the answer's array handed to `take`, within the budget;
// the reader's error, or not_a_sequence for another top-level value.
std::expected<void, nostr::JsonReadError> read_elements(std::string_view answer,
                                                        const std::function<void(json&)>& take,
                                                        nostr::TreeBudget budget,
                                                        std::size_t* spent = nullptr) {
    auto top = nostr::parse_json_elements(answer, take, budget, spent);
    if (!top) return std::unexpected(top.error());
    // Looked at only after the read has succeeded, so a syntax error is reported ahead of a wrong
    // top-level type. The false marks it as no budget error, which for_printing turns into an
    // empty list.
    if (*top != json::value_t::array)
        return std::unexpected(nostr::JsonReadError{not_a_sequence(*top), false});
    return {};
}

// Trees kept together (the whole array), or each freed once read.
nostr::TreeBudget kept_trees(std::string_view answer) {
    // Both limits are the same because these trees stay alive together and their sizes add up.
    const std::size_t hold = answer_hold_bytes(answer.size());
    return {hold, hold};
}
// The second limit is left open: trees freed one by one do not add up, so only the first one
// binds.
nostr::TreeBudget passing_trees(std::string_view answer) {
    return {answer_hold_bytes(answer.size()), SIZE_MAX};
}

// All or nothing: when the read fails late in the answer, the events gathered so far go with the
// local vector.
std::expected<std::vector<json>, nostr::JsonReadError> kept_events(std::string_view answer,
                                                                   nostr::TreeBudget budget,
                                                                   std::size_t* spent = nullptr) {
    std::vector<json> events;
    auto read = read_elements(
        answer, [&events](json& event) { events.push_back(std::move(event)); }, budget, spent);
    if (!read) return std::unexpected(read.error());
    return events;
}

// Reorders the items stably by their keys, each computed once.
template <typename Item, typename Key>
void stable_sort_by(std::vector<Item>& items, Key key, bool descending) {
    // Sorts small pairs of key and original index instead of the items, so a key is not looked up
    // again in every comparison and each item moves only once at the end.
    std::vector<std::pair<std::uint64_t, std::size_t>> order;
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(key(items[i]), i);
    std::sort(order.begin(), order.end(), [descending](const auto& a, const auto& b) {
        if (a.first != b.first) return descending ? a.first > b.first : a.first < b.first;
        // std::sort keeps no order among equals, so the index decides, ascending in both
        // directions. Keys 5, 9, 5 sorted descending give the indexes 1, 0, 2.
        return a.second < b.second;
    });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    // Each index occurs once in the order, so no item is moved from twice.
    for (const auto& entry : order) sorted.push_back(std::move(items[entry.second]));
    items = std::move(sorted);
}

// The pointer leads into the event and holds only while the event lives unchanged; null covers a
// value that is no object, missing tags and tags that are no array.
const json* tags_array(const json& event) {
    if (!event.is_object()) return nullptr;
    auto it = event.find("tags");
    return it != event.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

std::expected<EventTexts, nostr::JsonReadError> shape_events(std::string_view answer,
                                                             const EventShape& shape) {
    EventTexts events;
    const std::size_t hold = answer_hold_bytes(answer.size());
    bool full = false;
    auto read = read_elements(
        answer,
        [&](json& event) {
            // Once full, the remaining elements are still parsed but no longer shaped. A syntax
            // error further on is therefore still found, and is reported ahead of the budget.
            if (full) return;
            // Read before the shape runs, since the shape may take the event apart.
            const std::uint64_t created_at = created_at_of(event);
            auto text = shape(event);
            if (!text) return;
            events.add(created_at, *text);
            // Tested after the text has been added, so the list can pass the limit by one entry
            // before it stops growing.
            full = events.bytes() > hold;
        },
        passing_trees(answer));
    if (!read) return std::unexpected(read.error());
    if (full) {
        return std::unexpected(nostr::JsonReadError{
            "the printed events would take more than " + std::to_string(hold) + " bytes in memory",
            true});
    }
    return events;
}

namespace {

// normalized_text gives a text for any value, so no element is left out here; 5 becomes an event
// of defaults.
std::expected<EventTexts, nostr::JsonReadError> texts_of(std::string_view answer, EventForm form) {
    return shape_events(answer, [form](json& event) -> std::optional<std::string> {
        return normalized_text(event, form);
    });
}

std::expected<EventTexts, CliError> for_printing(
    std::expected<EventTexts, nostr::JsonReadError> events) {
    // The two kinds of error part here: only a passed budget reaches the user as an error, while
    // broken JSON or a top-level object prints as no events.
    if (events) return std::move(*events);
    if (events.error().over_budget) return std::unexpected(answer_too_large(events.error().text));
    return EventTexts{};
}

}  // namespace

std::size_t answer_hold_bytes(std::size_t answer_bytes) {
    return std::max(kAnswerHoldFloor, answer_bytes);
}

CliError answer_too_large(std::string_view reason) {
    return CliError::other("relay answer too large: " + std::string(reason));
}

std::optional<std::vector<json>> events_from_answer(std::string_view answer) {
    auto events = read_event_array(answer);
    if (!events) return std::nullopt;
    return std::move(*events);
}

// The same split as for_printing makes, but on trees: over budget is an error, any other bad
// answer an empty vector.
std::expected<std::vector<json>, CliError> answer_events(std::string_view answer) {
    auto events = kept_events(answer, kept_trees(answer));
    if (events) return std::move(*events);
    if (events.error().over_budget) return std::unexpected(answer_too_large(events.error().text));
    return std::vector<json>{};
}

std::expected<std::vector<json>, std::string> read_event_array(std::string_view answer) {
    auto events = kept_events(answer, kept_trees(answer));
    if (!events) return std::unexpected(std::move(events.error().text));
    return std::move(*events);
}

CliError answer_error(const nostr::JsonReadError& error, std::string_view prefix) {
    // The prefix is left out past the budget, so that error reads the same from every reader that
    // comes through here.
    if (error.over_budget) return answer_too_large(error.text);
    return CliError::other(std::string(prefix) + error.text);
}

std::expected<void, nostr::JsonReadError> read_each_event(std::string_view answer,
                                                          const std::function<void(json&)>& take) {
    return read_elements(answer, take, passing_trees(answer));
}

json normalized_event(json& event, EventForm form) {
    // Overwrites the caller's value, so that the lookups below find an object with no members and
    // fall back to the defaults.
    if (!event.is_object()) event = json::object();
    // The keys content, created_at, id, kind, pubkey, tags are in the order
    // a sorted object keeps them.
    json normalized = {{"content", take_string(event, "content")},
                       {"created_at", integer_or_zero(event, "created_at")},
                       {"id", take_string(event, "id")}};
    if (form == EventForm::Full) {
        json tags = json::array();
        // Moved without a look at its type: "tags": null is printed as null, and only a missing
        // member becomes [].
        if (auto it = event.find("tags"); it != event.end()) tags = std::move(*it);
        normalized["kind"] = integer_or_zero(event, "kind");
        normalized["pubkey"] = take_string(event, "pubkey");
        normalized["tags"] = std::move(tags);
    }
    return normalized;
}

std::string normalized_text(json& event, EventForm form) {
    return nostr::json_compact(normalized_event(event, form));
}

void add_normalized(EventTexts& list, json& event, EventForm form) {
    // Read first, because normalized_text moves members out of the event.
    const std::uint64_t created_at = created_at_of(event);
    list.add(created_at, normalized_text(event, form));
}

// Only the text of the error goes on, so a caller that must tell a passed budget from bad JSON
// needs shape_events instead.
std::expected<EventTexts, std::string> read_event_texts(std::string_view answer, EventForm form) {
    auto events = texts_of(answer, form);
    if (!events) return std::unexpected(std::move(events.error().text));
    return std::move(*events);
}

std::expected<EventTexts, CliError> answer_texts(std::string_view answer, EventForm form) {
    return for_printing(texts_of(answer, form));
}

std::expected<EventTexts, CliError> texts_of_events(std::string_view answer,
                                                    const EventShape& shape) {
    return for_printing(shape_events(answer, shape));
}

std::string join_event_texts(const EventTexts& events) {
    // Two brackets and one comma per text, one more than is used: texts of 3 and 4 bytes reserve
    // 11 and fill 10. This way the string is allocated once.
    std::size_t size = 2 + events.size();
    for (const auto& event : events.entries()) size += event.text.size();
    std::string list;
    list.reserve(size);
    list += '[';
    for (const auto& event : events.entries()) {
        // Before the first text only the opening bracket has been written.
        if (list.size() > 1) list += ',';
        list += event.text;
    }
    list += ']';
    return list;
}

std::string string_field(const json& event, const char* key) {
    if (!event.is_object()) return {};
    auto it = event.find(key);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t integer_field(const json& event, const char* key) {
    return integer_or_zero(event, key);
}

std::uint64_t created_at_of(const json& event) {
    return integer_or_zero(event, "created_at");
}

void sort_oldest_first(std::vector<json>& events) {
    stable_sort_by(events, created_at_of, false);
}

void sort_newest_first(std::vector<json>& events) {
    stable_sort_by(events, created_at_of, true);
}

// The keys are at hand: the entries are sorted in place.
void sort_oldest_first(EventTexts& events) {
    // Only the entries change places. Their views keep pointing at the same bytes in the list's
    // blocks, so no text is copied.
    std::stable_sort(events.entries().begin(), events.entries().end(),
                     [](const auto& a, const auto& b) { return a.created_at < b.created_at; });
}

void sort_newest_first(EventTexts& events) {
    std::stable_sort(events.entries().begin(), events.entries().end(),
                     [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
}

// Takes the vector by value because normalising empties the events; a caller that still needs them
// has to pass a copy.
EventTexts normalized_texts(std::vector<json> events, EventForm form) {
    EventTexts texts;
    for (auto& event : events) add_normalized(texts, event, form);
    return texts;
}

std::string normalize_events(std::vector<json> events) {
    return join_event_texts(normalized_texts(std::move(events), EventForm::Full));
}

std::string extract_tag_value(const json& event, std::string_view name) {
    const json* tags = tags_array(event);
    if (tags == nullptr) return {};
    for (const auto& tag : *tags) {
        // The order of the tests matters: tag[0] may be read only once the tag is known to be a
        // non-empty array.
        if (!tag.is_array() || tag.empty() || !tag[0].is_string() ||
            tag[0].get<std::string>() != name) {
            continue;
        }
        // The first tag of that name decides, even without a usable value: [["e"],["e","x"]] gives
        // "" for "e", where extract_tag_values gives "x".
        return tag.size() > 1 && tag[1].is_string() ? tag[1].get<std::string>() : std::string();
    }
    return {};
}

std::string extract_d_tag(const json& event) {
    return extract_tag_value(event, "d");
}

std::vector<std::string> extract_tag_values(const json& event, std::string_view name) {
    std::vector<std::string> values;
    const json* tags = tags_array(event);
    if (tags == nullptr) return values;
    for (const auto& tag : *tags) {
        // Tags too short or with a value that is no string are passed over, so the result may be
        // shorter than the number of tags of that name.
        if (!tag.is_array() || tag.size() < 2 || !tag[0].is_string() || !tag[1].is_string() ||
            tag[0].get_ref<const std::string&>() != name) {
            continue;
        }
        values.push_back(tag[1].get<std::string>());
    }
    return values;
}

std::expected<void, CliError> advance_query_cursor(json& filter, const std::vector<json>& page) {
    // The page must not be empty: back() has no element to refer to otherwise.
    const json& last = page.back();
    std::optional<std::uint64_t> created_at;
    // created_at_of would turn a missing time into 0 and send the cursor to the beginning of time;
    // here 0 is accepted only when the event really says so. The contains test comes first because
    // a const lookup needs the key to exist.
    if (last.is_object() && last.contains("created_at"))
        created_at = non_negative_integer(last["created_at"]);
    if (!created_at) return std::unexpected(CliError::other("query event missing created_at"));
    std::string id = string_field(last, "id");
    if (!nostr::is_hex64(id))
        return std::unexpected(CliError::other("query event missing valid id"));
    // Written only after both members have passed, so an error leaves the filter as it was and the
    // time and id come from the same event.
    filter["until"] = *created_at;
    filter["before_id"] = id;
    return {};
}

}  // namespace korvel
