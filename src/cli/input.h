// Reading what a verb's arguments point at: "-" for standard input (the
// run's, from RunContext::in) or a file. Every read is bounded before it is
// done: a verb names the most it can use, and no more than one byte past
// that is ever kept, however long the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

#include "client/error.h"
#include "sdk/sdk_error.h"

namespace korvel::cli {

// How far the bytes past the kept ones are counted, so that an error can give
// an input's length; an input longer still (an endless one) is "more than"
// this many bytes.
inline constexpr std::uint64_t kCountCeiling = std::uint64_t{1} << 30;

// What to do with an input past the bytes kept.
enum class Rest {
    Count,  // read on to the end (or the ceiling), counting and checking it
    Leave,  // stop reading
};

// What a bounded read saw.
struct InputText {
    std::string text;          // the input, or its first limit + 1 bytes
    std::uint64_t length = 0;  // bytes read
    bool ended = true;         // the input's end was reached
    bool utf8 = true;          // every byte read is UTF-8 (an input cut inside
                               // a character is not refused for it)

    // `text` is all of the input.
    bool whole() const { return ended && length == text.size(); }
    // The length as an error gives it: "70000", or "more than 1073741824"
    // when the input was not read to its end.
    std::string length_text() const;
};

// Reads `in` to its end, keeping at most its first `limit` + 1 bytes; the
// error is the operating system's text.
std::expected<InputText, std::string> read_bounded(std::FILE* in, std::size_t limit, Rest rest);

// read_bounded of the named file (opened for reading, closed after).
std::expected<InputText, std::string> read_bounded_file(std::string_view path, std::size_t limit,
                                                        Rest rest);

// The named file as UTF-8 text when it holds at most `limit` bytes (no more
// are read); the error is the operating system's text, "exceeds {limit}-byte
// limit" or "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text_file(std::string_view path, std::size_t limit);

// The named file whole as UTF-8 text, however long: a regular file's room
// is set aside from its size at once, so it is held once, not copied as it
// grows. The error is the operating system's text or "stream did not
// contain valid UTF-8".
std::expected<std::string, std::string> read_whole_text_file(std::string_view path);

// "-" reads `in` (Rest::Count) as UTF-8 text; anything else comes back as it
// is. Other "failed to read stdin: {}", input that is not UTF-8 included.
std::expected<InputText, CliError> read_or_stdin(std::string_view value, std::FILE* in,
                                                 std::size_t limit);

// "-" reads `in` as read_or_stdin does; otherwise the file, as UTF-8 text,
// or User "failed to read {quoted path}: {error}".
std::expected<InputText, CliError> read_file_or_stdin(std::string_view path, std::FILE* in,
                                                      std::size_t limit);

// Other "failed to read stdin: input longer than {limit} bytes", for a verb
// whose own checks set no size.
CliError stdin_too_long(std::size_t limit);

// The builders' size error for an input over `limit`:
// "content exceeds maximum size of {limit} bytes (got {length})".
sdk::SdkError content_too_large(const InputText& input, std::size_t limit);

// read_or_stdin and read_file_or_stdin of a content that a builder limits to
// `limit` bytes: an input too long to be kept whole is refused as soon as it
// is read, with the builder's size error (Other); one kept whole is left to
// the builder, which checks it in its turn.
std::expected<std::string, CliError> read_content(std::string_view value, std::FILE* in,
                                                  std::size_t limit);
std::expected<std::string, CliError> read_file_content(std::string_view path, std::FILE* in,
                                                       std::size_t limit);

// Reads `in` up to its end but never more than `limit` + 1 bytes, so a
// caller tells an input over its limit from one at it without holding the
// rest. The error is the operating system's text. No UTF-8 check.
std::expected<std::string, std::string> read_at_most(std::FILE* in, std::size_t limit);

// The first `limit` bytes of `in` (the rest is not read) as UTF-8 text; the
// error is the operating system's text or "stream did not contain valid
// UTF-8".
std::expected<std::string, std::string> read_text(std::FILE* in, std::size_t limit);

}  // namespace korvel::cli
