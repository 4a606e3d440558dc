// The MIME hints the document target passes with the bytes: the first byte
// of an input picks one (modulo the count), the rest is the document.
#pragma once

#include <array>
#include <string_view>

namespace korvel::fuzz {

inline constexpr std::array<std::string_view, 18> kDocumentHints = {
    "",
    "application/octet-stream",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.oasis.opendocument.text",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.ms-excel",
    "application/vnd.oasis.opendocument.spreadsheet",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "application/vnd.oasis.opendocument.presentation",
    "application/rtf",
    "text/csv",
    "text/tab-separated-values",
    "text/plain",
    "text/markdown",
    "text/html",
    "application/pdf",
    "application/msword",
    "application/vnd.ms-powerpoint",
};

}  // namespace korvel::fuzz
