/*
 * Tries a fixed table of tests on a byte string, in order, and returns the MIME type from the
 * first that answers. PDF, RTF and HTML are settled by their opening characters alone. Compound
 * files and ZIP archives are searched for a telling stream or entry, and get a generic type when
 * their signature matches but nothing inside tells more. No state is kept between calls.
 */
#include "doctext/file_type.h"

#include <array>

#include "doctext/compound_file.h"
#include "doctext/zip_safe.h"

namespace korvel::doctext {

namespace {

struct Signature {
    std::optional<std::string> (*test)(std::string_view bytes);
};

std::optional<std::string> pdf(std::string_view b) {
    if (b.starts_with("%PDF-")) return "application/pdf";
    return std::nullopt;
}

std::optional<std::string> rtf(std::string_view b) {
    if (b.starts_with("{\\rtf")) return "application/rtf";
    return std::nullopt;
}

// Legacy Office files name their main stream.
std::optional<std::string> compound_document(std::string_view b) {
    if (!compound::has_signature(b)) return std::nullopt;
    auto file = compound::File::open(b);
    // The signature alone is enough for the generic type, so a file that fails to open is still
    // reported.
    if (!file) return "application/x-cfb";
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kStreams{{
        {"WordDocument", "application/msword"},
        {"Workbook", "application/vnd.ms-excel"},
        {"Book", "application/vnd.ms-excel"},
        {"PowerPoint Document", "application/vnd.ms-powerpoint"},
    }};
    // Names are compared whole and with case, and the file's own stream order decides when several
    // would match.
    for (const auto& name : file->stream_names()) {
        for (const auto& [stream, mime] : kStreams) {
            if (name == stream) return std::string(mime);
        }
    }
    return "application/x-cfb";
}

// OpenDocument packages state their type in a "mimetype" entry; Office Open
// XML packages are known by their main part.
std::optional<std::string> office_package(std::string_view b) {
    if (!b.starts_with("PK\x03\x04")) return std::nullopt;
    constexpr std::array<std::string_view, 3> kOpenDocument{
        "application/vnd.oasis.opendocument.text",
        "application/vnd.oasis.opendocument.spreadsheet",
        "application/vnd.oasis.opendocument.presentation",
    };
    Limits small;
    small.max_entry_bytes = 256;
    // A failed read and an absent entry both fall through to the part names below. The entry's
    // content must equal a listed type byte for byte.
    if (auto mimetype = zip_safe::read_named_entry(b, "mimetype", small); mimetype && *mimetype) {
        for (std::string_view type : kOpenDocument) {
            if (**mimetype == type) return std::string(type);
        }
    }
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kParts{{
        {"word/document.xml",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt/presentation.xml",
         "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    }};
    for (const auto& [part, mime] : kParts) {
        if (zip_safe::has_entry(b, part)) return std::string(mime);
    }
    return "application/zip";
}

// Skips at most 512 bytes of leading white space, then compares with ASCII case folded: for two
// spaces and "<HTML>", `at` stops at 2 and "<HTML" matches "<html". The words passed to `starts`
// must be lower case, as only the input is folded.
std::optional<std::string> html(std::string_view b) {
    std::size_t at = 0;
    while (at < b.size() && at < 512 &&
           (b[at] == ' ' || b[at] == '\t' || b[at] == '\n' || b[at] == '\r' || b[at] == '\f'))
        ++at;
    auto starts = [&](std::string_view word) {
        // `at` never passes the end of `b`, so this subtraction cannot wrap.
        if (b.size() - at < word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            char c = b[at + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            if (c != word[i]) return false;
        }
        return true;
    };
    if (starts("<!doctype html") || starts("<html")) return "text/html";
    return std::nullopt;
}

constexpr std::array<Signature, 5> kSignatures{
    {{pdf}, {rtf}, {compound_document}, {office_package}, {html}}};

}  // namespace

std::optional<std::string> detect_file_type(std::string_view bytes) {
    for (const Signature& signature : kSignatures) {
        if (auto mime = signature.test(bytes)) return mime;
    }
    return std::nullopt;
}

}  // namespace korvel::doctext
