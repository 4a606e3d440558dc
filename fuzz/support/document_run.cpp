#include "document_run.h"

#include <unistd.h>

#include <array>
#include <string>

#include "doctext/extract.h"
#include "heap_ceiling.h"
#include "nostr/utf8.h"

namespace korvel::fuzz {
namespace {

// Each table is indexed by three bits; the defaults take most places.
constexpr std::array<std::size_t, 8> kChars = {1, 7, 64, 1000, 200000, 200000, 2000000, 8000000};
constexpr std::array<std::size_t, 8> kRows = {1, 3, 2000, 2000, 2000, 2000, 2000, 20000};
constexpr std::array<std::size_t, 8> kCells = {1, 10, 20000, 20000, 20000, 20000, 20000, 200000};
// Above this cap the second extraction costs more than it tells.
constexpr std::size_t kLargestRecheckedCap = 2000000;

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return count;
}

[[noreturn]] void broken(const char* what) {
    const std::string line = std::string("==document check== ") + what + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
    __builtin_trap();
}

// A reader that fails on a fault found after its text (a part read to its
// end past the cap, a later part corrupt) has written into its output
// before it knew, and past a megabyte that output grows once to room for
// the whole cap, four bytes a character: that room is the output's, as it
// is a success's, though nothing is printed.
void declare(const doctext::Extracted<doctext::ExtractedText>& result,
             const doctext::Limits& limits) {
    declare_output(result ? result->text.capacity() : 4 * limits.max_output_chars);
}

}  // namespace

doctext::Limits limits_from_controls(std::uint8_t chars, std::uint8_t rows_and_cells) {
    doctext::Limits limits;
    limits.max_output_chars = kChars[chars % kChars.size()];
    limits.max_rows = kRows[rows_and_cells % kRows.size()];
    limits.max_cells = kCells[(rows_and_cells >> 3) % kCells.size()];
    return limits;
}

int run_document(const std::uint8_t* data, std::size_t size, std::string_view mime) {
    if (size < kDocumentControlBytes) return -1;
    const doctext::Limits limits = limits_from_controls(data[0], data[1]);
    const std::string_view bytes(reinterpret_cast<const char*>(data + kDocumentControlBytes),
                                 size - kDocumentControlBytes);
    doctext::Inflated inflated;
    const auto first = doctext::extract_auto(bytes, mime, limits, &inflated);
    declare(first, limits);
    declare_input(bytes.size() + inflated.bytes);
    if (first) {
        if (!nostr::is_valid_utf8(first->text)) broken("text is not UTF-8");
        if (characters(first->text) > limits.max_output_chars)
            broken("text is longer than its character cap");
    }
    if (limits.max_output_chars > kLargestRecheckedCap) return 0;
    doctext::Limits raised = limits;
    raised.max_output_chars = 4 * limits.max_output_chars + 64;
    doctext::Inflated raised_inflated;
    const auto second = doctext::extract_auto(bytes, mime, raised, &raised_inflated);
    declare(second, raised);
    declare_input(bytes.size() + raised_inflated.bytes);
    if (!first) {
        if (second || second.error() != first.error())
            broken("a raised character cap changes a refusal");
        return 0;
    }
    if (!first->truncated) {
        if (!second || second->truncated || second->text != first->text ||
            second->unit_count != first->unit_count)
            broken("a text not truncated changes under a raised character cap");
    } else if (second && !second->truncated && second->text == first->text) {
        broken("a text marked truncated is whole");
    }
    return 0;
}

}  // namespace korvel::fuzz
