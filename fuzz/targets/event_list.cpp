// The readers of a relay's query answer: the strict event list, the
// streamed normalised texts in both forms, and the tree readers with their
// orders and tag readers; and the texts of a valid answer's elements,
// which must read again as those elements, each also read in place by the
// readers of held answers (head, tags, p tags) without building it.
#include "client/event_list.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/event_readers.h"
#include "client/held_answer.h"
#include "nostr/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    (void)korvel::parse_events(answer);
    for (const auto form : {korvel::EventForm::Full, korvel::EventForm::Row}) {
        if (auto texts = korvel::read_event_texts(answer, form)) {
            korvel::sort_newest_first(*texts);
            (void)korvel::join_event_texts(*texts);
        }
    }
    auto events = korvel::events_from_answer(answer);
    if (!events) return 0;
    const auto texts = nostr::json_array_element_texts(answer);
    if (texts.size() != events->size()) __builtin_trap();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto again = nostr::parse_json(texts[i]);
        if (!again || *again != (*events)[i]) __builtin_trap();
        (void)korvel::read_event_head(texts[i]);
        korvel::walk_event_tags(texts[i], [](const korvel::HeldTag&) {});
        korvel::walk_p_tags(texts[i], [](std::string_view, std::string_view) {});
        (void)korvel::first_tag_value(texts[i], "d");
    }
    korvel::sort_oldest_first(*events);
    for (const auto& event : *events) {
        (void)korvel::extract_d_tag(event);
        (void)korvel::extract_tag_values(event, "e");
        (void)korvel::integer_field(event, "kind");
    }
    (void)korvel::normalize_events(std::move(*events));
    return 0;
}
