// The document formats the library knows, and the engine label each one
// reports in its result.
#pragma once

#include <string_view>

namespace korvel::doctext {

enum class DocumentFormat {
    Pdf,
    Docx,
    Doc,
    Odt,
    Xlsx,
    Xls,
    Ods,
    Pptx,
    Ppt,
    Odp,
    Rtf,
    Csv,
    Tsv,
    PlainText,
    Markdown,
    Html,
};

// The label of the reader that handles the format ("pdf" and "legacy" belong
// to formats that are never read locally).
std::string_view engine_label(DocumentFormat format);

}  // namespace korvel::doctext
