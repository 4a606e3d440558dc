// The XML tokenizer of `xml::Reader`, over an archive entry that inflates as
// it is read: a part is never held whole, and the parts a reader may stop
// early in (a workbook's sheets) are never inflated past where it stops.
// Only a window around the event being handed out is kept; an event's views
// stay valid until the next call. Long character data comes in several
// `Text` events, each cut between characters and outside references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "doctext/result.h"
#include "doctext/xml_reader.h"
#include "doctext/zip_safe.h"

namespace korvel::doctext::xml {

// How long one tag, comment or other piece of markup may be. Office programs
// write tags of a few kilobytes (a document's root with its namespaces, a
// drawing's path); longer markup is taken as damage, so that one token never
// holds more than this, nor the window more than about twice it. The value
// of an attribute no reader asks for is not held, however long (a picture's
// description, written as an attribute, may run to megabytes).
inline constexpr std::size_t kMaxMarkup = std::size_t{2} << 20;
// How much of such a value a tag keeps: past it the value is dropped as it
// streams, and the tag shows it empty.
inline constexpr std::size_t kMaxUnusedValue = std::size_t{64} << 10;

// Whether the tags must nest. Workbooks are read loosely: a sheet broken
// part way still gives its rows. Documents are checked as `Reader` checks
// them: an end tag that does not close the innermost open element, an
// element opened inside `kMaxDepth` open ones, or one still open at the end
// is malformed markup.
enum class Nesting { Loose, Checked };

class Stream {
  public:
    // Malformed markup ends the stream with `ParseFailed` of `malformed`
    // (a text that lives as long as the program). `attributes` names the
    // attributes (qualified, as written) the reader asks tags for; the
    // names must live as long as the stream.
    Stream(zip_safe::EntryStream source, std::string_view malformed,
           std::span<const std::string_view> attributes, Nesting nesting = Nesting::Loose);

    // The next event, `Eof` at the end of the entry or once the document's
    // budget is spent (`spent` then tells). `InvalidUtf8`, `ArchiveInvalid`
    // (corrupt data), `TooLarge` (an entry giving more than it declares) and
    // `ParseFailed` (malformed markup) end the stream.
    Extracted<Event> next();
    bool spent() const { return source_.spent(); }

    // Reads what is left of the entry without handing it out, so that a
    // reader that stops early reports the entry's own faults (data that is
    // no UTF-8, corrupt or longer than it declares) as if it had read it
    // whole. Such a fault is the answer, also after malformed markup; else
    // the stream's own error, if any.
    Extracted<void> drain();

  private:
    // Reads more of the entry into the window, dropping what was handed
    // out; false at its end. Data that is no UTF-8 is reported only once
    // the entry was read to its end, as for a part read whole: a fault of
    // the data itself (corrupt, or longer than it declares) comes first.
    Extracted<bool> fill();
    // The fault of the entry's data from here to its end, if any.
    std::optional<ExtractError> fault_past();
    // Where `close` ends, searched from `from` on, reading more as needed;
    // npos when the entry ends first.
    Extracted<std::size_t> find(std::string_view close, std::size_t from);
    // Where the ">" that ends the markup at `at_` stands, skipping quoted
    // values and, for a declaration, an internal subset in brackets; npos
    // when it is malformed or cut off. In a tag, a long value of an
    // attribute not in `attributes_` is dropped from the window.
    Extracted<std::size_t> markup_end(std::size_t from, bool declaration);
    // Whether the value whose opening quote stands at `quote` (from `at_`)
    // belongs to an attribute the reader asks for.
    bool asked_for(std::size_t quote) const;
    // Drops the bytes from `from` up to `to` (from `at_`) out of the window.
    void drop(std::size_t from, std::size_t to);
    Extracted<Event> markup();
    Extracted<Event> start_tag();
    Extracted<Event> end_tag();
    Extracted<Event> text();
    Extracted<Event> fail();
    bool opens(std::string_view name);
    bool closes(std::string_view name);

    // An open element, known by its name's length and hash: names may be
    // as long as a tag, and a few thousand of them are held at once.
    struct Open {
        std::size_t size;
        std::size_t hash;
    };

    zip_safe::EntryStream source_;
    std::string_view malformed_;
    std::span<const std::string_view> attributes_;
    Nesting nesting_;
    std::string window_;
    std::size_t at_ = 0;       // where the next event begins in the window
    std::size_t checked_ = 0;  // bytes of the window known to be UTF-8
    bool ended_ = false;       // the entry has no more bytes
    bool started_ = false;     // a leading byte-order mark was looked for
    std::vector<Open> open_;
    std::optional<ExtractError> error_;
};

}  // namespace korvel::doctext::xml
