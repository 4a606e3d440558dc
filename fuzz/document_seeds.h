// The first corpora of the office-archive targets, and the legacy-workbook
// shapes of the document target: small ordinary documents beside the shapes
// that grow past their size when read carelessly (many listed sheets, many
// shared strings, wide styled empty rows, spelled-out spaces, a part just
// over the entry bound, a directory that lists more than it holds).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvel::fuzz {

// Writes OUT/<target>/seed-N for xlsx, ods, docx, odt, pptx and odp; each
// document is written at default, small and raised caps.
void write_document_seeds(const std::filesystem::path& out);

// Legacy binary workbooks (compound files) of the shapes above.
std::vector<std::string> legacy_workbook_shapes();

// The control bytes of the document targets at default caps.
std::string default_controls();

}  // namespace korvel::fuzz
