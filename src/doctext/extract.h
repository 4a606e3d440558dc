// The library's two entry points: the format of a byte string from a MIME
// hint and the bytes themselves, and the reader that format goes to.
#pragma once

#include <optional>
#include <string_view>

#include "doctext/document_format.h"
#include "doctext/limits.h"
#include "doctext/result.h"

namespace korvel::doctext {

// The format a MIME type names (parameters dropped, white space trimmed,
// ASCII case ignored); none for a type not in the table.
std::optional<DocumentFormat> format_from_mime(std::string_view mime);
// The office package the archive is, from "[Content_Types].xml", the main
// parts or the OpenDocument "mimetype" entry; none when it is none of them.
// What is read adds to `inflated`, when given.
std::optional<DocumentFormat> sniff_office_zip(std::string_view bytes,
                                               Inflated* inflated = nullptr);
// The hint first (an office-package hint checked against the bytes), then
// the bytes; `UnsupportedFormat` when neither tells.
Extracted<DocumentFormat> format_from_mime_and_bytes(std::string_view mime, std::string_view bytes,
                                                     Inflated* inflated = nullptr);

// Runs the format's reader; PDF and the legacy Word and PowerPoint formats
// are refused with `RequiresModel`, an empty input with `Empty`. The bytes
// inflated from the archive parts read, detection's included, are added to
// `inflated` when given, whatever the outcome: the extraction's memory is
// bounded by its input and them.
Extracted<ExtractedText> extract(std::string_view bytes, DocumentFormat format,
                                 const Limits& limits, Inflated* inflated = nullptr);
Extracted<ExtractedText> extract_auto(std::string_view bytes, std::string_view mime,
                                      const Limits& limits, Inflated* inflated = nullptr);

}  // namespace korvel::doctext
