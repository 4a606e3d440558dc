// The social reads: one filter each, the relay's answer printed unchanged.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/commands/social/social.h"
#include "cli/event_output.h"
#include "cli/commands/social/social_json.h"
#include "cli/identifiers.h"
#include "client/client.h"
#include "sdk/profile.h"

namespace korvel::cli::social {

namespace {

using nlohmann::json;

// Applies when --limit is absent; the help text in social.cpp states this number and the cap
// below, so the three change together.
constexpr std::uint32_t kDefaultNotesLimit = 50;
constexpr std::uint32_t kMaxNotesLimit = 100;
constexpr int kListLimit = 10;

// Builds the filter shared by the author-based reads. The relay expects arrays for authors and
// kinds, so each single value is wrapped: kind 3 with limit 1 gives "kinds":[3],"limit":1. The
// pubkey is inserted as it stands, which is why callers check it first.
json by_author(const std::string& pubkey, std::uint32_t kind, int limit) {
    return {{"authors", json::array({pubkey})}, {"kinds", json::array({kind})}, {"limit", limit}};
}

}  // namespace

std::expected<void, CliError> run_event(const EventOptions& options, KorvelClient& client,
                                        const RunContext& ctx) {
    if (auto valid = validate_hex64(options.event); !valid) return std::unexpected(valid.error());
    return print_query_answer(client, {{"ids", json::array({options.event})}}, ctx.out);
}

std::expected<void, CliError> run_notes(const NotesOptions& options, KorvelClient& client,
                                        const RunContext& ctx) {
    if (auto valid = validate_hex64(options.pubkey); !valid) return std::unexpected(valid.error());
    if (options.before_id) {
        if (auto valid = validate_hex64(*options.before_id); !valid)
            return std::unexpected(valid.error());
    }
    // An absent limit becomes 50, 500 is lowered to 100, and an explicit 0 stays 0. Capping before
    // the cast below also means the value always fits in an int.
    const std::uint32_t limit =
        std::min(options.limit.value_or(kDefaultNotesLimit), kMaxNotesLimit);
    json filter = by_author(options.pubkey, sdk::kKindNote, static_cast<int>(limit));
    // Each cursor enters the filter only when given, and neither requires the other; with both,
    // the relay receives the pair.
    if (options.before) filter["until"] = *options.before;
    if (options.before_id) filter["before_id"] = *options.before_id;
    return print_query_answer(client, filter, ctx.out);
}

std::expected<void, CliError> run_contacts(const ContactsOptions& options, KorvelClient& client,
                                           const RunContext& ctx) {
    if (auto valid = validate_hex64(options.pubkey); !valid) return std::unexpected(valid.error());
    // One event is enough, because a contact list is a replaceable event that carries the whole
    // list.
    return print_query_answer(client, by_author(options.pubkey, sdk::kKindContacts, 1), ctx.out);
}

std::expected<void, CliError> run_list(const ListOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    if (auto valid = validate_hex64(options.pubkey); !valid) return std::unexpected(valid.error());
    if (auto valid = validate_social_list_kind(options.kind); !valid)
        return std::unexpected(valid.error());
    // Checked after the kind itself, so kind 5 is reported as unsupported, while 10000 with a
    // d-tag gets this message.
    if (options.d_tag && !is_parameterized_list_kind(options.kind)) {
        return std::unexpected(CliError::user("kind " + std::to_string(options.kind) +
                                              " is not parameterized; omit --d-tag"));
    }
    json filter = by_author(options.pubkey, options.kind, kListLimit);
    if (options.d_tag) filter["#d"] = json::array({*options.d_tag});
    return print_query_answer(client, filter, ctx.out);
}

}  // namespace korvel::cli::social
