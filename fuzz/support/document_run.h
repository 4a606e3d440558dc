// One document input of the document targets: two control bytes that pick
// the caps (small, default or raised output characters, rows and cells),
// then the document. The extraction runs at those caps and again with the
// character cap raised, and what it gives must hold together:
//  - the text is valid UTF-8 of at most the cap's characters;
//  - a text not truncated is the whole text: the raised cap gives the same
//    text, unit count and no truncation;
//  - a truncated text had something cut: where the raised cap gives a text
//    not truncated, that text differs;
//  - a document refused at the cap is refused the same way at the raised one.
// The texts got back are declared as output to the heap ceiling, and the
// document with what each extraction inflated from the archive parts it
// read as its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doctext/limits.h"

namespace korvel::fuzz {

inline constexpr std::size_t kDocumentControlBytes = 2;

doctext::Limits limits_from_controls(std::uint8_t chars, std::uint8_t rows_and_cells);

// `data` holds the control bytes, then the document.
int run_document(const std::uint8_t* data, std::size_t size, std::string_view mime);

}  // namespace korvel::fuzz
