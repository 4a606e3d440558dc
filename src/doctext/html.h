// HTML as readable text, in one pass without a document tree: text between
// tags is kept with its white space collapsed, tags are dropped, a few
// structural tags start a new line, and five character references are
// decoded.
#pragma once

#include <string>
#include <string_view>

#include "doctext/limits.h"
#include "doctext/output_buffer.h"
#include "doctext/result.h"

namespace korvel::doctext::html {

Extracted<ExtractedText> extract(std::string_view bytes, const Limits& limits);

// Writes the run of text gathered since the last tag (decoded, white space
// collapsed and trimmed, followed by one space) and empties it.
void flush_text(OutputBuffer& output, std::string& pending);

}  // namespace korvel::doctext::html
