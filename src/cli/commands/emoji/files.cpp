// Where emoji documents come from and go to. `--file` is always a plain
// path here; only its absence selects standard input or output.
#include <cerrno>

#include "cli/commands/emoji/emoji.h"
#include "nostr/utf8.h"

namespace korvel::cli::emoji {

namespace {

constexpr std::size_t kMaxStdinBytes = 10'000'000;
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Up to `limit` bytes of the stream; the error is the reason text.
std::expected<std::string, std::string> read_up_to(std::FILE* in, std::size_t limit) {
    std::string data;
    char buffer[65536];
    while (data.size() < limit) {
        const std::size_t want = std::min(sizeof buffer, limit - data.size());
        const std::size_t got = std::fread(buffer, 1, want, in);
        data.append(buffer, got);
        if (got < want) {
            if (std::ferror(in)) return std::unexpected(os_error_text(errno));
            break;
        }
    }
    if (!nostr::is_valid_utf8(data)) return std::unexpected(std::string(kNotUtf8));
    return data;
}

}  // namespace

std::expected<std::string, CliError> read_source(const std::optional<std::string>& path,
                                                 std::FILE* in) {
    if (path) {
        auto fail = [&path](const std::string& reason) {
            return std::unexpected(
                CliError::other("failed to read file '" + *path + "': " + reason));
        };
        std::FILE* file = std::fopen(path->c_str(), "rb");
        if (file == nullptr) return fail(os_error_text(errno));
        auto data = read_up_to(file, std::string::npos);
        std::fclose(file);
        if (!data) return fail(data.error());
        return std::move(*data);
    }
    auto data = read_up_to(in, kMaxStdinBytes);
    if (!data) return std::unexpected(CliError::other("stdin read failed: " + data.error()));
    if (data->empty())
        return std::unexpected(CliError::user("no input: provide --file or pipe JSON to stdin"));
    return std::move(*data);
}

std::expected<void, CliError> write_output(const std::string& text,
                                           const std::optional<std::string>& path, Output& out) {
    if (!path) {
        out.line(text);
        return {};
    }
    auto fail = [&path](int error) {
        return std::unexpected(
            CliError::other("failed to write file '" + *path + "': " + os_error_text(error)));
    };
    std::FILE* file = std::fopen(path->c_str(), "wb");
    if (file == nullptr) return fail(errno);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int write_error = errno;
    if (std::fclose(file) != 0) return fail(errno);
    if (!written) return fail(write_error);
    return {};
}

}  // namespace korvel::cli::emoji
