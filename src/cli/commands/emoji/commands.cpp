// The five emoji subcommands. Every change reads the own set, changes it in
// memory and publishes the whole set again; list and export only read.
#include <nlohmann/json.hpp>

#include "cli/commands/emoji/emoji.h"
#include "cli/commands/emoji/palette.h"
#include "cli/head_update.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/client.h"
#include "client/event_readers.h"
#include "sdk/message_reaction.h"
#include "sdk/profile.h"

namespace korvel::cli::emoji {

namespace {

using nlohmann::json;

json set_filter() {
    return {{"#d", json::array({sdk::kCustomEmojiSetD})},
            {"kinds", json::array({sdk::kKindCustomEmojiSet})}};
}

// The caller's own set, in tag order; empty when there is none.
std::expected<std::vector<EmojiEntry>, CliError> fetch_own_emoji(const KorvelClient& client) {
    json filter = set_filter();
    filter["authors"] = json::array({client.keys().public_key_hex()});
    filter["limit"] = 1;
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    auto events = read_event_array(*body);
    if (!events)
        return std::unexpected(CliError::other("failed to parse own emoji set: " + events.error()));
    // The last event of the answer that really is the caller's set: a relay
    // cannot slip in a set of someone else's or one it made up.
    const HeadKey own{sdk::kKindCustomEmojiSet, client.keys().public_key_hex(),
                      std::string(sdk::kCustomEmojiSetD)};
    for (auto it = events->rbegin(); it != events->rend(); ++it) {
        if (pick_head({*it}, own)) return emoji_tags_of(*it);
    }
    return std::vector<EmojiEntry>();
}

// The entries are let go once the event holds them: a large set is then
// held once while it is signed and sent.
std::expected<void, CliError> publish_own_set(const KorvelClient& client,
                                              std::vector<EmojiEntry> entries,
                                              const RunContext& ctx) {
    auto event = sdk::build_custom_emoji_set(entries);
    entries = {};
    if (!event) return std::unexpected(builder_failed("build_custom_emoji_set", event.error()));
    return publish_and_print(client, *event, ctx.out);
}

// The union of every set the relay returns.
std::expected<std::vector<EmojiEntry>, CliError> fetch_palette(const KorvelClient& client) {
    auto body = client.query_multi({set_filter()});
    if (!body) return std::unexpected(body.error());
    auto events = read_event_array(*body);
    if (!events) {
        return std::unexpected(
            CliError::other("failed to parse emoji set query: " + events.error()));
    }
    return union_custom_emoji(*events);
}

std::expected<std::string, CliError> normalized_shortcode(const std::string& shortcode) {
    auto normalized = sdk::normalize_custom_emoji_shortcode(shortcode);
    if (!normalized) {
        return std::unexpected(CliError::other("invalid shortcode: " + normalized.error().text()));
    }
    return std::move(*normalized);
}

// Drops the entries stored under exactly this shortcode; true when any was.
bool remove_shortcode(std::vector<EmojiEntry>& entries, const std::string& shortcode) {
    return std::erase_if(
               entries, [&shortcode](const EmojiEntry& e) { return e.shortcode == shortcode; }) > 0;
}

}  // namespace

std::expected<void, CliError> run_list(const ListOptions&, KorvelClient& client,
                                       const RunContext& ctx) {
    auto palette = fetch_palette(client);
    if (!palette) return std::unexpected(palette.error());
    ctx.out.line(emoji_document(*palette));
    return {};
}

std::expected<void, CliError> run_set(const SetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    auto shortcode = normalized_shortcode(options.shortcode);
    if (!shortcode) return std::unexpected(shortcode.error());
    auto own = fetch_own_emoji(client);
    if (!own) return std::unexpected(own.error());
    // A changed emoji moves to the end; the URL is checked by the builder.
    remove_shortcode(*own, *shortcode);
    own->push_back({*shortcode, options.url});
    return publish_own_set(client, std::move(*own), ctx);
}

std::expected<void, CliError> run_rm(const RmOptions& options, KorvelClient& client,
                                     const RunContext& ctx) {
    auto shortcode = normalized_shortcode(options.shortcode);
    if (!shortcode) return std::unexpected(shortcode.error());
    auto own = fetch_own_emoji(client);
    if (!own) return std::unexpected(own.error());
    if (!remove_shortcode(*own, *shortcode)) {
        ctx.out.line(R"({"accepted":true,"message":"not present"})");
        return {};
    }
    return publish_own_set(client, std::move(*own), ctx);
}

std::expected<void, CliError> run_export(const ExportOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    auto entries =
        options.scope == EmojiScope::Own ? fetch_own_emoji(client) : fetch_palette(client);
    if (!entries) return std::unexpected(entries.error());
    if (options.scope == EmojiScope::Own) *entries = sorted_by_shortcode(std::move(*entries));
    return write_output(emoji_document(*entries), options.file, ctx);
}

std::expected<void, CliError> run_import(const ImportOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    // The document's text is let go once its entries are read.
    auto imported = [&]() -> std::expected<ImportedEmoji, CliError> {
        auto text = read_source(options.file, ctx.in);
        if (!text) return std::unexpected(text.error());
        return parse_emoji_document(*text);
    }();
    if (!imported) return std::unexpected(imported.error());
    std::vector<EmojiEntry> next;
    if (options.replace) {
        next = imported->entries();
    } else {
        auto own = fetch_own_emoji(client);
        if (!own) return std::unexpected(own.error());
        next = merge_into_own(std::move(*own), *imported);
    }
    imported = ImportedEmoji();
    if (options.dry_run) {
        // Shown in the order it would be published; nothing is built.
        ctx.out.line(emoji_document(next));
        ctx.out.notice("(dry run \u2014 not published)\n");
        return {};
    }
    return publish_own_set(client, std::move(next), ctx);
}

}  // namespace korvel::cli::emoji
