/*
 * Holds the pages of an answer as text and finds events in them by position, building a tree only
 * when asked. add_page first walks a page whole to check its syntax, then stores the text and
 * records a HeldEvent with page, offset and length for each object its filter accepts. text and
 * tree lead from such an entry back to the stored page. The head and tag readers walk an event's
 * text again and rely on that first check, since they drop errors. Entries and trees share one
 * allowance, measured against the bytes of the pages added.
 */
#include "client/held_answer.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "client/event_strings.h"

namespace korvel {

namespace {

using nlohmann::json;

// Reads the whole text, building nothing: the parser's own errors, and the
// type of the top-level value.
class TopReader final : public nostr::JsonWalker {
  public:
    bool null() override { return note(json::value_t::null); }
    bool boolean(bool) override { return note(json::value_t::boolean); }
    bool number_integer(number_integer_t) override { return note(json::value_t::number_integer); }
    bool number_unsigned(number_unsigned_t) override {
        return note(json::value_t::number_unsigned);
    }
    bool number_float(number_float_t, const string_t&) override {
        return note(json::value_t::number_float);
    }
    bool string(string_t&) override { return note(json::value_t::string); }
    bool binary(binary_t&) override { return note(json::value_t::binary); }
    bool start_object(std::size_t) override { return note(json::value_t::object); }
    bool start_array(std::size_t) override { return note(json::value_t::array); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool end_array() override { return true; }

    json::value_t top() const { return top_.value_or(json::value_t::discarded); }

  private:
    bool note(json::value_t type) {
        // The outermost value is announced before anything inside it, so the first note wins:
        // [1,{"a":2}] notes array and ignores the number and the object.
        if (!top_) top_ = type;
        return true;
    }
    std::optional<json::value_t> top_;
};

// The tags of the `which`th "tags" member (counted from one) of the event
// object; 0 for every one.
class TagReader final : public nostr::JsonWalker {
  public:
    TagReader(const std::function<void(const HeldTag&)>& take, std::size_t which)
        : take_(take), which_(which) {}

