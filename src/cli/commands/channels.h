// The `channels` group: listing, lookup, search and members of channels,
// creation (plain or from a desktop template) and every change of a channel,
// its membership and the add policy.
//
// The command value is one struct per subcommand, gathered in ChannelsCmd;
// each field is named after its option (`--include-archived` fills
// `include_archived`, `--type` fills `channel_type`). dispatch() runs one of
// them against the run's relay client.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/legacy_group.h"
#include "cli/output.h"
#include "client/error.h"
#include "sdk/channel.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::channels {

using ChannelType = sdk::ChannelType;              // the command line offers stream and forum
using ChannelVisibility = sdk::ChannelVisibility;  // open and private

struct List {
    std::optional<ChannelVisibility> visibility;
    bool member = false;
    std::optional<std::uint32_t> limit;
};

struct Get {
    std::string channel;
};

struct Search {
    std::string query;
    bool exact = false;
    bool include_archived = false;
    std::uint32_t limit = 1000;
};

struct Create {
    std::string name;
    std::optional<ChannelType> channel_type;
    std::optional<ChannelVisibility> visibility;
    std::optional<std::string> description;
    std::optional<std::uint64_t> ttl;
    std::optional<std::string> template_name;
    std::optional<std::string> templates_file;
};

struct Update {
    std::string channel;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::uint64_t> ttl;
    bool no_ttl = false;
};

struct Topic {
    std::string channel;
    std::string topic;
};

struct Purpose {
    std::string channel;
    std::string purpose;
};

struct Join {
    std::string channel;
};

struct Leave {
    std::string channel;
};

struct Archive {
    std::string channel;
};

struct Unarchive {
    std::string channel;
};

struct Delete {
    std::string channel;
};

struct Members {
    std::string channel;
};

struct AddMember {
    std::string channel;
    std::string pubkey;
    std::optional<std::string> role;
};

struct RemoveMember {
    std::string channel;
    std::string pubkey;
};

struct SetAddPolicy {
    std::string policy;
};

using ChannelsCmd =
    std::variant<List, Get, Search, Create, Update, Topic, Purpose, Join, Leave, Archive, Unarchive,
                 Delete, Members, AddMember, RemoveMember, SetAddPolicy>;

// Declares the sixteen subcommands with their options, help lines and examples.
void register_channels(Registrar<ChannelsCmd>& group);

// Runs one subcommand; only `list` looks at the output format.
std::expected<void, CliError> dispatch(const ChannelsCmd& command, KorvelClient& client,
                                       OutputFormat format, Output& out);

// Splits at every ",", trims white space from each piece and drops the empty
// ones. Shared with the users group.
std::vector<std::string> parse_comma_list(std::string_view text);

}  // namespace korvel::cli::channels
