// The `emoji` group: the caller's own custom emoji set (one kind-30030 event
// with d "korvel:custom-emoji") and the workspace palette, the union of
// every member's set.
#pragma once

#include <cstdio>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/output.h"
#include "cli/registry.h"
#include "client/error.h"

namespace korvel {
class KorvelClient;
}

namespace korvel::cli::emoji {

struct ListOptions {};

struct SetOptions {
    std::string shortcode;
    std::string url;
};

struct RmOptions {
    std::string shortcode;
};

enum class EmojiScope { Own, Workspace };

struct ExportOptions {
    std::optional<std::string> file;  // a plain path: "-" is a file named "-"
    EmojiScope scope = EmojiScope::Own;
};

struct ImportOptions {
    std::optional<std::string> file;  // a plain path; absent: standard input
    bool replace = false;
    bool dry_run = false;
};

std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
std::expected<void, CliError> run_set(const SetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
std::expected<void, CliError> run_rm(const RmOptions& options, KorvelClient& client,
                                     const RunContext& ctx);
std::expected<void, CliError> run_export(const ExportOptions& options, KorvelClient& client,
                                         const RunContext& ctx);
std::expected<void, CliError> run_import(const ImportOptions& options, KorvelClient& client,
                                         const RunContext& ctx);

// The input of import: the whole file, whatever its size, or standard input
// up to 10,000,000 bytes. Other "failed to read file '{}': {}" / "stdin
// read failed: {}",
// User "no input: provide --file or pipe JSON to stdin" for an empty input.
std::expected<std::string, CliError> read_source(const std::optional<std::string>& path,
                                                 std::FILE* in);

// The output of export: exactly the text into the file (created or
// replaced), or the text and a line feed on standard output.
std::expected<void, CliError> write_output(const std::string& text,
                                           const std::optional<std::string>& path,
                                           const RunContext& ctx);

// The same for a text that `produce` hands out piece by piece, never held
// whole.
using TextPieces = std::function<void(const std::function<void(std::string_view)>& piece)>;
std::expected<void, CliError> write_output(const TextPieces& produce,
                                           const std::optional<std::string>& path,
                                           const RunContext& ctx);

// Declares the verbs with their options and help, each bound to its run
// function.
void register_emoji(Group& group);

}  // namespace korvel::cli::emoji
