#include "cli/commands/channels/templates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <utility>

#include "nostr/utf8.h"

namespace korvel::cli::channels {

namespace {

using nlohmann::json;

// Which of the store's four object shapes a JSON object is, worked out from
// where it sits; only their own keys are checked for repeats.
enum class Shape { Other, Record, Roster, PersonaEntry, TeamEntry };
enum class List { Other, Store, Personas, Teams };

struct Frame {
    bool is_object = false;
    Shape shape = Shape::Other;
    List list = List::Other;
    std::string last_key;
    std::set<std::string> seen;
};

bool is_known_key(Shape shape, const std::string& key) {
    switch (shape) {
        case Shape::Record:
            return key == "name" || key == "description" || key == "channel_type" ||
                   key == "visibility" || key == "canvas_template" || key == "agents";
        case Shape::Roster:
            return key == "personas" || key == "teams";
        case Shape::PersonaEntry:
            return key == "personaId";
        case Shape::TeamEntry:
            return key == "teamId";
        case Shape::Other:
            break;
    }
    return false;
}

// nlohmann keeps the last of two equal keys without a word; the store's
// format refuses them, so the parse watches the keys as they stream past.
class DuplicateKeyWatch {
  public:
    bool on_event(json::parse_event_t event, const json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                push(true);
                break;
            case json::parse_event_t::array_start:
                push(false);
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!stack_.empty()) stack_.pop_back();
                break;
            case json::parse_event_t::key:
                on_key(parsed.get<std::string>());
                break;
            case json::parse_event_t::value:
                break;
        }
        return true;
    }

    const std::optional<std::string>& error() const { return error_; }

  private:
    void push(bool is_object) {
        Frame frame;
        frame.is_object = is_object;
        const Frame* parent = stack_.empty() ? nullptr : &stack_.back();
        if (is_object && parent != nullptr && !parent->is_object) {
            if (parent->list == List::Store) frame.shape = Shape::Record;
            if (parent->list == List::Personas) frame.shape = Shape::PersonaEntry;
            if (parent->list == List::Teams) frame.shape = Shape::TeamEntry;
        } else if (is_object && parent != nullptr) {
            if (parent->shape == Shape::Record && parent->last_key == "agents")
                frame.shape = Shape::Roster;
        } else if (!is_object && parent == nullptr) {
            frame.list = List::Store;
        } else if (!is_object && parent->is_object && parent->shape == Shape::Roster) {
            if (parent->last_key == "personas") frame.list = List::Personas;
            if (parent->last_key == "teams") frame.list = List::Teams;
        }
        stack_.push_back(std::move(frame));
    }

    void on_key(std::string key) {
        if (stack_.empty()) return;
        Frame& frame = stack_.back();
        if (is_known_key(frame.shape, key) && !frame.seen.insert(key).second && !error_) {
            error_ = "duplicate field `" + key + "`";
        }
        frame.last_key = std::move(key);
    }

    std::vector<Frame> stack_;
    std::optional<std::string> error_;
};

using Fault = std::unexpected<std::string>;

std::string where(std::string_view object, std::size_t index) {
    return std::string(object) + " " + std::to_string(index);
}

// A required or optional string member; `nullable` admits null as "none".
std::expected<std::optional<std::string>, std::string> string_member(const json& object,
                                                                     const char* key, bool nullable,
                                                                     const std::string& context) {
    const auto it = object.find(key);
    if (it == object.end()) return std::optional<std::string>();
    if (it->is_string()) return std::optional<std::string>(it->get<std::string>());
    if (nullable && it->is_null()) return std::optional<std::string>();
    return Fault(context + ": invalid type for `" + key + "`: expected a string" +
                 (nullable ? " or null" : ""));
}

std::expected<std::string, std::string> required_string(const json& object, const char* key,
                                                        const std::string& context) {
    auto value = string_member(object, key, false, context);
    if (!value) return Fault(value.error());
    if (!*value) return Fault(context + ": missing field `" + key + "`");
    return std::move(**value);
}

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
    record.channel_type = channel_type->value_or(default_channel_type());

    auto visibility = string_member(value, "visibility", false, context);
    if (!visibility) return Fault(visibility.error());
    record.visibility = visibility->value_or(default_visibility());

    auto canvas = string_member(value, "canvas_template", true, context);
    if (!canvas) return Fault(canvas.error());
    record.canvas_template = std::move(*canvas);

    if (const auto it = value.find("agents"); it != value.end()) {
        auto roster = read_roster(*it, context);
        if (!roster) return Fault(roster.error());
        record.agents = std::move(*roster);
    }
    return record;
}

// Reads a whole file; the error is the operating system's description.
std::expected<std::string, std::string> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fault(os_error_text(errno));
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return Fault(os_error_text(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!nostr::is_valid_utf8(text)) return Fault("stream did not contain valid UTF-8");
    return text;
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

}  // namespace

std::string default_channel_type() {
    return "stream";
}
std::string default_visibility() {
    return "open";
}

std::optional<std::string> default_templates_path(const char* xdg_data_home, const char* home) {
    std::string base;
    if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
        base = xdg_data_home;
    } else if (home != nullptr && home[0] != '\0') {
        base = std::string(home) + "/.local/share";
    } else {
        return std::nullopt;
    }
    if (!base.ends_with('/')) base += '/';
    return base + std::string(kDesktopAppIdentifier) + "/templates/channel-templates.json";
}

std::expected<std::string, CliError> resolve_templates_path(
    const std::optional<std::string>& path_override, const EnvLookup& env) {
    if (path_override) return *path_override;
    const auto xdg_data_home = env("XDG_DATA_HOME");
    const auto home = env("HOME");
    auto path = default_templates_path(xdg_data_home ? xdg_data_home->c_str() : nullptr,
                                       home ? home->c_str() : nullptr);
    if (!path)
        return std::unexpected(CliError::other("could not resolve platform app-data directory"));
    return std::move(*path);
}

std::expected<std::vector<ChannelTemplateRecord>, std::string> parse_templates(
    std::string_view text) {
    DuplicateKeyWatch watch;
    json document;
    try {
        document = json::parse(text, [&watch](int, json::parse_event_t event, json& parsed) {
            return watch.on_event(event, parsed);
        });
    } catch (const json::exception& e) {
        return Fault(e.what());
    }
    if (watch.error()) return Fault(*watch.error());
    if (!document.is_array()) return Fault("invalid type: expected an array of templates");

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
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(
            CliError::not_found("no channel templates store found at " + nostr::lossy_utf8(path) +
                                " (create a template in Korvel first, or pass --templates-file)"));
    }
    auto text = read_whole_file(path);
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
    const std::string wanted = ascii_lowered(name);
    for (auto& record : *records) {
        if (ascii_lowered(record.name) == wanted) return std::move(record);
    }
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
