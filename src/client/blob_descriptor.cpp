/*
 * Turns the relay's JSON upload answer into a descriptor, and writes a descriptor back out as JSON
 * or as an imeta tag. Parsing first checks the object as a whole (readable JSON, an object, no
 * repeated key, required keys present), then reads it field by field and stops at the first error,
 * returned as text. The two writers take a descriptor as it stands and check nothing.
 */
#include "client/blob_descriptor.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "core/decimal.h"
#include "nostr/json.h"

namespace korvel {

namespace {

using nlohmann::json;

std::string field_error(std::string_view what, std::string_view field) {
    return std::string(what) + " field `" + std::string(field) + "`";
}

std::string type_error(std::string_view field, std::string_view expected) {
    return "invalid type for field `" + std::string(field) + "`: expected " + std::string(expected);
}

std::expected<std::string, std::string> read_string(const json& value, std::string_view field) {
    if (!value.is_string()) return std::unexpected(type_error(field, "a string"));
    return value.get<std::string>();
}

// There are three outcomes: an error, an empty optional for a missing or null key, or the text. A
// value of another type, such as "dim": 5, is an error and does not count as absent.
std::expected<std::optional<std::string>, std::string> read_optional_string(
    const json& object, std::string_view field) {
    auto it = object.find(field);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    auto text = read_string(*it, field);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>{std::move(*text)};
}

}  // namespace

std::expected<BlobDescriptor, std::string> parse_blob_descriptor(std::string_view json_text) {
    // nlohmann keeps the last of two equal keys; the callback sees every key
    // of the top-level object as it is read, so a repeated one is noticed.
    std::set<std::string> seen;
    std::optional<std::string> duplicate;
    auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
        // Depth 1 means the top-level object's own keys: {"b":1,"b":2} sets duplicate to b, while
        // {"a":{"b":1,"b":2}} passes. Unknown keys count too, and the first repeat found is the
        // one reported.
        if (event == json::parse_event_t::key && depth == 1 && !duplicate) {
            auto key = parsed.get<std::string>();
            if (!seen.insert(key).second) duplicate = key;
        }
        // True keeps the value in the tree; the callback watches and filters nothing.
        return true;
    };
    auto read = nostr::parse_json(json_text, callback);
    if (!read) return std::unexpected(std::move(read.error()));
    const json object = std::move(*read);
    if (!object.is_object()) {
        return std::unexpected(std::string("invalid type: expected a blob descriptor object"));
    }
    if (duplicate) return std::unexpected(field_error("duplicate", *duplicate));
    // This has to come before the reads below: operator[] on a const json is undefined for a key
    // that is not there.
    for (const char* required : {"url", "sha256", "size", "type", "uploaded"}) {
        if (!object.contains(required)) return std::unexpected(field_error("missing", required));
    }

    BlobDescriptor d;
    auto url = read_string(object["url"], "url");
    if (!url) return std::unexpected(url.error());
    d.url = std::move(*url);
    auto sha256 = read_string(object["sha256"], "sha256");
    if (!sha256) return std::unexpected(sha256.error());
    d.sha256 = std::move(*sha256);

    const json& size = object["size"];
    // The parser holds a whole number without a minus sign as unsigned, so 5 passes while -5 and
    // 5.0 are refused.
    if (!size.is_number_unsigned())
        return std::unexpected(type_error("size", "an unsigned integer"));
    d.size = size.get<std::uint64_t>();

    auto type = read_string(object["type"], "type");
    if (!type) return std::unexpected(type.error());
    d.type = std::move(*type);

    const json& uploaded = object["uploaded"];
    // Signed and unsigned integers both pass the first test, so the upper bound is checked for the
    // unsigned form: 9223372036854775808 is one too many for int64 and would turn negative in the
    // conversion.
    if (!uploaded.is_number_integer() ||
        (uploaded.is_number_unsigned() &&
         uploaded.get<std::uint64_t>() >
             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        return std::unexpected(type_error("uploaded", "a signed 64-bit integer"));
    }
    d.uploaded = uploaded.get<std::int64_t>();

    for (auto [field, target] : {std::pair{"dim", &d.dim}, std::pair{"blurhash", &d.blurhash},
                                 std::pair{"thumb", &d.thumb}}) {
        auto value = read_optional_string(object, field);
        if (!value) return std::unexpected(value.error());
        *target = std::move(*value);
    }
    if (auto it = object.find("duration"); it != object.end() && !it->is_null()) {
        // Whole numbers are accepted as well: 12 is read as 12.0.
        if (!it->is_number()) return std::unexpected(type_error("duration", "a number"));
        d.duration = it->get<double>();
    }
    return d;
}

nlohmann::ordered_json blob_descriptor_json(const BlobDescriptor& d) {
    // The ordered variant keeps keys in the order they are added; plain json would sort them by
    // name.
    nlohmann::ordered_json out;
    out["url"] = d.url;
    out["sha256"] = d.sha256;
    out["size"] = d.size;
    out["type"] = d.type;
    out["uploaded"] = d.uploaded;
    if (d.dim) out["dim"] = *d.dim;
    if (d.blurhash) out["blurhash"] = *d.blurhash;
    if (d.thumb) out["thumb"] = *d.thumb;
    if (d.duration) {
        if (std::isfinite(*d.duration)) {
            out["duration"] = *d.duration;
        } else {
            // JSON has no infinity or NaN. parse_blob_descriptor reads this null back as an absent
            // duration.
            out["duration"] = nullptr;
        }
    }
    return out;
}

std::vector<std::string> build_imeta_tag(const BlobDescriptor& d) {
    // Entries after the name are a key, a space and the value, so a size of 1024 gives "size
    // 1024". The upload time has no entry.
    std::vector<std::string> tag{
        "imeta", "url " + d.url, "m " + d.type, "x " + d.sha256, "size " + std::to_string(d.size),
    };
    if (d.dim) tag.push_back("dim " + *d.dim);
    if (d.blurhash) tag.push_back("blurhash " + *d.blurhash);
    if (d.thumb) tag.push_back("thumb " + *d.thumb);
    if (d.duration) tag.push_back("duration " + core::plain_decimal(*d.duration));
    return tag;
}

}  // namespace korvel
