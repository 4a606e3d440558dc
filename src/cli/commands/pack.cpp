/*
 * Checks a persona pack directory or prints what it resolves to. Both commands first make sure
 * that the path is a directory, then leave reading the pack to the persona library. Validation
 * reports the issues as notices and fails only when there are errors; inspection loads the pack,
 * checks its names, and writes a summary followed by one block per persona. The text of these
 * blocks is built as plain strings, apart from the code that writes them out.
 */
#include "cli/commands/pack.h"

#include <sys/stat.h>

#include "cli/output.h"
#include "core/decimal.h"
#include "nostr/utf8.h"
#include "sdk/checks.h"

namespace korvel::cli::pack {

namespace {

constexpr std::size_t kPreviewChars = 80;
// Three less than the limit, so that 77 characters plus "..." come to exactly 80. Change the two
// constants together.
constexpr std::size_t kPreviewKeptChars = 77;

// Both commands start here: the path must exist (links followed) and be a
// directory, before any pack file is read.
std::expected<void, CliError> check_pack_path(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // The path is raw bytes from the command line and need not be UTF-8, so it is converted
        // before it goes into a message.
        return std::unexpected(CliError::user("path does not exist: " + nostr::lossy_utf8(path)));
    }
    if (!S_ISDIR(status.st_mode)) {
        return std::unexpected(CliError::user("not a directory: " + nostr::lossy_utf8(path)));
    }
    return {};
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Placed before every item but the first, so there is no trailing separator and an empty
        // list gives an empty string.
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// ["a", "b \"c\""]: each keyword quoted with escapes.
std::string keyword_list(const std::vector<std::string>& keywords) {
    std::vector<std::string> quoted;
    // The quotes keep a keyword with a comma in it, such as "a, b", apart from two keywords.
    for (const auto& keyword : keywords) quoted.push_back(sdk::quoted(keyword));
    return "[" + joined(quoted, ", ") + "]";
}

// Gives an empty string when no trigger is set, which persona_lines takes as the sign to leave the
// line out. Mentions plus the keyword a give: mentions + keywords ["a"].
std::string trigger_parts(const persona::ResolvedTriggers& triggers) {
    std::vector<std::string> parts;
    if (triggers.mentions) parts.emplace_back("mentions");
    if (!triggers.keywords.empty()) parts.push_back("keywords " + keyword_list(triggers.keywords));
    if (triggers.all_messages) parts.emplace_back("all_messages");
    return joined(parts, " + ");
}

// The byte offset where character `count` of a UTF-8 text starts.
std::size_t offset_of_char(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        // Steps over one lead byte, then over its continuation bytes (10xxxxxx). In "aéb" with
        // count 2 the offset goes from 0 to 1 to 3, since "é" takes two bytes. A count beyond the
        // text stops at text.size(), which substr still accepts.
        do {
            ++at;
        } while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
    }
    return at;
}

// The whole prompt up to 80 characters, else its first 77 and "...";
// line feeds shown as spaces.
std::string prompt_preview(std::string_view prompt) {
    std::string preview =
        nostr::utf8_length(prompt) <= kPreviewChars
            ? std::string(prompt)
            : std::string(prompt.substr(0, offset_of_char(prompt, kPreviewKeptChars))) + "...";
    // Going byte by byte cannot damage a character, as the bytes of a multi-byte UTF-8 sequence
    // are all 0x80 or above.
    for (char& c : preview) {
        if (c == '\n') c = ' ';
    }
    return preview;
}

void persona_lines(const persona::ResolvedPersona& p, std::string& out) {
    auto line = [&out](const std::string& text) { out += text + "\n"; };
    line("  " + p.name);
    line("    Display: " + p.display_name);
    line("    Description: " + p.description);
    // The provider is shown only as a prefix of the model; a provider without a model prints
    // nothing.
    if (p.model && p.provider) {
        line("    Model: " + *p.provider + ":" + *p.model);
    } else if (p.model) {
        line("    Model: " + *p.model);
    }
    if (p.temperature) line("    Temperature: " + core::plain_decimal(*p.temperature));
    if (p.max_context_tokens) {
        line("    Max context tokens: " + std::to_string(*p.max_context_tokens));
    }
    if (!p.subscribe.empty()) line("    Subscribe: " + joined(p.subscribe, ", "));
    if (std::string triggers = trigger_parts(p.triggers); !triggers.empty()) {
        line("    Triggers: " + triggers);
    }
    // Unlike the optional lines around them, the two reply settings are printed even when false.
    line(std::string("    Thread replies: ") + (p.thread_replies ? "true" : "false"));
    line(std::string("    Broadcast replies: ") + (p.broadcast_replies ? "true" : "false"));
    if (!p.mcp_servers.empty()) {
        line("    MCP servers: " + std::to_string(p.mcp_servers.size()));
    }
    if (!p.skills.empty()) line("    Skills: " + joined(p.skills, ", "));
    if (p.avatar) line("    Avatar: " + *p.avatar);
    // The count is of the whole prompt in characters, not bytes, even where the preview after it
    // is cut.
    line("    System prompt: " + std::to_string(nostr::utf8_length(p.system_prompt)) + " chars (" +
         prompt_preview(p.system_prompt) + ")");
    if (!p.env.empty()) {
        std::vector<std::string> pairs;
        for (const auto& [name, value] : p.env) pairs.push_back(name + "=" + value);
        line("    Env vars: " + joined(pairs, ", "));
    }
    // The empty line ends the block and so separates it from the next persona's.
    line("");
}

}  // namespace

