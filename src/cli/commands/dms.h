// The `dms` group: the user's DM conversations (kind 41001 records), opening
// one (kind 41010), adding a member (kind 41011) and hiding one from the
// user's list (kind 41012).
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"
#include "nostr/json_walk.h"

namespace korvel::cli::dms {

struct ListOptions {
    std::optional<std::uint32_t> limit;
};

struct OpenOptions {
    std::vector<std::string> pubkeys;
};

struct AddMemberOptions {
    std::string channel;
    std::string pubkey;
};

struct HideOptions {
    std::string channel;
};

void register_dms(Group& group);

std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_open(const OpenOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_add_member(const AddMemberOptions& options, KorvelClient& client,
                                             const RunContext& ctx);
std::expected<void, CliError> run_hide(const HideOptions& options, KorvelClient& client,
                                       const RunContext& ctx);

// The list query: own key under "#p", kind 41001, 50 by default and at most
// 200.
nlohmann::json list_filter(std::string_view own_pubkey, std::optional<std::uint32_t> limit);

// One listed conversation: {"created_at","dm_id","participants"}, written
// from the record's text.
void write_list_row(nostr::JsonValue record, nostr::JsonWriter& out);

// The line `open` prints for the relay's answer `body` to a request that
// proposed `proposed_id`: the answer object with "dm_id" (the relay's
// channel_id from a "response:" message, else the proposed id) and
// "accepted" true when the answer had none. An answer that is JSON but no
// object (nor null) is an Other error.
std::expected<std::string, CliError> open_output(std::string_view body,
                                                 std::string_view proposed_id);

}  // namespace korvel::cli::dms
