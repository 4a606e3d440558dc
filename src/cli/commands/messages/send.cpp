// `messages send`: read and check the text, resolve the mentions, upload the
// attachments, resolve the thread, build, sign, submit and print. The steps
// run in this fixed order, which decides which error a user sees first and
// which uploads have already happened when a later step fails.
#include <nlohmann/json.hpp>

#include "cli/commands/messages/lookup.h"
#include "cli/commands/messages/mentions.h"
#include "cli/commands/messages/write.h"
#include "cli/identifiers.h"
#include "cli/input.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/blob_descriptor.h"
#include "client/client.h"
#include "client/write_reply.h"
#include "nostr/json.h"
#include "nostr/json_walk.h"
#include "sdk/kinds.h"
#include "sdk/message.h"

namespace korvel::cli::messages {

namespace {

using nlohmann::json;

// The event for the message's kind, built from the final text.
std::expected<sdk::UnsignedEvent, CliError> build_for_kind(
    const SendOptions& params, const sdk::Uuid& channel, const std::string& text,
    const std::optional<sdk::Thread>& thread, const std::vector<std::string>& mentions,
    const std::vector<std::vector<std::string>>& imeta) {
    // An absent kind is treated as the plain message kind, so the checks below compare one settled
    // number.
    const std::uint16_t kind = params.kind.value_or(sdk::kKindMessage);
    // This is the one branch that passes on `broadcast`, and it takes the thread as an optional,
    // so a message that is no reply goes through with it empty.
    if (kind == sdk::kKindMessage) {
        return built(sdk::build_message(channel, text, thread, mentions, params.broadcast, imeta),
                     "build_message");
    }
    // A forum post is built from the text, mentions and attachment tags alone; the thread and the
    // broadcast flag are not handed to its builder.
    if (kind == sdk::kKindForumPost) {
        return built(sdk::build_forum_post(channel, text, mentions, imeta), "build_forum_post");
    }
    if (kind == sdk::kKindForumComment) {
        // A forum comment needs a parent, and this test is also what makes the `*thread` below
        // valid. It runs after the uploads, so files given with such a command have already been
        // sent when the error appears.
        if (!thread)
            return std::unexpected(
                CliError::user("--reply-to is required for forum comments (kind 45003)"));
        return built(sdk::build_forum_comment(channel, text, *thread, mentions, imeta),
                     "build_forum_comment");
    }
    return std::unexpected(CliError::user("--kind " + std::to_string(kind) +
                                          " is not supported (use 9, 45001, or 45003)"));
}

}  // namespace

// The choice rests on the "video/" prefix alone, so any other type, an empty one included, gets
// the image form. For example "video/mp4" with the url U gives a line feed and then "![video](U)".
std::string attachment_line(std::string_view mime_type, std::string_view url) {
    std::string line = mime_type.starts_with("video/") ? "\n![video](" : "\n![image](";
    line += url;
    line += ")";
    return line;
}

// There are three outcomes. A JSON object is written back with "mention_pubkeys" set; JSON of
// another shape, such as an array, is written without the keys, since it has no place for them;
// text that does not parse becomes a new object holding both "mention_pubkeys" and "response".
std::string send_output(std::string_view answer, const std::vector<std::string>& mention_keys) {
    const std::string normalized = normalize_write_response(answer);
    auto parsed = nostr::check_json(normalized);
    std::string line;
    nostr::JsonWriter out(nostr::drain_into_string, &line);
    if (parsed && !parsed->is_object()) {
        nostr::write_json(*parsed, out);
    } else {
        // An answer that is no JSON is kept under "response".
        std::string keys = nostr::json_compact(json(mention_keys));
        // The text kept here is the answer as received, not its normalized form.
        const std::string response = parsed ? std::string() : nostr::json_string_text(answer);
        std::vector<nostr::JsonMember> set = {{"mention_pubkeys", keys}};
        if (!parsed) set.push_back({"response", response});
        nostr::write_json_object(parsed ? *parsed : nostr::JsonValue(), set, {}, out);
    }
    // The writer passes its text to `line` through the drain function, so it must be flushed
    // before `line` is returned or the end of the document could be missing.
    out.flush();
    return line;
}

// Each step returns at its first error, and nothing is submitted until all the earlier steps have
// succeeded. Uploads are not undone: if the second of two files fails, the first has been uploaded
// although no event is sent.
std::expected<void, CliError> run_send(const SendOptions& params, KorvelClient& client,
                                       const RunContext& ctx) {
    auto input = read_or_stdin(params.content, ctx.in, MAX_CONTENT_BYTES);
    if (!input) return std::unexpected(input.error());
    if (auto size = validate_content_size(*input); !size) return std::unexpected(size.error());
    // This is a reference into `input`, which must therefore stay alive and unmoved until the
    // final text has been put together.
    const std::string& text = input->text;
    if (params.reply_to) {
        if (auto valid = validate_hex64(*params.reply_to); !valid)
            return std::unexpected(valid.error());
    }
    auto channel = parse_uuid(params.channel);
    if (!channel) return std::unexpected(channel.error());

    // Mentions come from the text as typed, before any attachment line.
    auto mentions = resolve_message_mentions(client, params.channel, text, params.mentions);
    if (!mentions) return std::unexpected(mentions.error());

    // Both grow together, one tag and one line for each file in the order of `params.files`, so
    // the tags match the links in the text.
    std::vector<std::vector<std::string>> imeta;
    std::string suffix;
    for (const std::string& path : params.files) {
        auto blob = client.upload_file(path);
        if (!blob)
            return std::unexpected(
                CliError::other("upload failed for " + path + ": " + blob.error().text()));
        imeta.push_back(build_imeta_tag(*blob));
        suffix += attachment_line(blob->type, blob->url);
    }
    // The text "hi" with a PNG and an MP4 becomes "hi", an image line and a video line; without
    // files it stays as typed.
    const std::string final_text = text + suffix;

    std::optional<sdk::Thread> thread;
    if (params.reply_to) {
        auto resolved = resolve_thread_ref(client, *params.reply_to);
        if (!resolved) return std::unexpected(resolved.error());
        thread = *resolved;
    }

    auto event = build_for_kind(params, *channel, final_text, thread, *mentions, imeta);
    if (!event) return std::unexpected(event.error());
    auto signed_event = client.sign_event(*event);
    if (!signed_event) return std::unexpected(signed_event.error());
    // The keys are read from the signed event, so the output lists what the event carries. This
    // has to happen before the event is moved into `submit_event` below.
    const auto mention_keys = event_mention_pubkeys(*signed_event);

    auto answer = client.submit_event(std::move(*signed_event));
    if (!answer) return std::unexpected(answer.error());
    ctx.out.line(send_output(*answer, mention_keys));
    return {};
}

}  // namespace korvel::cli::messages
