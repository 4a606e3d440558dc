/*
 * Checks the fields of a create or update draft and turns them into a signed, encrypted frame for
 * the owner. build_create and build_update pass each text through required, stop at the first
 * failure and collect the accepted values in a JSON draft. Both then hand it to build, which wraps
 * it in a record, encrypts that to the owner's key, puts the ciphertext in a frame and signs it.
 * Bad input comes back as a User error, a failure inside build as an Other error.
 */
#include "cli/commands/agents/drafts.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/observer.h"
#include "nostr/hex.h"
#include "nostr/random.h"
#include "sdk/checks_unicode.h"
#include "sdk/identity.h"
#include "sdk/uuid.h"

namespace korvel::cli::agents {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view kRecordKind = "agent_management_request";

// Bounds the length before the UUID parse. The result is the trimmed text and not the parsed UUID,
// so the letter case and form the caller typed are kept.
std::expected<std::string, CliError> checked_channel(std::string_view channel) {
    auto trimmed = required(channel, "channel", kMaxChannelChars);
    if (!trimmed) return trimmed;
    // Only a check: the draft carries the channel as typed.
    if (!sdk::Uuid::parse(*trimmed)) {
        return std::unexpected(CliError::user("invalid channel UUID: " + *trimmed));
    }
    return trimmed;
}

std::string now_rfc3339() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Rounding down keeps the remainder from going negative, which the unsigned nanos argument
    // needs. A clock at -0.25 s gives -1 second and 750'000'000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return rfc3339_utc(seconds.count(), static_cast<std::uint32_t>(nanos.count()));
}

// Expects fields that are already checked. `channel` is repeated in the outer record as well as in
// the draft, so it is passed on its own.
std::expected<DraftRequest, CliError> build(const nostr::Keys& keys, const nostr::Bytes32& owner,
                                            const std::string& channel, ordered_json draft,
                                            std::string action) {
    // The same id goes into the encrypted payload and into the returned DraftRequest, so what the
    // caller reports matches what the owner decrypts.
    std::string request_id = nostr::uuid_v4();
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the text that gets encrypted.
    ordered_json payload;
    payload["type"] = kRecordKind;
    payload["action"] = action;
    payload["requestId"] = request_id;
    payload["request"] = std::move(draft);
    ordered_json record;
    record["seq"] = 0;
    record["timestamp"] = now_rfc3339();
    record["kind"] = kRecordKind;
    record["agentIndex"] = nullptr;
    record["channelId"] = channel;
    record["sessionId"] = nullptr;
    record["turnId"] = nullptr;
    record["payload"] = std::move(payload);

    // The whole record is encrypted, action and request id included. Outside the ciphertext the
    // frame builder gets just the owner's key, the sender's key and the frame type.
    auto ciphertext = core::observer::encrypt_observer_payload(keys, owner, record);
    if (!ciphertext) {
        return std::unexpected(
            CliError::other("could not encrypt draft request: " + ciphertext.error().text()));
    }
    auto frame = sdk::build_agent_observer_frame(nostr::to_hex(owner), keys.public_key_hex(),
                                                 std::string(sdk::kFrameTelemetry), *ciphertext);
    if (!frame) {
        return std::unexpected(
            CliError::other("could not build draft request: " + frame.error().text()));
    }
    // Signed here, not by the relay client: the frame carries no auth tag.
    auto event = nostr::sign_event(keys, nostr::unix_now(), frame->kind, std::move(frame->tags),
                                   std::move(frame->content));
    if (!event) {
        return std::unexpected(
            CliError::other("could not sign draft request: " + event.error().message));
    }
    return DraftRequest{std::move(*event), std::move(request_id), std::move(action)};
}

}  // namespace

CliError too_long(std::string_view label, std::size_t max) {
    return CliError::user(std::string(label) + " is too long (max " + std::to_string(max) +
                          " characters)");
}

std::expected<std::string, CliError> required(std::string_view text, std::string_view label,
                                              std::size_t max) {
    // `trimmed` is a view into `text`, which is why the result is copied into a string on return.
    std::string_view trimmed = sdk::unicode::trim(text);
    if (trimmed.empty())
        return std::unexpected(CliError::user(std::string(label) + " is required"));
    // The limit counts characters, not bytes, and only after trimming: " é " passes with a max of
    // 1, although é takes two bytes in UTF-8.
    if (sdk::unicode::char_count(trimmed) > max) return std::unexpected(too_long(label, max));
    return std::string(trimmed);
}

// Tells three cases apart: absent gives an empty optional, a good text gives its trimmed value,
// and a text that is given but blank is an error, not treated as absent.
std::expected<std::optional<std::string>, CliError> optional(const std::optional<std::string>& text,
                                                             std::string_view label) {
    if (!text) return std::optional<std::string>();
    auto checked = required(*text, label, kMaxFieldChars);
    if (!checked) return std::unexpected(checked.error());
    return std::optional<std::string>(std::move(*checked));
}

