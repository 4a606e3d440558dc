// The one reader of relay answers against a tree of the same answer: the
// same verdict, the same text written for every value, the same events and
// members (names decoded, the last of a repeated name), the same NIP-01
// events refused and read, and the same lists printed by the event printer
// in every order and form; within twice the answer, what was printed and
// 8 MiB.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "answer_checks.h"
#include "cli/event_output.h"
#include "client/answer.h"
#include "nostr/event.h"
#include "nostr/json_walk.h"

namespace {

using korvel::fuzz::require;
using nlohmann::json;

// Runs the value through the streaming writer; the flush must come before the return, or text
// still held by the writer would be lost.
std::string written(nostr::JsonValue value) {
    std::string text;
    nostr::JsonWriter out(nostr::drain_into_string, &text);
    nostr::write_json(value, out);
    out.flush();
    return text;
}

// What the walker says of each event of the answer, and of the answer.
struct Read {
    bool json = false;
    bool too_deep = false;
    std::string text;                  // every value as written
    std::vector<std::string> events;   // each event's members and tags as read
    std::vector<std::string> strict;   // each event as read_event reads it, or its error
    // Six texts when the answer is accepted: three orders as Json, then three as Compact.
    // compare_with_the_tree walks them by a running index, so both loops must keep the same
    // nesting and order.
    std::vector<std::string> printed;  // print_answer_events, every form and order
    std::size_t printed_bytes = 0;
};

// One event's fields and tags as one line.
std::string describe(const std::optional<std::string>& id, const std::optional<std::string>& pubkey,
                     const std::optional<std::string>& content,
                     std::optional<std::uint64_t> created_at, std::optional<std::uint64_t> kind,
                     const std::string& tags) {
    // The "s:" prefix keeps a missing member apart from a string that looks like the mark for one:
    // a missing id gives "-", while the id "-" gives "s:-".
    auto text = [](const std::optional<std::string>& value) { return value ? "s:" + *value : "-"; };
    auto number = [](std::optional<std::uint64_t> value) {
        return value ? std::to_string(*value) : std::string("-");
    };
    return text(id) + "|" + text(pubkey) + "|" + text(content) + "|" + number(created_at) + "|" +
           number(kind) + "|" + tags;
}

// The tag's full size comes first, since only the first kValues values are spelled out and a
// missing value looks like one that is not a string. So ["e"] starts with "1:s:e," and ["e",5]
// with "2:s:e,". tree_tags builds the same line and must change with this one.
std::string describe(const korvel::EventTag& tag) {
    std::string line = std::to_string(tag.size) + ":";
    for (std::size_t i = 0; i < korvel::EventTag::kValues; ++i)
        line += tag.has_string(i) ? "s:" + *tag.string(i) + "," : std::string("-,");
    return line + ";";
}

// An event's tags may sit in tags or in tag_text; the second is read when the first is empty, so
// events filled either way can be compared.
std::string describe(const nostr::Event& event) {
    std::string tags;
    for (const auto& tag : event.tags.empty() ? event.tag_text.tags() : event.tags) {
        for (const auto& value : tag) tags += value + ",";
        tags += ";";
    }
    return event.id + "|" + event.pubkey + "|" + event.sig + "|" +
           std::to_string(event.created_at) + "|" + std::to_string(event.kind) + "|" + tags + "|" +
           event.content;
}

Read read_with_the_walker(std::string_view answer) {
    Read read;
    auto root = nostr::check_json(answer);
    if (!root) {
        // Depth is recognised by the exact error text. If that wording changes, too_deep stays
        // false and answers nested past the limit get compared with a tree that may accept them.
        read.too_deep = root.error() == "nesting exceeds 512 levels";
        return read;
    }
    read.json = true;
    read.text = written(*root);
    korvel::each_event(*root, [&](nostr::JsonValue event) {
        const korvel::EventFields fields = korvel::read_event_fields(event);
        std::string tags;
        korvel::each_tag(fields.tags,
                         [&tags](const korvel::EventTag& tag) { tags += describe(tag); });
        // Both descriptions are added in the same callback, so events and strict have one entry
        // each per visited event, at the same index.
        read.events.push_back(describe(
            fields.id.string(), fields.pubkey.string(), fields.content.string(),
            korvel::non_negative(fields.created_at), korvel::non_negative(fields.kind), tags));
        auto strict = korvel::read_event(event);
        // A refusal is kept with its message, so the two readers must agree on the reason and not
        // just on refusing.
        read.strict.push_back(strict ? describe(*strict) : "error:" + strict.error());
    });
    for (auto format : {korvel::cli::OutputFormat::Json, korvel::cli::OutputFormat::Compact}) {
        for (auto order :
             {korvel::cli::EventOrder::AsAnswered, korvel::cli::EventOrder::OldestFirst,
              korvel::cli::EventOrder::NewestFirst}) {
            auto out = korvel::cli::Output::capture();
            // The printer gets the raw answer rather than the checked root, so its own reading is
            // under test too. Captured output can be both measured and compared.
            korvel::cli::print_answer_events(answer, format, order, out);
            read.printed_bytes += out.out_text().size();
            read.printed.push_back(out.out_text());
        }
    }
    return read;
}

// The same from the tree.
std::string tree_tags(const json& event) {
    std::string tags;
    if (!event.contains("tags") || !event["tags"].is_array()) return tags;
    for (const auto& tag : event["tags"]) {
        if (!tag.is_array()) continue;
        std::string line = std::to_string(tag.size()) + ":";
        // The size test must come before tag[i], because reading past the end of a const json
        // array is undefined.
        for (std::size_t i = 0; i < korvel::EventTag::kValues; ++i)
            line += i < tag.size() && tag[i].is_string() ? "s:" + tag[i].get<std::string>() + ","
                                                         : std::string("-,");
        tags += line + ";";
    }
    return tags;
}

// Gives nothing both when the member is missing and when tree_unsigned refuses its value; callers
// choose the default.
std::optional<std::uint64_t> member_unsigned(const json& event, const char* name) {
    const auto it = event.find(name);
    return it == event.end() ? std::nullopt : korvel::fuzz::tree_unsigned(*it);
}

std::string printed_from_tree(const json& tree, korvel::cli::OutputFormat format,
                              korvel::cli::EventOrder order) {
    std::vector<json> events;
    for (const auto& element : tree) {
        if (element.is_object()) events.push_back(element);
    }
    // An event without a usable created_at sorts as 0, and is printed with that value as well.
    auto key = [](const json& e) { return member_unsigned(e, "created_at").value_or(0); };
    // The sort is stable, so equal times keep the answer's order and newest first is not simply
    // the reverse of oldest first. With a at 5, b at 5 and c at 3, oldest first gives c, a, b and
    // newest first gives a, b, c.
    if (order == korvel::cli::EventOrder::OldestFirst)
        std::stable_sort(events.begin(), events.end(),
                         [&](auto& a, auto& b) { return key(a) < key(b); });
    if (order == korvel::cli::EventOrder::NewestFirst)
        std::stable_sort(events.begin(), events.end(),
                         [&](auto& a, auto& b) { return key(a) > key(b); });
    // Made an array explicitly, since a default json value would be written as null when there are
    // no events.
    json list = json::array();
    for (const auto& e : events) {
        json row = {{"content", korvel::fuzz::tree_string(e, "content").value_or("")},
                    {"created_at", key(e)},
                    {"id", korvel::fuzz::tree_string(e, "id").value_or("")}};
        // Compact rows stop at the three members above. Adding the others later does not put them
        // last in the text by itself: this json type keeps its keys sorted.
        if (format == korvel::cli::OutputFormat::Json) {
            row["kind"] = member_unsigned(e, "kind").value_or(0);
            row["pubkey"] = korvel::fuzz::tree_string(e, "pubkey").value_or("");
            // A tags member is copied whatever its type, unlike in tree_tags, which reads only
            // arrays.
            row["tags"] = e.contains("tags") ? e["tags"] : json::array();
        }
        list.push_back(std::move(row));
    }
    return korvel::fuzz::tree_text(list) + "\n";
}

// Goes from broad to narrow: the verdict, the whole text, each event's members, the strict
// reading, then the printed lists. The first failure therefore names the widest difference.
void compare_with_the_tree(std::string_view answer, const Read& read) {
    auto tree = korvel::fuzz::tree_of(answer);
    // The walker stops past 512 levels, where a tree reads on.
    if (read.too_deep) return;
    require(tree.has_value() == read.json, "the verdict differs from the tree's");
    // Both sides refused the answer, so read holds no texts or lists to compare.
    if (!tree) return;
    require(read.text == korvel::fuzz::tree_text(*tree),
            "a value is written otherwise than the tree");
    std::vector<std::string> events;
    std::vector<std::string> strict;
    if (tree->is_array()) {
        for (const auto& e : *tree) {
            if (!e.is_object()) continue;
            events.push_back(
                describe(korvel::fuzz::tree_string(e, "id"), korvel::fuzz::tree_string(e, "pubkey"),
                         korvel::fuzz::tree_string(e, "content"), member_unsigned(e, "created_at"),
                         member_unsigned(e, "kind"), tree_tags(e)));
            auto event = nostr::from_json(e);
            strict.push_back(event ? describe(*event) : "error:" + event.error().message);
        }
    }
    // Comparing whole vectors also catches an event that one side visits and the other skips.
    require(read.events == events, "an event's members or tags are read otherwise than the tree");
    require(read.strict == strict, "an event is read as NIP-01 otherwise than from the tree");
    std::size_t i = 0;
    for (auto format : {korvel::cli::OutputFormat::Json, korvel::cli::OutputFormat::Compact}) {
        for (auto order :
             {korvel::cli::EventOrder::AsAnswered, korvel::cli::EventOrder::OldestFirst,
              korvel::cli::EventOrder::NewestFirst}) {
            // Valid JSON that is not an array, such as {} or 7, must print as an empty list and
            // not as an error.
            const std::string expected =
                tree->is_array() ? printed_from_tree(*tree, format, order) : "[]\n";
            require(read.printed[i++] == expected,
                    "the events are printed otherwise than from the tree");
        }
    }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
    return korvel::fuzz::mutate_answer(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    korvel::fuzz::ReaderHeap::start();
    Read read = read_with_the_walker(answer);
    // The check closes before the tree is built, so it covers the walker's and printer's work
    // along with the results kept in read.
    korvel::fuzz::ReaderHeap::check(size, read.printed_bytes);
    korvel::fuzz::declare_output(read.printed_bytes);
    compare_with_the_tree(answer, read);
    return 0;
}
