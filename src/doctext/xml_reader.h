// A small pull tokenizer for the XML parts of office documents. It hands out
// the markup as written: character data raw, references inside it kept in
// place (`xml_text` decodes the predefined ones), and a self-closing tag as
// one `Empty` event with no end event after it. It reads no DTD and expands
// no entities. Tags must nest: an end tag that does not close the innermost
// open element, or an element still open at the end, is an error, and so is
// an element opened inside `kMaxDepth` open ones.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::doctext::xml {

enum class EventKind {
    Start,        // <name attributes>
    Empty,        // <name attributes/>
    End,          // </name>
    Text,         // character data between tags, untrimmed, references as written
    CData,        // <![CDATA[...]]>
    Comment,      // <!--...-->
    Instruction,  // <?...?>, the XML declaration included
    Declaration,  // <!DOCTYPE ...> and other <!...> markup
    Eof,
};

struct Event {
    EventKind kind = EventKind::Eof;
    std::string_view name;  // the qualified name of a tag, as written
    // Start and Empty: the raw attribute text after the name. Text: the
    // character data. CData, Comment, Instruction, Declaration: what stands
    // between their delimiters.
    std::string_view body;
};

// How deeply elements may nest. Each open element is remembered until it
// closes, and a few bytes of markup open one, so without a bound a small
// part of nested tags would cost several times its size; office documents
// nest a few dozen deep, tables in tables included.
inline constexpr std::size_t kMaxDepth = 4096;

struct Error {
    std::size_t offset;     // byte position in the document
    std::string_view what;  // a fixed description
};

// Reads events from a document it borrows (the bytes must outlive it). A
// leading byte-order mark is skipped. After an error or `Eof`, every further
// call answers the same.
class Reader {
  public:
    explicit Reader(std::string_view document);
    std::expected<Event, Error> next();

  private:
    std::expected<Event, Error> fail(std::string_view what);
    std::expected<Event, Error> markup();
    std::expected<Event, Error> end_tag();
    std::expected<Event, Error> start_tag();
    std::expected<Event, Error> delimited(EventKind kind, std::size_t open, std::string_view close);
    std::expected<Event, Error> declaration();

    std::string_view doc_;
    std::size_t at_ = 0;
    std::vector<std::string_view> open_;  // names of the open elements
    std::optional<Error> error_;
};

// The attributes of a start or empty tag as (qualified name, raw value)
// pairs, in order; malformed pieces are passed over.
std::vector<std::pair<std::string_view, std::string_view>> attributes(const Event& tag);
// The raw value of the first attribute of that exact qualified name; none when
// absent or not valid UTF-8.
std::optional<std::string_view> attr(const Event& tag, std::string_view name);
// The part of a qualified name after its last ":" (the whole name without one).
std::string_view local_name(std::string_view name);
// True when the names are equal or their local parts are.
bool local_name_eq(std::string_view a, std::string_view b);

}  // namespace korvel::doctext::xml
