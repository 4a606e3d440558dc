// OpenDocument spreadsheets: the tables, rows and cells of the content part,
// with their repeats, covered cells and spelled-out spaces.
// The input is the document controls (caps), then the archive; the archive
// mutator reaches the XML inside.
#include <cstddef>
#include <cstdint>

#include "../support/document_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return korvel::fuzz::run_document(data, size, "application/vnd.oasis.opendocument.spreadsheet");
}
