// Tells a file's type from its first bytes. The upload accepts five image and
// video types; the other signatures are here so that what is refused is named
// by its own type ("video/quicktime", "image/heif", ...).
#pragma once

#include <string>
#include <string_view>

namespace korvel {

// The MIME type of the first signature that matches, tried in a fixed order
// (executables and books, then images, then video, audio, documents and
// archives); "application/octet-stream" when none matches.
std::string sniff_mime_type(std::string_view content);

}  // namespace korvel
