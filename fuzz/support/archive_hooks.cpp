// libFuzzer's mutation hooks for the targets whose input is the document
// controls and an office archive (linked into those targets only).
#include <cstddef>
#include <cstdint>

#include "archive_mutator.h"
#include "document_run.h"

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned seed) {
    return korvel::fuzz::mutate_archive(data, size, max_size, seed,
                                        korvel::fuzz::kDocumentControlBytes);
}

extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* first, std::size_t first_size,
                                                 const std::uint8_t* second,
                                                 std::size_t second_size, std::uint8_t* out,
                                                 std::size_t max_out, unsigned seed) {
    return korvel::fuzz::cross_over_archives(first, first_size, second, second_size, out, max_out,
                                             seed, korvel::fuzz::kDocumentControlBytes);
}
