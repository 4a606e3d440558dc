/*
 * Checks the unified diff parser, verifier and applier, first against patches printed by the
 * system's `diff` and then against patches written by hand. A patch text goes through parse, which
 * reads its structure and counts; the parsed hunks then go to the verifier, which compares their
 * old lines with a value, and to apply, which builds the new value. Refusals are compared by their
 * exact error text, so rewording a message in the library breaks these tests. Line terminators
 * count as part of each line throughout, which is why many inputs differ only in a carriage return
 * or a final line feed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/unified_diff.h"

namespace {

namespace diff = korvel::core::diff;
namespace fs = std::filesystem;

// Binary mode writes the bytes as given, so the CRLF cases and those without a final newline reach
// `diff` unaltered. The stream closes on return, which flushes the text before the command reads
// the file.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// What the system's `diff` prints for the two texts (with its file headers
// and their timestamps).
std::string real_diff(const std::string& before, const std::string& after,
                      const std::string& options = "-u") {
    // The process id keeps test processes that run at the same time out of each other's files.
    // Calls within one process reuse the same path one after another, which works because each
    // call removes the directory before it returns.
    const fs::path dir = fs::temp_directory_path() / ("korvel_diff_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    write_file(dir / "old.txt", before);
    write_file(dir / "new.txt", after);
    // The paths are in single quotes so that a temporary directory with spaces in its name stays
    // one argument. The options are left unquoted on purpose: "-u -p" has to split into two.
    const std::string command = "diff " + options + " '" + (dir / "old.txt").string() + "' '" +
                                (dir / "new.txt").string() + "'";
    std::string output;
    // If the pipe can't be opened the output stays empty, and the callers' assertions on the patch
    // then fail. The exit status is not looked at, since `diff` exits with 1 merely because the
    // files differ, which is the normal case here.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
        ::pclose(pipe);
    }
    fs::remove_all(dir);
    return output;
}

// Each line carries its own number from 1 to count and ends in a line feed, so a line can be found
// again by its text. A count of 0 gives an empty string.
std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// Round trip: the patch that `diff` makes from before to after must turn before into exactly
// after, byte for byte.
TEST(UnifiedDiffTest, RealDiffOutputAppliesExactly) {
    struct Case {
        std::string name;
        std::string before;
        std::string after;
        std::string options = "-u";
    };
    std::string far_apart_before = numbered_lines(40);
    std::string far_apart_after = far_apart_before;
    far_apart_after.replace(far_apart_after.find("line 3\n"), 7, "LINE three\n");
    far_apart_after.replace(far_apart_after.find("line 35\n"), 8, "");
    // A removed "-- x" is printed as "--- x" and an added "++ x" as "+++ x", so the parser can
    // only tell them from file headers by the line counts of the hunk. A change to a single line
    // makes `diff` leave the counts out, as in "@@ -1 +1 @@", where each omitted count means 1.
    const std::vector<Case> cases = {
        {"one line changed", "a\nb\nc\n", "a\nB\nc\n"},
        {"single-line value (omitted counts)", "only\n", "changed\n"},
        {"CRLF lines keep their carriage return", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n"},
        {"mixed terminators", "a\r\nb\nc\r\n", "a\nb\r\nc\r\n"},
        {"old value without final newline", "a\nb\nc", "a\nb\nc\n"},
        {"new value without final newline", "a\nb\nc\n", "a\nb\nC"},
        {"neither has a final newline", "a\nb\nc", "a\nB\nc"},
        {"CRLF last line without final newline", "a\r\nb\r", "a\r\nB\r"},
        {"insertion at the start of an empty value", "", "first\nsecond\n"},
        {"insertion at the start without context", "x\ny\n", "new\nx\ny\n", "-U0"},
        {"removed line that looks like a file header", "keep\n-- x\n--- y\nend\n", "keep\nend\n"},
        {"added line that looks like a file header", "keep\n", "keep\n++ x\n"},
        {"everything removed", "a\nb\nc\n", ""},
        {"two hunks far apart", far_apart_before, far_apart_after},
        {"hunk header with text after it", "int f() {\n  return 1;\n}\n",
         "int f() {\n  return 2;\n}\n", "-u -p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string patch_text = real_diff(c.before, c.after, c.options);
        // Stops here with the raw output if `diff` is not installed or printed nothing, instead of
        // reporting a misleading parse error further on.
        ASSERT_TRUE(patch_text.starts_with("--- ")) << patch_text;
        auto patch = diff::parse(patch_text);
        ASSERT_TRUE(patch.has_value()) << patch.error() << "\n" << patch_text;
        // Verification takes the same value that apply gets next. A true patch has to pass both,
        // so the verifier must not be stricter than the applier for ordinary `diff` output.
        auto verified = diff::verify_hunks_at_declared_position(c.before, *patch);
        ASSERT_TRUE(verified.has_value()) << verified.error();
        auto result = diff::apply(c.before, *patch);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, c.after);
    }
}

// A patch made from one value must not apply to a value that has changed since. There is no fuzz
// and no search for a shifted position: a single line put in front of the value is enough for a
// refusal.
TEST(UnifiedDiffTest, RealDiffAgainstAnotherValueIsRefused) {
    struct Case {
        std::string name;
        // The patch is made from made_from to target; applied_to is the differing value it is then
        // tried on.
        std::string made_from;
        std::string target;
        std::string applied_to;
        std::string error;
    };
    // The messages quote each line with its terminator escaped. That is what makes a mismatch
    // visible when the texts look alike, for example "c\n" against "c" when only the final line
    // feed is gone, or "a\r\n" against "a\n".
    const std::vector<Case> cases = {
        {"context changed since", "a\nb\nc\n", "a\nB\nc\n", "a\nb\nx\n",
         "hunk #1 preimage mismatch at line 3: patch expects \"c\\n\" but value has \"x\\n\""},
        {"value lost its final newline", "a\nb\nc\n", "a\nB\nc\n", "a\nb\nc",
         "hunk #1 preimage mismatch at line 3: patch expects \"c\\n\" but value has \"c\""},
        {"value gained a final newline", "a\nb\nc", "a\nB\nc", "a\nb\nc\n",
         "hunk #1 preimage mismatch at line 3: patch expects \"c\" but value has \"c\\n\""},
        {"value is LF, patch is CRLF", "a\r\nb\r\n", "a\r\nB\r\n", "a\nb\n",
         "hunk #1 preimage mismatch at line 1: patch expects \"a\\r\\n\" but value has \"a\\n\""},
        {"value shorter than the hunk", "a\nb\nc\n", "a\nB\nc\n", "a\nb\n",
         "hunk #1 expects 3 preimage line(s) starting at line 1, but the value only has 2 line(s)"},
        {"lines shifted (no offset search)", "a\nb\nc\n", "a\nB\nc\n", "z\na\nb\nc\n",
         "hunk #1 preimage mismatch at line 1: patch expects \"a\\n\" but value has \"z\\n\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto patch = diff::parse(real_diff(c.made_from, c.target));
        ASSERT_TRUE(patch.has_value()) << patch.error();
        auto verified = diff::verify_hunks_at_declared_position(c.applied_to, *patch);
        ASSERT_FALSE(verified.has_value());
        EXPECT_EQ(verified.error(), c.error);
        // Apply is called although verification has already failed, to show that it refuses such a
        // value by itself and does not depend on a caller having verified first.
        EXPECT_FALSE(diff::apply(c.applied_to, *patch).has_value());
    }
}

TEST(UnifiedDiffTest, VerifierChecksEveryHunkAtItsDeclaredLine) {
    struct Case {
        std::string name;
        std::string value;
        std::string patch;
        std::string error;  // empty: passes
    };
    const std::vector<Case> cases = {
        {"b to B at line 2", "a\nb\nc\n", "@@ -2 +2 @@\n-b\n+B\n", ""},
        {"the same hunk declared at line 1", "a\nb\nc\n", "@@ -1 +1 @@\n-b\n+B\n",
         "hunk #1 preimage mismatch at line 1: patch expects \"b\\n\" but value has \"a\\n\""},
        {"two preimage lines from line 3 of 3", "a\nb\nc\n", "@@ -3,2 +3,1 @@\n c\n-d\n",
         "hunk #1 expects 2 preimage line(s) starting at line 3, but the value only has 3 "
         "line(s)"},
        {"pure insertion at 0,0", "a\n", "@@ -0,0 +1 @@\n+new\n", ""},
        {"pure insertion after line 2", "a\nb\nc\n", "@@ -2,0 +3 @@\n+new\n",
         "hunk #1 has empty preimage at line 2; pure no-context insertions into non-empty "
         "values are not supported (regenerate the patch with `diff -u` to include "
         "surrounding context)"},
        {"preimage declared at line 0", "a\n", "@@ -0,1 +0,1 @@\n-a\n+b\n",
         "hunk #1 has invalid line number 0"},
        {"line range past 2^64", "a\n", "@@ -18446744073709551615,2 +1,2 @@\n a\n b\n",
         "hunk #1 line range overflows"},
        {"later hunks are checked against the unchanged value", "a\nb\nc\nd\n",
         "@@ -1 +1,2 @@\n a\n+x\n@@ -3 +4 @@\n-c\n+C\n", ""},
        {"second hunk fails", "a\nb\nc\nd\n", "@@ -1 +1 @@\n-a\n+A\n@@ -4 +4 @@\n-c\n+C\n",
         "hunk #2 preimage mismatch at line 4: patch expects \"c\\n\" but value has \"d\\n\""},
        {"control characters in debug quotes", "t\tq\"\\\x01\n", "@@ -1 +1 @@\n-x\n+y\n",
         "hunk #1 preimage mismatch at line 1: patch expects \"x\\n\" but value has "
         "\"t\\tq\\\"\\\\\\u{1}\\n\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto patch = diff::parse(c.patch);
        // Every patch in this table is well formed, even those with an impossible position. Ranges
        // and line contents are the verifier's concern, so a failure here means that the parser
        // has become stricter.
        ASSERT_TRUE(patch.has_value()) << patch.error();
        auto verified = diff::verify_hunks_at_declared_position(c.value, *patch);
        if (c.error.empty()) {
            EXPECT_TRUE(verified.has_value()) << verified.error();
        } else {
            ASSERT_FALSE(verified.has_value());
            EXPECT_EQ(verified.error(), c.error);
        }
    }
}

// The input must be a single file's diff and nothing else: no leading text, no second file and no
// lines beyond what the hunk headers count.
TEST(UnifiedDiffTest, ParserRefusesWhatIsNotOneUnifiedDiff) {
    struct Case {
        std::string name;
        std::string patch;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty", "", "patch is empty"},
        {"headers only", "--- a\n+++ b\n", "no hunks found"},
        {"blank lines only", "\n\n", "no hunks found"},
        {"--- without +++", "--- a\n@@ -1 +1 @@\n-a\n+b\n",
         "line 2: expected a \"+++ \" header after the \"--- \" header"},
        {"+++ alone", "+++ b\n@@ -1 +1 @@\n-a\n+b\n",
         "line 1: \"+++ \" header without a \"--- \" header before it"},
        {"text before the hunk", "hello\n@@ -1 +1 @@\n-a\n+b\n",
         "line 1: expected a hunk header \"@@ -s,m +t,n @@\", found \"hello\\n\""},
        {"malformed header", "@@ -1,x +1 @@\n-a\n+b\n",
         "line 1: malformed hunk header \"@@ -1,x +1 @@\\n\""},
        {"header without closing @@", "@@ -1 +1\n-a\n+b\n",
         "line 1: malformed hunk header \"@@ -1 +1\\n\""},
        {"number too large", "@@ -18446744073709551616 +1 @@\n-a\n+b\n",
         "line 1: malformed hunk header \"@@ -18446744073709551616 +1 @@\\n\""},
        {"hunk shorter than its counts", "@@ -1,2 +1,2 @@\n a\n-b\n",
         "hunk #1 ends early: its header counts 2 old and 2 new line(s), found 2 and 1"},
        {"hunk longer than its counts", "@@ -1 +1 @@\n-a\n-b\n+c\n",
         "line 3: hunk #1 has more lines than its header counts (1 old, 1 new)"},
        {"unknown line in a hunk", "@@ -1,2 +1,2 @@\n a\n*b\n",
         "line 3: hunk #1 expects a context (\" \"), removed (\"-\") or added (\"+\") line, found "
         "\"*b\\n\""},
        {"empty line in a hunk", "@@ -1,2 +1,2 @@\n a\n\n",
         "line 3: hunk #1 expects a context (\" \"), removed (\"-\") or added (\"+\") line, found "
         "\"\\n\""},
        {"marker first", "@@ -1 +1 @@\n\\ No newline at end of file\n-a\n+b\n",
         "line 2: hunk #1 has a \"\\\\ No newline at end of file\\n\" marker that follows no line"},
        {"two markers in a row", "@@ -1 +1 @@\n-a\n\\ No newline\n\\ No newline\n+b\n",
         "line 4: hunk #1 has a \"\\\\ No newline\\n\" marker that follows no line"},
        {"line after the counts", "@@ -1 +1 @@\n-a\n+b\n c\n",
         "line 4: unexpected \" c\\n\" after hunk #1 (its header counts are already complete)"},
        {"a second file", "--- a\n+++ b\n@@ -1 +1 @@\n-a\n+b\n--- c\n+++ d\n",
         "line 6: unexpected \"--- c\\n\" after hunk #1 (its header counts are already complete)"},
        {"hunk without lines", "@@ -0,0 +0,0 @@\n", "hunk #1 has no lines"},
        {"hunks out of order", "@@ -5 +5 @@\n-e\n+E\n@@ -2 +2 @@\n-b\n+B\n",
         "hunk #2 (old line 2) overlaps or comes before hunk #1 (old line 5); hunks must be in "
         "order"},
        {"overlapping hunks", "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n@@ -3 +3 @@\n-c\n+C\n",
         "hunk #2 (old line 3) overlaps or comes before hunk #1 (old line 1); hunks must be in "
         "order"},
        {"blank line between hunks", "@@ -1 +1 @@\n-a\n+A\n\n@@ -3 +3 @@\n-c\n+C\n",
         "line 4: unexpected \"\\n\" after hunk #1 (its header counts are already complete)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto patch = diff::parse(c.patch);
        ASSERT_FALSE(patch.has_value());
        EXPECT_EQ(patch.error(), c.error);
    }
}

// Blank lines after the last hunk are skipped, with or without a carriage return, whereas a blank
// line between two hunks is an error. The file headers may end in CRLF and carry a timestamp, and
// text after the closing @@ is accepted.
TEST(UnifiedDiffTest, ParserKeepsTerminatorsMarkersAndTrailingBlankLines) {
    auto patch = diff::parse(
        "--- a\t2026-01-01 00:00:00.000000000 +0000\r\n+++ b\r\n@@ -1,2 +1 @@ section\n"
        "-x\r\n-- y\r\n\\ No newline at end of file\n+z\n\n\r\n");
    ASSERT_TRUE(patch.has_value()) << patch.error();
    ASSERT_EQ(patch->hunks.size(), 1u);
    const auto& hunk = patch->hunks[0];
    EXPECT_EQ(hunk.old_start, 1u);
    EXPECT_EQ(hunk.old_count, 2u);
    EXPECT_EQ(hunk.new_start, 1u);
    EXPECT_EQ(hunk.new_count, 1u);
    // Only the first character of a patch line is its kind, so "-- y" removes the line "- y". The
    // marker takes away just the line feed of the line before it: "- y\r\n" becomes "- y\r" and
    // keeps its carriage return.
    const std::vector<diff::HunkLine> expected = {
        {diff::LineKind::Removed, "x\r\n"},
        {diff::LineKind::Removed, "- y\r"},
        {diff::LineKind::Added, "z\n"},
    };
    EXPECT_EQ(hunk.lines, expected);
    EXPECT_EQ(*diff::apply("x\r\n- y\r", *patch), "z\n");
}

TEST(UnifiedDiffTest, ApplierNeverGluesLines) {
    // An added line without its line feed may only end the value.
    auto patch = diff::parse("@@ -0,0 +1 @@\n+new");
    // The patch text ends right after "+new" without a marker line. The parser accepts this and
    // keeps the added line without a line feed.
    ASSERT_TRUE(patch.has_value()) << patch.error();
    EXPECT_EQ(*diff::apply("", *patch), "new");
    // Inserting at the top would give "newold\n" and merge two lines into one, so apply reports an
    // error instead of adding a line feed that the patch doesn't contain.
    auto glued = diff::apply("old\n", *patch);
    ASSERT_FALSE(glued.has_value());
    EXPECT_EQ(glued.error(),
              "hunk #1 leaves a line without a line feed before the end of the value");
}

TEST(UnifiedDiffTest, SplitLinesKeepsTerminators) {
    using Lines = std::vector<std::string_view>;
    // An empty value has no lines, not one empty line. This fits the hunk header "@@ -0,0", which
    // counts no old lines.
    EXPECT_EQ(diff::split_lines(""), Lines{});
    EXPECT_EQ(diff::split_lines("a"), (Lines{"a"}));
    // Only a line feed ends a line, and a carriage return before it stays with the line. Nothing
    // is dropped, so the pieces joined together give the input again.
    EXPECT_EQ(diff::split_lines("a\r\nb\n\nc"), (Lines{"a\r\n", "b\n", "\n", "c"}));
}

}  // namespace
