/*
 * Decides which format a document has and passes its bytes to the reader for that format. A known
 * MIME type is taken first, and the bytes are examined only when it names no format; office
 * packages are the exception, as their contents can overrule the type. The chosen format then
 * selects one reader, or an error for the formats that need a model. The same `inflated` pointer
 * goes to the sniffing and to the archive readers.
 */
#include "doctext/extract.h"

#include <array>
#include <string>

#include "doctext/file_type.h"
#include "doctext/html.h"
#include "doctext/rtf.h"
#include "doctext/slides.h"
#include "doctext/spreadsheet.h"
#include "doctext/text.h"
#include "doctext/word.h"
#include "doctext/zip_safe.h"
#include "sdk/checks_unicode.h"

namespace korvel::doctext {

namespace {

// Names are in lower case because format_from_mime lower-cases its key before comparing. Several
// names may lead to one format, as the macro-enabled and binary workbooks do to Xlsx.
constexpr std::array<std::pair<std::string_view, DocumentFormat>, 19> kMimeTable{{
    {"application/pdf", DocumentFormat::Pdf},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     DocumentFormat::Docx},
    {"application/msword", DocumentFormat::Doc},
    {"application/vnd.oasis.opendocument.text", DocumentFormat::Odt},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", DocumentFormat::Xlsx},
    {"application/vnd.ms-excel.sheet.macroenabled.12", DocumentFormat::Xlsx},
    {"application/vnd.ms-excel.sheet.binary.macroenabled.12", DocumentFormat::Xlsx},
    {"application/vnd.ms-excel", DocumentFormat::Xls},
    {"application/vnd.oasis.opendocument.spreadsheet", DocumentFormat::Ods},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation",
     DocumentFormat::Pptx},
    {"application/vnd.ms-powerpoint", DocumentFormat::Ppt},
    {"application/vnd.oasis.opendocument.presentation", DocumentFormat::Odp},
    {"application/rtf", DocumentFormat::Rtf},
    {"text/rtf", DocumentFormat::Rtf},
    {"text/csv", DocumentFormat::Csv},
    {"text/tab-separated-values", DocumentFormat::Tsv},
    {"text/plain", DocumentFormat::PlainText},
    {"text/markdown", DocumentFormat::Markdown},
    {"text/html", DocumentFormat::Html},
}};

// The formats that are ZIP packages, where a look inside can tell one from another. The older Doc,
// Xls and Ppt are not among them.
bool is_office_archive(DocumentFormat format) {
    switch (format) {
        case DocumentFormat::Docx:
        case DocumentFormat::Odt:
        case DocumentFormat::Xlsx:
        case DocumentFormat::Ods:
        case DocumentFormat::Pptx:
        case DocumentFormat::Odp:
            return true;
        default:
            return false;
    }
}

// Steps from character to character by the decoded length and stops at the first bad sequence.
// Empty input counts as valid.
bool valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const auto d = sdk::unicode::decode(bytes, at);
        if (!d.valid) return false;
        at += d.length;
    }
    return true;
}

// Changes A to Z only, so bytes of UTF-8 characters stay as they are and the result does not
// depend on the locale.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// Looks at the first 512 bytes only. Leading white space, including the Unicode kinds, is skipped,
// and letter case does not matter: "\n <HTML>" matches, while a page that opens with a comment or
// another tag does not.
bool looks_like_html(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, 512);
    if (!valid_utf8(head)) return false;
    std::size_t at = 0;
    while (at < head.size()) {
        const auto d = sdk::unicode::decode(head, at);
        if (!sdk::unicode::is_white_space(d.code)) break;
        at += d.length;
    }
    const std::string rest = lower_ascii(head.substr(at));
    return rest.starts_with("<!doctype html") || rest.starts_with("<html");
}

