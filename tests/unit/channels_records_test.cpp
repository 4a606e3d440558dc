/*
 * Checks how channel events are read into summaries and metadata, and how channels are matched by
 * name and visibility marker. The two readers treat repeated tags differently: ChannelSummary lets
 * the last one win, extract_channel_metadata takes the first. The inputs are small JSON events
 * made from a tag list, and many tags are malformed on purpose, since a bad tag must not spoil the
 * rest of the event.
 */
#include "cli/commands/channels/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "nostr/json.h"

namespace korvel::cli::channels {
namespace {

using nlohmann::json;

json event_with(json tags) {
    return json{{"created_at", 1700000000}, {"tags", std::move(tags)}};
}

TEST(ChannelSummary, LaterTagsReplaceEarlierOnesAndNeedIdAndName) {
    struct Case {
        const char* what;
        // A null here stands for an event without a tags member; the loop below builds that event
        // separately.
        json tags;
        const char* expected;  // compact JSON or "absent"
    };
    // In the long case name B replaces A, "private" replaces "public" and archived ends as false.
    // The later ["t"] has no value and clears "forum", so channel_type is null. The entries 7, []
    // and [3,"y"] are skipped. An empty name still counts as a name, whereas a cleared id makes
    // the summary absent.
    const Case cases[] = {
        {"id without name gives nothing", json::parse(R"([["d","c1"]])"), "absent"},
        {"no tags member", nullptr, "absent"},
        {"last name wins, markers and archived",
         json::parse(R"([["d","c1"],["name","A"],["name","B"],["public"],["private"],
                         ["archived","true"],["archived","false"],["t","forum"],["t"],["about","x"],
                         7,[],[3,"y"],["topic","tp"],["purpose","pp"]])"),
         R"({"channel_id":"c1","name":"B","channel_type":null,"visibility":"private","archived":false,"about":"x","topic":"tp","purpose":"pp"})"},
        {"archived is case-sensitive; marker may carry more elements",
         json::parse(R"([["d","c2"],["name","n"],["archived","TRUE"],["public","x"]])"),
         R"({"channel_id":"c2","name":"n","channel_type":null,"visibility":"public","archived":false,"about":null,"topic":null,"purpose":null})"},
        {"archived true",
         json::parse(R"([["d","c3"],["name",""],["archived","true"],["t","stream"]])"),
         R"({"channel_id":"c3","name":"","channel_type":"stream","visibility":null,"archived":true,"about":null,"topic":null,"purpose":null})"},
        {"a later d without value clears the id", json::parse(R"([["d","c4"],["name","n"],["d"]])"),
         "absent"},
    };
    for (const auto& c : cases) {
        const json event = c.tags.is_null() ? json{{"kind", 39000}} : event_with(c.tags);
        const auto summary = ChannelSummary::from_event(event);
        const std::string got = summary ? nostr::json_compact(summary->to_json()) : "absent";
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(ChannelMetadata, FirstTagCountsAndCreatedAtMustBeANonNegativeInteger) {
    // The second name must be ignored here, so the result is "A", where ChannelSummary would give
    // "B".
    const json tags = json::parse(R"([["name","A"],["name","B"],["d","c1"],["about","desc"]])");
    json event = event_with(tags);
    EXPECT_EQ(nostr::json_compact(extract_channel_metadata(event)),
              R"({"channel_id":"c1","created_at":1700000000,"description":"desc","name":"A"})");

    // The texts 1.0 and 1e3 parse as floating-point numbers and are not accepted as integers, even
    // though their values are whole. Each bad value falls back to 0 and raises no error.
    for (const char* created_at : {"-5", "1.0", "1e3", "\"12\"", "null"}) {
        event["created_at"] = json::parse(created_at);
        EXPECT_EQ(extract_channel_metadata(event)["created_at"], 0) << created_at;
    }
    event.erase("created_at");
    EXPECT_EQ(extract_channel_metadata(event)["created_at"], 0);
    // Missing text fields become empty strings and not null, also for a d tag without a value.
    EXPECT_EQ(nostr::json_compact(extract_channel_metadata(json::parse(R"({"tags":[["d"]]})"))),
              R"({"channel_id":"","created_at":0,"description":"","name":""})");
}

TEST(ChannelNameMatch, FoldsOnlyAsciiLetters) {
    struct Case {
        const char* name;
        const char* needle;
        bool exact;
        bool expected;
    };
    // The accented pair differs in its last byte, 89 against A9, and does not match because bytes
    // outside ASCII are not folded. The needle is not trimmed: " design" is found inside "Team
    // Design" but not in "design". An empty needle matches when exact is false.
    const Case cases[] = {
        {"Design-Team", "design", false, true},
        {"Design-Team", "design", true, false},
        {"Design-Team", "design-team", true, true},
        {"\xC3\x89quipe", "\xC3\xA9quipe", false, false},
        {"anything", "", false, true},
        {"Team Design", " design", false, true},
        {"design", " design", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_matches(c.name, c.needle, c.exact), c.expected)
            << c.name << " / " << c.needle;
    }
}

TEST(ChannelVisibilityMarker, CountsOnlySingleWordTags) {
    EXPECT_TRUE(
        has_visibility_marker(event_with(json::parse(R"([["d","x"],["public"]])")), "public"));
    // A second element disqualifies the marker here, although ChannelSummary accepts
    // ["public","x"] as public.
    EXPECT_FALSE(has_visibility_marker(event_with(json::parse(R"([["public","x"]])")), "public"));
    EXPECT_FALSE(has_visibility_marker(event_with(json::parse(R"([["private"]])")), "public"));
    EXPECT_FALSE(has_visibility_marker(json{{"kind", 39000}}, "private"));
}

}  // namespace
}  // namespace korvel::cli::channels
