/*
 * Follows a JSON parse event by event and notes the first watched key that an object repeats. Each
 * container start pushes onto stack_ and path_ and each end pops both, so they keep equal depth
 * and on_key always works on the innermost container.
 */
#include "cli/json_keys.h"

namespace korvel::cli {

using nlohmann::json;

void RepeatedKeyWatch::on_event(json::parse_event_t event, const json& parsed) {
    switch (event) {
        case json::parse_event_t::object_start:
            push(true);
            break;
        case json::parse_event_t::array_start:
            push(false);
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            if (!stack_.empty()) {
                stack_.pop_back();
                path_.pop_back();
            }
            break;
        case json::parse_event_t::key:
            on_key(parsed.get<std::string>());
            break;
        case json::parse_event_t::value:
            // Containers were counted when they started.
            if (!stack_.empty() && !stack_.back().place.is_object && !parsed.is_structured())
                ++stack_.back().elements;
            break;
    }
}

void RepeatedKeyWatch::push(bool is_object) {
    Frame frame;
    frame.place.is_object = is_object;
    if (!stack_.empty()) {
        Frame& parent = stack_.back();
        if (parent.place.is_object) {
            frame.place.key = parent.last_key;
        } else {
            // The count before this element is its index: in [5, {}] the number raised elements to
            // 1, so the object gets index 1.
            frame.place.index = parent.elements++;
        }
    }
    path_.push_back(frame.place);
    stack_.push_back(std::move(frame));
}

void RepeatedKeyWatch::on_key(const std::string& key) {
    if (stack_.empty()) return;
    Frame& frame = stack_.back();
    // The order matters: a key enters `seen` only if it is watched and no repeat is noted yet.
    if (!repeat_ && watched_(path_, key) && !frame.seen.insert(key).second) {
        repeat_ = Repeat{path_, key};
    }
    frame.last_key = key;
}

}  // namespace korvel::cli
