/*
 * Checks command arguments and reads text input, reporting a failure as a CliError or as a plain
 * reason string. Every reader goes through read_bytes, which collects raw bytes up to a limit, and
 * the UTF-8 check comes only after the whole input is in memory. The remaining functions work on
 * text alone: they validate identifiers and sizes, shorten diffs, guess a language from a path and
 * translate builder errors.
 */
#include "cli/validate.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <variant>

#include "nostr/hex.h"
#include "nostr/nip19.h"
#include "nostr/utf8.h"
#include "sdk/checks.h"

namespace korvel::cli {

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kDiffMarker = "\n\n[diff truncated \u2014 exceeded size limit]";

// Reads `in` to its end; the error is the reason text.
// Reads `in` to its end, or to one byte past `limit`; the bytes, or the
// system's reason. The UTF-8 check is the caller's.
std::expected<std::string, std::string> read_bytes(std::FILE* in, std::size_t limit) {
    std::string data;
    char buffer[65536];
    // With a limit of 10 the first request is for 11 bytes: getting 11 ends the loop with an
    // oversize result, getting 10 or fewer is a short read and ends it below.
    while (data.size() <= limit) {
        const std::size_t want = std::min(sizeof buffer, limit - data.size() + 1);
        std::size_t got = std::fread(buffer, 1, want, in);
        data.append(buffer, got);
        // A short count means either the end or an error, and only ferror tells them apart; errno
        // is read at once, before another call can change it.
        if (got < want) {
            if (std::ferror(in)) return std::unexpected(os_error_text(errno));
            break;
        }
    }
    return data;
}

std::expected<std::string, std::string> read_all(std::FILE* in) {
    // The limit is one below the maximum because read_bytes adds 1 to it: the full maximum would
    // wrap to 0, and requests for 0 bytes would never end the loop.
    auto data = read_bytes(in, std::numeric_limits<std::size_t>::max() - 1);
    // Checking the joined text, not each buffer, keeps a character split between two reads from
    // being taken as invalid.
    if (data && !nostr::is_valid_utf8(*data)) return std::unexpected(std::string(kNotUtf8));
    return data;
}

std::expected<std::string, CliError> read_stdin(std::FILE* in) {
    auto data = read_all(in);
    if (!data) return std::unexpected(CliError::other("failed to read stdin: " + data.error()));
    return std::move(*data);
}

// The text after the last "." (the whole text without one) -> language.
constexpr std::pair<std::string_view, std::string_view> kLanguages[] = {
    {"c", "c"},
    {"h", "c"},
    {"rs", "rust"},
    {"ts", "typescript"},
    {"tsx", "typescript"},
    {"js", "javascript"},
    {"jsx", "javascript"},
    {"py", "python"},
    {"go", "go"},
    {"rb", "ruby"},
    {"cc", "cpp"},
    {"cpp", "cpp"},
    {"cxx", "cpp"},
    {"hpp", "cpp"},
    {"cs", "csharp"},
    {"kt", "kotlin"},
    {"kts", "kotlin"},
    {"sh", "bash"},
    {"zsh", "bash"},
    {"bash", "bash"},
    {"md", "markdown"},
    {"markdown", "markdown"},
    {"sql", "sql"},
    {"htm", "html"},
    {"html", "html"},
    {"css", "css"},
    {"scss", "css"},
    {"sass", "css"},
    {"yml", "yaml"},
    {"yaml", "yaml"},
    {"xml", "xml"},
    {"java", "java"},
    {"json", "json"},
    {"toml", "toml"},
    {"swift", "swift"},
    {"scala", "scala"},
    {"dockerfile", "dockerfile"},
};

}  // namespace

std::expected<sdk::Uuid, CliError> parse_uuid(std::string_view text) {
    auto parsed = sdk::Uuid::parse(text);
    if (!parsed) return std::unexpected(CliError::user("invalid UUID: " + parsed.error()));
    return *parsed;
}

std::expected<void, CliError> validate_uuid(std::string_view text) {
    if (!sdk::Uuid::parse(text))
        return std::unexpected(CliError::user("invalid UUID: " + std::string(text)));
    return {};
}

std::expected<std::string, CliError> parse_event_id(std::string_view text) {
    // Hex is tried before the prefix is dropped, so "nostr:" followed by 64 hex digits does not
    // pass as hex; after the prefix only a NIP-19 form counts.
    if (nostr::is_hex64(text)) return sdk::lower_ascii(text);
    std::string_view bech = text;
    if (bech.starts_with("nostr:")) bech.remove_prefix(6);
    if (auto decoded = nostr::decode_nip19(bech)) {
        // Other NIP-19 kinds may decode as well, but only a note is accepted; the rest fall
        // through to the error.
        if (const auto* note = std::get_if<nostr::Note>(&*decoded)) return nostr::to_hex(note->id);
    }
    return std::unexpected(CliError::user("invalid event ID: Invalid event ID"));
}

