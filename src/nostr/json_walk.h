// The program's one walker of JSON texts from outside it: relay answers,
// pages of them, and the documents a user hands over. A text is checked
// whole once (check_json), then read where it lies: a value is a view of
// its own text, members and elements are found when a reader asks for
// them, strings are decoded only when read, and everything else is passed
// over unread. What a reader sees is what a tree of the same text would
// hold: member names are decoded ("t\u0061gs" is "tags"), the last of
// repeated members wins, and invalid UTF-8 inside strings reads as U+FFFD
// (as lossy_utf8 replaces it), so a relay's stray bytes are replaced as
// they are read instead of refusing or copying the answer.
//
// Why not a library: simdjson (the one well-kept on-demand reader in
// Debian) indexes a whole document first, four bytes for every byte of it
// (a 100 MB answer would take 400 MB more), and refuses a document holding
// any invalid UTF-8; a tree library builds twenty times a text of small
// values. This walker takes nothing beside the text but what a reader
// keeps.
//
//   auto root = nostr::check_json(answer);           // the error, or the value
//   root->each_element([&](nostr::JsonValue event) {
//       event.each_member([&](std::string_view name, nostr::JsonValue value) {
//           if (name == "created_at") created_at = value.as_unsigned();
//       });
//   });
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace nostr {

// Deepest nesting of arrays and objects a text may have: far above any
// real event, far below what a reader recursing through a value can take.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The scanning steps the readers below share; each stays within [p, end).
namespace json_scan {

// Past JSON white space.
inline const char* skip_space(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    return p;
}
// Just past the closing quote of the string whose body starts at `p`.
const char* string_end(const char* p, const char* end);
// Just past the value that starts at `p`.
const char* value_end(const char* p, const char* end);

}  // namespace json_scan

enum class JsonKind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

// One value of a text check_json accepted, as the view of its own text; a
// default value is absent (a member not found). Reading a value never
// fails: an absent one, or one of another kind, reads as empty.
class JsonValue {
  public:
    constexpr JsonValue() = default;
    constexpr explicit JsonValue(std::string_view text) : text_(text) {}

    bool present() const { return !text_.empty(); }
    std::string_view text() const { return text_; }
    JsonKind kind() const;
    bool is_object() const { return present() && text_.front() == '{'; }
    bool is_array() const { return present() && text_.front() == '['; }
    bool is_string() const { return present() && text_.front() == '"'; }
    bool is_true() const { return text_ == "true"; }

    // A number a tree holds as an unsigned integer: digits only, no sign,
    // fraction or exponent, within 64 bits.
    std::optional<std::uint64_t> as_unsigned() const;
    // A number a tree holds as an integer that fits a signed 64-bit one
    // (negative ones too; "-0" is 0).
    std::optional<std::int64_t> as_signed() const;

    // A string's text: the view of it as it lies when it holds no escape
    // and is valid UTF-8, else decoded into `scratch`. Empty for another
    // kind of value.
    std::string_view string(std::string& scratch) const;
    // The same as an owned text; absent for another kind of value.
    std::optional<std::string> string() const;
    // Whether the value is a string whose text is `text`.
    bool string_equals(std::string_view text) const;

    // Calls f(element) for each element of an array, in order; nothing for
    // another kind of value. When f returns bool, false stops the walk.
    template <class F>
    void each_element(F&& f) const;
    // Calls f(name, value) for each member of an object, in order, with
    // its name decoded: a reader that keeps what it is handed last keeps
    // what a tree keeps of a repeated name. When f returns bool, false
    // stops the walk.
    template <class F>
    void each_member(F&& f) const;
    // The value of the last member named `name`; absent without one.
    JsonValue member(std::string_view name) const;

  private:
    std::string_view text_;
};

// The text checked whole as one JSON value (white space, and a leading
// byte order mark, around it): the value, or why it is not JSON. Errors
// name what was found and where ("invalid literal at line 1, column 2"),
// or are "nesting exceeds 512 levels". Bytes that are not UTF-8 are
// accepted inside strings (they read as U+FFFD), nowhere else.
std::expected<JsonValue, std::string> check_json(std::string_view text);

// Where results are written as they are made: text gathered into blocks
// and handed to `drain` a block at a time, so that a long list costs one
// block, never its whole text (a text longer than a block goes out at
// once, uncopied). No allocation per value written.
class JsonWriter {
  public:
    using Drain = void (*)(void* context, std::string_view text);
    JsonWriter(Drain drain, void* context);
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void put(std::string_view text) {
        if (text.size() >= kBlock - buffer_.size()) return put_long(text);
        buffer_.append(text);
    }
    void put(char c) {
        if (buffer_.size() + 1 >= kBlock) flush();
        buffer_.push_back(c);
    }
    void put_unsigned(std::uint64_t number);
    // Hands what is gathered to `drain`.
    void flush();

  private:
    static constexpr std::size_t kBlock = std::size_t{64} << 10;
    void put_long(std::string_view text);

    Drain drain_;
    void* context_;
    std::string buffer_;
};

// A writer into a string.
void drain_into_string(void* text, std::string_view piece);

// The value written compact as a tree of it would be written: objects'
// members in ascending byte order of their names (the last of a repeated
// name kept), numbers as the tree holds them, strings with their escapes
// decoded and written anew (only what needs an escape gets one), invalid
// UTF-8 replaced. A string with nothing to change is copied as it lies.
void write_json(JsonValue value, JsonWriter& out);
// A member written into an object: its name and its value as JSON text.
struct JsonMember {
    std::string_view name;
    std::string_view json;
};
// An object written as write_json writes it, with the members `set`
// replacing those of their name (or added), and the `defaults` added
// where it has none of their name; a value that is no object is written
// as the empty object would be.
void write_json_object(JsonValue object, std::span<const JsonMember> set,
                       std::span<const JsonMember> defaults, JsonWriter& out);
// A text written as a JSON string so (lossy_utf8's replacements made).
void write_json_string(std::string_view text, JsonWriter& out);
// The same two as texts of their own, for a short value set into a record.
std::string json_text(JsonValue value);
std::string json_string_text(std::string_view text);

// --- the walks -------------------------------------------------------------

template <class F>
void JsonValue::each_element(F&& f) const {
    if (!is_array()) return;
    using json_scan::skip_space;
    const char* end = text_.data() + text_.size() - 1;  // the closing bracket
    const char* p = skip_space(text_.data() + 1, end);
    while (p < end) {
        const char* stop = json_scan::value_end(p, end);
        const JsonValue element(std::string_view(p, static_cast<std::size_t>(stop - p)));
        if constexpr (std::is_same_v<std::invoke_result_t<F&, JsonValue>, bool>) {
            if (!f(element)) return;
        } else {
            f(element);
        }
        p = skip_space(stop, end);
        if (p == end || *p != ',') return;
        p = skip_space(p + 1, end);
    }
}

namespace json_scan {
// The decoded text of the string literal [p, stop) (quotes included): as
// JsonValue::string reads it.
std::string_view string_text(const char* p, const char* stop, std::string& scratch);
}  // namespace json_scan

template <class F>
void JsonValue::each_member(F&& f) const {
    if (!is_object()) return;
    using json_scan::skip_space;
    const char* end = text_.data() + text_.size() - 1;  // the closing brace
    const char* p = skip_space(text_.data() + 1, end);
    std::string scratch;  // only an escaped name is decoded into it
    while (p < end && *p == '"') {
        const char* name_stop = json_scan::string_end(p + 1, end);
        const std::string_view name = json_scan::string_text(p, name_stop, scratch);
        p = skip_space(name_stop, end);
        if (p < end) p = skip_space(p + 1, end);  // the colon
        const char* stop = json_scan::value_end(p, end);
        const JsonValue value(std::string_view(p, static_cast<std::size_t>(stop - p)));
        if constexpr (std::is_same_v<std::invoke_result_t<F&, std::string_view, JsonValue>, bool>) {
            if (!f(name, value)) return;
        } else {
            f(name, value);
        }
        p = skip_space(stop, end);
        if (p == end || *p != ',') return;
        p = skip_space(p + 1, end);
    }
}

}  // namespace nostr
