/*
 * Turns the text of a unified diff into hunks and applies them to a value, refusing whatever does
 * not fit exactly. Parser walks the patch line by line with one cursor, and the counts in a hunk's
 * header, not the look of the lines, decide where its body ends. The check and the apply step both
 * cut the value with the same split_lines, so a line's terminator takes part in every comparison.
 * Failures come back as text that names a hunk or a patch line, and the value passed in is never
 * changed.
 */
#include "core/unified_diff.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "sdk/checks.h"

namespace korvel::core::diff {

namespace {

using sdk::quoted;

// Line arithmetic saturates at this value instead of wrapping, because header numbers come
// straight from the patch and may be as large as the type allows.
constexpr std::uint64_t kMaxLine = std::numeric_limits<std::uint64_t>::max();

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

bool is_blank(std::string_view line) {
    return line == "\n" || line == "\r\n";
}

// Reads decimal digits at the front of `text` into `value`; false when there
// are none or the number does not fit.
bool take_number(std::string_view& text, std::uint64_t& value) {
    // from_chars accepts no white space or plus sign, and no minus sign for an unsigned type, so
    // "-+5" or "- 5" in a header is refused.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc{} || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// "s" or "s,m" after its sign; an omitted count is 1.
bool take_range(std::string_view& text, std::uint64_t& start, std::uint64_t& count) {
    if (!take_number(text, start)) return false;
    count = 1;
    if (text.starts_with(',')) {
        text.remove_prefix(1);
        // A comma commits to a count, so "3," fails. The text is then partly consumed, which does
        // no harm because parse_header gives up on the first failure.
        return take_number(text, count);
    }
    return true;
}

// "@@ -s[,m] +t[,n] @@" then the end of the line or a space and any text.
std::optional<Hunk> parse_header(std::string_view line) {
    Hunk hunk;
    if (!line.starts_with("@@ -")) return std::nullopt;
    line.remove_prefix(4);
    if (!take_range(line, hunk.old_start, hunk.old_count)) return std::nullopt;
    if (!line.starts_with(" +")) return std::nullopt;
    line.remove_prefix(2);
    if (!take_range(line, hunk.new_start, hunk.new_count)) return std::nullopt;
    if (!line.starts_with(" @@")) return std::nullopt;
    line.remove_prefix(3);
    // Text glued to the closing marker is refused: "@@ -1 +1 @@ main" passes and "@@ -1 +1 @@main"
    // does not.
    if (!line.empty() && line != "\n" && line != "\r\n" && !line.starts_with(' ')) {
        return std::nullopt;
    }
    return hunk;
}

// The first value line a hunk touches: its start line, or for a hunk without
// preimage (an insertion after line s) the line after s.
std::uint64_t first_line(const Hunk& hunk) {
    if (hunk.old_count > 0) return hunk.old_start;
    return hunk.old_start == kMaxLine ? kMaxLine : hunk.old_start + 1;
}

// The first value line after the hunk's reach.
std::uint64_t end_line(const Hunk& hunk) {
    std::uint64_t first = first_line(hunk);
    return hunk.old_count > kMaxLine - first ? kMaxLine : first + hunk.old_count;
}

// One pass over one patch. The lines are views into the text given to the constructor, which must
// outlive the parser; hunks copy their text and do not depend on it. Every method reads at at_,
// the index of the next unread line, and those that accept a line move it on.
class Parser {
  public:
    explicit Parser(std::string_view text) : lines_(split_lines(text)) {}

    std::expected<Patch, std::string> run() {
        if (lines_.empty()) return std::unexpected("patch is empty");
        if (auto header = skip_file_header(); !header) return std::unexpected(header.error());
        Patch patch;
        while (at_ < lines_.size()) {
            // Blank lines end the patch only if nothing else follows. A blank line before another
            // hunk falls through to the error below, so the scan over the remaining lines runs at
            // most once with a negative answer.
            if (is_blank(lines_[at_]) && only_blank_lines_left()) break;
            if (!lines_[at_].starts_with("@@")) return std::unexpected(stray_line(patch));
            auto hunk = parse_hunk(patch.hunks.size() + 1);
            if (!hunk) return std::unexpected(hunk.error());
            if (!patch.hunks.empty()) {
                // Comparing with the last accepted hunk is enough: each hunk starts at or after
                // the end of its predecessor, so the whole list is ordered.
                if (auto ordered = check_order(patch.hunks.back(), *hunk, patch.hunks.size() + 1);
                    !ordered) {
                    return std::unexpected(ordered.error());
                }
            }
            patch.hunks.push_back(std::move(*hunk));
        }
        if (patch.hunks.empty()) return std::unexpected("no hunks found");
        return patch;
    }

  private:
    // "--- OLD" and "+++ NEW": both or neither.
    std::expected<void, std::string> skip_file_header() {
        // Reads a line without a bounds check, relying on run having refused an empty patch.
        if (lines_[at_].starts_with("+++ ")) {
            return std::unexpected("line 1: \"+++ \" header without a \"--- \" header before it");
        }
        if (!lines_[at_].starts_with("--- ")) return {};
        ++at_;
        // The old-file header may be the last line of the patch, so the cursor is tested before
        // the line is read.
        if (at_ == lines_.size() || !lines_[at_].starts_with("+++ ")) {
            return std::unexpected("line 2: expected a \"+++ \" header after the \"--- \" header");
        }
        ++at_;
        return {};
    }

    bool only_blank_lines_left() const {
        return std::all_of(lines_.begin() + static_cast<std::ptrdiff_t>(at_), lines_.end(),
                           is_blank);
    }

    std::string stray_line(const Patch& patch) const {
        // at_ counts from 0 and messages count from 1.
        std::string where = "line " + number(at_ + 1) + ": ";
        if (patch.hunks.empty()) {
            return where + "expected a hunk header \"@@ -s,m +t,n @@\", found " +
                   quoted(lines_[at_]);
        }
        return where + "unexpected " + quoted(lines_[at_]) + " after hunk #" +
               number(patch.hunks.size()) + " (its header counts are already complete)";
    }

    std::expected<Hunk, std::string> parse_hunk(std::size_t number_of_hunk) {
        const std::string name = "hunk #" + number(number_of_hunk);
        auto header = parse_header(lines_[at_]);
        if (!header) {
            return std::unexpected("line " + number(at_ + 1) + ": malformed hunk header " +
                                   quoted(lines_[at_]));
        }
        Hunk hunk = std::move(*header);
        ++at_;
        std::uint64_t old_seen = 0;
        std::uint64_t new_seen = 0;
        // Both counts must be met before the body ends. A removed line whose own text starts with
        // "-- " looks like a "--- " header, yet it is read as content while old lines are still
        // due.
        while (old_seen < hunk.old_count || new_seen < hunk.new_count) {
            if (at_ == lines_.size()) {
                return std::unexpected(name + " ends early: its header counts " +
                                       number(hunk.old_count) + " old and " +
                                       number(hunk.new_count) + " new line(s), found " +
                                       number(old_seen) + " and " + number(new_seen));
            }
            std::string_view line = lines_[at_];
            // A context line that lost its leading space, leaving a bare line feed, matches no
            // mark and is refused.
            const char mark = line.empty() ? '\0' : line.front();
            bool fits = true;
            if (mark == ' ') {
                // The room is tested before the counters move. With "-1 +1", a context line uses
                // up both sides, and a removed line followed by an added line does the same. A
                // second removed line would exceed the old side.
                fits = old_seen < hunk.old_count && new_seen < hunk.new_count;
                ++old_seen;
                ++new_seen;
                hunk.lines.push_back({LineKind::Context, std::string(line.substr(1))});
            } else if (mark == '-') {
                fits = old_seen < hunk.old_count;
                ++old_seen;
                hunk.lines.push_back({LineKind::Removed, std::string(line.substr(1))});
            } else if (mark == '+') {
                fits = new_seen < hunk.new_count;
                ++new_seen;
                hunk.lines.push_back({LineKind::Added, std::string(line.substr(1))});
            } else if (mark == '\\') {
                if (auto marked = take_no_newline_marker(hunk, name); !marked) {
                    return std::unexpected(marked.error());
                }
                // The marker method has already moved the cursor, and a marker counts for neither
                // side, so the steps after the branches are skipped.
                continue;
            } else {
                return std::unexpected("line " + number(at_ + 1) + ": " + name +
                                       " expects a context (\" \"), removed (\"-\") or added "
                                       "(\"+\") line, found " +
                                       quoted(line));
            }
            if (!fits) {
                return std::unexpected("line " + number(at_ + 1) + ": " + name +
                                       " has more lines than its header counts (" +
                                       number(hunk.old_count) + " old, " + number(hunk.new_count) +
                                       " new)");
            }
            // A real line may be followed by a marker again. This also clears the flag left by a
            // marker that closed the previous hunk.
            last_was_marker_ = false;
            ++at_;
        }
        // The last line of either side may still be followed by its marker.
        if (at_ < lines_.size() && lines_[at_].starts_with('\\')) {
            if (auto marked = take_no_newline_marker(hunk, name); !marked) {
                return std::unexpected(marked.error());
            }
        }
        // Only a header with two zero counts, such as "@@ -1,0 +1,0 @@", gets here without lines.
        if (hunk.lines.empty()) return std::unexpected(name + " has no lines");
        return hunk;
    }

    // "\ No newline at end of file": the line before it has no line feed.
    std::expected<void, std::string> take_no_newline_marker(Hunk& hunk, const std::string& name) {
        // A marker needs a line directly before it in the same hunk, and two markers in a row are
        // refused.
        if (hunk.lines.empty() || last_was_marker_) {
            return std::unexpected("line " + number(at_ + 1) + ": " + name + " has a " +
                                   quoted(lines_[at_]) + " marker that follows no line");
        }
        std::string& text = hunk.lines.back().text;
        // Only the line feed goes. A line that ended in "\r\n" keeps its carriage return, which
        // then has to match the value.
        if (text.ends_with('\n')) text.pop_back();
        last_was_marker_ = true;
        ++at_;
        return {};
    }

    static std::expected<void, std::string> check_order(const Hunk& previous, const Hunk& next,
                                                        std::size_t number_of_next) {
        if (first_line(next) >= end_line(previous)) return {};
        return std::unexpected("hunk #" + number(number_of_next) + " (old line " +
                               number(next.old_start) + ") overlaps or comes before hunk #" +
                               number(number_of_next - 1) + " (old line " +
                               number(previous.old_start) + "); hunks must be in order");
    }

    std::vector<std::string_view> lines_;
    std::size_t at_ = 0;
    bool last_was_marker_ = false;
};

}  // namespace

// Returns views into this hunk's own strings, so the result must not outlive the hunk or a change
// to its lines.
std::vector<std::string_view> Hunk::preimage() const {
    std::vector<std::string_view> lines;
    for (const auto& line : this->lines) {
        if (line.kind != LineKind::Added) lines.push_back(line.text);
    }
    return lines;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // The line feed is included, so each round removes at least one character and the loop
        // ends. "a\nb" gives "a\n" and "b".
        std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

std::expected<Patch, std::string> parse(std::string_view text) {
    return Parser(text).run();
}

std::expected<void, std::string> verify_hunks_at_declared_position(std::string_view value,
                                                                   const Patch& patch) {
    const auto lines = split_lines(value);
    const std::uint64_t n = lines.size();
    for (std::size_t index = 0; index < patch.hunks.size(); ++index) {
        const std::string name = "hunk #" + number(index + 1);
        const Hunk& hunk = patch.hunks[index];
        const auto preimage = hunk.preimage();
        const std::uint64_t m = preimage.size();
        const std::uint64_t s = hunk.old_start;
        // An insertion before the first line has no old lines to compare.
        if (m == 0 && s == 0) continue;
        if (m == 0) {
            return std::unexpected(
                name + " has empty preimage at line " + number(s) +
                "; pure no-context insertions into non-empty values are not supported "
                "(regenerate the patch with `diff -u` to include surrounding context)");
        }
        if (s == 0) return std::unexpected(name + " has invalid line number 0");
        // Both m and s are at least 1 here, so neither subtraction wraps. The test keeps the last
        // line number, s + m - 1, within range for the comparison that follows.
        if (m - 1 > kMaxLine - s) return std::unexpected(name + " line range overflows");
        if (s + m - 1 > n) {
            return std::unexpected(name + " expects " + number(m) +
                                   " preimage line(s) starting at line " + number(s) +
                                   ", but the value only has " + number(n) + " line(s)");
        }
        for (std::uint64_t j = 0; j < m; ++j) {
            // Old line numbers refer to the unchanged value, so earlier hunks cause no shift. A
            // mismatch may lie in the terminator alone.
            std::string_view have = lines[s - 1 + j];
            if (have != preimage[j]) {
                return std::unexpected(name + " preimage mismatch at line " + number(s + j) +
                                       ": patch expects " + quoted(preimage[j]) +
                                       " but value has " + quoted(have));
            }
        }
    }
    return {};
}

std::expected<std::string, std::string> apply(std::string_view value, const Patch& patch) {
    const auto lines = split_lines(value);
    const std::uint64_t n = lines.size();
    // Pieces of the result and the hunk (1-based, 0 for the value) that gave each.
    std::vector<std::pair<std::string_view, std::size_t>> pieces;
    std::uint64_t next = 1;  // the next value line not yet copied
    for (std::size_t index = 0; index < patch.hunks.size(); ++index) {
        const std::string name = "hunk #" + number(index + 1);
        const Hunk& hunk = patch.hunks[index];
        // Tested again here, because a Patch is a plain struct that need not come from parse.
        if (hunk.old_count > 0 && hunk.old_start == 0) {
            return std::unexpected(name + " has invalid line number 0");
        }
        const std::uint64_t start = first_line(hunk);
        const auto preimage = hunk.preimage();
        if (start < next) return std::unexpected(name + " overlaps the hunk before it");
        // The first test keeps the subtraction in the second from wrapping. With three lines,
        // "-3,0" starts at 4 and passes, since 3 is not above 3, and so appends to the value.
        if (start - 1 > n || preimage.size() > n - (start - 1)) {
            return std::unexpected(name + " reaches past the end of the value (" + number(n) +
                                   " line(s))");
        }
        // Lines between hunks are carried over as views; nothing is copied until every hunk has
        // matched.
        for (; next < start; ++next) pieces.emplace_back(lines[next - 1], 0);
        for (std::size_t j = 0; j < preimage.size(); ++j) {
            if (lines[start - 1 + j] != preimage[j]) {
                return std::unexpected(name + " does not match the value at line " +
                                       number(start + j));
            }
        }
        for (const auto& line : hunk.lines) {
            if (line.kind != LineKind::Removed) pieces.emplace_back(line.text, index + 1);
        }
        // Skips the old lines just replaced, since the hunk's context lines were already emitted
        // from the patch.
        next = start + preimage.size();
    }
    for (; next <= n; ++next) pieces.emplace_back(lines[next - 1], 0);

    std::string result;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto& [text, source] = pieces[i];
        // Only the last line may lack its line feed: anything else would
        // glue two lines together.
        if (i + 1 < pieces.size() && !text.ends_with('\n')) {
            // A value line without a line feed can only be the value's last, so the piece after it
            // came from a hunk. Adding "b" after the value "a" therefore blames the hunk that
            // brought "b".
            const std::size_t culprit = source != 0 ? source : pieces[i + 1].second;
            return std::unexpected("hunk #" + number(culprit) +
                                   " leaves a line without a line feed before the end of "
                                   "the value");
        }
        result += text;
    }
    return result;
}

}  // namespace korvel::core::diff
