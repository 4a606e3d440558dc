// Turns the raw character data of an XML text run into text.
#pragma once

#include <string>
#include <string_view>

namespace korvel::doctext {

// Invalid UTF-8 becomes U+FFFD; the five predefined entity references and
// character references, decimal ("&#10;") and hexadecimal ("&#x0d;"), are
// decoded in one pass (each once, so "&amp;lt;" gives "&lt;"). Writers
// spell characters so that markup cannot carry them raw, a cell's line feed
// among them. Other entities, a reference to no character (or to NUL) and a
// lone "&" stay as written. No whitespace is touched.
std::string xml_text(std::string_view raw);
// `xml_text` of `raw` appended to `out`: a run goes straight into the text
// it belongs to.
void append_xml_text(std::string& out, std::string_view raw);

}  // namespace korvel::doctext
