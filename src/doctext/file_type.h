// Tells a document's type from its bytes, with a signature table of our
// own: PDF, RTF and HTML by their heads, legacy Office files by the streams
// of their compound file, and Office Open XML and OpenDocument packages by
// their entries (never as a bare ZIP archive when they are one of those).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel::doctext {

// The MIME type of the first signature that matches, or none. Other ZIP
// archives and compound files are reported as "application/zip" and
// "application/x-cfb".
std::optional<std::string> detect_file_type(std::string_view bytes);

}  // namespace korvel::doctext
