// The one printer of event lists: normalised events for json, three keys per
// event for compact.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/event_output.h"

namespace korvel::cli {
namespace {

using nlohmann::json;

// Checks format_events against whole strings in both formats, then print_events, which adds a
// newline and writes to standard output. Absent fields come out as empty strings, zeros or an
// empty list, so a reader finds the same keys on each event.
TEST(FormatEvents, JsonNormalisesCompactKeepsContentCreatedAtAndId) {
    const std::vector<json> events = {
        json::parse(
            R"({"content":"hi","created_at":5,"id":"i","kind":9,"pubkey":"p","tags":[],"sig":"s"})"),
        json::parse(R"({"id":"x","tags":[["e","y",{"b":1,"a":2}]]})"),
        json(7),
    };
    // The sig is dropped, keys are sorted even inside a tag ({"b":1,"a":2} becomes {"a":2,"b":1}),
    // and the bare number 7 yields an event of defaults instead of being skipped.
    EXPECT_EQ(
        format_events(events, OutputFormat::Json),
        R"([{"content":"hi","created_at":5,"id":"i","kind":9,"pubkey":"p","tags":[]},)"
        R"({"content":"","created_at":0,"id":"x","kind":0,"pubkey":"","tags":[["e","y",{"a":2,"b":1}]]},)"
        R"({"content":"","created_at":0,"id":"","kind":0,"pubkey":"","tags":[]}])");
    EXPECT_EQ(format_events(events, OutputFormat::Compact),
              R"([{"content":"hi","created_at":5,"id":"i"},{"content":"","created_at":0,"id":"x"},)"
              R"({"content":"","created_at":0,"id":""}])");
    EXPECT_EQ(format_events({}, OutputFormat::Compact), "[]");
    EXPECT_EQ(format_events({}, OutputFormat::Json), "[]");

    Output out = Output::capture();
    print_events({json::object()}, OutputFormat::Compact, out);
    EXPECT_EQ(out.out_text(), "[{\"content\":\"\",\"created_at\":0,\"id\":\"\"}]\n");
}

}  // namespace
}  // namespace korvel::cli
