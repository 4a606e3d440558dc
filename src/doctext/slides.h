// Slide decks as Markdown-like text, one section per slide: Office Open XML
// presentations (the slide parts and their speaker notes) and OpenDocument
// presentations ("content.xml").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "doctext/limits.h"
#include "doctext/output_buffer.h"
#include "doctext/pending_line.h"
#include "doctext/result.h"

namespace korvel::doctext::slides {

// Slides in the order of the number in their part names (slide10 after
// slide9), each followed by the notes its relationships point to. What the
// parts inflate is added to `inflated`, when given.
Extracted<ExtractedText> pptx(std::string_view bytes, const Limits& limits,
                              Inflated* inflated = nullptr);
Extracted<ExtractedText> odp(std::string_view bytes, const Limits& limits,
                             Inflated* inflated = nullptr);

// The text runs ("…:t" elements) of one XML part, trimmed, one line each, in
// document order; blank runs give none. Malformed XML ends the reading: the
// lines read before it are kept.
std::vector<std::string> xml_text_lines(std::string_view part);
// Writes the pending text, trimmed, as a "- " line when it is not blank,
// and clears it.
void flush_line(OutputBuffer& output, PendingLine& pending);

}  // namespace korvel::doctext::slides
