/*
 * Selects and orders a presentation's slide parts by name, then leads from a slide to its notes
 * through its relationships part. A caller takes a name from the ordered list, derives the
 * relationships part's name from it, and passes that part's content back with the slide's name,
 * since targets are relative to the slide's directory. Content held in memory and content read as
 * a stream go through the same search.
 */
#include "doctext/slide_parts.h"

#include <algorithm>

#include "doctext/xml_reader.h"
#include "doctext/xml_stream.h"
#include "doctext/xml_text.h"

namespace korvel::doctext::slides {

namespace {

constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kNotesType = "/notesSlide";

// The slide number of a part name as digits without leading zeros; none
// when the name holds anything but digits between "slide" and ".xml".
std::optional<std::string_view> slide_number(std::string_view name) {
    // The name must start with the prefix and end in ".xml", or these cuts would be wrong;
    // `slide_part_names` filters before it sorts for this reason.
    std::string_view digits = name.substr(kSlidePrefix.size());
    digits.remove_suffix(4);  // ".xml"
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits;
}

bool numbered_before(std::string_view a, std::string_view b) {
    const auto x = slide_number(a);
    const auto y = slide_number(b);
    if (x.has_value() != y.has_value()) return x.has_value();
    // With leading zeros gone, the shorter digit string is the smaller number: "2" comes before
    // "10" by length, "10" before "12" by bytes. Nothing is converted, so a number of any length
    // cannot overflow.
    if (x && *x != *y) return x->size() != y->size() ? x->size() < y->size() : *x < *y;
    // Equal numbers, such as slide02 and slide2, and pairs without numbers are ordered by the
    // whole name.
    return a < b;
}

// Joins `target` to the directory `base` (ending in "/"), resolving "." and
// "..": none when it climbs above the package root.
std::optional<std::string> resolve(std::string_view base, std::string_view target) {
    std::string path = target.starts_with('/') ? std::string(target.substr(1))
                                               : std::string(base) + std::string(target);
    // The segments are views into `path`, which must stay unchanged until they are joined. From
    // "ppt/slides/", the target "../notesSlides/notesSlide1.xml" drops "slides" and gives
    // "ppt/notesSlides/notesSlide1.xml".
    std::vector<std::string_view> segments;
    std::string_view rest = path;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "..") {
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string resolved;
    for (const std::string_view segment : segments) {
        if (!resolved.empty()) resolved += '/';
        resolved.append(segment);
    }
    return resolved;
}

}  // namespace

std::vector<std::string> slide_part_names(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) {
        return !name.starts_with(kSlidePrefix) || !name.ends_with(".xml") ||
               name.find("../") != std::string::npos;
    });
    std::sort(names.begin(), names.end(), numbered_before);
    return names;
}

std::string relationships_name(std::string_view part) {
    const std::size_t slash = part.rfind('/');
    const std::size_t file = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(part.substr(0, file)) + "_rels/" + std::string(part.substr(file)) + ".rels";
}

namespace {

template <typename Events>
std::optional<std::string> first_notes_target(std::string_view part, Events& relationships) {
    const std::size_t slash = part.rfind('/');
    const std::string_view base =
        slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
    // A damaged relationships part still gives what it names before the fault.
    for (auto event = relationships.next(); event && event->kind != xml::EventKind::Eof;
         event = relationships.next()) {
        if (event->kind != xml::EventKind::Start && event->kind != xml::EventKind::Empty) continue;
        if (xml::local_name(event->name) != "Relationship") continue;
        const auto type = xml::attr(*event, "Type");
        const auto target = xml::attr(*event, "Target");
        if (!type || !type->ends_with(kNotesType) || !target) continue;
        // A missing TargetMode compares unequal, so the relationship counts as internal.
        if (xml::attr(*event, "TargetMode") == "External") continue;
        // References in the attribute are decoded before the path is split. The first internal
        // match decides: if its target climbs out, the result is none and later relationships are
        // not tried.
        return resolve(base, xml_text(*target));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> notes_target(std::string_view part, std::string_view relationships) {
    xml::Reader reader(relationships);
    return first_notes_target(part, reader);
}

std::optional<std::string> notes_target(std::string_view part, xml::Stream& relationships) {
    return first_notes_target(part, relationships);
}

}  // namespace korvel::doctext::slides
