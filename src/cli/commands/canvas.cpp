#include "cli/commands/canvas.h"

#include "cli/commands/write_common.h"
#include "cli/validate.h"
#include "client/client.h"
#include "sdk/channel.h"

namespace korvel::cli::canvas {

namespace {

constexpr int kCanvasKind = 40100;

std::expected<void, CliError> cmd_get_canvas(const Get& options, const KorvelClient& client,
                                             Output& out) {
    if (auto valid = validate_uuid(options.channel); !valid) return std::unexpected(valid.error());
    // The channel goes into the filter as typed.
    nlohmann::json filter = {{"#h", nlohmann::json::array({options.channel})},
                             {"kinds", nlohmann::json::array({kCanvasKind})}};
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    out.line(canvas_text(*body));
    return {};
}

std::expected<void, CliError> cmd_set_canvas(const Set& options, const KorvelClient& client,
                                             Output& out) {
    // Standard input is read before the channel is looked at.
    auto content = read_or_stdin(options.content);
    if (!content) return std::unexpected(content.error());
    auto channel = parse_uuid(options.channel);
    if (!channel) return std::unexpected(channel.error());
    auto event = sdk::build_set_canvas(*channel, *content);
    if (!event) return std::unexpected(builder_failed("build_set_canvas", event.error()));
    return publish_and_print(client, *event, out);
}

}  // namespace

void register_canvas(Registrar<CanvasCmd>& group) {
    auto& get = group.subcommand<Get>("get", "Get the canvas document for a channel");
    get.option("--channel", &Get::channel).help("Channel UUID");
    auto& set = group.subcommand<Set>("set", "Set (replace) the canvas document for a channel");
    set.option("--channel", &Set::channel).help("Channel UUID");
    set.option("--content", &Set::content)
        .help("Canvas content (markdown; use '-' to read from stdin)");
}

std::string canvas_text(std::string_view body) {
    auto events = events_or_empty(body);
    if (events.empty() || !events.front().is_object()) return "null";
    auto content = events.front().find("content");
    if (content == events.front().end() || !content->is_string()) return "null";
    return content->get<std::string>();
}

std::expected<void, CliError> dispatch_canvas(const CanvasCmd& command, KorvelClient& client,
                                              OutputFormat, Output& out) {
    if (const auto* get = std::get_if<Get>(&command)) return cmd_get_canvas(*get, client, out);
    return cmd_set_canvas(std::get<Set>(command), client, out);
}

}  // namespace korvel::cli::canvas
