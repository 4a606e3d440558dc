/*
 * Reads bounded text from a stream, a named file or an argument, and turns what went wrong into an
 * error. Most paths run through read_bounded, which takes the input in blocks, keeps a prefix and
 * feeds each block to Utf8Check. Its callers then judge the length, ended and utf8 it reports, and
 * refuse_over is the last step for content with a builder's limit. read_whole_text_file has a loop
 * of its own, since it has no limit to stop at.
 */
#include "cli/input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "cli/publish.h"
#include "nostr/utf8.h"
#include "sdk/checks.h"

namespace korvel::cli {

namespace {

std::string not_utf8_text() {
    return "stream did not contain valid UTF-8";
}

std::string exceeds_limit_text(std::size_t limit) {
    return "exceeds " + std::to_string(limit) + "-byte limit";
}

// The one error of a standard input that cannot be used.
CliError stdin_failed(const std::string& reason) {
    return CliError::other("failed to read stdin: " + reason);
}

// Bytes of the sequence a lead byte starts; 1 for ASCII and for bytes that
// start none (the check refuses those).
std::size_t sequence_length(unsigned char lead) {
    // 0xc0 and 0xc1 could only start overlong forms, and bytes from 0xf5 up would pass U+10FFFF,
    // so they fall through to 1 and no further bytes are awaited for them.
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if (lead >= 0xe0 && lead <= 0xef) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 1;
}

// Where the character cut by the end of `bytes` starts, or the end.
std::size_t complete_prefix(std::string_view bytes) {
    const std::size_t size = bytes.size();
    // Three bytes back are enough, as the longest sequence has four and a cut one lacks at least
    // one. For a block ending in e2 82, back = 1 is a continuation byte and back = 2 finds a lead
    // of length 3 > 2, so the result is size - 2.
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, size); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xc0) == 0x80) continue;
        return sequence_length(byte) > back ? size - back : size;
    }
    // Reached when `bytes` is empty or ends in nothing but continuation bytes; there is no cut
    // character to hold back, and the check judges them as they are.
    return size;
}

// The UTF-8 check of an input read a block at a time: a character cut by a
// block's end is carried over and checked once complete.
class Utf8Check {
  public:
    void feed(std::string_view bytes) {
        if (!valid_) return;
        if (!carry_.empty()) {
            // carry_ starts with a lead byte and is shorter than its sequence, so the subtraction
            // below cannot wrap.
            const std::size_t want = sequence_length(static_cast<unsigned char>(carry_[0]));
            const std::size_t take = std::min(want - carry_.size(), bytes.size());
            carry_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            // A block can be too short to finish the character: with e2 carried and only 82 fed,
            // two of three bytes are there and the next block goes on.
            if (carry_.size() < want) return;
            valid_ = nostr::is_valid_utf8(carry_);
            carry_.clear();
            if (!valid_) return;
        }
        const std::size_t whole = complete_prefix(bytes);
        valid_ = nostr::is_valid_utf8(bytes.substr(0, whole));
        // At most three bytes, since complete_prefix looks no further back.
        carry_.assign(bytes.substr(whole));
    }
    // So far: a character still cut short is not held against the input.
    bool valid() const { return valid_; }
    // At the input's end, where a character cut short is.
    bool valid_to_end() const { return valid_ && carry_.empty(); }

  private:
    bool valid_ = true;
    std::string carry_;
};

std::expected<InputText, CliError> read_stdin(std::FILE* in, std::size_t limit) {
    // Counting past the limit lets a size error give the input's length.
    auto data = read_bounded(in, limit, Rest::Count);
    if (!data) return std::unexpected(stdin_failed(data.error()));
    if (!data->utf8) return std::unexpected(stdin_failed(not_utf8_text()));
    return std::move(*data);
}

std::expected<std::string, CliError> refuse_over(std::expected<InputText, CliError> input,
                                                 std::size_t limit) {
    if (!input) return std::unexpected(input.error());
    // An input of exactly limit + 1 bytes is still whole and passes: with a limit of 100, 101
    // bytes go on to the caller and 102 are refused here.
    if (!input->whole()) return std::unexpected(sdk_error(content_too_large(*input, limit)));
    return std::move(input->text);
}

}  // namespace

std::string InputText::length_text() const {
    if (ended) return std::to_string(length);
    // The reading stopped without seeing the end, so the input has at least `length` bytes, which
    // is more than length - 1.
    return "more than " + std::to_string(length - 1);
}

