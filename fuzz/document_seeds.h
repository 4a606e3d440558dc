// The first corpora of the office-archive targets, and the legacy-workbook
// shapes of the document target: small ordinary documents beside the shapes
// that sit at the readers' limits (nested as deep as documents may, a tag
// past the stream's window, rows, cells and entries just past their caps,
// shared strings past a power of two, sheets past what a document may read
// whole) and those that grow past their size when read carelessly (many
// listed sheets, many shared strings, wide styled empty rows, spelled-out
// spaces, a part just over the entry bound, a directory that lists more
// than it holds). The shapes that take a second or more under the
// sanitizers (megabytes inflated, tens of thousands of cells, hundreds of
// parts) are run once per fuzzing run, in its regression pass, and not
// fuzzed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvel::fuzz {

struct SeedDirs {
    std::filesystem::path corpus;      // <target>/seed-N, fuzzed
    std::filesystem::path regression;  // <target>/regression-N, run once
};

// Writes the seeds of xlsx, ods, docx, odt, pptx, odp and xls; each
// document is written at default, small and raised caps.
void write_document_seeds(const SeedDirs& dirs);

// Legacy binary workbooks (compound files) of the shapes above.
std::vector<std::string> legacy_workbook_shapes();

// The control bytes of the document targets at default caps.
std::string default_controls();

}  // namespace korvel::fuzz
