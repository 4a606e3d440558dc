// The dms group: the open answer and the listed rows.
#include "cli/commands/dms.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace dms = korvel::cli::dms;

TEST(DmsOpenOutput, RelayIdWinsOnlyFromAResponseMessage) {
    // The id that the caller proposes; it becomes dm_id whenever the answer holds no usable
    // channel id.
    const std::string proposed = "00000000-0000-4000-8000-000000000000";
    EXPECT_EQ(*dms::open_output(R"({"accepted":true,"message":"response:{\"channel_id\":\"R\"}"})",
                                proposed),
              R"({"accepted":true,"dm_id":"R","message":"response:{\"channel_id\":\"R\"}"})");
    // A channel_id that is a number is not taken, so the proposed id is used. It also replaces the
    // "old" dm_id of the answer, and the absent accepted is filled in as true.
    EXPECT_EQ(
        *dms::open_output(R"({"message":"response:{\"channel_id\":5}","dm_id":"old"})", proposed),
        R"({"accepted":true,"dm_id":")" + proposed +
            R"(","message":"response:{\"channel_id\":5}"})");
    EXPECT_EQ(*dms::open_output("", proposed),
              R"({"accepted":true,"dm_id":")" + proposed + R"("})");
    // Valid JSON that is not an object is an error, unlike the empty answer above.
    auto text = dms::open_output(R"("ok")", proposed);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(), R"(unexpected relay answer to the DM open request: "ok")");
}

TEST(DmsListRow, FirstDTagAndEveryTextParticipant) {
    const std::string record =
        R"({"created_at":9,"tags":[["d"],["d","late"],["p","A"],["p"],["p","B","r"],[],["p",1]]})";
    std::string row;
    nostr::JsonWriter out(nostr::drain_into_string, &row);
    dms::write_list_row(*nostr::check_json(record), out);
    // The row may be read only after the flush, which hands over what the writer still holds.
    out.flush();
    EXPECT_EQ(row, R"({"created_at":9,"dm_id":"","participants":["A","B"]})");
}

}  // namespace