    bool null() override { return value(nullptr); }
    bool boolean(bool) override { return value(nullptr); }
    bool number_integer(number_integer_t) override { return value(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
    bool string(string_t& text) override { return value(&text); }
    bool binary(binary_t&) override { return value(nullptr); }
    bool start_object(std::size_t) override {
        // Counted before the depth grows, so an object inside a tag takes one place and its own
        // members take none.
        value(nullptr);
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        // Inside the event the depth is 1, inside the tags array 2, inside a tag 3. An array
        // opening at depth 1 is thus the tags member itself, one opening at depth 2 a new tag, and
        // a deeper one a value without text.
        if (depth_ == 1 && in_tags_) {
            reading_ = true;
        } else if (reading_ && depth_ == 2) {
            tag_ = HeldTag{};
        } else {
            value(nullptr);
        }
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            // Cleared at each top-level key, so an array under the next member is not taken for
            // tags. With which_ at 2, the first "tags" makes seen_ 1 and is passed over, and the
            // second is read.
            in_tags_ = false;
            if (name == "tags") in_tags_ = ++seen_ == which_ || which_ == 0;
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        // The depth has already dropped: 2 means a tag has just closed and is complete, 1 that the
        // tags array itself has.
        if (reading_ && depth_ == 2) take_(tag_);
        if (reading_ && depth_ == 1) reading_ = false;
        return true;
    }

  private:
    // A value inside a tag: its place counts, its text is kept when it is
    // a string among the first ones.
    bool value(const std::string* text) {
        if (!reading_ || depth_ != 3) return true;
        // Places past kValues are counted but not stored, so size can be larger than kValues. For
        // ["p",7] the size is 2 and the second value stays absent.
        if (tag_.size < HeldTag::kValues && text != nullptr) tag_.values[tag_.size] = *text;
        ++tag_.size;
        return true;
    }

    // A reference, so the function must outlive the walk.
    const std::function<void(const HeldTag&)>& take_;
    std::size_t which_;
    std::size_t seen_ = 0;
    std::size_t depth_ = 0;
    bool in_tags_ = false;  // the member being read is the chosen "tags"
    bool reading_ = false;  // inside its array
    HeldTag tag_;
};

// How many members named "tags" the top level of the event has, when the
// name appears more than once in its text at all.
std::size_t tags_members(std::string_view text) {
    const std::string_view name = "\"tags\"";
    const std::size_t first = text.find(name);
    if (first == std::string_view::npos) return 0;
    // A single hit may also be a plain string or a nested key. Answering 1 is still right for
    // TagReader, which then finds no such top-level key and reports nothing.
    if (text.find(name, first + 1) == std::string_view::npos) return 1;
    // Several hits need not be several members: {"tags":[["tags","x"]]} has two but only one
    // top-level key, so the keys are counted in a real walk.
    struct Counter final : nostr::JsonWalker {
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return ++depth, true; }
        bool start_array(std::size_t) override { return ++depth, true; }
        bool key(string_t& key) override {
            if (depth == 1 && key == "tags") ++count;
            return true;
        }
        bool end_object() override { return --depth, true; }
        bool end_array() override { return --depth, true; }
        std::size_t depth = 0;
        std::size_t count = 0;
    } counter;
    walk_read_text(text, counter);
    return counter.count;
}

std::size_t entries_bytes(const std::vector<HeldEvent>& events) {
    // Capacity and not size, since the room a vector has reserved ahead takes memory too.
    return events.capacity() * sizeof(HeldEvent);
}

}  // namespace

std::expected<PageRead, nostr::JsonReadError> HeldAnswer::add_page(std::string text,
                                                                   const Keep& keep,
                                                                   const Other& other) {
    TopReader top;
    try {
        // The whole page is checked before anything is stored, so a malformed one leaves the held
        // answer unchanged. Errors come both as a returned value and as an exception of the
        // library.
        if (auto read = nostr::walk_json(text, top); !read)
            return std::unexpected(nostr::JsonReadError{std::move(read.error()), false});
    } catch (const json::exception& error) {
        return std::unexpected(nostr::JsonReadError{error.what(), false});
    }
    PageRead page;
    page.type = top.top();
    page.is_array = page.type == json::value_t::array;
    // Added before the type is looked at, so a page that is no array also counts towards the
    // limits below, though its text is not kept.
    answer_bytes_ += text.size();
    if (!page.is_array) return page;
    // Offsets and lengths are stored in 32 bits, so a longer page could hold elements an entry
    // cannot point to.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(nostr::JsonReadError{
            "a page would take more than " +
                std::to_string(std::numeric_limits<std::uint32_t>::max()) + " bytes in memory",
            true});
    }
    const auto index = static_cast<std::uint32_t>(pages_.size());
    pages_.push_back(std::move(text));
    // The elements are cut from the stored string, not from the parameter, which has been moved
    // from; the views and offsets then refer to the text that stays.
    const std::string& held = pages_.back();
    // Where this page's entries begin, so that a failure can take back just those.
    const std::size_t first_kept = events_.size();
    std::size_t last_offset = 0;
    std::size_t last_length = 0;
    bool over = false;
    nostr::for_each_json_array_element(held, [&](std::string_view element) {
        ++page.elements;
        last_offset = static_cast<std::size_t>(element.data() - held.data());
        last_length = element.size();
        if (over) return;
        // The page's syntax has been checked, so the first character is enough to tell an object
        // from any other value.
        if (element.empty() || element.front() != '{') {
            if (other) other(element);
            return;
        }
        HeldEvent event{0, index, static_cast<std::uint32_t>(last_offset),
                        static_cast<std::uint32_t>(element.size())};
        // Worked out anew for each element: the entries kept so far leave less room for a tree.
        const HeldElement object{element, tree_budget()};
        // The filter gets the entry to fill in, created_at above all, which is 0 until then;
        // without a filter keep_objects does this.
        if (!(keep ? keep(object, event) : keep_objects(object, event))) return;
        events_.push_back(event);
        over = entries_bytes(events_) > answer_bytes_ + kHeldSlackBytes;
    });
    if (over) {
        // Entries of tiny objects would outgrow the answer they point into.
        const std::size_t limit = answer_bytes_ + kHeldSlackBytes;
        // Entries of earlier pages stay. Shrinking matters as well, because entries_bytes goes by
        // capacity and unused room would go on cutting the tree budget.
        events_.resize(first_kept);
        events_.shrink_to_fit();
        return std::unexpected(nostr::JsonReadError{
            "the events would take more than " + std::to_string(limit) + " bytes in memory", true});
    }
    if (page.elements > 0) page.last = std::string_view(held).substr(last_offset, last_length);
    return page;
}

std::string_view HeldAnswer::text(const HeldEvent& event) const {
    // The entry must come from this same answer, as its page is only an index into pages_. The
    // view points into the held text.
    return std::string_view(pages_[event.page]).substr(event.offset, event.length);
}

std::size_t HeldAnswer::tree_budget() const {
    const std::size_t room = answer_bytes_ + kHeldSlackBytes;
    // The min keeps the unsigned subtraction from wrapping: with a room of 100 and entries of 130
    // the budget is 0, not a huge number.
    return room - std::min(room, entries_bytes(events_));
}

std::expected<json, nostr::JsonReadError> HeldAnswer::tree(const HeldEvent& event) const {
    // Parsed afresh at each call and not remembered, so a caller that needs the tree twice should
    // keep it.
    return HeldElement{text(event), tree_budget()}.tree();
}

