// The five emoji subcommands. Every change reads the own set, changes it in
// memory and publishes the whole set again; list and export only read.
#include <nlohmann/json.hpp>

#include "cli/commands/emoji/emoji.h"
#include "cli/commands/emoji/palette.h"
#include "cli/head_update.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/answer.h"
#include "client/client.h"
#include "sdk/message_reaction.h"
#include "sdk/profile.h"

namespace korvel::cli::emoji {

namespace {

using nlohmann::json;

json set_filter() {
    return {{"#d", json::array({sdk::kCustomEmojiSetD})},
            {"kinds", json::array({sdk::kKindCustomEmojiSet})}};
}

// The answer checked whole: the walker's text, or not_a_sequence for an
// answer that is no array, after `prefix`.
std::expected<CheckedAnswer, CliError> read_sets(std::string body, std::string_view prefix) {
    auto answer = CheckedAnswer::check(std::move(body));
    if (!answer) return std::unexpected(CliError::other(std::string(prefix) + answer.error()));
    if (!answer->root().is_array()) {
        return std::unexpected(
            CliError::other(std::string(prefix) + not_a_sequence(answer->root().kind())));
    }
    return std::move(*answer);
}

// The caller's own set, in tag order; empty when there is none.
std::expected<ImportedEmoji, CliError> fetch_own_emoji(const KorvelClient& client) {
    json filter = set_filter();
    filter["authors"] = json::array({client.keys().public_key_hex()});
    filter["limit"] = 1;
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    auto answer = read_sets(std::move(*body), "failed to parse own emoji set: ");
    if (!answer) return std::unexpected(answer.error());
    // The last event of the answer that really is the caller's set: a relay
    // cannot slip in a set of someone else's or one it made up. Only that
    // one is verified, or the one before it when it fails.
    const HeadKey own{sdk::kKindCustomEmojiSet, client.keys().public_key_hex(),
                      std::string(sdk::kCustomEmojiSetD)};
    std::vector<nostr::JsonValue> candidates = head_candidates(answer->root(), own);
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        if (auto set = verified_event(*it)) return emoji_tags_of(*set);
    }
    return ImportedEmoji{};
}

// The entries are let go once the event holds them: a large set is then
// held once, as the event's tag text, while it is signed and sent.
std::expected<void, CliError> publish_own_set(const KorvelClient& client, OwnSet set,
                                              const RunContext& ctx) {
    auto event = sdk::build_custom_emoji_set(set.size(), [&set](std::size_t i) { return set[i]; });
    set = {};
    if (!event) return std::unexpected(builder_failed("build_custom_emoji_set", event.error()));
    return publish_and_print(client, std::move(*event), ctx.out);
}

// The union of every set the relay returns. Each set is read from the
// answer's text without being built; the answer is freed before the
// document is written.
std::expected<PaletteUnion, CliError> fetch_palette(const KorvelClient& client) {
    auto body = client.query_multi({set_filter()});
    if (!body) return std::unexpected(body.error());
    PaletteUnion palette;
    auto answer = read_sets(std::move(*body), "failed to parse emoji set query: ");
    if (!answer) return std::unexpected(answer.error());
    each_event(answer->root(), [&palette](nostr::JsonValue set) { palette.add_set(set); });
    return palette;
}

// The palette's document, written as it is made.
TextPieces palette_document(PaletteUnion& palette) {
    return [&palette](const std::function<void(std::string_view)>& piece) {
        palette.write_document(piece);
    };
}

std::expected<std::string, CliError> normalized_shortcode(const std::string& shortcode) {
    auto normalized = sdk::normalize_custom_emoji_shortcode(shortcode);
    if (!normalized) {
        return std::unexpected(CliError::other("invalid shortcode: " + normalized.error().text()));
    }
    return std::move(*normalized);
}

// Drops the entries stored under exactly this shortcode; true when any was.
bool remove_shortcode(ImportedEmoji& entries, std::string_view shortcode) {
    return entries.drop_shortcodes_in(std::span(&shortcode, 1)) > 0;
}

}  // namespace

std::expected<void, CliError> run_list(const ListOptions&, KorvelClient& client,
                                       const RunContext& ctx) {
    auto palette = fetch_palette(client);
    if (!palette) return std::unexpected(palette.error());
    return write_output(palette_document(*palette), std::nullopt, ctx);
}

std::expected<void, CliError> run_set(const SetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    auto shortcode = normalized_shortcode(options.shortcode);
    if (!shortcode) return std::unexpected(shortcode.error());
    auto own = fetch_own_emoji(client);
    if (!own) return std::unexpected(own.error());
    // A changed emoji moves to the end; the URL is checked by the builder.
    remove_shortcode(*own, *shortcode);
    own->add(*shortcode, options.url);
    return publish_own_set(client, OwnSet(std::move(*own), {}), ctx);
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
    return publish_own_set(client, OwnSet(std::move(*own), {}), ctx);
}

std::expected<void, CliError> run_export(const ExportOptions& options, KorvelClient& client,
                                         const RunContext& ctx) {
    if (options.scope != EmojiScope::Own) {
        auto palette = fetch_palette(client);
        if (!palette) return std::unexpected(palette.error());
        return write_output(palette_document(*palette), options.file, ctx);
    }
    auto entries = fetch_own_emoji(client);
    if (!entries) return std::unexpected(entries.error());
    const TextPieces document = [&entries](const std::function<void(std::string_view)>& piece) {
        write_sorted_document(*entries, piece);
    };
    return write_output(document, options.file, ctx);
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
    OwnSet next;
    if (options.replace) {
        next = OwnSet({}, std::move(*imported));
    } else {
        auto own = fetch_own_emoji(client);
        if (!own) return std::unexpected(own.error());
        next = merge_into_own(std::move(*own), std::move(*imported));
    }
    if (options.dry_run) {
        // Shown in the order it would be published; nothing is built.
        ctx.out.line(emoji_document(next));
        ctx.out.notice("(dry run \u2014 not published)\n");
        return {};
    }
    return publish_own_set(client, std::move(next), ctx);
}

}  // namespace korvel::cli::emoji
