// The channel records of a relay's answer (kind 39000 metadata) against a
// tree of the same answer: the summary `channels search` prints, and the
// metadata and visibility markers `channels list` and `get` read, as the
// channel record rules read them from the tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "answer_checks.h"
#include "cli/commands/channels/records.h"
#include "client/answer.h"

namespace {

using korvel::fuzz::require;
using nlohmann::json;

// An absent summary becomes the same "none" that summary_from_tree returns, so refusing a record
// is compared like any other result.
std::string summary_text(const std::optional<korvel::cli::channels::ChannelSummary>& summary) {
    if (!summary) return "none";
    std::string text;
    nostr::JsonWriter out(nostr::drain_into_string, &text);
    summary->write(out);
    out.flush();
    return text;
}

// The tree side prints a whole object followed by its markers, so the brace put here closes the
// text that write_metadata leaves open. A record marked both ways ends in "}publicprivate".
std::string record_text(const korvel::cli::channels::ChannelRecord& record) {
    std::string text;
    nostr::JsonWriter out(nostr::drain_into_string, &text);
    record.write_metadata(out);
    out.put(record.marked_public ? "}public" : "}");
    out.put(record.marked_private ? "private" : "");
    out.flush();
    return text;
}

// The tag's value: its second element when it is a string.
std::optional<std::string> tag_value(const json& tag) {
    if (tag.size() >= 2 && tag[1].is_string()) return tag[1].get<std::string>();
    return std::nullopt;
}

// A missing value is printed as null instead of being left out.
json optional_text(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

// The last tag of a name wins, even when it has no string value: ["name","a"] followed by ["name"]
// clears the name, and the result is "none".
std::string summary_from_tree(const json& event) {
    if (!event.contains("tags") || !event["tags"].is_array()) return "none";
    std::optional<std::string> id, name, type, visibility, about, topic, purpose;
    bool archived = false;
    for (const auto& tag : event["tags"]) {
        if (!tag.is_array() || tag.empty()) continue;
        // A first element that is not a string becomes an empty word, which matches none of the
        // names below.
        const std::string word = tag[0].is_string() ? tag[0].get<std::string>() : "";
        if (word == "d") id = tag_value(tag);
        if (word == "name") name = tag_value(tag);
        if (word == "t") type = tag_value(tag);
        if (word == "about") about = tag_value(tag);
        if (word == "topic") topic = tag_value(tag);
        if (word == "purpose") purpose = tag_value(tag);
        // Here the tag's word is itself the value, and further elements do not matter; the later
        // of the two words wins.
        if (word == "public" || word == "private") visibility = word;
        // Assigned afresh by each such tag, so a later one with another value, or none, turns it
        // off again.
        if (word == "archived") archived = tag_value(tag) == "true";
    }
    // Both must be present as strings, though an empty string is enough.
    if (!id || !name) return "none";
    // Keeps insertion order. The comparison is of text, so these assignments must follow the order
    // in which the summary is written.
    nlohmann::ordered_json out;
    out["channel_id"] = *id;
    out["name"] = *name;
    out["channel_type"] = optional_text(type);
    out["visibility"] = optional_text(visibility);
    out["archived"] = archived;
    out["about"] = optional_text(about);
    out["topic"] = optional_text(topic);
    out["purpose"] = optional_text(purpose);
    return out.dump();
}

// Unlike the summary, the first tag of a name decides: ["name"] followed by ["name","x"] gives an
// empty name, since the search ends at the first match.
std::string record_from_tree(const json& event) {
    auto first = [&](const char* word) -> std::string {
        if (!event.contains("tags") || !event["tags"].is_array()) return "";
        for (const auto& tag : event["tags"]) {
            if (!tag.is_array() || tag.empty() || tag[0] != word) continue;
            return tag_value(tag).value_or("");
        }
        return "";
    };
    // A marker must be the tag's sole element: ["public","x"] sets the summary's visibility but
    // does not count here.
    auto marked = [&](const char* word) {
        if (!event.contains("tags") || !event["tags"].is_array()) return false;
        for (const auto& tag : event["tags"]) {
            if (tag.is_array() && tag.size() == 1 && tag[0] == word) return true;
        }
        return false;
    };
    const auto created_at = event.find("created_at");
    // A plain json object sorts its keys, so the text comes out in alphabetical order. A
    // created_at that is missing, negative or not an integer becomes 0.
    json metadata = {
        {"channel_id", first("d")},
        {"created_at",
         created_at == event.end() ? 0 : korvel::fuzz::tree_unsigned(*created_at).value_or(0)},
        {"description", first("about")},
        {"name", first("name")}};
    return korvel::fuzz::tree_text(metadata) + (marked("public") ? "public" : "") +
           (marked("private") ? "private" : "");
}

}  // namespace

// A seed divisible by 16 may splice a repeated run into the answer; otherwise libFuzzer's own
// mutation is used.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
    return korvel::fuzz::mutate_answer(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    korvel::fuzz::ReaderHeap::start();
    std::vector<std::string> read;
    std::size_t printed = 0;
    auto root = nostr::check_json(answer);
    if (root) {
        korvel::each_event(*root, [&](nostr::JsonValue event) {
            read.push_back(summary_text(korvel::cli::channels::ChannelSummary::from_event(event)));
            read.push_back(record_text(korvel::cli::channels::read_channel_record(event)));
            // Sums the two texts just added for this event; the heap check allows that much on top
            // of its other terms.
            printed += read[read.size() - 2].size() + read.back().size();
        });
    }
    // Has to come before the tree is built, or the tree's allocations would count against the
    // readers.
    korvel::fuzz::ReaderHeap::check(size, printed);
    korvel::fuzz::declare_output(printed);
    auto tree = korvel::fuzz::tree_of(answer);
    // Only answers that both sides accept, with an array at the top, are compared; a disagreement
    // over validity does not trap here.
    if (!root || !tree || !tree->is_array()) return 0;
    std::vector<std::string> expected;
    for (const auto& event : *tree) {
        // Events that are not objects add nothing to the expected list, so the readers' list must
        // omit them too for the pairs to line up.
        if (!event.is_object()) continue;
        expected.push_back(summary_from_tree(event));
        expected.push_back(record_from_tree(event));
    }
    // Compares length and order as well as text, so an event dropped or added by one side also
    // traps.
    require(read == expected, "a channel record is read otherwise than from the tree");
    return 0;
}
