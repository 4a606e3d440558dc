/*
 * Picks named top-level members out of an event's text in one walk, without building a tree.
 * MemberReader tracks the nesting depth and writes the chosen values straight into the caller's
 * array, and the string and integer readers then narrow what it kept. Errors are dropped in
 * walk_read_text, so the text must have passed a full read before.
 */
#include "client/event_strings.h"

#include <nlohmann/json.hpp>

namespace korvel {

namespace {

// The chosen members one level down, each keeping its last value; a value
// of a type not kept, or nested, clears the member it belongs to.
class MemberReader final : public nostr::JsonWalker {
  public:
    MemberReader(const std::string_view* names, MemberValue* values, std::size_t count)
        : names_(names), values_(values), count_(count) {}

    bool null() override { return set(std::monostate{}); }
    bool boolean(bool) override { return set(std::monostate{}); }
    bool number_integer(number_integer_t number) override { return set(std::int64_t{number}); }
    bool number_unsigned(number_unsigned_t number) override { return set(std::uint64_t{number}); }
    bool number_float(number_float_t, const string_t&) override { return set(std::monostate{}); }
    bool string(string_t& text) override { return set(std::move(text)); }
    bool binary(binary_t&) override { return set(std::monostate{}); }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool key(string_t& name) override {
        // Depth 1 is the inside of the event object. Keys further down are ignored, so an "id"
        // within a nested object never replaces the event's own.
        if (depth_ != 1) return true;
        // count_ stands for a member nobody asked for; set then drops its value.
        member_ = count_;
        for (std::size_t i = 0; i < count_; ++i) {
            if (names_[i] == name) member_ = i;
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }

  private:
    bool set(MemberValue value) {
        if (depth_ == 1 && member_ < count_) values_[member_] = std::move(value);
        return true;
    }
    // Clears the member before going deeper, while the depth is still its own: {"id":"a","id":[1]}
    // leaves id absent.
    bool open() {
        set(std::monostate{});
        ++depth_;
        return true;
    }

    const std::string_view* names_;
    MemberValue* values_;
    std::size_t count_;
    std::size_t depth_ = 0;
    // No key seen yet. The elements of a top-level array are at depth 1 too, and this value keeps
    // set from storing them.
    std::size_t member_ = SIZE_MAX;
};

}  // namespace

void walk_read_text(std::string_view text, nostr::JsonWalker& walker) {
    try {
        (void)nostr::walk_json(text, walker);
    } catch (const nlohmann::json::exception&) {
        // The text was read whole before: nothing of it is left to refuse.
    }
}

void read_event_members(std::string_view text, const std::string_view* names, MemberValue* values,
                        std::size_t count) {
    MemberReader reader(names, values, count);
    walk_read_text(text, reader);
}

void read_event_strings(std::string_view text, const std::string_view* names,
                        std::optional<std::string>* values, std::size_t count) {
    std::vector<MemberValue> members(count);
    read_event_members(text, names, members.data(), count);
    for (std::size_t i = 0; i < count; ++i) {
        if (auto* value = std::get_if<std::string>(&members[i])) values[i] = std::move(*value);
    }
}

std::optional<std::int64_t> read_event_integer(std::string_view text, std::string_view name) {
    MemberValue value;
    read_event_members(text, &name, &value, 1);
    if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
    const auto* number = std::get_if<std::uint64_t>(&value);
    // 9223372036854775807 is the largest value let through; one more would not fit the signed
    // result.
    if (number == nullptr || *number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

}  // namespace korvel
