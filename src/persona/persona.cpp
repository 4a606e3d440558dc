/*
 * Turns the text of a persona file into a PersonaConfig, and a PersonaConfig into JSON.
 * parse_persona_md cuts the text with split_frontmatter, passes the first part to the YAML reader
 * and read_frontmatter, and builds the result once the required texts are known to be there; the
 * second part becomes the prompt. Failures travel as a PersonaError, whose kind and detail
 * message() joins into one line. The JSON functions work on a finished config and nest,
 * persona_json calling those for servers and triggers.
 */
#include "persona/persona.h"

#include <cmath>

#include "persona/frontmatter.h"
#include "persona/yaml_document.h"
#include "sdk/checks_unicode.h"

namespace korvel::persona {

namespace {

constexpr std::string_view kDashes = "---";

bool is_blank(std::string_view text) {
    return sdk::unicode::trim(text).empty();
}

std::unexpected<PersonaError> fail(PersonaError::Kind kind, std::string detail = {}) {
    return std::unexpected(PersonaError{kind, std::move(detail)});
}

// The first required text without a value, then the first blank one.
std::optional<std::string> missing_required(const Frontmatter& settings) {
    const std::pair<std::string_view, const std::optional<std::string>*> required[] = {
        {"name", &settings.name},
        {"display_name", &settings.display_name},
        {"description", &settings.description},
    };
    // Two passes, so a text that is absent is reported ahead of one that is blank: a blank name
    // with no description gives "description", not "name (empty)".
    for (const auto& [label, value] : required) {
        if (!value->has_value()) return std::string(label);
    }
    for (const auto& [label, value] : required) {
        // The double dereference relies on the first loop, which has already returned for an
        // optional without a value.
        if (is_blank(**value)) return std::string(label) + " (empty)";
    }
    return std::nullopt;
}

}  // namespace

std::string PersonaError::message() const {
    switch (kind) {
        case Kind::Io:
            return "failed to read file: " + detail;
        case Kind::MissingDelimiters:
            return "missing `---` frontmatter delimiters";
        case Kind::FrontmatterTooLarge:
            return "frontmatter exceeds " + std::to_string(kMaxFrontmatterBytes) + " bytes";
        case Kind::BodyTooLarge:
            return "body exceeds " + std::to_string(kMaxBodyBytes) + " bytes";
        case Kind::FileTooLarge:
            return "file too large: " + detail;
        case Kind::Yaml:
            return "failed to parse YAML frontmatter: " + detail;
        case Kind::MissingField:
            return "missing required field: " + detail;
    }
    return detail;
}

std::expected<std::pair<std::string_view, std::string_view>, PersonaError> split_frontmatter(
    std::string_view text) {
    if (!text.starts_with(kDashes)) return fail(PersonaError::Kind::MissingDelimiters);
    std::size_t at = kDashes.size();
    // One "\r" may precede the newline, so "---\r\n" opens the frontmatter too, while "----\n" or
    // "--- \n" fails the next test.
    if (at < text.size() && text[at] == '\r') ++at;
    if (at >= text.size() || text[at] != '\n') return fail(PersonaError::Kind::MissingDelimiters);
    // The area begins after the opening line's newline, and the search below needs a newline of
    // its own before the closing dashes. An empty frontmatter is therefore written "---\n\n---\n".
    std::string_view area = text.substr(at + 1);
    for (std::size_t from = 0;;) {
        std::size_t m = area.find("\n---", from);
        if (m == std::string_view::npos) return fail(PersonaError::Kind::MissingDelimiters);
        std::size_t p = m + 4;
        // The dashes must end their line or the text; "\n----" and "\n--- x" remain part of the
        // frontmatter and the search goes on.
        if (p == area.size() || area[p] == '\r' || area[p] == '\n') {
            // A single line ending is dropped and a blank line after it stays in the body. With
            // the area "a: 1\n---\n\nHi", m is 4 and p is 8, so the frontmatter is "a: 1" and the
            // body "\nHi".
            std::string_view rest = area.substr(p);
            if (rest.starts_with("\r\n")) {
                rest.remove_prefix(2);
            } else if (rest.starts_with("\n")) {
                rest.remove_prefix(1);
            }
            return std::pair{area.substr(0, m), rest};
        }
        // Nothing is skipped by resuming here, because the four characters just passed hold one
        // newline, at their start.
        from = p;
    }
}

std::expected<PersonaConfig, PersonaError> parse_persona_md(std::string_view text) {
    auto split = split_frontmatter(text);
    if (!split) return std::unexpected(split.error());
    auto [frontmatter, body] = *split;
    // Both bounds count bytes and are tested before the YAML reader sees the text; a size equal to
    // the bound passes.
    if (frontmatter.size() > kMaxFrontmatterBytes) {
        return fail(PersonaError::Kind::FrontmatterTooLarge);
    }
    if (body.size() > kMaxBodyBytes) return fail(PersonaError::Kind::BodyTooLarge);

    auto document = yaml::read_document(frontmatter);
    if (!document) return fail(PersonaError::Kind::Yaml, yaml::error_text(document.error()));
    auto settings = read_frontmatter(**document);
    if (!settings) return fail(PersonaError::Kind::Yaml, settings.error());
    // This has to come before the moves below, which dereference the three optionals without
    // testing them.
    if (auto label = missing_required(*settings)) {
        return fail(PersonaError::Kind::MissingField, *label);
    }

    PersonaConfig persona = std::move(settings->rest);
    persona.name = std::move(*settings->name);
    persona.display_name = std::move(*settings->display_name);
    persona.description = std::move(*settings->description);
    // The body is a view into the caller's text, so the prompt takes a copy that can outlive it.
    persona.prompt = std::string(body);
    return persona;
}

nlohmann::json mcp_server_json(const McpServerConfig& server) {
    // Arguments and environment are written out in full for each server, even where several
    // servers share one value.
    return nlohmann::json{{"name", server.name},
                          {"command", server.command},
                          {"args", *server.args},
                          {"env", *server.env}};
}

nlohmann::json respond_to_json(const RespondTo& triggers) {
    nlohmann::json out = nlohmann::json::object();
    // An unset flag leaves its key out instead of writing null, whereas "keywords" is written even
    // when empty.
    if (triggers.mentions) out["mentions"] = *triggers.mentions;
    out["keywords"] = triggers.keywords;
    if (triggers.all_messages) out["all_messages"] = *triggers.all_messages;
    return out;
}

nlohmann::json persona_json(const PersonaConfig& persona) {
    nlohmann::json out = nlohmann::json::object();
    // Writes an optional setting only when it holds a value, so an absent key means "not set".
    // Skills and servers bypass it and appear as arrays even when empty.
    auto put = [&out](const char* key, const auto& value) {
        if (value) out[key] = *value;
    };
    out["name"] = persona.name;
    out["display_name"] = persona.display_name;
    put("avatar", persona.avatar);
    out["description"] = persona.description;
    put("version", persona.version);
    put("author", persona.author);
    out["skills"] = persona.skills;
    nlohmann::json servers = nlohmann::json::array();
    for (const auto& server : persona.mcp_servers) servers.push_back(mcp_server_json(server));
    out["mcp_servers"] = std::move(servers);
    put("subscribe", persona.subscribe);
    if (persona.triggers) out["triggers"] = respond_to_json(*persona.triggers);
    put("model", persona.model);
    put("runtime", persona.runtime);
    if (persona.temperature) {
        // JSON has no infinity or not-a-number.
        out["temperature"] = std::isfinite(*persona.temperature)
                                 ? nlohmann::json(*persona.temperature)
                                 : nlohmann::json(nullptr);
    }
    put("max_context_tokens", persona.max_context_tokens);
    put("thread_replies", persona.thread_replies);
    put("broadcast_replies", persona.broadcast_replies);
    // Hooks that are present with no command set come out as an empty object, which differs from
    // having no "hooks" key.
    if (persona.hooks) {
        nlohmann::json hooks = nlohmann::json::object();
        if (persona.hooks->on_start) hooks["on_start"] = *persona.hooks->on_start;
        if (persona.hooks->on_stop) hooks["on_stop"] = *persona.hooks->on_stop;
        if (persona.hooks->on_message) hooks["on_message"] = *persona.hooks->on_message;
        out["hooks"] = std::move(hooks);
    }
    out["prompt"] = persona.prompt;
    return out;
}

}  // namespace korvel::persona