// The checks run in the order channel, display name, system prompt, and the first failure is the
// one reported. No request id is drawn until all three have passed.
std::expected<DraftRequest, CliError> build_create(const nostr::Keys& keys,
                                                   const nostr::Bytes32& owner,
                                                   std::string_view channel,
                                                   std::string_view display_name,
                                                   std::string_view system_prompt) {
    auto channel_text = checked_channel(channel);
    if (!channel_text) return std::unexpected(channel_text.error());
    auto name = required(display_name, "display name", kMaxCreateNameChars);
    if (!name) return std::unexpected(name.error());
    auto prompt = required(system_prompt, "system prompt", kMaxPromptChars);
    if (!prompt) return std::unexpected(prompt.error());
    ordered_json draft;
    // Copied, not moved like the name and prompt below, because build still needs the channel for
    // the record.
    draft["channelId"] = *channel_text;
    draft["displayName"] = std::move(*name);
    draft["systemPrompt"] = std::move(*prompt);
    return build(keys, owner, *channel_text, std::move(draft), "create");
}

std::expected<DraftRequest, CliError> build_update(const nostr::Keys& keys,
                                                   const nostr::Bytes32& owner,
                                                   std::string_view channel,
                                                   std::string_view agent_name,
                                                   const UpdateFields& fields) {
    auto channel_text = checked_channel(channel);
    if (!channel_text) return std::unexpected(channel_text.error());
    // Checked ahead of the agent name, so a bad respond-to is the error shown when both are wrong,
    // yet it is written to the draft last.
    std::optional<std::string> respond_to;
    if (fields.respond_to) {
        auto word = required(*fields.respond_to, "respond-to", kMaxFieldChars);
        if (!word) return std::unexpected(word.error());
        // The match is exact after trimming: " anyone " passes, "Anyone" does not.
        if (*word != "owner-only" && *word != "anyone") {
            return std::unexpected(CliError::user("respond-to must be owner-only or anyone"));
        }
        respond_to = std::move(*word);
    }
    auto name = required(agent_name, "agent name", kMaxAgentNameChars);
    if (!name) return std::unexpected(name.error());

    // One row for each optional text: its source, the label for errors, its limit and its key in
    // the draft. `text` is a reference into `fields`, which outlives the loop. A new updatable
    // text needs a row here, or it is silently left out of the draft.
    struct Field {
        const std::optional<std::string>& text;
        const char* label;
        std::size_t max;
        const char* key;
    };
    ordered_json draft;
    draft["channelId"] = *channel_text;
    draft["agentName"] = std::move(*name);
    // Starts true when respond-to is given, so an update that changes nothing else still counts as
    // an update.
    bool any = respond_to.has_value();
    for (const Field& field :
         {Field{fields.display_name, "display name", kMaxFieldChars, "displayName"},
          Field{fields.system_prompt, "system prompt", kMaxPromptChars, "systemPrompt"},
          Field{fields.runtime, "runtime", kMaxFieldChars, "runtime"},
          Field{fields.provider, "provider", kMaxFieldChars, "provider"},
          Field{fields.model, "model", kMaxFieldChars, "model"}}) {
        // An absent field gets no key in the draft. A given but blank one fails in required, so an
        // update cannot be used to clear a value.
        if (!field.text) continue;
        auto checked = required(*field.text, field.label, field.max);
        if (!checked) return std::unexpected(checked.error());
        draft[field.key] = std::move(*checked);
        any = true;
    }
    // Channel and agent name only say which agent is meant: a call with just these two ends here.
    if (!any) return std::unexpected(CliError::user("include at least one field to update"));
    if (respond_to) draft["respondTo"] = std::move(*respond_to);
    return build(keys, owner, *channel_text, std::move(draft), "update");
}

std::string rfc3339_utc(std::int64_t seconds, std::uint32_t nanos) {
    using namespace std::chrono;
    const sys_seconds when{std::chrono::seconds(seconds)};
    // Rounding down to the day keeps the time of day between 0 and 24 hours before 1970 too: -1
    // second falls on 1969-12-31 at 23:59:59, where truncation would give a negative time.
    const auto day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss time{when - day};
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02ld:%02ld:%02ld",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    std::string out = text;
    if (nanos != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof(fraction), "%09u", nanos);
        // Picks the shortest group of three that loses nothing. 250'000'000 prints as .250,
        // 120'000 as .000120 and 1'500 as .000001500. `nanos` has to be below 1'000'000'000, since
        // a tenth digit would shift the padded text and the cut would give a wrong fraction.
        std::size_t digits = nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
        out += '.';
        out.append(fraction, digits);
    }
    return out + "+00:00";
}

}  // namespace korvel::cli::agents
