// Legacy binary workbooks: the compound file, the workbook stream's
// records, the sheet list, the shared strings across their continuations
// and each sheet's cells.
// The input is the document controls (caps), then the compound file.
#include <cstddef>
#include <cstdint>

#include "../support/document_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return korvel::fuzz::run_document(data, size, "application/vnd.ms-excel");
}
