// A structure-aware mutator for inputs made of a few control bytes and an
// office archive. Byte mutation of a deflated, CRC-checked entry never
// reaches the XML inside; this one reads the archive's entries, changes one
// entry's text (xml_mutations.h: libFuzzer's own mutations, an element
// repeated, nested, dropped, a number set to a telling value, markup or
// text grown past a limit), the set of entries (renamed, copied, dropped,
// many more, parts that together pass the document's budget), or the
// central directory, and writes the archive back whole.
//
// A target opts in by defining libFuzzer's two hooks through these:
//
//   extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* d, size_t n, size_t max, unsigned s) {
//       return korvel::fuzz::mutate_archive(d, n, max, s, kControlBytes);
//   }
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel::fuzz {

std::size_t mutate_archive(std::uint8_t* data, std::size_t size, std::size_t max_size,
                           unsigned seed, std::size_t control_bytes);

// `first`'s archive with one entry of `second`'s put in (replacing the entry
// of the same name, if any); three times in four, `first` mutated instead.
std::size_t cross_over_archives(const std::uint8_t* first, std::size_t first_size,
                                const std::uint8_t* second, std::size_t second_size,
                                std::uint8_t* out, std::size_t max_out, unsigned seed,
                                std::size_t control_bytes);

}  // namespace korvel::fuzz
