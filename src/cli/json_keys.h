// nlohmann keeps the last of two equal keys without a word. Formats that
// refuse a repeated key (the channel template store, the social contact
// entries) parse with a RepeatedKeyWatch as the parser callback: it follows
// the nesting as the text streams past and notes the first key that one
// object holds twice, among the keys its caller watches.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::cli {

// Where an object or array sits: the key it stands under in its parent
// object ("" otherwise) and its position in its parent array (0 otherwise).
struct JsonPlace {
    bool is_object = false;
    std::string key;
    std::size_t index = 0;
};

class RepeatedKeyWatch {
  public:
    // Whether `key` must be unique in the innermost object of `path` (the
    // top-level value first).
    using Watched = std::function<bool(std::span<const JsonPlace> path, std::string_view key)>;

    struct Repeat {
        std::vector<JsonPlace> path;  // down to the object holding the key
        std::string key;
    };

    explicit RepeatedKeyWatch(Watched watched) : watched_(std::move(watched)) {}

    // The callback for nlohmann::json::parse; it never stops the parse.
    nlohmann::json::parser_callback_t callback() {
        return [this](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            on_event(event, parsed);
            return true;
        };
    }

    const std::optional<Repeat>& repeat() const { return repeat_; }

  private:
    struct Frame {
        JsonPlace place;
        std::size_t elements = 0;  // arrays: elements so far
        std::string last_key;      // objects: the key being read
        std::set<std::string> seen;
    };

    void on_event(nlohmann::json::parse_event_t event, const nlohmann::json& parsed);
    void push(bool is_object);
    void on_key(const std::string& key);

    Watched watched_;
    std::vector<Frame> stack_;
    std::vector<JsonPlace> path_;
    std::optional<Repeat> repeat_;
};

}  // namespace korvel::cli
