// The `notes` group: NIP-23 long-form notes, a knowledge base in which a
// note is addressed by its author and slug. set writes a new version of the
// caller's own note, get reads one, ls lists, rm deletes by coordinate.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/registry.h"
#include "client/error.h"

namespace korvel::cli::notes {

// Standard input of `set --content -` beyond this is refused, not cut.
inline constexpr std::size_t kMaxStdinBody = 1048576;

struct SetOptions {
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> summary;
    std::vector<std::string> tags;
    bool clear_tags = false;
    std::string content;
    bool allow_empty = false;
};

struct GetOptions {
    std::optional<std::string> naddr;
    std::optional<std::string> name;
    std::optional<std::string> author;
    bool latest = false;
    bool content_only = false;
};

struct LsOptions {
    std::string author;  // "me" when not given
    std::optional<std::string> tag;
    std::optional<std::uint32_t> limit;
};

struct RmOptions {
    std::string name;
};

void register_notes(Group& group);

std::expected<void, CliError> run_set(const SetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_ls(const LsOptions& options, KorvelClient& client,
                                     const RunContext& ctx);
std::expected<void, CliError> run_rm(const RmOptions& options, KorvelClient& client,
                                     const RunContext& ctx);

}  // namespace korvel::cli::notes
