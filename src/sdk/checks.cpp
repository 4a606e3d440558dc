#include "sdk/checks.h"

#include "nostr/hex.h"
#include "nostr/utf8.h"
#include "sdk/checks_unicode.h"

namespace korvel::sdk {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, char32_t code) {
    std::string digits;
    do {
        digits.insert(digits.begin(), kHexDigits[code & 0xF]);
        code >>= 4;
    } while (code != 0);
    out += "\\u{" + digits + "}";
}

// One character of a quoted form: the short escapes, the quote in use
// escaped, \u{hex} for what is not printable or extends a grapheme.
void append_escaped(std::string& out, char32_t code, char quote) {
    switch (code) {
        case U'\0': out += "\\0"; return;
        case U'\t': out += "\\t"; return;
        case U'\r': out += "\\r"; return;
        case U'\n': out += "\\n"; return;
        case U'\\': out += "\\\\"; return;
        default: break;
    }
    if (code == static_cast<char32_t>(quote)) {
        out += '\\';
        out += quote;
    } else if (unicode::is_grapheme_extend(code) || !unicode::is_printable(code)) {
        append_unicode_escape(out, code);
    } else {
        nostr::append_utf8(out, code);
    }
}

}  // namespace

std::expected<void, SdkError> check_content_size(std::string_view content, std::size_t limit) {
    if (content.size() > limit)
        return std::unexpected(SdkError::content_too_large(limit, content.size()));
    return {};
}

std::expected<void, SdkError> check_hex_len(std::string_view value, std::size_t min_len,
                                            std::string_view name) {
    if (value.size() < min_len || !nostr::is_hex(value)) {
        return std::unexpected(SdkError::invalid_diff_meta(
            std::string(name) + " must be at least " + std::to_string(min_len) +
            " hex characters (got " + quoted(value) + ")"));
    }
    return {};
}

std::expected<std::string, SdkError> check_hex_exact(std::string_view value,
                                                     std::string_view name) {
    if (value.size() != 64 || !nostr::is_hex(value)) {
        return std::unexpected(
            SdkError::invalid_input(std::string(name) + " must be a 64-character hex string"));
    }
    return lower_ascii(value);
}

std::expected<std::string, SdkError> check_pubkey_hex(std::string_view value,
                                                      std::string_view name) {
    if (value.size() != 64 || !nostr::is_hex(value)) {
        return std::unexpected(
            SdkError::invalid_input(std::string(name) + " must be a 64-character hex pubkey"));
    }
    return lower_ascii(value);
}

std::string lower_ascii(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::expected<nostr::Tag, SdkError> tag(std::vector<std::string> elements) {
    if (elements.empty()) return std::unexpected(SdkError::invalid_tag("Empty tag"));
    return elements;
}

std::expected<void, SdkError> push_tag(nostr::Tags& tags, std::vector<std::string> elements) {
    auto built = tag(std::move(elements));
    if (!built) return std::unexpected(built.error());
    tags.push_back(std::move(*built));
    return {};
}

BuildResult make_event(std::uint16_t kind, std::string content, TagLists lists) {
    UnsignedEvent event;
    event.kind = kind;
    event.content = std::move(content);
    for (auto& elements : lists) {
        if (auto pushed = push_tag(event.tags, std::move(elements)); !pushed) {
            return std::unexpected(pushed.error());
        }
    }
    return event;
}

UnsignedEvent event_of(std::uint16_t kind, std::string content, nostr::Tags tags) {
    UnsignedEvent event;
    event.kind = kind;
    event.content = std::move(content);
    event.tags = std::move(tags);
    return event;
}

std::string event_id_hex(const nostr::Bytes32& id) {
    return nostr::to_hex(id);
}

std::string quoted(std::string_view value) {
    std::string out = "\"";
    for (std::size_t at = 0; at < value.size();) {
        const unicode::Decoded d = unicode::decode(value, at);
        if (!d.valid) {
            const auto byte = static_cast<unsigned char>(value[at]);
            out += "\\x";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0xF];
        } else {
            append_escaped(out, d.code, '"');
        }
        at += d.length;
    }
    out += '"';
    return out;
}

std::string quoted_char(char32_t code) {
    std::string out = "'";
    append_escaped(out, code, '\'');
    out += '\'';
    return out;
}

std::vector<std::string> channel_tag(const Uuid& channel) {
    return {"h", channel.to_string()};
}

}  // namespace korvel::sdk
