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

// Gathers the record in one small block handed on whenever it fills, so a
// text of megabytes is never held twice.
class Writer {
  public:
    explicit Writer(const Write& write) : write_(write) { block_.reserve(kBlock); }

    // Hands on what is still gathered; the last call.
    void finish() {
        if (!block_.empty()) write_(block_);
        block_.clear();
    }

    void put(std::string_view text) {
        if (block_.size() + text.size() <= kBlock) {
            block_.append(text);
            return;
        }
        if (!block_.empty()) write_(block_);
        block_.clear();
        if (text.size() < kBlock)
            block_.append(text);
        else
            write_(text);
    }

    // The text as a quoted JSON string, the runs between escapes put whole.
    void put_string(std::string_view text) {
        put("\"");
        std::size_t run = 0;
        for (std::size_t at = 0; at < text.size(); ++at) {
            const auto c = static_cast<unsigned char>(text[at]);
            if (!kEscaped[c]) continue;
            put(text.substr(run, at - run));
            put(escape_of(c));
            run = at + 1;
        }
        put(text.substr(run));
        put("\"");
    }

  private:
    static constexpr std::size_t kBlock = std::size_t{64} << 10;
    const Write& write_;
    std::string block_;
};

// How a form lays the record out: what opens the first member and each
// later one, what stands between a key and its value, what closes the
// object, and whether the markdown is a member or follows the object.
struct Layout {
    std::string_view first;
    std::string_view next;
    std::string_view colon;
    std::string_view close;
    bool markdown_inside;
};
constexpr Layout kPretty{"\n  \"", ",\n  \"", "\": ", "\n}", true};
constexpr Layout kCompact{"\"", ",\"", "\":", "}\n", false};

void write_record(const TextRecord& record, const Layout& layout, const Write& write) {
    Writer out(write);
    bool first = true;
    const auto member = [&](std::string_view key) {
        out.put(first ? layout.first : layout.next);
        first = false;
        out.put(key);
        out.put(layout.colon);
    };
    out.put("{");
    member("chars");
    out.put(std::to_string(record.chars));
    member("engine");
    out.put_string(record.engine);
    if (layout.markdown_inside) {
        member("markdown");
        out.put_string(record.markdown);
    }
    member("mime");
    out.put_string(record.mime);
    member("sha256");
    out.put_string(record.sha256);
    member("truncated");
    out.put(record.truncated ? "true" : "false");
    out.put(layout.close);
    if (!layout.markdown_inside) out.put(record.markdown);
    out.finish();
}

}  // namespace

void write_text_record_pretty(const TextRecord& record, const Write& write) {
    write_record(record, kPretty, write);
}

void write_text_record_compact(const TextRecord& record, const Write& write) {
    write_record(record, kCompact, write);
}

}  // namespace korvel::cli::media
