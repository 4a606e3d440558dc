#include "nostr/json.h"

#include <optional>
#include <vector>

namespace nostr {
namespace {

template <typename Json>
std::string dump(const Json& value, int indent) {
    try {
        return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        // The replace handler leaves dump nothing of its own to throw; an
        // empty text is the writer's only failure value. std::bad_alloc goes
        // on to the run, which ends with its error rather than an empty result.
        return {};
    }
}

// Where the string whose text starts at `from` ends: its closing quote, the
// first one after an even run of backslashes (an odd run escapes it), or
// the end of the text. Quotes are looked for a block at a time (memchr),
// since most of a relay answer is string text.
std::size_t string_end(std::string_view text, std::size_t from) {
    const std::size_t start = from;
    for (;;) {
        const std::size_t quote = text.find('"', from);
        if (quote == std::string_view::npos) return text.size();
        std::size_t backslashes = 0;
        while (quote - backslashes > start && text[quote - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote;
        from = quote + 1;
    }
}

// Whether arrays and objects nest deeper than `limit` anywhere in the text,
// brackets inside strings not counted. Malformed text is left to the parser.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = string_end(text, i + 1);
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::string nesting_error() {
    return "nesting exceeds " + std::to_string(kMaxJsonDepth) + " levels";
}

// Builds each element of a top-level array as the library's own tree
// builder does (a repeated key keeps its last value) and hands it over once
// it is complete. The values inside any other top-level value are passed by.
class ElementReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    using json = nlohmann::json;

    explicit ElementReader(const std::function<void(json&)>& element) : element_(element) {}

    bool null() override { return value(json(nullptr)); }
    bool boolean(bool flag) override { return value(json(flag)); }
    bool number_integer(number_integer_t number) override { return value(json(number)); }
    bool number_unsigned(number_unsigned_t number) override { return value(json(number)); }
    bool number_float(number_float_t number, const string_t&) override {
        return value(json(number));
    }
    bool string(string_t& text) override { return value(json(text)); }
    bool binary(binary_t& bytes) override { return value(json(bytes)); }
    bool start_object(std::size_t) override { return open(json::value_t::object); }
    bool start_array(std::size_t) override { return open(json::value_t::array); }
    bool key(string_t& name) override {
        if (building()) slot_ = &(*open_.back())[name];
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        error_ = error.what();
        return false;
    }

    json::value_t top() const { return top_.value_or(json::value_t::discarded); }
    const std::string& error() const { return error_; }

  private:
    // Inside an element of a top-level array.
    bool building() const { return top_ == json::value_t::array && !open_.empty(); }

    bool value(json&& value) {
        if (!top_) {
            top_ = value.type();
        } else if (top_ == json::value_t::array) {
            if (open_.empty()) {
                element_(value);
            } else {
                place(std::move(value));
            }
        }
        return true;
    }

    bool open(json::value_t type) {
        if (!top_) {
            top_ = type;
        } else if (top_ == json::value_t::array) {
            if (open_.empty()) {
                current_ = json(type);
                open_.push_back(&current_);
            } else {
                open_.push_back(place(json(type)));
            }
        }
        return true;
    }

    bool close() {
        if (!building()) return true;  // the top-level value ends, or one passed by
        open_.pop_back();
        if (open_.empty()) {
            element_(current_);
            current_ = json();
        }
        return true;
    }

    // Adds the value to the innermost open array, or under the last key read.
    json* place(json&& value) {
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    const std::function<void(json&)>& element_;
    std::optional<json::value_t> top_;
    json current_;             // the element being built
    std::vector<json*> open_;  // its arrays and objects not closed yet, outermost first
    json* slot_ = nullptr;     // the member of the innermost open object named last
    std::string error_;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
    return parse_json(text, nullptr);
}

std::expected<nlohmann::json, std::string> parse_json(
    std::string_view text, const nlohmann::json::parser_callback_t& callback) {
    if (nests_deeper_than(text, kMaxJsonDepth)) return std::unexpected(nesting_error());
    try {
        return nlohmann::json::parse(text, callback);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::expected<nlohmann::json::value_t, std::string> parse_json_elements(
    std::string_view text, const std::function<void(nlohmann::json&)>& element) {
    if (nests_deeper_than(text, kMaxJsonDepth)) return std::unexpected(nesting_error());
    ElementReader reader(element);
    try {
        if (!nlohmann::json::sax_parse(text, &reader)) return std::unexpected(reader.error());
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    return reader.top();
}

std::string json_compact(const nlohmann::json& value) {
    return dump(value, -1);
}
std::string json_compact(const nlohmann::ordered_json& value) {
    return dump(value, -1);
}
std::string json_pretty(const nlohmann::json& value) {
    return dump(value, 2);
}
std::string json_pretty(const nlohmann::ordered_json& value) {
    return dump(value, 2);
}

}  // namespace nostr
