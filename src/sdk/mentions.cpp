/*
 * Scans text for mentioned people with two independent extractors, one decoding "nostr:npub1"
 * identifiers to hex keys and one matching "@" names against a list of known names before falling
 * back to a plain token. Neither extractor skips code itself, so a caller that wants code ignored
 * must run strip_code_regions first and scan its result. The passes share no state: each reads its
 * view from left to right and returns newly built strings. Character tests cover ASCII only, so
 * bytes of longer UTF-8 sequences never count as letters or whitespace.
 */
#include "sdk/mentions.h"

#include <algorithm>

#include "nostr/nip19.h"
#include "sdk/checks.h"
#include "sdk/checks_unicode.h"

namespace korvel::sdk::mentions {
namespace {

constexpr std::string_view kNostrNpub = "nostr:npub1";
constexpr std::size_t kNpubLength = 63;  // "npub1" and 58 more
constexpr std::string_view kFence = "```";

// ASCII whitespace as mentions see it: no vertical tab.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Linear search that keeps the first occurrence in place, which gives both extractors their
// first-seen order.
void append_unique(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// True when only whitespace stands between the last line feed before `at`
// (or the start of the text) and `at`.
bool at_line_start(std::string_view text, std::size_t at) {
    for (std::size_t i = at; i > 0; --i) {
        if (text[i - 1] == '\n') return true;
        if (!is_space(text[i - 1])) return false;
    }
    return true;
}

// Where the fenced region opened at `open` ends (one past its last byte).
std::size_t fenced_region_end(std::string_view text, std::size_t open) {
    const std::size_t opening_line_end = text.find('\n', open);
    if (opening_line_end == std::string_view::npos) return text.size();
    for (std::size_t at = text.find(kFence, opening_line_end + 1); at != std::string_view::npos;
         at = text.find(kFence, at + 1)) {
        if (!at_line_start(text, at)) continue;
        const std::size_t closing_line_end = text.find('\n', at);
        return closing_line_end == std::string_view::npos ? text.size() : closing_line_end + 1;
    }
    return text.size();
}

bool is_terminator(char c) {
    switch (c) {
        case '\t':
        case '\n':
        case '\f':
        case '\r':
        case ' ':
        case '!':
        case ')':
        case ',':
        case '.':
        case ':':
        case ';':
        case '?':
        case ']':
        case '}':
            return true;
        default:
            return false;
    }
}

bool is_token_char(char c) {
    return is_alnum(c) || c == '.' || c == '_' || c == '-';
}

// `rest` starts with `name`, ASCII letters compared without case.
bool starts_with_name(std::string_view rest, std::string_view name) {
    if (rest.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lower(rest[i]) != lower(name[i])) return false;
    }
    return true;
}

bool is_blank(std::string_view name) {
    return unicode::trim(name).empty();
}

}  // namespace

std::vector<std::string> extract_nostr_uris(std::string_view text) {
    std::vector<std::string> keys;
    // The search resumes just past the prefix, not past the whole candidate, so an identifier
    // beginning inside a rejected candidate is still found.
    for (std::size_t at = text.find(kNostrNpub); at != std::string_view::npos;
         at = text.find(kNostrNpub, at + kNostrNpub.size())) {
        const std::size_t start = at + std::string_view("nostr:").size();
        // The subtraction cannot wrap, because the match guarantees that `start` lies inside the
        // text.
        if (text.size() - start < kNpubLength) continue;
        const std::string_view candidate = text.substr(start, kNpubLength);
        if (!std::all_of(candidate.begin(), candidate.end(), is_alnum)) continue;
        // Bech32 does not allow mixed case and the matched prefix is lower-case, so capitals among
        // the remaining characters are lowered before decoding.
        auto key = nostr::decode_npub(lower_ascii(candidate));
        if (!key) continue;
        append_unique(keys, event_id_hex(*key));
    }
    return keys;
}

std::string strip_code_regions(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '`') {
            out += text[at++];
            continue;
        }
        // The fence test must come before the inline one, which would otherwise take the first two
        // backticks of a fence as an empty span.
        if (text.substr(at).starts_with(kFence) && at_line_start(text, at)) {
            out += ' ';
            at = fenced_region_end(text, at);
            continue;
        }
        // An inline span has to close on the same line; otherwise this backtick is copied as
        // ordinary text and scanning goes on with the next byte.
        const std::size_t close = text.find('`', at + 1);
        if (close != std::string_view::npos &&
            text.substr(at, close - at).find('\n') == std::string_view::npos) {
            out += ' ';
            at = close + 1;
        } else {
            out += text[at++];
        }
    }
    return out;
}

std::vector<std::string> extract_at_mentions_with_known(std::string_view text,
                                                        std::span<const std::string> known_names) {
    std::vector<std::string> found;
    if (text.find('@') == std::string_view::npos) return found;

    std::vector<std::string_view> names;
    for (const auto& name : known_names) {
        if (!is_blank(name)) names.push_back(name);
    }
    // Longest first, so that with "Ann" and "Ann Lee" known, "@ann lee!" yields "ann lee" and not
    // "ann". The views point into `known_names`, and only lower-cased copies leave the function.
    std::stable_sort(names.begin(), names.end(),
                     [](std::string_view a, std::string_view b) { return a.size() > b.size(); });

    for (std::size_t at = text.find('@'); at != std::string_view::npos;
         at = text.find('@', at + 1)) {
        if (at + 1 >= text.size()) break;
        // An "@" counts only at the start of the text or after whitespace, which keeps addresses
        // such as "a@b" from being read as mentions.
        if (at > 0 && !is_space(text[at - 1])) continue;
        const std::string_view rest = text.substr(at + 1);

        // The byte after the name must be a terminator or the end of the text, so a known "Ann"
        // does not match inside "@Anna".
        const auto known = std::find_if(names.begin(), names.end(), [&](std::string_view name) {
            return starts_with_name(rest, name) &&
                   (rest.size() == name.size() || is_terminator(rest[name.size()]));
        });
        if (known != names.end()) {
            append_unique(found, lower_ascii(*known));
            continue;
        }
        std::size_t length = 0;
        while (length < rest.size() && is_token_char(rest[length])) ++length;
        if (length > 0) append_unique(found, lower_ascii(rest.substr(0, length)));
    }
    return found;
}

}  // namespace korvel::sdk::mentions
