// The member lists of a relay's answer (kind 39002) against a tree of the
// same answer: what `channels members` prints (every "p" tag of the first
// event, its role or "member") and the member keys the mention preflight of
// `messages send` takes (the "p" values that are public keys, lower-cased).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "answer_checks.h"
#include "cli/commands/channels/records.h"
#include "cli/commands/messages/mentions.h"
#include "client/answer.h"
#include "nostr/hex.h"
#include "nostr/keys.h"

namespace {

using korvel::fuzz::require;
using nlohmann::json;

// The first object in the answer decides the whole list: the loop leaves after it even when it has
// no tags. From [1, {}, {"tags":[["p","ab"]]}] the number is skipped, the empty object ends the
// walk, and the result is "[]".
std::string members_from_tree(const json& tree) {
    nlohmann::ordered_json members = nlohmann::ordered_json::array();
    for (const auto& event : tree) {
        if (!event.is_object()) continue;
        if (!event.contains("tags") || !event["tags"].is_array()) break;
        for (const auto& tag : event["tags"]) {
            if (!tag.is_array() || tag.empty() || tag[0] != "p") continue;
            // A "p" tag is listed even when it holds no usable key: ["p"] becomes an empty pubkey
            // with role "member". The role sits at index 3, so ["p","ab","","admin"] gives
            // "admin", and an empty role counts as a missing one.
            const std::string pubkey =
                tag.size() >= 2 && tag[1].is_string() ? tag[1].get<std::string>() : "";
            std::string role =
                tag.size() >= 4 && tag[3].is_string() ? tag[3].get<std::string>() : "";
            if (role.empty()) role = "member";
            members.push_back({{"pubkey", pubkey}, {"role", role}});
        }
        break;
    }
    // The replace handler keeps dump from throwing on strings that are not valid UTF-8.
    return members.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Takes one event, where members_from_tree takes the whole answer. Tags without a usable key are
// dropped here rather than listed empty, and repeated keys stay in tag order.
std::vector<std::string> keys_from_tree(const json& event) {
    std::vector<std::string> keys;
    if (!event.contains("tags") || !event["tags"].is_array()) return keys;
    for (const auto& tag : event["tags"]) {
        if (!tag.is_array() || tag.size() < 2 || tag[0] != "p" || !tag[1].is_string()) continue;
        const std::string text = tag[1].get<std::string>();
        if (text.size() != 64) continue;
        if (auto key = nostr::parse_public_key_hex(text)) keys.push_back(nostr::to_hex(*key));
    }
    return keys;
}

}  // namespace

// libFuzzer calls this in place of its built-in mutation; the value returned is the new size of
// the input in data.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
    return korvel::fuzz::mutate_answer(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    korvel::fuzz::ReaderHeap::start();
    std::string members;
    nostr::JsonWriter out(nostr::drain_into_string, &members);
    korvel::cli::channels::write_members(answer, out);
    // Flushed before members is measured or compared, so no text is left waiting in the writer.
    out.flush();
    std::vector<std::vector<std::string>> keys;
    auto root = nostr::check_json(answer);
    if (root) {
        korvel::each_event(*root, [&](nostr::JsonValue event) {
            keys.push_back(korvel::cli::messages::parse_member_pubkeys(event));
        });
    }
    // Checked before tree_of runs, so the tree's own memory stays out of the measured span.
    korvel::fuzz::ReaderHeap::check(size, members.size());
    korvel::fuzz::declare_output(members.size());
    auto tree = korvel::fuzz::tree_of(answer);
    if (root.has_value() != tree.has_value()) return 0;  // the walker's verdict is relay_answer's
    require(members == (tree && tree->is_array() ? members_from_tree(*tree) : "[]"),
            "the member list is printed otherwise than from the tree");
    // A malformed or non-array answer has already been held to "[]" above, and has no events whose
    // keys could be compared.
    if (!tree || !tree->is_array()) return 0;
    std::vector<std::vector<std::string>> expected;
    for (const auto& event : *tree) {
        // An event without keys still adds an empty list, so the two outer lists match event by
        // event.
        if (event.is_object()) expected.push_back(keys_from_tree(event));
    }
    require(keys == expected, "the member keys are read otherwise than from the tree");
    return 0;
}
