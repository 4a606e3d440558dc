#include <gtest/gtest.h>

#include <string>

#include "cli/commands/media/text_record.h"
#include "nostr/json.h"

namespace {

using korvel::cli::media::TextRecord;
using korvel::cli::media::Write;
using korvel::cli::media::write_text_record_compact;
using korvel::cli::media::write_text_record_pretty;

// What a writer hands on, put back together.
template <typename Writer>
std::string written(Writer writer, const TextRecord& record) {
    std::string whole;
    writer(record, Write([&](std::string_view piece) { whole.append(piece); }));
    return whole;
}

// Every byte the escaper decides on, beside the JSON writer's own output for
// the same record: the two must never differ.
TEST(MediaTextRecord, IsWhatTheJsonWriterWrites) {
    std::string controls;
    for (char c = 0; c < 0x20; ++c) controls += c;
    const std::string texts[] = {
        "",
        "plain line\n",
        controls,
        "quote \" backslash \\ slash / DEL \x7f end",
        "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80 \xE2\x82\xAC",
        "\"\\\n\"\\",
        // Longer than a block of the writer, with escapes across its edges.
        std::string(70000, 'x') + std::string(70000, '\n') + std::string(140000, 'y'),
    };
    const std::string sha256(64, 'a');
    for (const std::string& text : texts) {
        for (const bool truncated : {false, true}) {
            const TextRecord record{text.size() * 3, "word-xml", text,
                                    "text/csv",      sha256,     truncated};
            nlohmann::json expected = {
                {"chars", record.chars},   {"engine", record.engine},       {"mime", record.mime},
                {"sha256", record.sha256}, {"truncated", record.truncated},
            };
            const std::string compact = nostr::json_compact(expected) + "\n" + text;
            expected["markdown"] = text;
            EXPECT_EQ(written(write_text_record_pretty, record), nostr::json_pretty(expected))
                << text.substr(0, 80);
            EXPECT_EQ(written(write_text_record_compact, record), compact) << text.substr(0, 80);
        }
    }
}

}  // namespace
