/*
 * Reads the desktop application's JSON store of channel templates, checks it strictly and picks
 * one template by name. find_template calls load_templates, which reads the file under a size
 * limit and passes the text to parse_templates; that builds one record per array element through
 * read_record and read_roster. Faults in the JSON travel up as plain strings naming the element's
 * position, and load_templates turns them into a CliError with the path. Nothing is cached, so a
 * second lookup reads the file again. resolve_templates_path works out the path without looking at
 * the disk.
 */
#include "cli/commands/channels/templates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <utility>

#include "cli/input.h"
#include "cli/json_keys.h"
#include "nostr/json.h"
#include "nostr/utf8.h"

namespace korvel::cli::channels {

namespace {

using nlohmann::json;

// The keys of the store's four object shapes, found by where an object
// sits: a record in the top-level array, its "agents" roster, and the entries
// of the roster's "personas" and "teams" lists. Only their own keys are
// checked for repeats.
bool store_key(std::span<const JsonPlace> path, std::string_view key) {
    // Each place in the path is one enclosing container, outermost first. The teamId in
    // [{"agents":{"teams":[{"teamId":"x"}]}}] has five: array, record, agents object, teams array,
    // entry. Each size test comes before the index it guards.
    const bool in_record = path.size() >= 2 && !path[0].is_object && path[1].is_object;
    if (!in_record) return false;
    if (path.size() == 2) {
        return key == "name" || key == "description" || key == "channel_type" ||
               key == "visibility" || key == "canvas_template" || key == "agents";
    }
    // At least three places remain here, so path[2] exists. A container under another key of the
    // record is unknown content, and repeats inside it are let through.
    if (!path[2].is_object || path[2].key != "agents") return false;
    if (path.size() == 3) return key == "personas" || key == "teams";
    if (path.size() != 5 || path[3].is_object || !path[4].is_object) return false;
    if (path[3].key == "personas") return key == "personaId";
    if (path[3].key == "teams") return key == "teamId";
    return false;
}

using Fault = std::unexpected<std::string>;

// The index counts from zero: the first array element is reported as "template 0".
std::string where(std::string_view object, std::size_t index) {
    return std::string(object) + " " + std::to_string(index);
}

// A required or optional string member; `nullable` admits null as "none".
std::expected<std::optional<std::string>, std::string> string_member(const json& object,
                                                                     const char* key, bool nullable,
                                                                     const std::string& context) {
    // Three outcomes: an error for a wrong type, an empty optional for an absent key (or null when
    // nullable), and the string itself, which may be empty.
    const auto it = object.find(key);
    if (it == object.end()) return std::optional<std::string>();
    if (it->is_string()) return std::optional<std::string>(it->get<std::string>());
    if (nullable && it->is_null()) return std::optional<std::string>();
    return Fault(context + ": invalid type for `" + key + "`: expected a string" +
                 (nullable ? " or null" : ""));
}

// Builds on string_member with null disallowed, so a null gives the "invalid type" error and an
// absent key gives "missing field". An empty string passes.
std::expected<std::string, std::string> required_string(const json& object, const char* key,
                                                        const std::string& context) {
    auto value = string_member(object, key, false, context);
    if (!value) return Fault(value.error());
    if (!*value) return Fault(context + ": missing field `" + key + "`");
    // The first dereference opens the expected, the second the optional; both were checked just
    // above.
    return std::move(**value);
}

// Both lists are optional, and an absent one stays empty. A null list is refused as not being an
// array. Entries keep their order and repeated ids are kept; the first bad entry fails the whole
// roster.
std::expected<TemplateAgentRoster, std::string> read_roster(const json& value,
                                                            const std::string& context) {
    if (!value.is_object())
        return Fault(context + ": invalid type for `agents`: expected an object");
    TemplateAgentRoster roster;
    if (const auto it = value.find("personas"); it != value.end()) {
        if (!it->is_array())
            return Fault(context + ": invalid type for `personas`: expected an array");
        for (std::size_t i = 0; i < it->size(); ++i) {
            const json& entry = (*it)[i];
            // Extends the caller's context, giving for example "template 2, persona 0: missing
            // field `personaId`".
            const std::string here = context + ", " + where("persona", i);
            if (!entry.is_object()) return Fault(here + ": expected an object");
            auto id = required_string(entry, "personaId", here);
            if (!id) return Fault(id.error());
            roster.personas.push_back({std::move(*id)});
        }
    }
    if (const auto it = value.find("teams"); it != value.end()) {
        if (!it->is_array())
            return Fault(context + ": invalid type for `teams`: expected an array");
        for (std::size_t i = 0; i < it->size(); ++i) {
            const json& entry = (*it)[i];
            const std::string here = context + ", " + where("team", i);
            if (!entry.is_object()) return Fault(here + ": expected an object");
            auto id = required_string(entry, "teamId", here);
            if (!id) return Fault(id.error());
            roster.teams.push_back({std::move(*id)});
        }
    }
    return roster;
}

// Members are checked in a fixed order and the first fault ends the reading, so a record with
// several faults reports just one of them.
std::expected<ChannelTemplateRecord, std::string> read_record(const json& value,
                                                              std::size_t index) {
    const std::string context = where("template", index);
    if (!value.is_object()) return Fault(context + ": expected an object");
    ChannelTemplateRecord record;

    auto name = required_string(value, "name", context);
    if (!name) return Fault(name.error());
    record.name = std::move(*name);

    auto description = string_member(value, "description", true, context);
    if (!description) return Fault(description.error());
    record.description = std::move(*description);

    auto channel_type = string_member(value, "channel_type", false, context);
    if (!channel_type) return Fault(channel_type.error());
    // The default stands in for an absent key alone. An empty or unfamiliar string is kept as
    // written, since no list of permitted values is applied here.
    record.channel_type = channel_type->value_or(default_channel_type());

    auto visibility = string_member(value, "visibility", false, context);
    if (!visibility) return Fault(visibility.error());
    record.visibility = visibility->value_or(default_visibility());

    auto canvas = string_member(value, "canvas_template", true, context);
    if (!canvas) return Fault(canvas.error());
    record.canvas_template = std::move(*canvas);

    // An absent roster leaves the record's two lists empty, while "agents": null is an error
    // because read_roster wants an object.
    if (const auto it = value.find("agents"); it != value.end()) {
        auto roster = read_roster(*it, context);
        if (!roster) return Fault(roster.error());
        record.agents = std::move(*roster);
    }
    return record;
}

// The store is the desktop application's file, not a document: this holds
// a hundred templates with canvases at the content limit, and a larger one
// is refused rather than read whole.
constexpr std::size_t kMaxStoreBytes = std::size_t{8} << 20;

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 characters stay intact and the result
// does not depend on the locale.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

}  // namespace

// read_record falls back on this and default_visibility for records that leave the key out, so a
// change here alters how existing stores are read.
std::string default_channel_type() {
    return "stream";
}
std::string default_visibility() {
    return "open";
}

// A relative XDG_DATA_HOME is passed over in favour of HOME, which merely has to be non-empty.
std::optional<std::string> default_templates_path(const char* xdg_data_home, const char* home) {
    std::string base;
    if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
        base = xdg_data_home;
    } else if (home != nullptr && home[0] != '\0') {
        base = std::string(home) + "/.local/share";
    } else {
        return std::nullopt;
    }
    // Avoids a doubled slash: "/data" and "/data/" both lead to
    // "/data/dev.korvel.desktop/templates/channel-templates.json".
    if (!base.ends_with('/')) base += '/';
    return base + std::string(kDesktopAppIdentifier) + "/templates/channel-templates.json";
}

