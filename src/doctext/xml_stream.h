// The XML tokenizer of `xml::Reader`, over an archive entry that inflates as
// it is read: the parts a reader may stop early in (a workbook's sheets) are
// never inflated past where it stops, and never held whole. Only a window
// around the event being handed out is kept; an event's views stay valid
// until the next call. Long character data comes in several `Text` events,
// each cut between characters and outside references. Tags are not matched
// against each other.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "doctext/result.h"
#include "doctext/xml_reader.h"
#include "doctext/zip_safe.h"

namespace korvel::doctext::xml {

class Stream {
  public:
    // `max_token` bounds one tag, comment or other markup; longer markup
    // is an error.
    Stream(zip_safe::EntryStream source, std::size_t max_token);

    // The next event, `Eof` at the end of the entry or once the document's
    // budget is spent (`spent` then tells). `InvalidUtf8`, `ArchiveInvalid`
    // (corrupt data) and `ParseFailed` (malformed markup) end the stream.
    Extracted<Event> next();
    bool spent() const { return source_.spent(); }

  private:
    // Reads more of the entry into the window, dropping what was handed
    // out; false at its end.
    Extracted<bool> fill();
    // Where `close` ends, searched from `from` on, reading more as needed;
    // npos when the entry ends first.
    Extracted<std::size_t> find(std::string_view close, std::size_t from);
    Extracted<std::size_t> tag_end(std::size_t from);
    Extracted<Event> markup();
    Extracted<Event> text();
    Extracted<Event> fail();

    zip_safe::EntryStream source_;
    std::size_t max_token_;
    std::string window_;
    std::size_t at_ = 0;       // where the next event begins in the window
    std::size_t checked_ = 0;  // bytes of the window known to be UTF-8
    bool ended_ = false;       // the entry has no more bytes
    bool started_ = false;     // a leading byte-order mark was looked for
    std::optional<ExtractError> error_;
};

}  // namespace korvel::doctext::xml
