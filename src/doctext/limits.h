// How much one extraction may read and write. Every reader takes a `Limits`
// and stops, cuts or refuses at these bounds, so hostile input costs bounded
// time and memory.
#pragma once

#include <cstddef>

namespace korvel::doctext {

struct Limits {
    std::size_t max_output_chars = 200000;  // characters of output text
    std::size_t max_zip_entries = 512;      // entries an archive may list
    std::size_t max_entry_bytes = 8388608;  // bytes of one archive entry
    std::size_t max_rows = 2000;            // sheet rows, delimited lines
    std::size_t max_cells = 20000;          // cells of one sheet

    // A copy with the output cap set; a cap of 0 becomes 1, so an extraction
    // always has room for a first character.
    Limits with_max_output_chars(std::size_t chars) const;
};

}  // namespace korvel::doctext
