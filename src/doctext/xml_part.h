// One XML part of an office archive walked as it inflates, for the document
// readers: only a window of the part is ever held, however far it inflates.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "doctext/limits.h"
#include "doctext/result.h"
#include "doctext/xml_stream.h"
#include "doctext/zip_safe.h"

namespace korvel::doctext {

// Hands every event of the part `name` of the archive `bytes` to `on_event`
// while `going()` answers true. The part is read to its end all the same,
// so that its own faults (larger than an entry may be, no UTF-8, corrupt)
// come first, as for a part read whole; then malformed markup fails with
// `ParseFailed` of `malformed`, and a missing part with that of `missing`.
// What the part inflates is added to `inflated`, when given. `attributes`
// names the attributes `on_event` asks tags for (`xml::Stream`).
template <typename Going, typename OnEvent>
Extracted<void> walk_part(std::string_view bytes, std::string_view name, std::string_view missing,
                          std::string_view malformed, std::span<const std::string_view> attributes,
                          const Limits& limits, Inflated* inflated, Going going, OnEvent on_event) {
    auto archive = zip_safe::Archive::open_limited(bytes, limits.max_zip_entries, inflated);
    if (!archive) return std::unexpected(archive.error());
    auto source = archive->stream_whole(name, limits.max_entry_bytes);
    if (!source) return std::unexpected(source.error());
    if (!*source) return std::unexpected(ExtractError::parse_failed(missing));
    xml::Stream part(std::move(**source), malformed, attributes, xml::Nesting::Checked);
    std::optional<ExtractError> fault;
    while (going()) {
        auto event = part.next();
        if (!event) {
            fault = event.error();
            break;
        }
        if (event->kind == xml::EventKind::Eof) break;
        on_event(*event);
    }
    if (auto rest = part.drain(); !rest) return std::unexpected(rest.error());
    if (fault) return std::unexpected(*fault);
    return {};
}

}  // namespace korvel::doctext
