// The one form in which a reader holds a relay's query answer: the answer's
// text as it was received (one text per page of a paged read) and, for each
// event a reader keeps, only where its text lies and its created_at. An
// event is read again, one at a time, when it is printed or compared, so a
// reader takes little more than the answer itself whatever the answer is
// made of: an answer of a million tiny values costs its text, and a member
// list of 60,000 members is walked, never built as a tree.
//
// How a reader uses it:
//   1. Read the answer into a HeldAnswer: `add_page(text, keep)` for one
//      answer (or KorvelClient::query_held for a paged read). The text is
//      checked whole first, with the errors today's readers give (the JSON
//      reader's text, the nesting refusal); an answer that is not an array
//      is reported in PageRead::is_array, and a reader decides what that
//      means (no events, or not_a_sequence).
//   2. `keep` sees each element that is an object, in answer order, with
//      the entry already placed; it may set the entry's created_at (or keep
//      a value of its own, beside the entries) and returns whether the
//      element is kept. Non-object elements are never kept: they are no
//      event, and `other` (when given) sees them. keep_objects keeps each
//      with its created_at. A reader that needs only a few values of each
//      event takes them in `keep` and keeps no entry at all.
//   3. Order the entries (sort_oldest_first / sort_newest_first), then for
//      each one read what is printed from `text(entry)`: read_event_head for
//      the top-level members, walk_event_tags for the tags, or `tree(entry)`
//      for an ordinary event's whole tree within what the answer may take.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/json.h"

namespace korvel {

// Where one kept event lies in its answer, and the key readers order by.
struct HeldEvent {
    std::uint64_t created_at = 0;
    std::uint32_t page = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// What a reader may take beside the answer's text, above the text's own
// size: a read peaks at about twice what the relay sent, plus this.
inline constexpr std::size_t kHeldSlackBytes = std::size_t{8} << 20;

// One page as add_page read it.
struct PageRead {
    bool is_array = false;
    nlohmann::json::value_t type = nlohmann::json::value_t::discarded;  // of the top-level value
    std::size_t elements = 0;                                           // of every type
    std::string_view last;  // the last element's text; empty for none
};

// An object element of the answer as a reader's Keep sees it.
struct HeldElement {
    std::string_view text;    // as the relay sent it
    std::size_t tree_budget;  // what its tree may take, as HeldAnswer::tree_budget
    // Its tree within that budget, as HeldAnswer::tree.
    std::expected<nlohmann::json, nostr::JsonReadError> tree() const;
};

class HeldAnswer {
  public:
    // Whether an object element is kept, its entry already placed; it may
    // set the entry's created_at. A reader that keeps nothing of an event
    // but a value of its own returns false: the event costs no entry.
    using Keep = std::function<bool(const HeldElement& element, HeldEvent& event)>;

    // Told of each element that is no object, as its text, in answer order
    // among the calls to Keep: a reader that prints a default row for such
    // an element does so as it reads, and nothing is kept for it.
    using Other = std::function<void(std::string_view element)>;

    // Checks the page whole, keeps its text and an entry for each object
    // element `keep` accepts (keep_objects when empty), telling `other` of
    // the rest. The JSON reader's error otherwise (the text is then not
    // kept).
    std::expected<PageRead, nostr::JsonReadError> add_page(std::string text,
                                                           const Keep& keep = nullptr,
                                                           const Other& other = nullptr);

    std::vector<HeldEvent>& events() { return events_; }
    const std::vector<HeldEvent>& events() const { return events_; }
    std::size_t size() const { return events_.size(); }
    bool empty() const { return events_.empty(); }

    // The event's text, as the relay sent it.
    std::string_view text(const HeldEvent& event) const;

    // What the relay sent, all pages together.
    std::size_t answer_bytes() const { return answer_bytes_; }
    // What one tree read from the answer may take: what the answer lets a
    // reader hold beside its text, less what the entries take.
    std::size_t tree_budget() const;
    // The event's tree within tree_budget, or the budget's refusal
    // ("an event would take more than N bytes in memory", over_budget).
    std::expected<nlohmann::json, nostr::JsonReadError> tree(const HeldEvent& event) const;

  private:
    std::vector<std::string> pages_;
    std::vector<HeldEvent> events_;
    std::size_t answer_bytes_ = 0;
};

// The first element of an answer, of any type, as its own tree: how the
// answer read (is_array and type as add_page gives them) and the element
// built within what the answer lets a reader hold (none for an answer that
// is no array, or an empty one). The rest of the answer is read once and
// nothing of it kept: a reader that asked for one event takes no more when
// the relay sends thousands.
struct FirstElement {
    bool is_array = false;
    nlohmann::json::value_t type = nlohmann::json::value_t::discarded;
    std::optional<nlohmann::json> tree;
};
std::expected<FirstElement, nostr::JsonReadError> read_first_element(std::string answer);

// Keeps every object element, with its created_at.
bool keep_objects(const HeldElement& element, HeldEvent& event);

// "invalid type: <type>, expected a sequence", for an answer that is no array.
std::string not_a_sequence(nlohmann::json::value_t type);

// Stable orders by created_at.
void sort_oldest_first(std::vector<HeldEvent>& events);
void sort_newest_first(std::vector<HeldEvent>& events);

// The top-level scalar members of one event's text, read without building
// it: a missing or ill-typed member reads as empty (created_at and kind as
// absent); a member named twice keeps its last value, as a tree would.
struct EventHead {
    std::optional<std::uint64_t> created_at;  // a non-negative integer
    std::optional<std::uint64_t> kind;        // a non-negative integer
    std::string id;
    std::string pubkey;
};
EventHead read_event_head(std::string_view text);

// One tag of an event as walk_event_tags hands it out: its size and its
// first four values, each absent where it is not a string (or past the end).
struct HeldTag {
    static constexpr std::size_t kValues = 4;
    std::size_t size = 0;
    std::array<std::optional<std::string>, kValues> values;

    // The value at `index` when it is a string, else "".
    std::string_view value(std::size_t index) const;
    bool named(std::string_view name) const;
};

// Each tag of the event's "tags" array that is itself an array, in order,
// without building the event: what one tag takes is its first four values,
// however long it is. Nothing for an event without such an array.
void walk_event_tags(std::string_view text, const std::function<void(const HeldTag&)>& tag);

// The second value of the event's first tag named `name`: "" when there is
// none, or when that value is absent or not a string.
std::string first_tag_value(std::string_view text, std::string_view name);

// Each "p" tag of the event as a member: its second value ("" when not a
// string) and its role, the fourth value where it is a non-empty string,
// else "member".
void walk_p_tags(std::string_view text,
                 const std::function<void(std::string_view pubkey, std::string_view role)>& member);

}  // namespace korvel
