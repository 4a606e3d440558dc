/*
 * Checks a pack and gathers what it finds in a report, going on after a fault where loading would
 * stop. validate_pack loads the pack, then checks persona names, the manifest's keys and trigger
 * types, and the names declared in the skill folders. The checks write through one Findings
 * object, which counts messages and file reads against the pack's budget and falls silent once
 * that is spent. Files are read again from disk, after confine() has shown that they lie inside
 * the canonical root.
 */
#include "persona/validate.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>

#include "nostr/utf8.h"
#include "persona/json_text.h"
#include "persona/pack.h"
#include "persona/persona.h"
#include "persona/persona_names.h"
#include "persona/yaml_document.h"
#include "persona/yaml_scalars.h"

namespace korvel::persona {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A key missing from this list draws an "unknown key" warning, so a new manifest setting has to be
// added here too. The same holds for the two lists below.
constexpr std::string_view kManifestKeys[] = {
    "$schema",   "id",       "name",     "version",           "description",
    "author",    "license",  "homepage", "repository",        "keywords",
    "engines",   "personas", "defaults", "pack_instructions", "hooks_config",
    "mcp_config"};
constexpr std::string_view kDefaultsKeys[] = {
    "subscribe",   "triggers",           "respond_to",     "model",
    "temperature", "max_context_tokens", "thread_replies", "broadcast_replies"};
constexpr std::string_view kTriggerKeys[] = {"mentions", "keywords", "all_messages"};
constexpr std::string_view kTriggersLabel = "defaults.triggers";

template <std::size_t N>
bool listed(const std::string_view (&set)[N], std::string_view key) {
    return std::find(std::begin(set), std::end(set), key) != std::end(set);
}

// The findings of one validation, under the pack's ceiling that loading
// began: every issue is counted, and so is every file read again. Past the
// ceiling one error says so, and nothing more is added or read.
class Findings {
  public:
    // The budget is taken by value, so counting continues from where loading left off and the
    // charges are made on this copy. The report is held by reference and must outlive the object.
    Findings(ValidationReport& report, const PackBudget& budget)
        : report_(report), budget_(budget) {}

    void add(Severity severity, std::string message) {
        if (full_) return;
        // The charge covers the record as well as its text and comes before the message is stored.
        // A message that does not fit is dropped, and the ceiling error takes its place.
        if (!budget_.charge(sizeof(ValidationIssue) + message.size())) return stop();
        report_.issues.push_back(ValidationIssue{severity, std::move(message)});
    }

    // The file's text, or none when it cannot be read (or the ceiling is reached).
    std::optional<std::string> read(PackFile& file) {
        if (full_) return std::nullopt;
        auto text = file.read(budget_);
        // A spent budget ends the whole validation, while any other read failure costs just this
        // file and leaves no issue behind.
        if (!text && is_pack_too_large(text.error())) stop();
        if (!text) return std::nullopt;
        return std::move(*text);
    }

    bool full() const { return full_; }

  private:
    // Appends directly because add() would charge the budget again, and that has just been
    // refused. It runs at most once, since both callers return early when full_ is set.
    void stop() {
        full_ = true;
        report_.issues.push_back(
            ValidationIssue{Severity::Error, pack_too_large(budget_.pack()).message()});
    }

    ValidationReport& report_;
    PackBudget budget_;
    bool full_ = false;
};

std::string type_name(const json& value) {
    // The three number forms are one type to the reader, so 1, -1 and 0.5 are all "number".
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "bool";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return "number";
        case json::value_t::string:
            return "string";
        case json::value_t::array:
            return "array";
        default:
            return "object";
    }
}

// Every failing test of every name, the length before the characters.
void check_names(const LoadedPack& pack, Findings& findings) {
    // With no personas there is nothing for the loop to examine, so this is the only finding about
    // names.
    if (pack.personas.empty()) {
        findings.add(Severity::Error, "pack contains zero personas");
        return;
    }
    std::set<std::string_view> seen;
    for (const LoadedPersona& persona : pack.personas) {
        const std::string& name = persona.name;
        // There is no early exit: a repeated name of 70 letters and a space gets three errors, for
        // the duplicate, the length of 71 and the characters.
        if (!seen.insert(name).second) findings.add(Severity::Error, duplicate_name_text(name));
        if (name.size() > kMaxPersonaNameLength) {
            findings.add(Severity::Error, long_name_text(name, name.size()));
        }
        if (!has_valid_name_characters(name))
            findings.add(Severity::Error, invalid_name_text(name));
    }
}

