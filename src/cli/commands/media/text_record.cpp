#include "cli/commands/media/text_record.h"

#include <array>

namespace korvel::cli::media {

namespace {

// The escapes of the control characters inside a JSON string, as the JSON
// writer writes them.
constexpr std::array<std::string_view, 32> kControl = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
};

// The bytes written escaped: the control characters, the quote and the
// backslash. DEL and the bytes of multi-byte characters stay as they are.
constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> escaped{};
    for (std::size_t c = 0; c < kControl.size(); ++c) escaped[c] = true;
    escaped['"'] = true;
    escaped['\\'] = true;
    return escaped;
}();

std::string_view escape_of(unsigned char c) {
    if (c < kControl.size()) return kControl[c];
    return c == '"' ? "\\\"" : "\\\\";
}

// Appends the text as a quoted JSON string, copying the runs between
// escapes whole.
void append_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (!kEscaped[c]) continue;
        out.append(text.substr(run, at - run));
        out.append(escape_of(c));
        run = at + 1;
    }
    out.append(text.substr(run));
    out += '"';
}

// The members every form shares, each written by `member(key)` followed by
// its value.
template <typename Member>
void append_fields(std::string& out, const TextRecord& record, bool with_markdown, Member member) {
    member("chars");
    out += std::to_string(record.chars);
    member("engine");
    append_string(out, record.engine);
    if (with_markdown) {
        member("markdown");
        append_string(out, record.markdown);
    }
    member("mime");
    append_string(out, record.mime);
    member("sha256");
    append_string(out, record.sha256);
    member("truncated");
    out += record.truncated ? "true" : "false";
}

}  // namespace

std::string text_record_pretty(const TextRecord& record) {
    std::string out;
    // One in eight bytes escaped before the string has to grow.
    out.reserve(record.markdown.size() + record.markdown.size() / 8 + 256);
    out += '{';
    bool first = true;
    append_fields(out, record, true, [&](std::string_view key) {
        out += first ? "\n  \"" : ",\n  \"";
        first = false;
        out += key;
        out += "\": ";
    });
    out += "\n}";
    return out;
}

std::string text_record_compact(const TextRecord& record) {
    std::string out;
    out.reserve(record.markdown.size() + 256);
    out += '{';
    bool first = true;
    append_fields(out, record, false, [&](std::string_view key) {
        out += first ? "\"" : ",\"";
        first = false;
        out += key;
        out += "\":";
    });
    out += "}\n";
    out += record.markdown;
    return out;
}

}  // namespace korvel::cli::media