// At least two of the first four lines, each holding commas, all as many.
bool looks_like_csv(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, 2048);
    if (!valid_utf8(head)) return false;
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < head.size() && lines.size() < 4) {
        const std::size_t end = head.find('\n', at);
        std::string_view line = head.substr(at, end == std::string_view::npos ? end : end - at);
        if (end == std::string_view::npos && line.empty()) break;
        if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    // One line alone proves nothing, since an ordinary sentence may hold commas.
    if (lines.size() < 2) return false;
    const auto commas = [](std::string_view line) {
        return static_cast<std::size_t>(std::count(line.begin(), line.end(), ','));
    };
    // The first line sets the count for the others: "a,b" and "1,2" have one comma each and pass,
    // while "Hello, world" followed by "Bye" gives one and none and fails. Quotes are not
    // interpreted, so a comma inside a quoted field counts as well.
    const std::size_t first = commas(lines.front());
    if (first == 0) return false;
    return std::all_of(lines.begin(), lines.end(),
                       [&](std::string_view line) { return commas(line) == first; });
}

// An office-archive format is checked against the package itself.
DocumentFormat resniffed(DocumentFormat format, std::string_view bytes, Inflated* inflated) {
    // Other formats keep the hint unexamined. For a package the contents win, so a file sent as
    // Xlsx that holds a Word document becomes Docx; when nothing is recognised inside, the hint
    // stands.
    if (!is_office_archive(format)) return format;
    return sniff_office_zip(bytes, inflated).value_or(format);
}

}  // namespace

std::optional<DocumentFormat> format_from_mime(std::string_view mime) {
    // Parameters are cut off before the lookup: "Text/CSV; charset=utf-8" becomes "text/csv" and
    // gives Csv.
    const std::size_t semicolon = mime.find(';');
    if (semicolon != std::string_view::npos) mime = mime.substr(0, semicolon);
    const std::string key = lower_ascii(sdk::unicode::trim(mime));
    if (key.empty()) return std::nullopt;
    for (const auto& [name, format] : kMimeTable) {
        if (name == key) return format;
    }
    return std::nullopt;
}

std::optional<DocumentFormat> sniff_office_zip(std::string_view bytes, Inflated* inflated) {
    // Sniffing runs under the default limits, as it is given none by its caller; the limits passed
    // to extract apply to the reading alone.
    const Limits limits;
    // The content types list is tried first. If it cannot be read, is absent or mentions none of
    // the words, the search goes on with the names of the parts.
    if (auto types = zip_safe::read_named_entry(bytes, "[Content_Types].xml", limits, inflated);
        types && *types) {
        constexpr std::array<std::pair<std::string_view, DocumentFormat>, 6> kMentions{{
            {"wordprocessingml", DocumentFormat::Docx},
            {"spreadsheetml", DocumentFormat::Xlsx},
            {"presentationml", DocumentFormat::Pptx},
            {"opendocument.text", DocumentFormat::Odt},
            {"opendocument.spreadsheet", DocumentFormat::Ods},
            {"opendocument.presentation", DocumentFormat::Odp},
        }};
        // The order of the table decides when several words occur: a list with both
        // "wordprocessingml" and "spreadsheetml" gives Docx.
        for (const auto& [word, format] : kMentions) {
            if ((*types)->find(word) != std::string::npos) return format;
        }
    }
    constexpr std::array<std::pair<std::string_view, DocumentFormat>, 3> kParts{{
        {"word/document.xml", DocumentFormat::Docx},
        {"xl/workbook.xml", DocumentFormat::Xlsx},
        {"ppt/presentation.xml", DocumentFormat::Pptx},
    }};
    for (const auto& [part, format] : kParts) {
        if (zip_safe::has_entry(bytes, part)) return format;
    }
    // No Office part was found, so only an OpenDocument package is left, and that needs
    // content.xml.
    if (!zip_safe::has_entry(bytes, "content.xml")) return std::nullopt;
    // The mimetype entry holds a MIME type as text, so the ordinary lookup serves here too. A type
    // the table lacks gives no format; only a missing or unreadable entry falls back to Odt.
    if (auto mimetype = zip_safe::read_named_entry(bytes, "mimetype", limits, inflated);
        mimetype && *mimetype)
        return format_from_mime(sdk::unicode::trim(**mimetype));
    return DocumentFormat::Odt;
}