std::expected<InputText, std::string> read_bounded(std::FILE* in, std::size_t limit, Rest rest) {
    InputText input;
    Utf8Check utf8;
    const std::uint64_t keep = std::uint64_t{limit} + 1;
    // With a limit of 65536, keep is 65537: Leave stops there, while Count goes on to 1073741825,
    // one past the ceiling.
    const std::uint64_t stop = rest == Rest::Count ? std::max(keep, kCountCeiling + 1) : keep;
    char buffer[65536];
    while (input.length < stop) {
        // Never asks past `stop`, so length cannot exceed it.
        const std::size_t ask =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, stop - input.length));
        const std::size_t got = std::fread(buffer, 1, ask, in);
        const std::string_view block(buffer, got);
        if (input.text.size() < keep) {
            input.text.append(block.substr(0, static_cast<std::size_t>(keep - input.text.size())));
        }
        utf8.feed(block);
        input.length += got;
        // fread comes back short only at the end or on an error, and ferror tells which; on an
        // error the bytes read so far are dropped.
        if (got < ask) {
            if (std::ferror(in)) return std::unexpected(os_error_text(errno));
            input.utf8 = utf8.valid_to_end();
            return input;
        }
    }
    // An input of exactly `stop` bytes lands here too, as no read came back short to show its end.
    input.ended = false;
    // The cut is the reader's own, so a character left open by it does not count.
    input.utf8 = utf8.valid();
    return input;
}

std::expected<InputText, std::string> read_bounded_file(std::string_view path, std::size_t limit,
                                                        Rest rest) {
    // fopen needs a terminated string, which a string_view does not promise.
    const std::string name(path);
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return std::unexpected(os_error_text(errno));
    auto data = read_bounded(file, limit, rest);
    std::fclose(file);
    return data;
}

std::expected<std::string, std::string> read_text_file(std::string_view path, std::size_t limit) {
    auto data = read_bounded_file(path, limit, Rest::Leave);
    if (!data) return std::unexpected(data.error());
    // Tested before the encoding, so a file that is both too long and not UTF-8 gets the limit
    // error.
    if (data->length > limit) return std::unexpected(exceeds_limit_text(limit));
    if (!data->utf8) return std::unexpected(not_utf8_text());
    return std::move(data->text);
}

std::expected<std::string, std::string> read_whole_text_file(std::string_view path) {
    const std::string name(path);
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return std::unexpected(os_error_text(errno));
    std::string text;
    struct stat status {};
    // Only a saving: if the size is unknown or zero, the text grows as blocks arrive.
    if (::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        text.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        text.append(buffer, got);
        // A full block may not be the last; a file of exactly 65536 bytes needs a second read,
        // which returns 0.
        if (got == sizeof buffer) continue;
        // Saved before fclose, which may change errno.
        const int error = std::ferror(file) ? errno : 0;
        std::fclose(file);
        if (error != 0) return std::unexpected(os_error_text(error));
        break;
    }
    if (!nostr::is_valid_utf8(text)) return std::unexpected(not_utf8_text());
    return text;
}

std::expected<std::string, std::string> read_at_most(std::FILE* in, std::size_t limit) {
    auto data = read_bounded(in, limit, Rest::Leave);
    if (!data) return std::unexpected(data.error());
    return std::move(data->text);
}

std::expected<std::string, std::string> read_text(std::FILE* in, std::size_t limit) {
    auto data = read_at_most(in, limit);
    if (!data) return data;
    // read_at_most may return limit + 1 bytes. The extra one goes before the check, so a character
    // straddling the limit fails it.
    if (data->size() > limit) data->resize(limit);
    if (!nostr::is_valid_utf8(*data)) return std::unexpected(not_utf8_text());
    return data;
}

std::expected<InputText, CliError> read_or_stdin(std::string_view value, std::FILE* in,
                                                 std::size_t limit) {
    if (value == "-") return read_stdin(in, limit);
    // The limit is not applied to an argument: length equals the text's size, so whole() holds and
    // refuse_over lets it through.
    return InputText{std::string(value), value.size()};
}

std::expected<InputText, CliError> read_file_or_stdin(std::string_view path, std::FILE* in,
                                                      std::size_t limit) {
    if (path == "-") return read_stdin(in, limit);
    auto data = read_bounded_file(path, limit, Rest::Count);
    // Folded into the read error, so both get the same message with the path.
    if (data && !data->utf8) data = std::unexpected(not_utf8_text());
    if (!data) {
        return std::unexpected(
            CliError::user("failed to read " + sdk::quoted(path) + ": " + data.error()));
    }
    return std::move(*data);
}

CliError stdin_too_long(std::size_t limit) {
    return stdin_failed("input longer than " + std::to_string(limit) + " bytes");
}

sdk::SdkError content_too_large(const InputText& input, std::size_t limit) {
    // The same split as in length_text: the exact length, or length - 1 when the end was not seen.
    if (input.ended) return sdk::SdkError::content_too_large(limit, input.length);
    return sdk::SdkError::content_too_large(limit, input.length - 1, true);
}

std::expected<std::string, CliError> read_content(std::string_view value, std::FILE* in,
                                                  std::size_t limit) {
    return refuse_over(read_or_stdin(value, in, limit), limit);
}

std::expected<std::string, CliError> read_file_content(std::string_view path, std::FILE* in,
                                                       std::size_t limit) {
    return refuse_over(read_file_or_stdin(path, in, limit), limit);
}

}  // namespace korvel::cli