std::expected<json, nostr::JsonReadError> HeldElement::tree() const {
    return nostr::parse_json_within(text, tree_budget, "an event");
}

std::expected<FirstElement, nostr::JsonReadError> read_first_element(std::string answer) {
    HeldAnswer held;
    std::optional<std::string_view> first;  // in the held text
    auto note = [&first](std::string_view element) {
        if (!first) first = element;
    };
    // Objects arrive through the filter and other values through the second callback, so note sees
    // them all in order, whatever their type. Returning false keeps no entries, as only the first
    // element is wanted.
    auto read = held.add_page(
        std::move(answer),
        [&note](const HeldElement& element, HeldEvent&) {
            note(element.text);
            return false;
        },
        note);
    if (!read) return std::unexpected(std::move(read.error()));
    FirstElement element{read->is_array, read->type, std::nullopt};
    // An empty array and an answer that is no array both end here without a tree; is_array tells
    // them apart.
    if (!first) return element;
    // The view points into held, so the tree is built before held goes out of scope.
    auto tree = nostr::parse_json_within(*first, held.tree_budget(), "an event");
    if (!tree) return std::unexpected(std::move(tree.error()));
    element.tree = std::move(*tree);
    return element;
}

bool keep_objects(const HeldElement& element, HeldEvent& event) {
    // An object without a usable created_at is kept all the same, with time 0, and so sorts as the
    // oldest.
    event.created_at = read_event_head(element.text).created_at.value_or(0);
    return true;
}

std::string not_a_sequence(json::value_t type) {
    return std::string("invalid type: ") + json(type).type_name() + ", expected a sequence";
}

void sort_oldest_first(std::vector<HeldEvent>& events) {
    // Only the small entries move, and those of equal created_at keep the order in which they were
    // added.
    std::ranges::stable_sort(events, std::ranges::less{}, &HeldEvent::created_at);
}

void sort_newest_first(std::vector<HeldEvent>& events) {
    std::ranges::stable_sort(events, std::ranges::greater{}, &HeldEvent::created_at);
}

EventHead read_event_head(std::string_view text) {
    // The order of the names fixes the indexes used in the return below; the two have to change
    // together.
    static constexpr std::array<std::string_view, 4> kNames{"created_at", "kind", "id", "pubkey"};
    std::array<MemberValue, 4> values;
    read_event_members(text, kNames.data(), values.data(), values.size());
    auto count = [](const MemberValue& value) -> std::optional<std::uint64_t> {
        // A negative number is held as int64 and so counts as absent, like a fraction or a string.
        if (const auto* number = std::get_if<std::uint64_t>(&value)) return *number;
        return std::nullopt;
    };
    auto text_of = [](MemberValue& value) {
        auto* member = std::get_if<std::string>(&value);
        // A missing id or pubkey and an empty one both come out as "".
        return member != nullptr ? std::move(*member) : std::string();
    };
    return {count(values[0]), count(values[1]), text_of(values[2]), text_of(values[3])};
}

std::string_view HeldTag::value(std::size_t index) const {
    // Empty also for a place past kValues or a value that was no string. The view points into the
    // tag, which TagReader overwrites at the next one, so a callback must copy what it wants to
    // keep.
    return index < kValues && values[index] ? std::string_view(*values[index]) : std::string_view();
}

bool HeldTag::named(std::string_view name) const {
    return values[0] && *values[0] == name;
}

void walk_event_tags(std::string_view text, const std::function<void(const HeldTag&)>& tag) {
    const std::size_t members = tags_members(text);
    // Needed because TagReader takes 0 to mean every "tags" member, not none.
    if (members == 0) return;
    // A member named twice keeps its last value, as in a tree.
    TagReader reader(tag, members);
    walk_read_text(text, reader);
}

std::string first_tag_value(std::string_view text, std::string_view name) {
    std::optional<std::string> value;
    walk_event_tags(text, [&](const HeldTag& tag) {
        // The first tag of that name settles it even when its value is missing: the optional then
        // holds "" and later tags no longer count. The walk itself still runs to the end.
        if (!value && tag.named(name)) value = std::string(tag.value(1));
    });
    return value.value_or(std::string());
}

void walk_p_tags(
    std::string_view text,
    const std::function<void(std::string_view pubkey, std::string_view role)>& member) {
    walk_event_tags(text, [&member](const HeldTag& tag) {
        if (!tag.named("p")) return;
        // ["p","ab","","admin"] gives "ab" with role "admin", and ["p","ab"] gives "ab" with
        // "member". A role that is no string also falls back to "member", and the pubkey is passed
        // on unchecked, possibly empty.
        const std::string_view role = tag.value(3);
        member(tag.value(1), role.empty() ? std::string_view("member") : role);
    });
}

}  // namespace korvel
