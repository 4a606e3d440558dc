// Word-processing documents as Markdown-like text: Office Open XML
// ("word/document.xml") and OpenDocument text ("content.xml"). Each
// paragraph is a line, each heading a line of "#" marks and its text, each
// table a Markdown table. Only that one part of the package is read.
#pragma once

#include <string_view>

#include "doctext/limits.h"
#include "doctext/result.h"

namespace korvel::doctext::word {

// What the part inflates is added to `inflated`, when given.
Extracted<ExtractedText> docx(std::string_view bytes, const Limits& limits,
                              Inflated* inflated = nullptr);
Extracted<ExtractedText> odt(std::string_view bytes, const Limits& limits,
                             Inflated* inflated = nullptr);

}  // namespace korvel::doctext::word
