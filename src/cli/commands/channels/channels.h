// The `channels` group: listing, lookup, search and members of channels,
// creation (plain or from a desktop template) and every change of a channel,
// its membership and the add policy.
//
// One options struct per verb, each field named after its option
// (`--include-archived` fills `include_archived`, `--type` fills
// `channel_type`), and one run function per verb: the reading verbs in
// read.cpp, the writing ones in write.cpp, creation from a template in
// template_create.cpp; their pure halves in ops.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"
#include "sdk/channel.h"

namespace korvel::cli::channels {

using ChannelType = sdk::ChannelType;              // the command line offers stream and forum
using ChannelVisibility = sdk::ChannelVisibility;  // open and private

struct ListOptions {
    std::optional<ChannelVisibility> visibility;
    bool member = false;
    std::optional<std::uint32_t> limit;
};

struct GetOptions {
    std::string channel;
};

struct SearchOptions {
    std::string query;
    bool exact = false;
    bool include_archived = false;
    std::uint32_t limit = 1000;
};

struct CreateOptions {
    std::string name;
    std::optional<ChannelType> channel_type;
    std::optional<ChannelVisibility> visibility;
    std::optional<std::string> description;
    std::optional<std::uint64_t> ttl;
    std::optional<std::string> template_name;
    std::optional<std::string> templates_file;
};

struct UpdateOptions {
    std::string channel;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::uint64_t> ttl;
    bool no_ttl = false;
};

struct TopicOptions {
    std::string channel;
    std::string topic;
};

struct PurposeOptions {
    std::string channel;
    std::string purpose;
};

struct JoinOptions {
    std::string channel;
};

struct LeaveOptions {
    std::string channel;
};

struct ArchiveOptions {
    std::string channel;
};

struct UnarchiveOptions {
    std::string channel;
};

struct DeleteOptions {
    std::string channel;
};

struct MembersOptions {
    std::string channel;
};

struct AddMemberOptions {
    std::string channel;
    std::string pubkey;
    std::optional<std::string> role;
};

struct RemoveMemberOptions {
    std::string channel;
    std::string pubkey;
};

struct SetAddPolicyOptions {
    std::string policy;
};

// Declares the sixteen verbs with their options, help lines and examples.
void register_channels(Group& group);

// Only `list` looks at the output format.
std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_search(const SearchOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_create(const CreateOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_update(const UpdateOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_topic(const TopicOptions& options, KorvelClient& client,
                                        const RunContext& ctx);
std::expected<void, CliError> run_purpose(const PurposeOptions& options, KorvelClient& client,
                                          const RunContext& ctx);
std::expected<void, CliError> run_join(const JoinOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_leave(const LeaveOptions& options, KorvelClient& client,
                                        const RunContext& ctx);
std::expected<void, CliError> run_archive(const ArchiveOptions& options, KorvelClient& client,
                                          const RunContext& ctx);
std::expected<void, CliError> run_unarchive(const UnarchiveOptions& options, KorvelClient& client,
                                            const RunContext& ctx);
std::expected<void, CliError> run_delete(const DeleteOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_members(const MembersOptions& options, KorvelClient& client,
                                          const RunContext& ctx);
std::expected<void, CliError> run_add_member(const AddMemberOptions& options, KorvelClient& client,
                                             const RunContext& ctx);
std::expected<void, CliError> run_remove_member(const RemoveMemberOptions& options,
                                                KorvelClient& client, const RunContext& ctx);
std::expected<void, CliError> run_set_add_policy(const SetAddPolicyOptions& options,
                                                 KorvelClient& client, const RunContext& ctx);

// Splits at every ",", trims white space from each piece and drops the empty
// ones. Shared with the users group.
std::vector<std::string> parse_comma_list(std::string_view text);

}  // namespace korvel::cli::channels
