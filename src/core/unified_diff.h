// Unified diffs of one text: parse, check against the text, apply.
//
// The rules are strict on purpose: a memory value is edited by an agent that
// read it moments ago, so a hunk either matches the value byte for byte at
// the line it declares or the edit is refused. There is no fuzz and no
// offset search, line terminators are part of the line (a carriage return
// before the line feed stays), and "\ No newline at end of file" means the
// line before it has no line feed.
//
// Accepted form: an optional "--- OLD" line followed by "+++ NEW" (names and
// any tab-separated timestamp are ignored), then one or more hunks
// "@@ -s[,m] +t[,n] @@[ text]" (an omitted count is 1), each followed by
// exactly m context/removed and n context/added lines. Hunks come in order
// and do not overlap. Blank lines may follow the last hunk; nothing else may.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::core::diff {

enum class LineKind { Context, Removed, Added };

struct HunkLine {
    LineKind kind;
    std::string text;  // with its terminator ("\n", "\r\n" or none), as the patch gives it
    friend bool operator==(const HunkLine&, const HunkLine&) = default;
};

struct Hunk {
    std::uint64_t old_start = 0;  // 0: the range starts before the first line
    std::uint64_t old_count = 0;
    std::uint64_t new_start = 0;
    std::uint64_t new_count = 0;
    std::vector<HunkLine> lines;

    // The context and removed lines, in order: what the value must hold.
    std::vector<std::string_view> preimage() const;
};

struct Patch {
    std::vector<Hunk> hunks;  // at least one
};

// The text cut after every line feed; each line keeps its terminator, a last
// line without one is a line too, and the empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// The patch's hunks, or the reason it is not a unified diff of one text.
std::expected<Patch, std::string> parse(std::string_view text);

// Checks every hunk against the unchanged value at its declared start line;
// the message names the first hunk that does not match.
std::expected<void, std::string> verify_hunks_at_declared_position(std::string_view value,
                                                                   const Patch& patch);

// The value with every hunk applied at exactly its declared position.
std::expected<std::string, std::string> apply(std::string_view value, const Patch& patch);

}  // namespace korvel::core::diff