// The manifest read again as a plain JSON object, or none.
std::optional<json> manifest_object(const fs::path& root, Findings& findings) {
    // Each way of failing below returns none without an issue, which skips the key and type
    // checks; only a spent budget is reported, by findings.read().
    fs::path path = root / ".plugin" / "plugin.json";
    if (!status_exists(path)) return std::nullopt;
    // Links are resolved before the file is opened, and the resolved path is the one opened, so a
    // manifest linked to a place outside the pack is not read.
    auto inside = confine(root, path);
    if (!inside) return std::nullopt;
    auto file = PackFile::open(*inside);
    if (!file) return std::nullopt;
    auto text = findings.read(*file);
    if (!text) return std::nullopt;
    auto value = parse_json_value(*text);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

// The text in `where` brings its own separator: "defaults: " gives plugin.json defaults: unknown
// key "x", and an empty one gives plugin.json unknown key "x".
template <std::size_t N>
void warn_unknown_keys(const json& object, const std::string_view (&known)[N],
                       std::string_view where, Findings& findings) {
    // nlohmann keeps object keys in ascending byte order.
    for (const auto& [key, value] : object.items()) {
        if (!listed(known, key)) {
            findings.add(Severity::Warning,
                         "plugin.json " + std::string(where) + "unknown key \"" + key + "\"");
        }
    }
}

// The trigger defaults: `triggers`, or `respond_to` when there is none.
const json* trigger_defaults(const json& defaults) {
    // Presence decides, not type: a "triggers" that is null still hides "respond_to". The pointer
    // returned leads into `defaults` and lives no longer than that object.
    auto found = defaults.find("triggers");
    if (found == defaults.end()) found = defaults.find("respond_to");
    return found == defaults.end() ? nullptr : &*found;
}

void check_manifest_keys(const json& manifest, Findings& findings) {
    warn_unknown_keys(manifest, kManifestKeys, "", findings);
    auto defaults = manifest.find("defaults");
    if (defaults == manifest.end() || !defaults->is_object()) return;
    warn_unknown_keys(*defaults, kDefaultsKeys, "defaults: ", findings);
    // Triggers that are not an object are passed over here, because check_trigger_types reports
    // them as an error.
    if (const json* triggers = trigger_defaults(*defaults); triggers && triggers->is_object()) {
        warn_unknown_keys(*triggers, kTriggerKeys, "defaults.triggers: ", findings);
    }
}

void check_trigger_types(const json& manifest, Findings& findings) {
    auto defaults = manifest.find("defaults");
    if (defaults == manifest.end() || !defaults->is_object()) return;
    const json* triggers = trigger_defaults(*defaults);
    if (triggers == nullptr) return;
    // The label remains "defaults.triggers" when the value was found under "respond_to".
    std::string label(kTriggersLabel);
    // One error stands for the whole value, since there are no fields to look at in something that
    // is not an object.
    if (!triggers->is_object()) {
        findings.add(Severity::Error, label + ": expected object, got " + type_name(*triggers));
        return;
    }
    // An absent key is fine, but an explicit null is not: it gives "defaults.triggers.mentions:
    // expected bool, got null".
    auto expect_bool = [&](const char* key) {
        auto value = triggers->find(key);
        if (value != triggers->end() && !value->is_boolean()) {
            findings.add(Severity::Error,
                         label + "." + key + ": expected bool, got " + type_name(*value));
        }
    };
    expect_bool("mentions");
    if (auto keywords = triggers->find("keywords"); keywords != triggers->end()) {
        if (keywords->is_array()) {
            // Each bad item is reported with its zero-based place: ["a", 3] gives
            // "defaults.triggers.keywords[1]: expected string, got number".
            for (std::size_t i = 0; i < keywords->size(); ++i) {
                const json& item = (*keywords)[i];
                if (!item.is_string()) {
                    findings.add(Severity::Error, label + ".keywords[" + std::to_string(i) +
                                                      "]: expected string, got " + type_name(item));
                }
            }
        } else {
            findings.add(Severity::Error,
                         label + ".keywords: expected array, got " + type_name(*keywords));
        }
    }
    expect_bool("all_messages");
}

// The components of a path that name something: no empty or "." ones.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        // Without a further slash find() returns npos, which min() turns into the end of the path;
        // start then passes the size and the loop ends. "a//./b/" gives "a" and "b", while ".." is
        // kept for the callers to judge.
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// The last component when it is a name (not ".."), else none.
std::optional<std::string> last_name(std::string_view path) {
    // An empty path, "/" and "." have no components and so no name. "a/.." has none either,
    // instead of falling back to "a".
    auto parts = components(path);
    if (parts.empty() || parts.back() == "..") return std::nullopt;
    return parts.back();
}

// A skill folder to check: where it is, and how it is shown (below the pack).
struct SkillFolder {
    fs::path path;
    std::string shown;
    std::string name;
};

// Collects folders in the order they are first added: the vector keeps that order and the set
// recognises repeats.
class SkillFolders {
  public:
    explicit SkillFolders(const fs::path& root) : root_(root) {}

    // `relative` ("skills/<name>") is kept only when it stays inside the
    // pack and is a directory.
    void add(const fs::path& pack_dir, const std::string& relative) {
        auto parts = components(relative);
        // Refused on the text alone, before the file system is asked anything.
        if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return;
        fs::path folder = pack_dir / relative;
        // The directory test goes first because confine() expects a path that exists. A link that
        // leads out of the pack is dropped here.
        if (!directory_exists(folder) || !confine(root_, folder)) return;
        std::string key;
        // The key is built from components, so "skills/a" and "skills//a" count as one. Two links
        // to one folder remain two entries, as each has its own name to compare.
        for (const auto& part : parts) key += "/" + part;
        if (!seen_.insert(key).second) return;
        auto name = last_name(relative);
        // The name ends up in the text of a finding, so one that is not UTF-8 is left out.
        if (!name || !nostr::is_valid_utf8(*name)) return;
        folders_.push_back(SkillFolder{folder, relative, *name});
    }

    const std::vector<SkillFolder>& folders() const { return folders_; }

  private:
    fs::path root_;
    std::set<std::string> seen_;
    std::vector<SkillFolder> folders_;
};

// The `name` a SKILL.md declares as a string, or none.
std::optional<std::string> declared_skill_name(std::string_view text) {
    // This is the splitter used for persona files, called directly, so the size bounds of
    // parse_persona_md do not apply here.
    auto split = split_frontmatter(text);
    if (!split) return std::nullopt;
    auto document = yaml::read_document(split->first);
    if (!document || (*document)->kind != yaml::NodeKind::Mapping) return std::nullopt;
    const yaml::Node* name = nullptr;
    // The loop runs through all entries instead of stopping at the first match, which is what lets
    // it notice a second "name".
    for (const auto& [key, value] : (*document)->entries) {
        if (key->kind != yaml::NodeKind::Scalar || key->text != "name") continue;
        // A generic reader refuses a mapping with a key given twice.
        if (name != nullptr) return std::nullopt;
        name = value.get();
    }
    if (name == nullptr || !yaml::is_string(*name)) return std::nullopt;
    return name->text;
}

// The names the skill files declare. A SKILL.md reached again through
// another folder or link is known by its identity and not read again.
class SkillNames {
  public:
    SkillNames(const fs::path& root, Findings& findings) : root_(root), findings_(findings) {}

    // The reference returned leads to none_ or into the map, whose nodes do not move on insertion,
    // so it stays valid through later calls.
    const std::optional<std::string>& of(const fs::path& folder) {
        fs::path file = folder / "SKILL.md";
        if (!status_exists(file)) return none_;
        auto inside = confine(root_, file);
        if (!inside) return none_;
        // The file is opened even when its answer is already known, because its identity comes
        // from the opened file; only the reading is saved.
        auto opened = PackFile::open(*inside);
        if (!opened) return none_;
        // The entry starts as none and is stored before the read, so a file that cannot be read or
        // declares no name is not tried again.
        auto [entry, fresh] = names_.try_emplace(opened->identity());
        if (fresh) {
            if (auto text = findings_.read(*opened)) {
                entry->second = declared_skill_name(*text);
            }
        }
        return entry->second;
    }

  private:
    const fs::path& root_;
    Findings& findings_;
    std::map<FileIdentity, std::optional<std::string>> names_;
    // Gives of() something lasting to refer to when there is no file to look up.
    const std::optional<std::string> none_;
};

void check_skills(const fs::path& path, const fs::path& root, const LoadedPack& pack,
                  Findings& findings) {
    // Skills that personas name are added first, then the folders found on disk; a folder met both
    // ways is kept once.
    SkillFolders folders(root);
    for (const LoadedPersona& persona : pack.personas) {
        for (const auto& entry : persona.skills) {
            std::string_view trimmed = entry;
            while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
            // Only the last component counts: "lib/foo/" becomes "skills/foo". An entry ending in
            // ".." has no such name and is passed on whole, so that add() refuses it.
            auto name = last_name(trimmed);
            folders.add(path, "skills/" + (name ? *name : entry));
        }
    }
    fs::path skills = path / "skills";
    if (directory_exists(skills) && confine(root, skills)) {
        // The error code overloads keep the listing from throwing; a failure part way ends it and
        // keeps the folders found so far. The order of a listing is unspecified, so the order of
        // these warnings can vary.
        std::error_code error;
        for (fs::directory_iterator it(skills, error), end; !error && it != end;
             it.increment(error)) {
            // A link to a directory does not count here.
            std::error_code type_error;
            auto type = it->symlink_status(type_error).type();
            // A linked folder is still checked when a persona names it, since add() follows links
            // and tests where they lead.
            if (type_error || type != fs::file_type::directory) continue;
            folders.add(path, "skills/" + it->path().filename().string());
        }
    }
    SkillNames names(root, findings);
    for (const auto& folder : folders.folders()) {
        // Without this test, of() would go on opening a file for each remaining folder after the
        // budget is spent.
        if (findings.full()) return;
        const auto& declared = names.of(folder.path);
        // A skill without a declared name gives no finding. For skills/web-search declaring
        // "search" the warning reads: skill skills/web-search: name "search" differs from
        // directory name "web-search".
        if (declared && *declared != folder.name) {
            findings.add(Severity::Warning, "skill " + folder.shown + ": name \"" + *declared +
                                                "\" differs from directory name \"" + folder.name +
                                                "\"");
        }
    }
}

}  // namespace

