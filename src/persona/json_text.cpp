/*
 * Parses a JSON text with nlohmann and returns every refusal, from the depth limit, the observer
 * or the parser, as a message instead of an exception.
 */
#include "persona/json_text.h"

#include "nostr/json.h"

namespace korvel::persona {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text,
                                                            const JsonObserver& observer) {
    // nlohmann skips a byte-order mark by itself; it is no JSON white space.
    if (text.starts_with(kByteOrderMark))
        return std::unexpected("expected value at line 1 column 1");
    auto watch = [&observer](int depth, nlohmann::json::parse_event_t event,
                             nlohmann::json& parsed) {
        // Tested before the observer is called, so an observer never sees an event beyond the
        // limit.
        if (static_cast<std::size_t>(depth) > kMaxJsonDepth) {
            throw JsonRefusal{"recursion limit exceeded"};
        }
        if (observer) observer(depth, event, parsed);
        // Returning false would make nlohmann drop the value from the result, so refusals travel
        // by exception.
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), watch);
    } catch (const JsonRefusal& refusal) {
        // JsonRefusal is no nlohmann exception and needs its own handler; its message is passed on
        // unchanged.
        return std::unexpected(refusal.message);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(nostr::json_error_text(error.what()));
    }
}

std::string describe_json(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string:
            // The default handler throws on invalid UTF-8; this one substitutes a replacement
            // character.
            return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case nlohmann::json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

}  // namespace korvel::persona