std::expected<std::string, CliError> resolve_templates_path(
    const std::optional<std::string>& path_override, const EnvLookup& env) {
    // An override wins even when it is empty, and the environment is then not read at all.
    if (path_override) return *path_override;
    const auto xdg_data_home = env("XDG_DATA_HOME");
    const auto home = env("HOME");
    // The two optionals must stay alive through this call, because the raw pointers point into
    // them.
    auto path = default_templates_path(xdg_data_home ? xdg_data_home->c_str() : nullptr,
                                       home ? home->c_str() : nullptr);
    if (!path)
        return std::unexpected(CliError::other("could not resolve platform app-data directory"));
    return std::move(*path);
}

std::expected<std::vector<ChannelTemplateRecord>, std::string> parse_templates(
    std::string_view text) {
    // Repeats have to be caught during the parse: a finished json object holds one value per key,
    // so the duplicate would no longer be visible.
    RepeatedKeyWatch watch(store_key);
    auto parsed = nostr::parse_json(text, watch.callback());
    if (!parsed) return Fault(parsed.error());
    json document = std::move(*parsed);
    // Tested after the syntax error and before the shape checks, so a repeated key is reported
    // ahead of any wrong type in the records.
    if (watch.repeat()) return Fault("duplicate field `" + watch.repeat()->key + "`");
    if (!document.is_array()) return Fault("invalid type: expected an array of templates");

    // One faulty record fails the whole store, even if the caller wants a different template. An
    // empty array is valid and gives an empty vector.
    std::vector<ChannelTemplateRecord> records;
    records.reserve(document.size());
    for (std::size_t i = 0; i < document.size(); ++i) {
        auto record = read_record(document[i], i);
        if (!record) return Fault(record.error());
        records.push_back(std::move(*record));
    }
    return records;
}

std::expected<std::vector<ChannelTemplateRecord>, CliError> load_templates(
    const std::string& path) {
    // A path that stat cannot reach becomes not_found with a hint on what to do. Failures to read
    // or parse a file that was reached use CliError::other instead.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(
            CliError::not_found("no channel templates store found at " + nostr::lossy_utf8(path) +
                                " (create a template in Korvel first, or pass --templates-file)"));
    }
    auto text = read_text_file(path, kMaxStoreBytes);
    if (!text) {
        return std::unexpected(
            CliError::other("failed to read " + nostr::lossy_utf8(path) + ": " + text.error()));
    }
    auto records = parse_templates(*text);
    if (!records) {
        return std::unexpected(
            CliError::other("failed to parse " + nostr::lossy_utf8(path) + ": " + records.error()));
    }
    return std::move(*records);
}

std::expected<ChannelTemplateRecord, CliError> find_template(const std::string& path,
                                                             std::string_view name) {
    auto records = load_templates(path);
    if (!records) return std::unexpected(records.error());
    // Folded once, ahead of the loop. The whole name must match: "standup" finds "StandUp" but not
    // "standup notes".
    const std::string wanted = ascii_lowered(name);
    for (auto& record : *records) {
        // With names that differ just in case, the earlier record in the file wins. Moving it out
        // is fine because the vector is local and is dropped on return.
        if (ascii_lowered(record.name) == wanted) return std::move(record);
    }
    // The error lists the names in file order and with their original letters, so the user can
    // copy one.
    std::string available;
    for (std::size_t i = 0; i < records->size(); ++i) {
        if (i > 0) available += ", ";
        available += (*records)[i].name;
    }
    if (records->empty()) available = "<none>";
    return std::unexpected(CliError::not_found("no channel template named '" + std::string(name) +
                                               "' (available: " + available + ")"));
}

}  // namespace korvel::cli::channels