Extracted<DocumentFormat> format_from_mime_and_bytes(std::string_view mime, std::string_view bytes,
                                                     Inflated* inflated) {
    // A MIME type in the table ends the search here, before any signature is tested: bytes that
    // begin with "%PDF" but come as text/plain stay PlainText.
    if (auto hinted = format_from_mime(mime)) return resniffed(*hinted, bytes, inflated);
    if (bytes.size() >= 4 && bytes.starts_with("%PDF")) return DocumentFormat::Pdf;
    if (bytes.size() >= 5 && bytes.starts_with("{\\rtf")) return DocumentFormat::Rtf;
    if (looks_like_html(bytes)) return DocumentFormat::Html;
    if (auto detected = detect_file_type(bytes)) {
        // A detected type that the table does not know is not an error; the tests below still get
        // their turn.
        if (auto format = format_from_mime(*detected)) return resniffed(*format, bytes, inflated);
    }
    // An archive that is no known office package is refused here, so it never reaches the text
    // tests.
    if (bytes.starts_with("PK")) {
        if (auto format = sniff_office_zip(bytes, inflated)) return *format;
        return std::unexpected(ExtractError::unsupported_format());
    }
    // CSV has to be tested before plain text, because a CSV file in UTF-8 would pass that test as
    // well.
    if (looks_like_csv(bytes)) return DocumentFormat::Csv;
    if (valid_utf8(bytes)) return DocumentFormat::PlainText;
    return std::unexpected(ExtractError::unsupported_format());
}

Extracted<ExtractedText> extract(std::string_view bytes, DocumentFormat format,
                                 const Limits& limits, Inflated* inflated) {
    // Tested ahead of the format, so an empty PDF is reported as empty and not as needing a model.
    if (bytes.empty()) return std::unexpected(ExtractError::empty());
    switch (format) {
        case DocumentFormat::Pdf:
            return std::unexpected(ExtractError::requires_model("PDF"));
        case DocumentFormat::Doc:
            return std::unexpected(ExtractError::requires_model("legacy Word document"));
        case DocumentFormat::Ppt:
            return std::unexpected(ExtractError::requires_model("legacy PowerPoint presentation"));
        case DocumentFormat::Docx:
            return word::docx(bytes, limits, inflated);
        case DocumentFormat::Odt:
            return word::odt(bytes, limits, inflated);
        // The three formats share one reader, which is not told which of them was chosen.
        case DocumentFormat::Xlsx:
        case DocumentFormat::Xls:
        case DocumentFormat::Ods:
            return spreadsheet::workbook(bytes, limits, inflated);
        case DocumentFormat::Pptx:
            return slides::pptx(bytes, limits, inflated);
        case DocumentFormat::Odp:
            return slides::odp(bytes, limits, inflated);
        case DocumentFormat::Rtf:
            return rtf::extract(bytes, limits);
        case DocumentFormat::Csv:
            return text::delimited(bytes, ',', limits);
        case DocumentFormat::Tsv:
            return text::delimited(bytes, '\t', limits);
        case DocumentFormat::PlainText:
        case DocumentFormat::Markdown:
            return text::plain(bytes, format, limits);
        case DocumentFormat::Html:
            return html::extract(bytes, limits);
    }
    return std::unexpected(ExtractError::unsupported_format());
}

Extracted<ExtractedText> extract_auto(std::string_view bytes, std::string_view mime,
                                      const Limits& limits, Inflated* inflated) {
    auto format = format_from_mime_and_bytes(mime, bytes, inflated);
    // When no format is found, the error is passed on unchanged and no reader is called.
    if (!format) return std::unexpected(format.error());
    return extract(bytes, *format, limits, inflated);
}

}  // namespace korvel::doctext
