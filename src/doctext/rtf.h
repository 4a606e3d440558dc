// RTF as plain text, in one pass: a scanner, not an interpreter. It keeps no
// formatting or character-set state; only the font table, colour table,
// stylesheet and ignorable destinations are skipped whole.
#pragma once

#include <string_view>

#include "doctext/limits.h"
#include "doctext/result.h"

namespace korvel::doctext::rtf {

Extracted<ExtractedText> extract(std::string_view bytes, const Limits& limits);

}  // namespace korvel::doctext::rtf