std::string issue_line(const persona::ValidationIssue& issue) {
    // "WARN:" is followed by two spaces so that its messages line up with those after "ERROR:".
    // Any severity other than Error is shown as a warning.
    return (issue.severity == persona::Severity::Error ? "  ERROR: " : "  WARN:  ") + issue.message;
}

std::string summary_text(const std::string& name, const std::string& id, const std::string& version,
                         std::size_t personas) {
    return "Pack: " + name + " (" + id + ")\nVersion: " + version +
           "\nPersonas: " + std::to_string(personas) + "\n\n";
}

std::string persona_text(const persona::ResolvedPersona& persona) {
    std::string out;
    persona_lines(persona, out);
    return out;
}

std::expected<void, CliError> run_validate(const ValidateOptions& options, const RunContext& ctx) {
    if (auto checked = check_pack_path(options.path); !checked) return checked;
    persona::ValidationReport report = persona::validate_pack(options.path);
    // The issues go out before the verdict, so a failed run has already listed its reasons.
    // Warnings alone do not make it fail.
    for (const auto& issue : report.issues) ctx.out.notice(issue_line(issue) + "\n");
    if (report.has_errors()) return std::unexpected(CliError::user("Validation failed."));
    ctx.out.line(report.has_warnings() ? "Valid (with warnings)." : "Valid.");
    return {};
}

std::expected<void, CliError> run_inspect(const InspectOptions& options, const RunContext& ctx) {
    if (auto checked = check_pack_path(options.path); !checked) return checked;
    // Gives load and name failures the same prefix and error class.
    auto failed = [](const persona::PackError& error) {
        return std::unexpected(CliError::other("failed to resolve pack: " + error.message()));
    };
    auto pack = persona::load_pack(options.path);
    if (!pack) return failed(pack.error());
    // Every name is checked before the first line is written; then each
    // persona is resolved, written and let go, the pack's shared data built
    // once for all of them.
    persona::PackResolver resolver(*pack);
    if (auto names = resolver.check_names(); !names) return failed(names.error());
    const auto& manifest = pack->manifest;
    ctx.out.write(
        summary_text(manifest.name, manifest.id, manifest.version, pack->personas.size()));
    for (const persona::LoadedPersona& persona : pack->personas) {
        ctx.out.write(persona_text(resolver.resolve(persona)));
    }
    return {};
}

void register_pack(Group& group) {
    auto& validate = group.subcommand<ValidateOptions>(
        "validate", "Validate a persona pack directory", &run_validate);
    // Taken as raw bytes because a POSIX path need not be valid UTF-8; it reaches stat unchanged.
    validate.positional("PATH", &ValidateOptions::path)
        .help("Path to the pack directory")
        .raw_bytes();
    auto& inspect = group.subcommand<InspectOptions>(
        "inspect", "Inspect a persona pack \u2014 show metadata and effective config",
        &run_inspect);
    inspect.positional("PATH", &InspectOptions::path)
        .help("Path to the pack directory")
        .raw_bytes();
}

}  // namespace korvel::cli::pack
