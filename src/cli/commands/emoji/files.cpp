// Where emoji documents come from and go to. `--file` is always a plain
// path here; only its absence selects standard input or output.
#include "cli/commands/emoji/emoji.h"
#include "cli/input.h"
#include "cli/output.h"
#include "cli/output_file.h"

namespace korvel::cli::emoji {

namespace {

// Standard input, or a path that is no regular file, is read up to this many
// bytes; a regular file is read whole.
constexpr std::size_t kMaxInputBytes = 10'000'000;

}  // namespace

std::expected<std::string, CliError> read_source(const std::optional<std::string>& path,
                                                 std::FILE* in) {
    if (path) {
        auto fail = [&path](const std::string& reason) {
            return std::unexpected(
                CliError::other("failed to read file '" + *path + "': " + reason));
        };
        auto data = read_whole_text_file(*path, kMaxInputBytes);
        if (!data) return fail(data.error());
        return std::move(*data);
    }
    auto data = read_text(in, kMaxInputBytes);
    if (!data) return std::unexpected(CliError::other("stdin read failed: " + data.error()));
    if (data->empty())
        return std::unexpected(CliError::user("no input: provide --file or pipe JSON to stdin"));
    return std::move(*data);
}

std::expected<void, CliError> write_output(const std::string& text,
                                           const std::optional<std::string>& path,
                                           const RunContext& ctx) {
    return write_output(
        [&text](const std::function<void(std::string_view)>& piece) { piece(text); }, path, ctx);
}

std::expected<void, CliError> write_output(const TextPieces& produce,
                                           const std::optional<std::string>& path,
                                           const RunContext& ctx) {
    if (!path) {
        produce([&ctx](std::string_view piece) { ctx.out.write(piece); });
        ctx.out.write("\n");
        return {};
    }
    OutputFile file(*path, output_wait(ctx.env));
    bool written = true;
    produce([&](std::string_view piece) {
        if (written) written = file.write(piece);
    });
    auto committed = written ? file.commit() : std::unexpected(file.failure());
    if (!committed)
        return std::unexpected(
            CliError::other("failed to write file '" + *path + "': " + committed.error()));
    return {};
}

}  // namespace korvel::cli::emoji
