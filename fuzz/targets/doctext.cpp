// Document text: format detection from a MIME hint and the bytes, then the
// reader it dispatches to. The first byte of an input picks the hint, the
// next two the caps (see document_run.h), the rest is the document.
#include <cstddef>
#include <cstdint>

#include "../doctext_hints.h"
#include "../support/document_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const auto& hints = korvel::fuzz::kDocumentHints;
    return korvel::fuzz::run_document(data + 1, size - 1, hints[data[0] % hints.size()]);
}
