/*
 * Shapes workflow events into JSON rows and prepares the limit, inputs and token digest that the
 * workflow commands use. The row writers put their keys out by hand in alphabetical order and
 * stream the values straight from the event, so no tree is built for a row.
 */
#include "cli/commands/workflows/rows.h"

#include "cli/event_output.h"
#include "client/answer.h"
#include "nostr/hash.h"
#include "nostr/hex.h"
#include "nostr/json.h"

namespace korvel::cli::workflows {

void write_workflow_row(nostr::JsonValue event, nostr::JsonWriter& out) {
    const EventFields fields = read_event_fields(event);
    out.put("{\"content\":");
    write_text_member(fields.content, out);
    out.put(",\"created_at\":");
    out.put_unsigned(unsigned_or_zero(fields.created_at));
    out.put(",\"pubkey\":");
    write_text_member(fields.pubkey, out);
    out.put(",\"workflow_id\":");
    // The workflow's identifier is the value of the definition's first "d" tag, the same tag that
    // `get` filters on.
    nostr::write_json_string(first_tag_value(fields.tags, "d"), out);
    out.put('}');
}

void write_run_row(nostr::JsonValue event, nostr::JsonWriter& out) {
    const EventFields fields = read_event_fields(event);
    out.put("{\"content\":");
    write_text_member(fields.content, out);
    out.put(",\"created_at\":");
    out.put_unsigned(unsigned_or_zero(fields.created_at));
    out.put(",\"event_id\":");
    write_text_member(fields.id, out);
    out.put(",\"kind\":");
    out.put_unsigned(unsigned_or_zero(fields.kind));
    out.put(",\"tags\":");
    if (fields.tags.present()) {
        nostr::write_json(fields.tags, out);
    } else {
        out.put("[]");
    }
    out.put('}');
}

std::uint32_t run_limit(std::optional<std::uint32_t> limit) {
    if (!limit) return kDefaultRunLimit;
    // Too large a limit is lowered without an error: 500 gives 100, while 0 stays 0.
    return *limit < kMaxRunLimit ? *limit : kMaxRunLimit;
}

std::expected<std::string, CliError> inputs_content(std::string_view inputs) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(inputs);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(
            CliError::user("--inputs is not valid JSON: " + std::string(error.what())));
    }
    // Valid JSON is not enough: [1] parses but is refused here.
    if (!value.is_object())
        return std::unexpected(CliError::user("--inputs must be a JSON object"));
    // nlohmann::json keeps object members sorted by name.
    return nostr::json_compact(value);
}

std::string token_digest(std::string_view token) {
    // Nothing is trimmed, so a trailing space or line feed in the token gives a different digest.
    return nostr::to_hex(nostr::sha256(token));
}

}  // namespace korvel::cli::workflows
