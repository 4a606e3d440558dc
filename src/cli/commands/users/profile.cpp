// `users set-profile` and `users set-status`: the caller's own profile and
// status line, written over HTTP.
#include "sdk/profile.h"

#include <nlohmann/json.hpp>

#include "cli/commands/users/profiles.h"
#include "cli/commands/users/users.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/client.h"

namespace korvel::cli::users {

namespace {

using nlohmann::json;

// The caller's newest profile content; {} when there is none or it cannot
// be read as an object.
std::expected<CurrentProfile, CliError> fetch_current_profile(const KorvelClient& client) {
    json filter = {{"authors", json::array({client.keys().public_key_hex()})},
                   {"kinds", json::array({sdk::kKindProfile})},
                   {"limit", 1}};
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    auto current = current_profile_from_answer(*body);
    if (!current)
        return std::unexpected(
            CliError::other("failed to parse profile query: " + current.error()));
    return std::move(*current);
}

}  // namespace

std::expected<void, CliError> run_set_profile(const SetProfileOptions& options,
                                              KorvelClient& client, const RunContext& ctx) {
    if (!options.name && !options.avatar && !options.about && !options.nip05) {
        return std::unexpected(
            CliError::user("at least one field required (--name, --avatar, --about, --nip05)"));
    }
    auto current = fetch_current_profile(client);
    if (!current) return std::unexpected(current.error());
    // Only these four keys are written: the rest of the old content goes.
    const auto fields = merge_profile(*current, {.display_name = options.name,
                                                 .picture = options.avatar,
                                                 .about = options.about,
                                                 .nip05 = options.nip05});
    const auto event = sdk::build_profile(fields.display_name, std::nullopt, fields.picture,
                                          fields.about, fields.nip05);
    return publish_and_print(client, event, ctx.out);
}

std::expected<void, CliError> run_set_status(const SetStatusOptions& options, KorvelClient& client,
                                             const RunContext& ctx) {
    // Clearing publishes an empty status, which replaces the current one.
    const std::string text = options.clear ? std::string() : options.text.value_or("");
    const std::optional<std::string> emoji = options.clear ? std::nullopt : options.emoji;
    auto event = sdk::build_user_status(text, emoji);
    if (!event) return std::unexpected(sdk_error(event.error()));
    return publish_and_print(client, *event, ctx.out);
}

}  // namespace korvel::cli::users
