// Word documents: paragraphs, runs, headings, lists and tables of the
// document part.
// The input is the document controls (caps), then the archive; the archive
// mutator reaches the XML inside.
#include <cstddef>
#include <cstdint>

#include "../support/document_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return korvel::fuzz::run_document(
        data, size, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
}
