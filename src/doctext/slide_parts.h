// How a presentation package names its slides and finds each slide's notes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doctext/xml_stream.h"

namespace korvel::doctext::slides {

// The slide parts among the package's entry names ("ppt/slides/slide…"
// ending in ".xml", no "../"), ordered by the number after "slide": slide2
// before slide10. Names without such a number follow in byte order.
std::vector<std::string> slide_part_names(std::vector<std::string> names);
// The relationships part of a part: "ppt/slides/_rels/slide3.xml.rels" for
// "ppt/slides/slide3.xml".
std::string relationships_name(std::string_view part);
// The part that a relationships part names as the notes slide, resolved
// against the directory of `part`; none when there is no such internal
// relationship or its target leaves the package.
std::optional<std::string> notes_target(std::string_view part, std::string_view relationships);
// The same, read from the relationships part as it inflates, up to the
// first notes relationship; the stream must be asked for
// `kRelationshipAttributes`.
inline constexpr std::string_view kRelationshipAttributes[] = {"Type", "Target", "TargetMode"};
std::optional<std::string> notes_target(std::string_view part, xml::Stream& relationships);

}  // namespace korvel::doctext::slides
