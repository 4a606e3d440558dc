// The summary `media text` prints with a document's text, written by hand:
// the text runs to megabytes, and is escaped piece by piece on its way out
// instead of being copied into a JSON tree and dumped into one more string.
// Byte for byte what the program's JSON writer makes of the same record.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace korvel::cli::media {

struct TextRecord {
    std::size_t chars = 0;
    std::string_view engine;
    std::string_view markdown;  // valid UTF-8
    std::string_view mime;
    std::string_view sha256;
    bool truncated = false;
};

// Receives the written record piece by piece, in order.
using Write = std::function<void(std::string_view)>;

// The record as pretty JSON (two-space indent, keys in byte order) with
// "markdown" in it.
void write_text_record_pretty(const TextRecord& record, const Write& write);
// The record as one line of compact JSON without "markdown", a line feed,
// then the markdown as it is.
void write_text_record_compact(const TextRecord& record, const Write& write);

}  // namespace korvel::cli::media
