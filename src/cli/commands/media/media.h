// The `media` and `upload` groups: move files to and from the relay's
// Blossom store, and read a stored document's text for an agent.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/registry.h"
#include "client/error.h"
#include "doctext/result.h"

namespace korvel::cli::media {

struct GetOptions {
    std::string input;
    std::optional<std::string> output;  // absent or "-": standard output
};

struct TextOptions {
    std::string input;
    std::optional<std::string> output;  // absent or "-": standard output
    std::size_t max_chars = 200000;
};

struct UploadFileOptions {
    std::string file;
};

void register_media(Group& group);
void register_upload(Group& group);

// Writes the blob's raw bytes, nothing added.
std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx);
// Prints (or writes) the document's text with its summary; refuses text
// with fewer than eight letters and digits.
std::expected<void, CliError> run_text(const TextOptions& options, KorvelClient& client,
                                       const RunContext& ctx);
// Prints the relay's blob descriptor as pretty JSON.
std::expected<void, CliError> run_upload_file(const UploadFileOptions& options,
                                              KorvelClient& client, const RunContext& ctx);

// The MIME type of downloaded bytes: what their signature says, else the
// extension of the input as typed, else "application/octet-stream".
std::string mime_from_input_and_bytes(std::string_view input, std::string_view bytes);
// An extraction failure as the command reports it.
CliError map_extract_error(const doctext::ExtractError& error);
// Letters and digits of any script (Alphabetic, Nd, Nl, No) in the text,
// counted up to `enough`: the count stops there, however long the text.
std::size_t alphanumeric_count(std::string_view text, std::size_t enough);

}  // namespace korvel::cli::media
