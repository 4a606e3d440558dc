// `mem hash` and `mem patch`: an edit guarded by the fingerprint of the
// value it was made against, applied only where every hunk matches the
// current value exactly at its declared line.
#include "cli/commands/mem/heads.h"
#include "cli/commands/mem/input.h"
#include "cli/commands/mem/mem.h"
#include "cli/commands/mem/writes.h"
#include "cli/identifiers.h"
#include "cli/input.h"
#include "client/client.h"
#include "core/unified_diff.h"
#include "nostr/hex.h"

namespace korvel::cli::mem {

namespace engram = core::engram;

namespace {

// A patch read from standard input may be this long, and no longer.
constexpr std::size_t kMaxStdinPatchBytes = 65536;
// A patch file may be longer: rewriting every line of a value at the
// 65,535-byte limit into another, each line with its one-byte prefix, takes
// at most 262,140 bytes; four times that leaves room for file and hunk
// headers and a commit message before them. No usable patch is longer.
constexpr std::size_t kMaxPatchFileBytes = std::size_t{1} << 20;

std::string sha256_hex(std::string_view bytes) {
    return nostr::to_hex(nostr::sha256(bytes));
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Lines of the patch that start "--- " (a carriage return before the line
// feed does not count): each is a file header unless it is a removed line,
// and a memory slug is one file.
std::size_t file_header_count(std::string_view patch) {
    std::size_t count = 0;
    for (std::string_view line : core::diff::split_lines(patch)) {
        if (line.starts_with("--- ")) ++count;
    }
    return count;
}

std::expected<std::string, CliError> read_patch(const PatchOptions& options,
                                                const RunContext& ctx) {
    if (options.patch_file) {
        auto text = read_text_file(*options.patch_file, kMaxPatchFileBytes);
        if (!text) {
            return std::unexpected(CliError::user("failed to read --patch-file " +
                                                  *options.patch_file + ": " + text.error()));
        }
        return std::move(*text);
    }
    auto text = read_stdin_limited(
        ctx.in, kMaxStdinPatchBytes,
        "stdin patch exceeds " + std::to_string(kMaxStdinPatchBytes) + "-byte limit");
    if (!text) return std::unexpected(text.error());
    if (text->empty()) {
        return std::unexpected(CliError::user(
            "refusing to apply empty patch from stdin (an upstream pipeline step likely failed)"));
    }
    return std::move(*text);
}

// The patched value, or the refusal: steps after the value was fetched.
std::expected<std::string, CliError> patched_value(const std::string& slug, const Value& current,
                                                   const PatchOptions& options,
                                                   std::string_view patch_text) {
    if (options.base_hash) {
        const std::string current_hash = sha256_hex(current.text);
        if (lower(*options.base_hash) != current_hash) {
            return std::unexpected(CliError::conflict(
                "slug `" + slug + "` has changed since patch was generated (expected sha256 " +
                *options.base_hash + ", got " + current_hash +
                "). Re-fetch and regenerate the patch."));
        }
    }
    if (std::size_t headers = file_header_count(patch_text); headers > 1) {
        return std::unexpected(CliError::user("multi-file patch not supported (found " +
                                              std::to_string(headers) +
                                              " `--- ` headers); a memory slug is a single "
                                              "virtual file"));
    }
    auto patch = core::diff::parse(patch_text);
    if (!patch) return std::unexpected(CliError::user("malformed unified diff: " + patch.error()));
    if (auto verified = core::diff::verify_hunks_at_declared_position(current.text, *patch);
        !verified) {
        return std::unexpected(CliError::user(
            "patch did not apply cleanly to slug `" + slug + "`: " + verified.error() +
            ". Context must match the current value verbatim at the declared line numbers — no "
            "fuzz, no offset."));
    }
    auto result = core::diff::apply(current.text, *patch);
    if (!result) {
        return std::unexpected(CliError::user("patch did not apply cleanly to slug `" + slug +
                                              "`: " + result.error() +
                                              ". Context must match the current value verbatim "
                                              "— no fuzz, no offset."));
    }
    if (result->size() > engram::kMaxBodyBytes) {
        return std::unexpected(CliError::user(
            "patched value would exceed " + std::to_string(engram::kMaxBodyBytes) +
            "-byte NIP-44 plaintext limit (got " + std::to_string(result->size()) + " bytes)"));
    }
    if (result->empty() && !options.allow_empty) {
        return std::unexpected(CliError::user(
            "refusing to write empty value (patch result is empty). Pass --allow-empty to "
            "confirm, or use `korvel mem rm <slug>` to tombstone."));
    }
    return std::move(*result);
}

}  // namespace

std::expected<void, CliError> run_hash(const HashOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    auto value = read_slug_value(client, options.slug, options.owner, options.agent);
    if (!value) return std::unexpected(value.error());
    ctx.out.line(sha256_hex(value->text));
    return {};
}

std::expected<void, CliError> run_patch(const PatchOptions& options, KorvelClient& client,
                                        const RunContext& ctx) {
    auto slug = normalized_slug(options.slug);
    if (!slug) return std::unexpected(slug.error());
    if (options.base_hash && options.no_base_hash) {
        return std::unexpected(
            CliError::user("--base-hash and --no-base-hash are mutually exclusive"));
    }
    if (options.base_hash && !validate_hex64(*options.base_hash)) {
        return std::unexpected(
            CliError::user("--base-hash must be a 64-character hex sha256 digest"));
    }
    if (!options.base_hash && !options.no_base_hash) {
        return std::unexpected(CliError::user(
            "missing --base-hash <hex> (run `korvel mem hash <slug>` to get it). Pass "
            "--no-base-hash to skip this check at your own risk."));
    }
    auto patch_text = read_patch(options, ctx);
    if (!patch_text) return std::unexpected(patch_text.error());
    auto owner = resolve_owner(client, options.owner);
    if (!owner) return std::unexpected(owner.error());
    auto current = fetch_value(client, client.keys().public_key(), *owner, *slug);
    if (!current) return std::unexpected(current.error());
    auto result = patched_value(*slug, *current, options, *patch_text);
    if (!result) return std::unexpected(result.error());

    const std::string result_hash = sha256_hex(*result);
    std::string_view echo = *patch_text;
    while (echo.ends_with('\n')) echo.remove_suffix(1);
    ctx.out.notice(std::string(echo) + "\n\n");
    if (options.dry_run) {
        ctx.out.notice("(dry run — slug `" + *slug + "` not modified; would write sha256 " +
                       result_hash + ")\n");
        return {};
    }
    auto event = publish_engram(client, *owner, value_body(*slug, std::move(*result)),
                                current->event.created_at);
    if (!event) return std::unexpected(event.error());
    ctx.out.notice(confirmation("wrote", *slug, *event, ", sha256 " + result_hash));
    return {};
}

}  // namespace korvel::cli::mem