std::expected<void, CliError> validate_hex64(std::string_view text) {
    if (!nostr::is_hex64(text)) {
        return std::unexpected(
            CliError::user("must be a 64-character hex string: " + std::string(text)));
    }
    return {};
}

std::expected<void, CliError> validate_repo_id(std::string_view text) {
    if (text.empty() || text.size() > 64) {
        return std::unexpected(CliError::user("repo ID must be 1-64 characters (got " +
                                              std::to_string(text.size()) + ")"));
    }
    if (text.front() == '.')
        return std::unexpected(CliError::user("repo ID must not start with '.'"));
    // Refused anywhere in the name: "a..b" fails while "a.b" passes.
    if (text.find("..") != std::string_view::npos)
        return std::unexpected(CliError::user("repo ID must not contain '..'"));
    for (char c : text) {
        // Explicit ranges keep the locale out of the decision and refuse every non-ASCII byte, so
        // a byte count is also a character count for a name that passes.
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
        if (!allowed) {
            return std::unexpected(CliError::user(
                "repo ID contains invalid characters (allowed: a-z A-Z 0-9 . _ -): " +
                std::string(text)));
        }
    }
    return {};
}

std::expected<void, CliError> validate_content_size(std::string_view text) {
    // The limit is inclusive: 65536 bytes pass, 65537 do not.
    if (text.size() > MAX_CONTENT_BYTES) {
        return std::unexpected(CliError::user("content exceeds maximum size (" +
                                              std::to_string(text.size()) + " > " +
                                              std::to_string(MAX_CONTENT_BYTES) + " bytes)"));
    }
    return {};
}

std::expected<std::string, CliError> read_or_stdin(std::string_view value, std::FILE* in) {
    if (value == "-") return read_stdin(in);
    return std::string(value);
}

std::expected<std::string, CliError> read_file_or_stdin(std::string_view path, std::FILE* in) {
    if (path == "-") return read_stdin(in);
    auto data = read_text_file(path);
    if (!data) {
        // A file that cannot be read is the user's error, whereas a failed read of standard input
        // is reported as Other.
        return std::unexpected(
            CliError::user("failed to read " + sdk::quoted(path) + ": " + data.error()));
    }
    return std::move(*data);
}

std::expected<std::string, std::string> read_text_file(std::string_view path) {
    std::string name(path);
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return std::unexpected(os_error_text(errno));
    auto data = read_all(file);
    // The reason text was already made inside read_all, so closing the file cannot disturb it.
    std::fclose(file);
    return data;
}

std::expected<LimitedText, std::string> read_text_limited(std::FILE* in, std::size_t limit) {
    auto data = read_bytes(in, limit);
    if (!data) return std::unexpected(data.error());
    // Size is tested before UTF-8 because an oversize read stops one byte past the limit, perhaps
    // inside a character, and would then be reported as bad text.
    if (data->size() > limit) return LimitedText{{}, true};
    if (!nostr::is_valid_utf8(*data)) return std::unexpected(std::string(kNotUtf8));
    return LimitedText{std::move(*data), false};
}

std::pair<std::string, bool> truncate_diff(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return {std::string(text), false};
    // The marker's 42 bytes come out of the limit: 100 leaves 58 for the diff. Below 42 the budget
    // is 0, which avoids an unsigned wrap, and the result is the marker alone.
    const std::size_t budget = max_bytes < kDiffMarker.size() ? 0 : max_bytes - kDiffMarker.size();
    // Back off to a character boundary: never split a UTF-8 sequence.
    std::size_t head_end = budget;
    while (head_end > 0 && (static_cast<unsigned char>(text[head_end]) & 0xC0) == 0x80) --head_end;
    std::string_view head = text.substr(0, head_end);

    // Prefers to cut before the last hunk header in the head, dropping that hunk whole since its
    // end may be missing; "a\\n@@ 1\\nx" keeps "a". Without such a header the last newline is
    // used, and without a newline the whole head stays.
    std::size_t cut = head.size();
    std::size_t hunk = head.rfind("\n@@");
    if (hunk != std::string_view::npos && hunk > 0) {
        cut = hunk;
    } else if (std::size_t newline = head.rfind('\n'); newline != std::string_view::npos) {
        cut = newline;
    }
    std::string result(head.substr(0, cut));
    result += kDiffMarker;
    return {std::move(result), true};
}

std::optional<std::string> infer_language(std::string_view path) {
    std::size_t dot = path.rfind('.');
    // Without a dot the whole path is compared, which is how a bare "dockerfile" finds its entry.
    // The match is exact and case-sensitive: "src/a.rs" gives "rust", "a.RS" gives nothing.
    std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    for (const auto& [text, language] : kLanguages) {
        if (text == extension) return std::string(language);
    }
    return std::nullopt;
}

CliError sdk_err(const sdk::SdkError& error) {
    if (error.kind() == sdk::SdkError::Kind::InvalidInput) return CliError::user(error.detail());
    return CliError::other(error.text());
}

}  // namespace korvel::cli