// Warnings alone leave this false; a failed load and a spent budget both count as errors.
bool ValidationReport::has_errors() const {
    return std::any_of(issues.begin(), issues.end(), [](const ValidationIssue& issue) {
        return issue.severity == Severity::Error;
    });
}

bool ValidationReport::has_warnings() const {
    return std::any_of(issues.begin(), issues.end(), [](const ValidationIssue& issue) {
        return issue.severity == Severity::Warning;
    });
}

ValidationReport validate_pack(const fs::path& path) {
    ValidationReport report;
    auto pack = load_pack(path);
    if (!pack) {
        // Added directly to the report, because Findings needs the budget of a loaded pack and
        // there is none.
        report.issues.push_back(
            ValidationIssue{Severity::Error, "pack failed to load: " + pack.error().message()});
        return report;
    }
    std::error_code error;
    fs::path root = fs::canonical(path, error);
    Findings findings(report, pack->budget);
    // Names need no file access, so they are checked even when the canonical root could not be
    // found. The checks after the error test all confine paths to that root and cannot run without
    // it.
    check_names(*pack, findings);
    if (error) return report;
    if (auto manifest = manifest_object(root, findings)) {
        check_manifest_keys(*manifest, findings);
        check_trigger_types(*manifest, findings);
    }
    // Takes both forms of the path: folders are joined to the one given by the caller and confined
    // to the canonical one.
    check_skills(path, root, *pack, findings);
    return report;
}

}  // namespace korvel::persona
