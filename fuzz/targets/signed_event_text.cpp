// A signed event read where it lies in its text (the heads that are
// verified and signed again), against a tree parse of the same text read by
// nostr::from_json: the same verdict and, for an event, the same fields and
// tags. Only texts that read as JSON are compared: the reader is handed
// elements of an answer checked before.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/answer.h"
#include "nostr/event.h"
#include "nostr/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = nostr::check_json(text);
    if (!value) return 0;
    const auto read = korvel::read_event(*value);
    const auto tree = nostr::parse_json(text);
    if (!tree) return 0;
    const auto expected = nostr::from_json(*tree);
    if (read.has_value() != expected.has_value()) __builtin_trap();
    if (!read) return 0;
    if (read->id != expected->id || read->pubkey != expected->pubkey ||
        read->created_at != expected->created_at || read->kind != expected->kind ||
        read->content != expected->content || read->sig != expected->sig || !read->tags.empty() ||
        read->tag_text.tags() != expected->tags)
        __builtin_trap();
    return 0;
}
