#include "doctext/slides.h"

#include <map>
#include <optional>
#include <utility>

#include "doctext/pending_line.h"
#include "doctext/slide_parts.h"
#include "doctext/xml_part.h"
#include "doctext/xml_reader.h"

namespace korvel::doctext::slides {

namespace {

using xml::EventKind;

constexpr std::string_view kEngine = "slides-xml";

// Hands each text run of the part whose events `events` gives, trimmed and
// not blank, to `on_line` in document order, until the part ends or turns
// malformed, or `on_line` answers false. A run is held no further than
// `limit()` characters (`PendingLine`).
template <typename Events, typename Limit, typename OnLine>
void for_each_text_line(Events& events, Limit limit, OnLine on_line) {
    PendingLine pending;
    bool in_text = false;
    for (auto event = events.next(); event && event->kind != EventKind::Eof;
         event = events.next()) {
        const xml::Event& e = *event;
        if ((e.kind == EventKind::Start || e.kind == EventKind::Empty) && e.name.ends_with(":t")) {
            in_text = true;
        } else if (e.kind == EventKind::Text && in_text) {
            pending.append_xml(e.body, limit());
        } else if (e.kind == EventKind::End && e.name.ends_with(":t")) {
            if (!pending.blank() && !on_line(pending)) return;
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
// least one, until the output is full; where they went. The part is then
// read to its end for its own faults, as a part read whole would be.
Extracted<Written> write_items(OutputBuffer& output, xml::Stream& part, std::string_view heading) {
    const std::size_t offset = output.text().size();
    bool first = true;
    for_each_text_line(
        part, [&] { return line_limit(output.room()); },
        [&](PendingLine& line) {
            if (first && !heading.empty() && !output.push_line(heading)) return false;
            first = false;
            return output.push_str("- ") && line.flush_to(output) && output.push_str("\n");
        });
    if (auto rest = part.drain(); !rest) return std::unexpected(rest.error());
    return Written{offset, output.text().size() - offset};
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

    // The slide's part, opened but not yet read; none when the slide was
    // written before.
    Extracted<std::optional<xml::Stream>> open_slide(const std::string& slide) {
        const auto id = archive_.part_id(slide);
        if (!id) return std::unexpected(ExtractError::archive_invalid());
        if (slides_.contains(*id)) return std::nullopt;
        auto part = open(slide);
        if (!part) return std::unexpected(part.error());
        if (!*part) return std::unexpected(ExtractError::archive_invalid());
        return std::move(*part);
    }

    // The slide's lines as "- " items: from its part when it was just
    // opened, else again from where they were written first.
    Extracted<void> write_slide(const std::string& slide, std::optional<xml::Stream>& part) {
        const auto id = archive_.part_id(slide);
        if (!part) {
            const Written& known = slides_.at(*id);
            if (known.size != 0) output_.push_written(known.offset, known.size);
            return {};
        }
        auto written = write_items(output_, *part, "");
        if (!written) return std::unexpected(written.error());
        slides_.emplace(*id, *written);
        return {};
    }

    // Reads a slide that is not written for its faults.
    static Extracted<void> skip_slide(std::optional<xml::Stream>& part) {
        return part ? part->drain() : Extracted<void>();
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
        auto part = open(**target);
        if (!part) return std::unexpected(part.error());
        Written written;
        if (*part) {
            auto items = write_items(output_, **part, "Notes:");
            if (!items) return std::unexpected(items.error());
            written = *items;
        }
        notes_.emplace(*id, written);
        return {};
    }

  private:
    using Target = std::optional<std::string>;

    // A part of the deck as it inflates, under the checks of a part read
    // whole, its tags asked for `attributes`; none when it is missing or
    // cannot be opened.
    Extracted<std::optional<xml::Stream>> open(const std::string& name,
                                               std::span<const std::string_view> attributes = {}) {
        auto source = archive_.stream_whole(name, limits_.max_entry_bytes);
        if (!source) return std::unexpected(source.error());
        if (!*source) return std::nullopt;
        return std::optional<xml::Stream>(std::in_place, std::move(**source), "pptx XML",
                                          attributes, xml::Nesting::Checked);
    }

    // The notes part a slide's relationships name; none without one.
    Extracted<Target> notes_of(const std::string& slide) {
        const std::string relationships = relationships_name(slide);
        const auto id = archive_.part_id(relationships);
        if (!id) return Target();
        const std::string_view base = std::string_view(slide).substr(0, slide.rfind('/') + 1);
        auto key = std::make_pair(*id, std::string(base));
        if (const auto known = targets_.find(key); known != targets_.end()) return known->second;
        auto part = open(relationships, kRelationshipAttributes);
        if (!part) return std::unexpected(part.error());
        Target target;
        if (*part) {
            target = notes_target(slide, **part);
            if (auto rest = (*part)->drain(); !rest) return std::unexpected(rest.error());
        }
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
    xml::Reader reader(part);
    for_each_text_line(
        reader, [] { return SIZE_MAX; },
        [&](const PendingLine& line) {
            lines.push_back(line.trimmed_text());
            return true;
        });
    return lines;
}

void flush_line(OutputBuffer& output, PendingLine& pending) {
    if (!pending.blank() && output.push_str("- ") && pending.flush_to(output))
        output.push_str("\n");
    pending.clear();
}

Extracted<ExtractedText> pptx(std::string_view bytes, const Limits& limits, Inflated* inflated) {
    auto archive = zip_safe::Archive::open_limited(bytes, limits.max_zip_entries, inflated);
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
        auto part = parts.open_slide(slides[i]);
        if (!part) return std::unexpected(part.error());
        if (!output.push_line("## Slide " + std::to_string(i + 1))) {
            if (auto skipped = DeckParts::skip_slide(*part); !skipped)
                return std::unexpected(skipped.error());
            part->reset();
            if (auto notes = parts.write_notes(slides[i]); !notes)
                return std::unexpected(notes.error());
            break;
        }
        if (auto written = parts.write_slide(slides[i], *part); !written)
            return std::unexpected(written.error());
        part->reset();
        if (auto notes = parts.write_notes(slides[i]); !notes)
            return std::unexpected(notes.error());
        output.push_str("\n");
    }
    const bool truncated = output.truncated();
    return ExtractedText{output.take_text(), kEngine, slides.size(), truncated};
}

Extracted<ExtractedText> odp(std::string_view bytes, const Limits& limits, Inflated* inflated) {
    OutputBuffer output(limits.max_output_chars);
    PendingLine pending;
    bool in_page = false;
    std::size_t slides = 0;
    auto walked = walk_part(
        bytes, "content.xml", "odp content.xml", "odp XML", {}, limits, inflated,
        [&] { return !output.truncated(); },
        [&](const xml::Event& e) {
            if (e.kind == EventKind::Start && e.name.ends_with("draw:page")) {
                ++slides;
                // A heading that does not fit ends the walk: the output is full.
                if (output.push_line("## Slide " + std::to_string(slides))) in_page = true;
            } else if (e.kind == EventKind::Text && in_page) {
                pending.append_xml(e.body, line_limit(output.room()));
            } else if (e.kind == EventKind::End && e.name.ends_with("draw:page")) {
                flush_line(output, pending);
                output.push_str("\n");
                in_page = false;
            } else if (e.kind == EventKind::End && e.name.ends_with("text:p")) {
                flush_line(output, pending);
            }
        });
    if (!walked) return std::unexpected(walked.error());
    if (slides == 0) return std::unexpected(ExtractError::empty());
    const bool truncated = output.truncated();
    return ExtractedText{output.take_text(), kEngine, slides, truncated};
}

}  // namespace korvel::doctext::slides
