// A relay's answer as every reader takes it: its text checked once as JSON
// (nostr/json_walk.h) and read where it lies. An answer is an array of
// events; an element that is not an object is no event, for every reader.
// A reader takes of each event only the members it needs, in one pass
// over the event's members (the last of a repeated name counts, as in a
// tree), and decodes only the strings it keeps.
//
//   auto root = nostr::check_json(answer);         // the reader's error, or the value
//   if (!root || !root->is_array()) ...             // each reader says what that means
//   each_event(*root, [&](nostr::JsonValue event) {
//       const EventFields fields = read_event_fields(event);
//       each_tag(fields.tags, [&](const EventTag& tag) { ... });
//   });
//
// A reader that needs a whole NIP-01 event (to verify or sign it again)
// reads it with read_event; the pages of a paged read are held in
// AnswerPages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/event.h"
#include "nostr/json_walk.h"

namespace korvel {

// "invalid type: <type>, expected a sequence", for an answer that is no
// array: the type as a tree names it (null, boolean, number, string, object).
std::string not_a_sequence(nostr::JsonKind kind);

// Calls f(event) for each element of the answer's array that is an object,
// in order (f may return false to stop).
template <class F>
void each_event(nostr::JsonValue answer, F&& f) {
    answer.each_element([&](nostr::JsonValue element) {
        if (!element.is_object()) return true;
        if constexpr (std::is_same_v<std::invoke_result_t<F&, nostr::JsonValue>, bool>) {
            return f(element);
        } else {
            f(element);
            return true;
        }
    });
}

// The first event of the answer; absent when it has none.
nostr::JsonValue first_event(nostr::JsonValue answer);

// The top-level members of an event that readers look at, each the last
// of its name (absent when missing).
struct EventFields {
    nostr::JsonValue id;
    nostr::JsonValue pubkey;
    nostr::JsonValue created_at;
    nostr::JsonValue kind;
    nostr::JsonValue tags;
    nostr::JsonValue content;
    nostr::JsonValue sig;
};
EventFields read_event_fields(nostr::JsonValue event);

// One tag of an event (an element of its "tags" array that is an array):
// how many values it holds and its first four.
struct EventTag {
    static constexpr std::size_t kValues = 4;
    std::size_t size = 0;
    std::array<nostr::JsonValue, kValues> values;

    // Whether the first value is the string `name`.
    bool named(std::string_view name) const { return values[0].string_equals(name); }
    // Whether the value at `index` is a string.
    bool has_string(std::size_t index) const {
        return index < kValues && values[index].is_string();
    }
    // The value at `index` when it is a string, else "" (decoded into
    // `scratch` when it must be).
    std::string_view text(std::size_t index, std::string& scratch) const;
    // The same as an owned text; absent when it is not a string.
    std::optional<std::string> string(std::size_t index) const;
};

// Calls f(tag) for each tag of a "tags" value (an event's, as
// read_event_fields finds it), in order; nothing when it is not an array.
template <class F>
void each_tag(nostr::JsonValue tags, F&& f) {
    tags.each_element([&](nostr::JsonValue element) {
        if (!element.is_array()) return true;
        EventTag tag;
        element.each_element([&](nostr::JsonValue value) {
            if (tag.size < EventTag::kValues) tag.values[tag.size] = value;
            ++tag.size;
        });
        if constexpr (std::is_same_v<std::invoke_result_t<F&, const EventTag&>, bool>) {
            return f(static_cast<const EventTag&>(tag));
        } else {
            f(static_cast<const EventTag&>(tag));
            return true;
        }
    });
}

// The second value of the first tag named `name` when it is a string;
// "" without such a tag (later tags of the name are not looked at).
std::string first_tag_value(nostr::JsonValue tags, std::string_view name);

// A number a tree holds as a non-negative integer ("-0" included).
std::optional<std::uint64_t> non_negative(nostr::JsonValue value);
// A created_at or kind as the readers take it: a non-negative integer, or 0.
std::uint64_t unsigned_or_zero(nostr::JsonValue value);

// Why an element is not a NIP-01 event, in the words of nostr::from_json
// ("event id must be 64 lower-case hex digits"); nothing when it is one.
std::optional<std::string> event_shape_error(nostr::JsonValue element);
// The element as a NIP-01 event, its tags held as their text (tag_text)
// rather than a vector per tag: a head of many tags takes about what it
// took in the answer. The signature is not checked.
std::expected<nostr::Event, std::string> read_event(nostr::JsonValue element);

// An answer's text kept with its value, checked once: a reader that
// holds an answer past the call that read it keeps it so.
class CheckedAnswer {
  public:
    // The text and its value, or the walker's error.
    static std::expected<CheckedAnswer, std::string> check(std::string text);
    // The same as the strict readers take an answer (those that rewrite
    // what they read): one JSON array whose every object is a NIP-01 event
    // (an element that is no object is no event). Otherwise why not: the
    // walker's text, "expected an array of events", or the first object's
    // shape error.
    static std::expected<CheckedAnswer, std::string> check_events(std::string text);
    nostr::JsonValue root() const {
        return nostr::JsonValue(std::string_view(text_).substr(offset_, length_));
    }
    std::size_t size() const { return text_.size(); }

  private:
    CheckedAnswer(std::string text, std::size_t offset, std::size_t length)
        : text_(std::move(text)), offset_(offset), length_(length) {}
    std::string text_;
    std::size_t offset_;  // of the value in the text (a short text moves with it)
    std::size_t length_;
};

// The event's tags moved from its tag text into `tags`, for a reader that
// rebuilds it from them.
void expand_tags(nostr::Event& event);

// Whether an event (one event_shape_error accepts) is signed as NIP-01
// asks: its id the hash of its fields written canonically (else WrongId),
// its signature its author's over that id (else BadSignature). The
// canonical text is hashed as it is made from the event's own text, never
// held: a snapshot of 100,000 tags is checked in a few kilobytes. Invalid
// UTF-8 is hashed as it reads (U+FFFD).
enum class Signature { Valid, WrongId, BadSignature };
Signature check_signature(nostr::JsonValue event);

// The pages of a paged read, each checked and kept as the relay sent it.
class AnswerPages {
  public:
    void add(CheckedAnswer page);
    // Calls f(event) for each event of every page, in order.
    template <class F>
    void each_event(F&& f) const {
        for (const CheckedAnswer& page : pages_) korvel::each_event(page.root(), f);
    }
    // What the relay sent, all pages together.
    std::size_t bytes() const { return bytes_; }

  private:
    std::vector<CheckedAnswer> pages_;
    std::size_t bytes_ = 0;
};

}  // namespace korvel
