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

// Hands each text run of the part, trimmed and not blank, to `on_line` in
// document order, until the part ends or turns malformed, or `on_line`
// answers false.
template <typename OnLine>
void for_each_text_line(std::string_view part, OnLine on_line) {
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
            if (!line.empty() && !on_line(line)) return;
            pending.clear();
            in_text = false;
        }
    }
}

// Where a part's items were written in the output.
struct Written {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// Writes the part's lines as "- " items, after `heading` when there is at
// least one, until the output is full; where they went.
Written write_items(OutputBuffer& output, std::string_view part, std::string_view heading) {
    const std::size_t offset = output.text().size();
    bool first = true;
    for_each_text_line(part, [&](std::string_view line) {
        if (first && !heading.empty() && !output.push_line(heading)) return false;
        first = false;
        return output.push_str("- ") && output.push_line(line);
    });
    return {offset, output.text().size() - offset};
}

// One deck's parts, each read and walked once however many slides name it
// (two slide names for one stored entry, every slide naming one notes part).
// The lines of a part go straight into the output, and only what the output
// shows of them is ever held: a part met again is written again from where
// it was first written, found by what the part is, not by its name.
class DeckParts {
  public:
    DeckParts(zip_safe::Archive& archive, const Limits& limits, OutputBuffer& output)
        : archive_(archive), limits_(limits), output_(output) {}

    // The slide's text, read but not yet written; none when the slide was
    // written before.
    Extracted<std::optional<std::string>> read_slide(const std::string& slide) {
        const auto id = archive_.part_id(slide);
        if (!id) return std::unexpected(ExtractError::archive_invalid());
        if (slides_.contains(*id)) return std::nullopt;
        auto part = archive_.take(slide, limits_.max_entry_bytes);
        if (!part) return std::unexpected(part.error());
        if (!*part) return std::unexpected(ExtractError::archive_invalid());
        return std::move(*part);
    }

    // The slide's lines as "- " items: from its text when it was just read,
    // else again from where they were written first.
    void write_slide(const std::string& slide, const std::optional<std::string>& text) {
        const auto id = archive_.part_id(slide);
        if (!text) {
            const Written& known = slides_.at(*id);
            if (known.size != 0) output_.push_written(known.offset, known.size);
            return;
        }
        slides_.emplace(*id, write_items(output_, *text, ""));
    }

    // The "Notes:" line and its items, or nothing when the slide has no
    // notes or they hold no text. The notes are read, and their faults
    // reported, even once the output is full.
    Extracted<void> write_notes(const std::string& slide) {
        auto target = notes_of(slide);
        if (!target) return std::unexpected(target.error());
        if (!*target) return {};
        const auto id = archive_.part_id(**target);
        if (!id) return {};
        if (const auto known = notes_.find(*id); known != notes_.end()) {
            if (known->second.size != 0)
                output_.push_written(known->second.offset, known->second.size);
            return {};
        }
        auto part = archive_.take(**target, limits_.max_entry_bytes);
        if (!part) return std::unexpected(part.error());
        notes_.emplace(*id, *part ? write_items(output_, **part, "Notes:") : Written());
        return {};
    }

  private:
    using Target = std::optional<std::string>;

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
    OutputBuffer& output_;
    std::map<zip_safe::PartId, Written> slides_;
    std::map<zip_safe::PartId, Written> notes_;  // with their "Notes:" line
    std::map<std::pair<zip_safe::PartId, std::string>, Target> targets_;
};

}  // namespace

std::vector<std::string> xml_text_lines(std::string_view part) {
    std::vector<std::string> lines;
    for_each_text_line(part, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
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
    DeckParts parts(*archive, limits, output);
    // One slide and its notes at a time, one part held at once: once the
    // output is full, the rest of the deck is not read. A slide's faults,
    // its notes' included, end the deck even where its heading would not
    // have fitted.
    for (std::size_t i = 0; i < slides.size() && !output.truncated(); ++i) {
        auto text = parts.read_slide(slides[i]);
        if (!text) return std::unexpected(text.error());
        if (!output.push_line("## Slide " + std::to_string(i + 1))) {
            text->reset();
            if (auto notes = parts.write_notes(slides[i]); !notes)
                return std::unexpected(notes.error());
            break;
        }
        parts.write_slide(slides[i], *text);
        text->reset();
        if (auto notes = parts.write_notes(slides[i]); !notes)
            return std::unexpected(notes.error());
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
