#include "doctext/slides.h"

#include <map>
#include <optional>
#include <utility>

#include "doctext/slide_parts.h"
#include "doctext/xml_reader.h"
#include "doctext/xml_text.h"
#include "doctext/zip_safe.h"
#include "sdk/checks_unicode.h"

namespace korvel::doctext::slides {

namespace {

using xml::EventKind;

constexpr std::string_view kEngine = "slides-xml";

// One deck's parts, each read and walked once however many slides name it
// (two slide names for one stored entry, every slide naming one notes part):
// what a part gave is kept by what the part is, not by its name.
class DeckParts {
  public:
    DeckParts(zip_safe::Archive& archive, const Limits& limits)
        : archive_(archive), limits_(limits) {}

    // The slide's lines as "- " items, one a line. The views live as long
    // as this.
    Extracted<std::string_view> slide_items(const std::string& slide) {
        const auto id = archive_.part_id(slide);
        if (!id) return std::unexpected(ExtractError::archive_invalid());
        if (const auto known = slides_.find(*id); known != slides_.end()) return known->second;
        auto part = archive_.take(slide, limits_.max_entry_bytes);
        if (!part) return std::unexpected(part.error());
        if (!*part) return std::unexpected(ExtractError::archive_invalid());
        return slides_.emplace(*id, items(xml_text_lines(**part))).first->second;
    }

    // The "Notes:" line and its items, or nothing when the slide has no
    // notes or they hold no text.
    Extracted<std::string_view> notes_items(const std::string& slide) {
        auto target = notes_of(slide);
        if (!target) return std::unexpected(target.error());
        if (!*target) return std::string_view();
        const auto id = archive_.part_id(**target);
        if (!id) return std::string_view();
        if (const auto known = notes_.find(*id); known != notes_.end()) return known->second;
        auto part = archive_.take(**target, limits_.max_entry_bytes);
        if (!part) return std::unexpected(part.error());
        const std::vector<std::string> lines =
            *part ? xml_text_lines(**part) : std::vector<std::string>{};
        return notes_.emplace(*id, lines.empty() ? std::string() : "Notes:\n" + items(lines))
            .first->second;
    }

  private:
    using Target = std::optional<std::string>;

    static std::string items(const std::vector<std::string>& lines) {
        std::string out;
        for (const std::string& line : lines) out.append("- ").append(line).append("\n");
        return out;
    }

    // The notes part a slide's relationships name; none without one.
    Extracted<Target> notes_of(const std::string& slide) {
        const std::string relationships = relationships_name(slide);
        const auto id = archive_.part_id(relationships);
        if (!id) return Target();
        const std::string_view base = std::string_view(slide).substr(0, slide.rfind('/') + 1);
        auto key = std::make_pair(*id, std::string(base));
        if (const auto known = targets_.find(key); known != targets_.end()) return known->second;
        auto part = archive_.take(relationships, limits_.max_entry_bytes);
        if (!part) return std::unexpected(part.error());
        Target target = *part ? notes_target(slide, **part) : Target();
        return targets_.emplace(std::move(key), std::move(target)).first->second;
    }

    zip_safe::Archive& archive_;
    const Limits& limits_;
    std::map<zip_safe::PartId, std::string> slides_;
    std::map<zip_safe::PartId, std::string> notes_;  // with their "Notes:" line
    std::map<std::pair<zip_safe::PartId, std::string>, Target> targets_;
};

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
            append_xml_text(pending, e.body);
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
    DeckParts parts(*archive, limits);
    // One slide and its notes at a time: once the output is full, the rest
    // of the deck is not read.
    for (std::size_t i = 0; i < slides.size() && !output.truncated(); ++i) {
        auto items = parts.slide_items(slides[i]);
        if (!items) return std::unexpected(items.error());
        auto notes = parts.notes_items(slides[i]);
        if (!notes) return std::unexpected(notes.error());
        if (!output.push_line("## Slide " + std::to_string(i + 1))) break;
        if (!items->empty()) output.push_str(*items);
        if (!notes->empty()) output.push_str(*notes);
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
            append_xml_text(pending, e.body);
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
