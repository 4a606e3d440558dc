/*
 * Registers the notes subcommands and runs them against the relay. A write checks its arguments,
 * fetches the run's own current version, builds an event, signs and submits it, and reads the
 * relay's verdict before it prints a result. A read turns its arguments into a coordinate or a
 * filter, queries, and prints a note or a list. Failures travel up as CliError values, and a step
 * that fails ends the command. Submitting and being accepted are separate steps, so the verdict
 * has to be read after each send.
 */
#include "cli/commands/notes/notes.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/commands/notes/events.h"
#include "cli/commands/notes/lookup.h"
#include "cli/commands/notes/records.h"
#include "cli/event_output.h"
#include "cli/input.h"
#include "cli/output.h"
#include "cli/publish.h"
#include "client/answer.h"
#include "client/client.h"
#include "client/write_reply.h"
#include "nostr/hex.h"
#include "nostr/utf8.h"
#include "sdk/checks.h"
#include "sdk/kinds.h"

namespace korvel::cli::notes {

namespace {

// The help text of ls --limit repeats this number and the cap below, so they have to change
// together.
constexpr std::uint32_t kDefaultListLimit = 50;
constexpr std::uint32_t kMaxListLimit = 200;

// The body of `set`: the option's text, or standard input for "-", whose
// size is judged before its encoding so an oversize input is refused as such.
std::expected<std::string, CliError> read_body(const SetOptions& options, const RunContext& ctx) {
    // Text given on the command line returns here, before the checks below. An empty --content
    // therefore publishes an empty body without --allow-empty.
    if (options.content != "-") return options.content;
    auto data = read_at_most(ctx.in, kMaxStdinBody);
    if (!data) return std::unexpected(CliError::other("stdin read failed: " + data.error()));
    if (data->size() > kMaxStdinBody) {
        return std::unexpected(
            CliError::user("stdin body exceeds " + std::to_string(kMaxStdinBody) + "-byte limit"));
    }
    if (!nostr::is_valid_utf8(*data))
        return std::unexpected(
            CliError::other("stdin read failed: stream did not contain valid UTF-8"));
    // Only zero bytes count as empty; a lone newline from the pipeline passes.
    if (data->empty() && !options.allow_empty) {
        return std::unexpected(CliError::user(
            "refusing to publish an empty body from stdin (an upstream pipeline step likely "
            "failed). Pass --allow-empty to confirm."));
    }
    return std::move(*data);
}

// Success means that the relay replied, not that it took the event: its raw reply goes to answer,
// and the caller must read the verdict from it. The signed event is returned because its id and
// pubkey exist only after signing and the callers print from them. On failure answer is left
// unchanged.
std::expected<nostr::Event, CliError> sign_and_send(const KorvelClient& client,
                                                    const sdk::UnsignedEvent& event,
                                                    std::string& answer) {
    auto signed_event = client.sign_event(event);
    if (!signed_event) return std::unexpected(signed_event.error());
    auto body = client.submit_event(*signed_event);
    if (!body) return std::unexpected(body.error());
    answer = std::move(*body);
    return std::move(*signed_event);
}

std::string result_line(std::string_view label, std::string_view value) {
    std::string line(label);
    // Pads the label to 11 columns so that values line up: "slug" gets seven spaces and
    // "coordinate" one. Taking the larger size keeps a longer label from being cut, but a label of
    // 11 or more characters would run straight into its value.
    line.resize(std::max<std::size_t>(line.size(), 11), ' ');
    return line + std::string(value) + "\n";
}

std::expected<void, CliError> print_note(const NoteSnapshot& note, bool content_only,
                                         const RunContext& ctx) {
    if (content_only) {
        std::string text = note.content;
        // Ends the output with a newline without doubling one that is there. An empty body prints
        // as a single newline, so the output can be one byte longer than the stored content.
        if (text.empty() || text.back() != '\n') text += '\n';
        ctx.out.write(text);
        return {};
    }
    // Formatted in full before anything is written, so a failure here leaves no partial output.
    auto json = format_snapshot_json(note);
    if (!json) return std::unexpected(json.error());
    ctx.out.write(*json);
    return {};
}

}  // namespace

// Ties each option to a field of its options struct and each subcommand to its runner. The
// exclusions that the help texts mention are not set up here; they are checked when the command
// runs, by run_set for --tag with --clear-tags and by validate_get_args for get.
void register_notes(Group& group) {
    auto& set = group.subcommand<SetOptions>(
        "set", "Create or update a note. Idempotent upsert keyed by `(me, --name)`", &run_set);
    set.long_about(
        "Create or update a note. Idempotent upsert keyed by `(me, --name)`.\n\n`published_at` is "
        "preserved on edits (only set on first create). `--title` is required on first create; on "
        "subsequent edits the existing title is carried forward when `--title` is omitted, and "
        "`--title \"\"` explicitly clears it.");
    // The pattern in this help restates the rule that parse_slug enforces, including its 80-byte
    // limit.
    set.option("--name", &SetOptions::name)
        .help("Slug \u2014 becomes the `d` tag. `[a-z0-9._-]{1,80}`");
    set.option("--title", &SetOptions::title)
        .help(
            "Note title (NIP-23 `title` tag). Required on first create; omit to carry; `\"\"` to "
            "clear");
    set.option("--summary", &SetOptions::summary)
        .help("Short summary (NIP-23 `summary` tag). Omit to carry; `\"\"` to clear");
    set.option("--tag", &SetOptions::tags)
        .value_name("TAGS")
        .help(
            "Topic tag (NIP-23 `t` tag). May be repeated. Replaces (not merges) existing tags on "
            "edit; omit to carry forward");
    set.flag("--clear-tags", &SetOptions::clear_tags)
        .help(
            "Clear all `t` tags on update. Mutually exclusive with `--tag`. Without this and "
            "without `--tag`, existing tags are carried forward");
    set.option("--content", &SetOptions::content).help("Markdown body. Use `-` to read from stdin");
    set.flag("--allow-empty", &SetOptions::allow_empty)
        .help(
            "Allow committing an empty body (refused by default to catch upstream pipeline "
            "failures)");
    set.examples({"echo '# Hello' | korvel notes set --name hello --title 'Hello' --content -",
                  "korvel notes set --name hello --tag onboarding --content - < draft.md"});

    auto& get = group.subcommand<GetOptions>(
        "get", "Read a note by `--naddr` (exact) or `--name <slug>` (cross-author lookup)",
        &run_get);
    get.option("--naddr", &GetOptions::naddr)
        .help(
            "NIP-19 `naddr1\u2026` or `30023:<pubkey>:<slug>` coordinate. Mutually exclusive "
            "with `--name`");
    get.option("--name", &GetOptions::name)
        .help("Slug to look up across authors. Mutually exclusive with `--naddr`");
    get.option("--author", &GetOptions::author)
        .help("Disambiguate `--name` to a specific author (hex pubkey, display name, or `me`)");
    get.flag("--latest", &GetOptions::latest)
        .help(
            "On an ambiguous `--name` (multiple authors), pick the most recently updated note "
            "instead of erroring. Mutually exclusive with `--author` and `--naddr`");
    get.flag("--content-only", &GetOptions::content_only)
        .help("Print only the markdown body, not the full event JSON");

    auto& ls = group.subcommand<LsOptions>("ls", "List notes. Defaults to your own", &run_ls);
    // With this default run_ls can use the author without testing for its absence. The word "all"
    // has its meaning only in run_ls; given to get --author it is looked up as a display name.
    ls.option("--author", &LsOptions::author)
        .default_value("me")
        .help("Hex pubkey, display name, `me`, or `all`");
    ls.option("--tag", &LsOptions::tag).help("Filter by NIP-23 `t` tag");
    ls.option("--limit", &LsOptions::limit).help("Max results (default 50, hard cap 200)");

    auto& rm = group.subcommand<RmOptions>("rm", "Delete one of your own notes via NIP-09 (kind:5)",
                                           &run_rm);
    rm.long_about(
        "Delete one of your own notes via NIP-09 (kind:5).\n\nEmits an a-tag-only deletion "
        "targeting the addressable coordinate `30023:<pubkey>:<slug>` (no `e` tag \u2014 an `e` "
        "tag would route around the relay's coordinate soft-delete and leave the note alive). "
        "Read-before- write gives a clean NotFound when there's nothing to delete.");
    rm.option("--name", &RmOptions::name)
        .help("Slug of the note to delete. Only your own notes can be removed");
}

std::expected<void, CliError> run_set(const SetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    // The checks that need only the arguments come first, so a mistyped option fails before
    // standard input is consumed or the relay is asked.
    auto slug = parse_slug(options.name);
    if (!slug) return std::unexpected(slug.error());
    if (options.clear_tags && !options.tags.empty()) {
        return std::unexpected(
            CliError::user("--clear-tags is mutually exclusive with --tag; pick one"));
    }
    auto body = read_body(options, ctx);
    if (!body) return std::unexpected(body.error());

    // Has to come before the event is built, which takes omitted fields from this version. An
    // error stops the command: going on as if there were no earlier note would drop its summary
    // and topics and reset its publication time.
    auto previous = fetch_own_note(client, *slug);
    if (!previous) return std::unexpected(previous.error());

    NoteEdit edit;
    edit.slug = *slug;
    edit.title = options.title;
    edit.summary = options.summary;
    // Keeps three cases apart for build_set_event: an empty list clears the topics, a filled one
    // replaces them, and leaving the field unset carries the old ones over.
    if (options.clear_tags) {
        edit.topics = std::vector<std::string>();
    } else if (!options.tags.empty()) {
        edit.topics = options.tags;
    }
    edit.content = std::move(*body);
    // One clock reading serves as the creation time and, on a first publish, as the publication
    // time too, so the two are equal then.
    edit.now = nostr::unix_now();
    auto event = build_set_event(*previous, edit);
    if (!event) return std::unexpected(event.error());

    std::string answer;
    auto sent = sign_and_send(client, *event, answer);
    if (!sent) return std::unexpected(sent.error());
    auto verdict = read_write_verdict(answer);
    if (!verdict) return std::unexpected(verdict.error());
    // The relay can accept an event and still say it changed nothing. For an edit that means the
    // new text is not the current version, so it is reported as a conflict, whereas run_rm takes
    // the same reply as success. The colon in the prefix keeps a message that merely begins with a
    // longer word, such as "duplicates", from matching.
    if (verdict->accepted &&
        (verdict->message == "duplicate" || verdict->message.starts_with("duplicate:"))) {
        return std::unexpected(
            CliError::conflict("relay reported event as duplicate / dominated by a newer head"));
    }
    if (!verdict->accepted)
        return std::unexpected(CliError::other("relay rejected event: " + verdict->message));

    // Takes the author from the event that was sent, so the printed address belongs to the key
    // that signed it.
    auto author = nostr::from_hex32(sent->pubkey);
    NoteCoord coord = coord_for(author ? *author : nostr::Bytes32{}, *slug);
    auto naddr = coord_naddr(coord);
    if (!naddr)
        return std::unexpected(CliError::other("naddr encoding failed: " + naddr.error().message));
    // Repeats the choice build_set_event made, so the printed title is the published one; a change
    // to the rule there is needed here as well. The last case is not reached, because a first
    // publish without a title has already failed.
    std::string title = options.title           ? *options.title
                        : previous->has_value() ? (*previous)->title
                                                : std::string();
    ctx.out.write(result_line("event_id", sent->id) + result_line("naddr", *naddr) +
                  result_line("coordinate", coord_text(coord)) + result_line("slug", *slug) +
                  result_line("title", title));
    return {};
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    if (auto valid = validate_get_args(options.naddr.has_value(), options.name.has_value(),
                                       options.author.has_value(), options.latest);
        !valid) {
        return std::unexpected(valid.error());
    }
    if (options.naddr) {
        auto coord = parse_naddr(*options.naddr);
        if (!coord) return std::unexpected(coord.error());
        auto note = fetch_by_coord(client, *coord);
        if (!note) return std::unexpected(note.error());
        // Two layers are told apart here: the outer one holds a failed query or an unreadable
        // note, the inner one is empty when the relay has no such note.
        if (!*note)
            return std::unexpected(CliError::not_found("note not found: " + coord_text(*coord)));
        return print_note(**note, options.content_only, ctx);
    }
    // The name is present here: validate_get_args let only one of the two options through, and the
    // --naddr case has returned.
    auto slug = parse_slug(*options.name);
    if (!slug) return std::unexpected(slug.error());
    // With an author the slug names one coordinate and a direct fetch is enough. Without one the
    // slug may fit notes by several people, which find_across_authors has to settle.
    if (options.author) {
        auto author = resolve_author(client, *options.author);
        if (!author) return std::unexpected(author.error());
        auto note = fetch_by_coord(client, coord_for(*author, *slug));
        if (!note) return std::unexpected(note.error());
        if (!*note) {
            return std::unexpected(
                CliError::not_found("note not found: " + nostr::to_hex(*author) + "/" + *slug));
        }
        return print_note(**note, options.content_only, ctx);
    }
    auto note = find_across_authors(client, *slug, options.latest);
    if (!note) return std::unexpected(note.error());
    return print_note(*note, options.content_only, ctx);
}

namespace {

// One note of the answer as it is kept between the answer's two reads:
// where its event's members lie and when it was written.
struct ListedNote {
    // Kept beside the fields so that sorting does not have to read the time out of the event
    // again.
    std::uint64_t created_at = 0;
    // Refers into the answer, so the answer must stay alive and in place for as long as the list
    // is used.
    EventFields fields;
};

// The notes of the answer, newest first, each kept only as the places of
// its event's members in the answer: what is printed is made from them
// again as it is written, so nothing the size of the answer is held beside
// it.
// The errors come as they would from the whole list: the answer's, then the
// first note that is none, then the first note (newest first) whose address
// cannot be written.
std::expected<std::vector<ListedNote>, CliError> read_note_list(nostr::JsonValue answer) {
    std::vector<ListedNote> notes;
    std::optional<CliError> not_a_note;
    std::optional<std::pair<std::uint64_t, CliError>> unwritable;
    each_event(answer, [&](nostr::JsonValue event) {
        // An event that is no note outranks any address error, so once one is found the rest need
        // no look.
        if (not_a_note) return;
        const EventFields fields = read_event_fields(event);
        auto note = note_head_from_fields(fields);
        if (!note) {
            not_a_note = note.error();
            return;
        }
        if (auto address = check_note_address(*note); !address) {
            // Keeps the error of the newest note that cannot be written. For such notes at 10, 30
            // and 30 it is the first of the two at 30, the one a stable newest-first order would
            // reach first.
            if (!unwritable || note->created_at > unwritable->first)
                unwritable.emplace(note->created_at, address.error());
            return;
        }
        notes.push_back({note->created_at, fields});
    });
    // The order of these two returns sets which error wins. Either one fails the whole list, so no
    // note is left out silently.
    if (not_a_note) return std::unexpected(*not_a_note);
    if (unwritable) return std::unexpected(unwritable->second);
    std::ranges::stable_sort(notes, std::ranges::greater{}, &ListedNote::created_at);
    return notes;
}

}  // namespace

std::expected<void, CliError> run_ls(const LsOptions& options, KorvelClient& client,
                                     const RunContext& ctx) {
    // No limit gives 50, 20 stays 20 and 500 becomes 200. An explicit 0 counts as given and is
    // sent as 0.
    const std::uint32_t limit =
        options.limit ? std::min(*options.limit, kMaxListLimit) : kDefaultListLimit;
    nlohmann::json filter = {{"kinds", {sdk::kKindLongFormNote}}, {"limit", limit}};
    // For "all" the filter gets no authors entry at all, which lets notes by any author match.
    if (options.author != "all") {
        auto author = resolve_author(client, options.author);
        if (!author) return std::unexpected(author.error());
        // The braces make this a one-element array, the form a filter needs for its lists of
        // values.
        filter["authors"] = {nostr::to_hex(*author)};
    }
    if (options.tag) {
        // An empty tag is refused instead of being read as no tag, which would list every topic.
        if (options.tag->empty()) return std::unexpected(CliError::user("--tag cannot be empty"));
        filter["#t"] = {*options.tag};
    }
    auto body = client.query_multi({filter});
    if (!body) return std::unexpected(body.error());
    // Must outlive the writing loop below, because the listed notes only point into it.
    auto answer = CheckedAnswer::check_events(std::move(*body));
    if (!answer)
        return std::unexpected(
            CliError::other("failed to parse relay response: " + answer.error()));
    auto notes = read_note_list(answer->root());
    if (!notes) return std::unexpected(notes.error());
    // Handled apart because the opening bracket is written with the first note: with no notes the
    // loop would write nothing, and only the closing bracket would come out.
    if (notes->empty()) {
        ctx.out.write("[]\n");
        return {};
    }
    // Every note here was read once already, so reading it again does not
    // fail: the list is not left half-written.
    OutputWriter out(ctx.out);
    for (std::size_t i = 0; i < notes->size(); ++i) {
        // The separator goes before each note, so none trails after the last. Two notes come out
        // as "[", the first, ",", the second, "]", with line breaks between them.
        out->put(i == 0 ? "[\n" : ",\n");
        if (auto written = write_note_list_member((*notes)[i].fields, *out); !written)
            return std::unexpected(written.error());
    }
    out->put("\n]\n");
    return {};
}

std::expected<void, CliError> run_rm(const RmOptions& options, KorvelClient& client,
                                     const RunContext& ctx) {
    auto slug = parse_slug(options.name);
    if (!slug) return std::unexpected(slug.error());
    // Only a verified note under the run's own key counts, so no deletion is signed for a slug
    // that has none.
    auto existing = fetch_own_note(client, *slug);
    if (!existing) return std::unexpected(existing.error());
    const std::string own = client.keys().public_key_hex();
    if (!*existing) {
        return std::unexpected(CliError::not_found(
            "no note " + sdk::quoted(*slug) + " found for you (" + own + "); nothing to delete"));
    }
    // Built from the run's own key and not from anything the relay sent, so the deletion can only
    // name a note of this user.
    NoteCoord coord = coord_for(client.keys().public_key(), *slug);
    std::string answer;
    auto sent = sign_and_send(client, build_rm_event(coord), answer);
    if (!sent) return std::unexpected(sent.error());
    auto verdict = read_write_verdict(answer);
    if (!verdict) return std::unexpected(verdict.error());
    // A deletion that the relay already holds deleted nothing new: success.
    if (!verdict->accepted)
        return std::unexpected(CliError::other("relay rejected deletion: " + verdict->message));
    // The first line names the note that was deleted, the second the id of the deletion event
    // itself.
    ctx.out.write(result_line("deleted", coord_text(coord)) + result_line("deletion", sent->id));
    return {};
}

}  // namespace korvel::cli::notes
