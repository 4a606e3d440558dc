/*
 * Turns short texts from the environment and the command line into checked values for the git
 * commands. with_git_provenance adds an origin tag to an event that is built but not yet signed,
 * while the other public functions return a value or a CliError and touch no event. Nothing is
 * kept between calls.
 */
#include "cli/commands/git_common.h"

#include <array>
#include <utility>
#include <vector>

#include "cli/input.h"
#include "nostr/utf8.h"
#include "sdk/checks.h"
#include "sdk/checks_unicode.h"
#include "sdk/uuid.h"

namespace korvel::cli {

namespace {

constexpr std::size_t kMaxAgentNameBytes = 256;

// The variable's value, trimmed; a value that is not UTF-8 counts as unset.
std::optional<std::string> origin_value(const EnvLookup& env, std::string_view name) {
    auto value = env(std::string(name));
    if (!value || !nostr::is_valid_utf8(*value)) return std::nullopt;
    // A value of spaces alone comes back as an empty string and not as unset, so the caller still
    // checks it: is_agent_name then refuses the empty name.
    return std::string(sdk::unicode::trim(*value));
}

bool is_control(char32_t code) {
    // The second range is DEL and the C1 controls: U+0085 is refused, while U+00A0 passes.
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

bool is_agent_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxAgentNameBytes) return false;
    for (std::size_t at = 0; at < name.size();) {
        // Steps by code point, because the later bytes of a UTF-8 character lie in 0x80 to 0xBF
        // and would partly look like C1 controls if tested singly. The encoding was already
        // checked by origin_value.
        auto step = sdk::unicode::decode(name, at);
        if (is_control(step.code)) return false;
        at += step.length;
    }
    return true;
}

struct StatusWord {
    std::string_view word;
    std::uint8_t status;
};

// Two words share kGitStatusApplied, so a status number does not lead back to a single word.
constexpr std::array kStatusWords = {
    StatusWord{"open", sdk::kGitStatusOpen},        StatusWord{"merged", sdk::kGitStatusApplied},
    StatusWord{"resolved", sdk::kGitStatusApplied}, StatusWord{"closed", sdk::kGitStatusClosed},
    StatusWord{"draft", sdk::kGitStatusDraft},
};

}  // namespace

std::expected<sdk::UnsignedEvent, CliError> with_git_provenance(sdk::UnsignedEvent event,
                                                                const EnvLookup& env) {
    // A set channel decides alone: the agent name is then not even checked.
    if (auto channel = origin_value(env, kGitOriginChannelVar)) {
        if (!sdk::Uuid::parse(*channel))
            return std::unexpected(CliError::other("invalid git origin channel ID"));
        event.tags.push_back({"h", std::move(*channel)});
        return event;
    }
    if (auto agent = origin_value(env, kGitOriginAgentVar)) {
        if (!is_agent_name(*agent))
            return std::unexpected(CliError::other("invalid private-conversation agent name"));
        event.tags.push_back({"korvel-origin-agent", std::move(*agent)});
    }
    return event;
}

std::expected<std::uint8_t, CliError> parse_status(std::string_view word) {
    for (const auto& entry : kStatusWords) {
        if (entry.word == word) return entry.status;
    }
    return std::unexpected(
        CliError::user("invalid status '" + std::string(word) +
                       "' \u2014 expected one of: open, merged, resolved, closed, draft"));
}

std::expected<sdk::GitCommitter, CliError> parse_committer(std::string_view value) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t bar = value.find('|', start);
        // For the last part bar is npos, and substr cuts the oversized count down to what is left.
        // 'a|b|' gives 'a', 'b' and an empty part, three in all, which the count below refuses.
        parts.emplace_back(value.substr(start, bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    // There is no escape for '|', so a name that contains one makes a fifth part and is refused.
    if (parts.size() != 4) {
        return std::unexpected(
            CliError::user("--committer must be 'name|email|timestamp|tz-offset-minutes'"));
    }
    return sdk::GitCommitter{std::move(parts[0]), std::move(parts[1]), std::move(parts[2]),
                             std::move(parts[3])};
}

std::expected<std::string, CliError> read_optional_body(const std::optional<std::string>& body,
                                                        const std::optional<std::string>& body_file,
                                                        std::FILE* in) {
    if (body && body_file)
        return std::unexpected(CliError::user("--body and --body-file are mutually exclusive"));
    if (body) return read_content(*body, in, sdk::kMaxContentBytes);
    if (body_file) return read_file_content(*body_file, in, sdk::kMaxContentBytes);
    return std::string();
}

}  // namespace korvel::cli
