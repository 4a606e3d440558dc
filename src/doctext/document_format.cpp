/*
 * Maps each document format to the fixed label of the engine reported for it, with related formats
 * sharing one label.
 */
#include "doctext/document_format.h"

namespace korvel::doctext {

namespace {
// The workbook reader of our own (src/doctext/workbook_*.cpp) that serves
// all three spreadsheet formats.
constexpr std::string_view kSpreadsheetEngine = "sheets";
}  // namespace

std::string_view engine_label(DocumentFormat format) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a format is added.
    switch (format) {
        case DocumentFormat::Pdf:
            return "pdf";
        case DocumentFormat::Doc:
        case DocumentFormat::Ppt:
            return "legacy";
        case DocumentFormat::Docx:
        case DocumentFormat::Odt:
            return "word-xml";
        case DocumentFormat::Xlsx:
        case DocumentFormat::Xls:
        case DocumentFormat::Ods:
            return kSpreadsheetEngine;
        case DocumentFormat::Pptx:
        case DocumentFormat::Odp:
            return "slides-xml";
        case DocumentFormat::Rtf:
            return "rtf";
        case DocumentFormat::Csv:
        case DocumentFormat::Tsv:
            return "delimited";
        case DocumentFormat::PlainText:
        case DocumentFormat::Markdown:
            return "text";
        case DocumentFormat::Html:
            return "html";
    }
    // Reached only by a value that is none of the enumerators, for instance one cast from an
    // integer.
    return "text";
}

}  // namespace korvel::doctext
