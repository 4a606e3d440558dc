#include "doctext/word.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "doctext/output_buffer.h"
#include "doctext/pending_line.h"
#include "doctext/text.h"
#include "doctext/xml_part.h"

namespace korvel::doctext::word {

namespace {

using xml::EventKind;

constexpr std::string_view kEngine = "word-xml";

// What both readers hold while they walk their part. The flags follow start
// and end tags; no stack of open elements is kept, so tables do not nest.
//
// The output grows with what is written: room set aside for the text a part
// might hold would be held in full by a part that turns out to hold none.
struct Document {
    explicit Document(const Limits& limits) : output(limits.max_output_chars) {}

    OutputBuffer output;
    text::GatheredTable table;
    PendingLine pending{table.store()};  // the current paragraph, heading or cell
    std::uint8_t heading_level = 0;
    bool in_table = false;
    std::size_t units = 0;  // paragraphs, headings and tables written

    std::size_t limit() const { return line_limit(output.room()); }

    void close_paragraph() {
        if (!pending.blank()) {
            // The marks and the line go out as separate pushes, never copied
            // into one: a cut inside the marks latches the cap, so the line
            // that follows writes nothing, as it would have as one text.
            constexpr std::string_view kMarks = "###### ";
            const std::size_t level = std::min<std::uint8_t>(heading_level, 6);
            if ((level == 0 || output.push_str(kMarks.substr(kMarks.size() - 1 - level))) &&
                pending.flush_to(output))
                output.push_str("\n");
            ++units;
        }
        pending.clear();
    }

    void close_cell() { table.add_cell(pending, output.room()); }

    void close_table() {
        if (!table.has_rows()) return;
        text::write_markdown_table(output, table);
        output.push_str("\n");
        ++units;
    }

    Extracted<ExtractedText> finish() {
        return finish_text(output, kEngine, units == 0 ? 1 : units);
    }
};

// The heading level a Word paragraph style names: the first n from 1 to 6
// with "heading{n}" or "heading {n}" in the lower-cased style; 0 for none.
std::uint8_t style_heading_level(std::string_view style) {
    std::string lower(style);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::uint8_t level = 1; level <= 6; ++level) {
        const std::string digit(1, static_cast<char>('0' + level));
        if (lower.find("heading" + digit) != std::string::npos ||
            lower.find("heading " + digit) != std::string::npos)
            return level;
    }
    return 0;
}

// An OpenDocument outline level: an optional "+" and decimal digits up to
// 255; anything else, or no attribute, is level 1.
std::uint8_t outline_level(std::optional<std::string_view> value) {
    if (!value) return 1;
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return 1;
    unsigned level = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 1;
        level = level * 10 + static_cast<unsigned>(c - '0');
        if (level > 255) return 1;
    }
    return static_cast<std::uint8_t>(level);
}

// Walks the named part of the archive, then finishes the text.
template <typename OnEvent>
Extracted<ExtractedText> walk(std::string_view bytes, std::string_view name,
                              std::string_view missing, std::string_view malformed,
                              std::span<const std::string_view> attributes, const Limits& limits,
                              Inflated* inflated, Document& doc, OnEvent on_event) {
    auto walked = walk_part(
        bytes, name, missing, malformed, attributes, limits, inflated,
        [&] { return !doc.output.truncated(); }, on_event);
    if (!walked) return std::unexpected(walked.error());
    return doc.finish();
}

}  // namespace

Extracted<ExtractedText> docx(std::string_view bytes, const Limits& limits, Inflated* inflated) {
    Document doc(limits);
    bool in_text = false;
    bool in_cell = false;
    // The paragraph style names a heading.
    static constexpr std::string_view kAttributes[] = {"w:val"};
    return walk(bytes, "word/document.xml", "docx document.xml", "office XML", kAttributes, limits,
                inflated, doc, [&](const xml::Event& e) {
                    if (e.kind == EventKind::Start || e.kind == EventKind::Empty) {
                        if (e.name == "w:p") {
                            // A cell's paragraphs are gathered into one text.
                            if (!in_cell) {
                                doc.pending.clear();
                                doc.heading_level = 0;
                            }
                        } else if (e.name == "w:t") {
                            in_text = true;
                        } else if (e.name == "w:tbl") {
                            doc.in_table = true;
                            doc.table.clear_rows();
                        } else if (e.name == "w:tr") {
                            if (doc.in_table) doc.table.clear_row();
                        } else if (e.name == "w:tc") {
                            if (doc.in_table) {
                                doc.pending.clear();
                                in_cell = true;
                            }
                        } else if (e.name == "w:pStyle") {
                            if (const auto style = xml::attr(e, "w:val"))
                                doc.heading_level = style_heading_level(*style);
                        }
                    } else if (e.kind == EventKind::Text) {
                        // Field codes, deleted text and equations stand outside w:t.
                        if (in_text) doc.pending.append_xml(e.body, doc.limit());
                    } else if (e.kind == EventKind::End) {
                        // Each test matches by local name, so the name is split once.
                        const std::string_view local = xml::local_name(e.name);
                        if (local == "t") {
                            in_text = false;
                        } else if (doc.in_table && local == "tc") {
                            doc.close_cell();
                            in_cell = false;
                        } else if (doc.in_table && local == "tr") {
                            doc.table.close_row(doc.output.room());
                        } else if (local == "tbl") {
                            doc.close_table();
                            doc.table.clear_rows();
                            doc.in_table = false;
                        } else if (!in_cell && local == "p") {
                            doc.close_paragraph();
                        }
                    }
                });
}

Extracted<ExtractedText> odt(std::string_view bytes, const Limits& limits, Inflated* inflated) {
    Document doc(limits);
    static constexpr std::string_view kAttributes[] = {"text:outline-level"};
    return walk(bytes, "content.xml", "odt content.xml", "odt XML", kAttributes, limits, inflated,
                doc, [&](const xml::Event& e) {
                    if (e.kind == EventKind::Start || e.kind == EventKind::Empty) {
                        if (e.name == "text:h") {
                            doc.pending.clear();
                            doc.heading_level = outline_level(xml::attr(e, "text:outline-level"));
                        } else if (e.name == "text:p") {
                            // A cell's paragraphs are gathered into one text.
                            if (!doc.in_table) {
                                doc.pending.clear();
                                doc.heading_level = 0;
                            }
                        } else if (e.name == "text:s" || e.name == "text:line-break") {
                            doc.pending.append(" ", doc.limit());
                        } else if (e.name == "table:table") {
                            doc.table.clear_rows();
                            doc.in_table = true;
                        } else if (e.name == "table:table-row") {
                            doc.table.clear_row();
                        } else if (e.name == "table:table-cell") {
                            doc.pending.clear();
                        }
                    } else if (e.kind == EventKind::Text) {
                        doc.pending.append_xml(e.body, doc.limit());
                    } else if (e.kind == EventKind::End) {
                        if (xml::local_name_eq(e.name, "table:table-cell")) {
                            doc.close_cell();
                        } else if (xml::local_name_eq(e.name, "table:table-row")) {
                            doc.table.close_row(doc.output.room());
                        } else if (xml::local_name_eq(e.name, "table:table")) {
                            doc.close_table();
                            doc.in_table = false;
                        } else if (xml::local_name_eq(e.name, "text:h") ||
                                   (!doc.in_table && xml::local_name_eq(e.name, "text:p"))) {
                            doc.close_paragraph();
                            doc.heading_level = 0;
                        }
                    }
                });
}

}  // namespace korvel::doctext::word
