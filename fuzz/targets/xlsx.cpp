// Office Open XML workbooks: the content types, the workbook part and its sheet
// list, its relationships, the shared strings and the sheet parts.
// The input is the document controls (caps), then the archive; the archive
// mutator reaches the XML inside.
#include <cstddef>
#include <cstdint>

#include "../support/document_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return korvel::fuzz::run_document(
        data, size, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}
