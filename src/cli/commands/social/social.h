// The `social` group: short text notes, the contact list, NIP-51 lists and
// sets and the NIP-65 relay list, and the reads that print the relay's
// answer unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::social {

struct PublishOptions {
    std::string content;
    std::optional<std::string> reply_to;
};

struct SetContactsOptions {
    std::string contacts;  // JSON array of contact entries
};

struct EventOptions {
    std::string event;
};

struct NotesOptions {
    std::string pubkey;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint64_t> before;
    std::optional<std::string> before_id;
};

struct ContactsOptions {
    std::string pubkey;
};

struct SetListOptions {
    std::uint16_t kind = 0;
    std::string tags;  // JSON array of tags
    std::string content;
};

struct ListOptions {
    std::string pubkey;
    std::uint32_t kind = 0;
    std::optional<std::string> d_tag;
};

std::expected<void, CliError> run_publish(const PublishOptions& options, KorvelClient& client,
                                          const RunContext& ctx);
std::expected<void, CliError> run_set_contacts(const SetContactsOptions& options,
                                               KorvelClient& client, const RunContext& ctx);
std::expected<void, CliError> run_set_list(const SetListOptions& options, KorvelClient& client,
                                           const RunContext& ctx);
std::expected<void, CliError> run_event(const EventOptions& options, KorvelClient& client,
                                        const RunContext& ctx);
std::expected<void, CliError> run_notes(const NotesOptions& options, KorvelClient& client,
                                        const RunContext& ctx);
std::expected<void, CliError> run_contacts(const ContactsOptions& options, KorvelClient& client,
                                           const RunContext& ctx);
std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx);

// Declares the verbs with their options and help, each bound to its run
// function.
void register_social(Group& group);

}  // namespace korvel::cli::social
