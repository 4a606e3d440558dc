#include "doctext/slides.h"

#include <optional>

#include "doctext/slide_parts.h"
#include "doctext/xml_reader.h"
#include "doctext/xml_text.h"
#include "doctext/zip_safe.h"
#include "sdk/checks_unicode.h"

namespace korvel::doctext::slides {

namespace {

using xml::EventKind;

constexpr std::string_view kEngine = "slides-xml";

// The notes of one slide, found through the slide's own relationships; none
// when it has no notes.
Extracted<std::optional<std::string>> read_notes(const zip_safe::Archive& archive,
                                                 std::string_view slide, const Limits& limits) {
    auto relationships = archive.read(relationships_name(slide), limits.max_entry_bytes);
    if (!relationships || !*relationships) return relationships;
    const auto target = notes_target(slide, **relationships);
    if (!target) return std::nullopt;
    return archive.read(*target, limits.max_entry_bytes);
}

void push_items(OutputBuffer& output, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) output.push_line("- " + line);
}

}  // namespace

std::vector<std::string> xml_text_lines(std::string_view part) {
    std::vector<std::string> lines;
    std::string pending;
    bool in_text = false;
    xml::Reader reader(part);
    for (auto event = reader.next(); event && event->kind != EventKind::Eof;
         event = reader.next()) {
        const xml::Event& e = *event;
        if ((e.kind == EventKind::Start || e.kind == EventKind::Empty) && e.name.ends_with(":t")) {
            in_text = true;
        } else if (e.kind == EventKind::Text && in_text) {
            pending += xml_text(e.body);
        } else if (e.kind == EventKind::End && e.name.ends_with(":t")) {
            const std::string_view line = sdk::unicode::trim(pending);
            if (!line.empty()) lines.emplace_back(line);
            pending.clear();
            in_text = false;
        }
    }
    return lines;
}

void flush_line(OutputBuffer& output, std::string& pending) {
    const std::string line(sdk::unicode::trim(pending));
    pending.clear();
    if (!line.empty()) output.push_line("- " + line);
}

Extracted<ExtractedText> pptx(std::string_view bytes, const Limits& limits) {
    auto archive = zip_safe::Archive::open_limited(bytes, limits.max_zip_entries);
    if (!archive) return std::unexpected(archive.error());
    const std::vector<std::string> slides = slide_part_names(archive->names());
    if (slides.empty()) return std::unexpected(ExtractError::parse_failed("pptx slides"));
    OutputBuffer output(limits.max_output_chars);
    // One slide and its notes at a time: once the output is full, the rest
    // of the deck is not read.
    for (std::size_t i = 0; i < slides.size() && !output.truncated(); ++i) {
        auto slide = archive->read(slides[i], limits.max_entry_bytes);
        if (!slide) return std::unexpected(slide.error());
        if (!*slide) return std::unexpected(ExtractError::archive_invalid());
        auto notes = read_notes(*archive, slides[i], limits);
        if (!notes) return std::unexpected(notes.error());
        if (!output.push_line("## Slide " + std::to_string(i + 1))) break;
        push_items(output, xml_text_lines(**slide));
        if (*notes) {
            const std::vector<std::string> lines = xml_text_lines(**notes);
            if (!lines.empty()) {
                output.push_line("Notes:");
                push_items(output, lines);
            }
        }
        output.push_str("\n");
    }
    const bool truncated = output.truncated();
    return ExtractedText{output.take_text(), kEngine, slides.size(), truncated};
}

Extracted<ExtractedText> odp(std::string_view bytes, const Limits& limits) {
    auto part = zip_safe::read_named_entry(bytes, "content.xml", limits);
    if (!part) return std::unexpected(part.error());
    if (!*part) return std::unexpected(ExtractError::parse_failed("odp content.xml"));
    OutputBuffer output(limits.max_output_chars);
    std::string pending;
    bool in_page = false;
    std::size_t slides = 0;
    xml::Reader reader(**part);
    while (!output.truncated()) {
        auto event = reader.next();
        if (!event) return std::unexpected(ExtractError::parse_failed("odp XML"));
        const xml::Event& e = *event;
        if (e.kind == EventKind::Eof) break;
        if (e.kind == EventKind::Start && e.name.ends_with("draw:page")) {
            ++slides;
            if (!output.push_line("## Slide " + std::to_string(slides))) break;
            in_page = true;
        } else if (e.kind == EventKind::Text && in_page) {
            pending += xml_text(e.body);
        } else if (e.kind == EventKind::End && e.name.ends_with("draw:page")) {
            flush_line(output, pending);
            output.push_str("\n");
            in_page = false;
        } else if (e.kind == EventKind::End && e.name.ends_with("text:p")) {
            flush_line(output, pending);
        }
    }
    if (slides == 0) return std::unexpected(ExtractError::empty());
    const bool truncated = output.truncated();
    return ExtractedText{output.take_text(), kEngine, slides, truncated};
}

}  // namespace korvel::doctext::slides
