#include "cli/input.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "nostr/utf8.h"
#include "sdk/checks.h"

namespace korvel::cli {

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Reads `in` to its end as UTF-8 text; the error is the reason text.
std::expected<std::string, std::string> read_text(std::FILE* in) {
    auto data = read_at_most(in, std::numeric_limits<std::size_t>::max() - 1);
    if (!data) return data;
    if (!nostr::is_valid_utf8(*data)) return std::unexpected(std::string(kNotUtf8));
    return data;
}

std::expected<std::string, CliError> read_stdin(std::FILE* in) {
    auto data = read_text(in);
    if (!data) return std::unexpected(CliError::other("failed to read stdin: " + data.error()));
    return std::move(*data);
}

}  // namespace

std::expected<std::string, std::string> read_at_most(std::FILE* in, std::size_t limit) {
    std::string data;
    char buffer[65536];
    const std::size_t wanted = limit + 1;
    while (data.size() < wanted) {
        const std::size_t ask = std::min(sizeof buffer, wanted - data.size());
        const std::size_t got = std::fread(buffer, 1, ask, in);
        data.append(buffer, got);
        if (got < ask) {
            if (std::ferror(in)) return std::unexpected(os_error_text(errno));
            break;
        }
    }
    return data;
}

std::expected<std::string, CliError> read_or_stdin(std::string_view value, std::FILE* in) {
    if (value == "-") return read_stdin(in);
    return std::string(value);
}

std::expected<std::string, CliError> read_file_or_stdin(std::string_view path, std::FILE* in) {
    if (path == "-") return read_stdin(in);
    std::string name(path);
    auto fail = [&](std::string reason) {
        return std::unexpected(
            CliError::user("failed to read " + sdk::quoted(path) + ": " + reason));
    };
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return fail(os_error_text(errno));
    auto data = read_text(file);
    std::fclose(file);
    if (!data) return fail(data.error());
    return std::move(*data);
}

}  // namespace korvel::cli
