/*
 * Downloads a stored blob to a file or standard output, extracts a document's text from one, and
 * uploads a file. The two download commands let the client fetch into a sink and go on only when
 * it returns a digest. The text command then picks a MIME type, extracts within the character
 * limit, refuses text that is too thin, and writes a record through deliver. Errors from the
 * client pass through unchanged, while those of the extractor are first mapped to CLI errors with
 * a hint where another source may help.
 */
#include "cli/commands/media/media.h"

#include <array>
#include <functional>

#include "cli/commands/media/file_sink.h"
#include "cli/commands/media/text_record.h"
#include "cli/output.h"
#include "client/client.h"
#include "client/sniff.h"
#include "doctext/extract.h"
#include "doctext/file_type.h"
#include "doctext/limits.h"
#include "nostr/hex.h"
#include "nostr/json.h"
#include "nostr/utf8.h"
#include "sdk/checks_unicode.h"

namespace korvel::cli::media {

namespace {

constexpr std::string_view kInputHelp = "Relay media URL or sha256[.ext] path segment";
// Starts with a space because it is appended straight after a finished sentence.
constexpr std::string_view kAssetHint =
    " If the message has a [lw, media, ...] tag, read that Lanternweaver asset instead.";
// The label of a format nothing recognised, in the "{} cannot be extracted
// locally." message.
constexpr std::string_view kUnknownFormatLabel = "This document format";
// Fewer letters and digits than this are no evidence.
constexpr std::size_t kMinAlphanumeric = 8;

// The last resort for naming a type, used when the bytes themselves tell nothing. Keys are lower
// case and have no dot, as the lookup lowers the typed extension and cuts the dot before
// comparing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kExtensions{{
    {"md", "text/markdown"},
    {"txt", "text/plain"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"csv", "text/csv"},
    {"tsv", "text/tab-separated-values"},
    {"rtf", "application/rtf"},
    {"pdf", "application/pdf"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
}};

// Both ends belong to the range; a single character has `first` equal to `last`.
struct Range {
    char32_t first;
    char32_t last;
};
// is_alphanumeric searches this by halves, so the ranges must be in ascending order and must not
// overlap.
constexpr Range kAlphanumeric[] = {
#include "cli/commands/media/alphanumeric_table.inc"
};

// Binary search over the half-open span [lo, hi) of table indices. A code below the middle range
// drops that range and all after it, a code above drops it and all before it, and a code that is
// neither lies inside. When the span is empty the code falls in a gap between ranges or beyond the
// table.
bool is_alphanumeric(char32_t code) {
    std::size_t lo = 0;
    std::size_t hi = std::size(kAlphanumeric);
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (code < kAlphanumeric[mid].first) {
            hi = mid;
        } else if (code > kAlphanumeric[mid].last) {
            lo = mid + 1;
        } else {
            return true;
        }
    }
    return false;
}

bool to_stdout(const std::optional<std::string>& output) {
    return !output || *output == "-";
}

// The destination of a result written piece by piece: standard output,
// followed by a line feed, or the named file created or replaced.
std::expected<void, CliError> deliver(const std::optional<std::string>& output,
                                      const std::function<void(const Write&)>& content,
                                      const RunContext& ctx) {
    if (to_stdout(output)) {
        content([&](std::string_view piece) { ctx.out.write(piece); });
        ctx.out.write("\n");
        return {};
    }
    OutputFile file(*output, output_wait(ctx.env));
    content([&](std::string_view piece) { file.write(piece); });
    auto committed = file.commit();
    if (!committed) return std::unexpected(write_failure(*output, committed.error()));
    return {};
}

}  // namespace

void register_media(Group& group) {
    auto& get =
        group.subcommand<GetOptions>("get", "Download relay media with Blossom get auth", &run_get);
    get.positional("INPUT", &GetOptions::input).help(std::string(kInputHelp));
    get.option("--output", &GetOptions::output)
        .short_name('o')
        .help("Output path. Omit or use '-' to write raw bytes to stdout");

    auto& text = group.subcommand<TextOptions>(
        "text", "Extract document text from a Blossom attachment (Office, ODF, RTF, CSV, HTML)",
        &run_text);
    text.positional("INPUT", &TextOptions::input).help(std::string(kInputHelp));
    text.option("--output", &TextOptions::output)
        .short_name('o')
        .help("Write markdown here. Omit or use '-' to print to stdout");
    // The same number as the default of TextOptions::max_chars; change the two together.
    text.option("--max-chars", &TextOptions::max_chars)
        .default_value("200000")
        .help("Cap extracted markdown characters");
}

void register_upload(Group& group) {
    auto& file = group.subcommand<UploadFileOptions>(
        "file", "Upload a file to the relay's Blossom store", &run_upload_file);
    file.positional("FILE", &UploadFileOptions::file).help("Path to the file to upload");
}

std::expected<void, CliError> run_get(const GetOptions& options, KorvelClient& client,
                                      const RunContext& ctx) {
    // The file path streams: bytes reach the sink during the download. A failed download returns
    // before commit, so FILE is not given the partial content.
    if (!to_stdout(options.output)) {
        FileSink file(*options.output, output_wait(ctx.env));
        auto digest = client.download_media(options.input, file);
        if (!digest) return std::unexpected(digest.error());
        return file.commit();
    }
    // Standard output gets the blob once it is whole and its hash matched.
    MemorySink blob;
    auto digest = client.download_media(options.input, blob);
    if (!digest) return std::unexpected(digest.error());
    // The sink can report an error of its own even after the download gave a digest, so this is
    // checked separately.
    auto bytes = blob.bytes();
    if (!bytes) return std::unexpected(bytes.error());
    ctx.out.write(*bytes);
    return {};
}

std::expected<void, CliError> run_text(const TextOptions& options, KorvelClient& client,
                                       const RunContext& ctx) {
    // Extraction takes the document as one piece, so the blob is gathered in memory even when the
    // result goes to a file.
    MemorySink blob;
    auto digest = client.download_media(options.input, blob);
    if (!digest) return std::unexpected(digest.error());
    auto blob_bytes = blob.bytes();
    if (!blob_bytes) return std::unexpected(blob_bytes.error());
    const std::string_view bytes = *blob_bytes;
    const std::string mime = mime_from_input_and_bytes(options.input, bytes);
    // Only the output cap comes from the user; the other limits keep their defaults. Text cut at
    // the cap is still delivered, with `truncated` carried into the record.
    const doctext::Limits limits = doctext::Limits{}.with_max_output_chars(options.max_chars);
    auto extracted = doctext::extract_auto(bytes, mime, limits);
    if (!extracted) return std::unexpected(map_extract_error(extracted.error()));

    // The threshold is also the counting cap, so a long text is scanned only up to its eighth
    // letter or digit. Seven are refused, eight pass.
    if (alphanumeric_count(extracted->text, kMinAlphanumeric) < kMinAlphanumeric) {
        return std::unexpected(CliError::user(
            "document text is too thin to use as evidence (engine=" +
            std::string(extracted->engine) + ", mime=" + mime + ")." + std::string(kAssetHint)));
    }
    // Kept in a named local because the record holds only views: this string, `mime` and
    // `extracted` must outlive the deliver call below.
    const std::string sha256 = nostr::to_hex(*digest);
    // Readers write only valid UTF-8: its characters are its bytes that
    // start one.
    const TextRecord record{nostr::utf8_length(extracted->text),
                            extracted->engine,
                            extracted->text,
                            mime,
                            sha256,
                            extracted->truncated};
    // The Json format gives one object with the markdown inside it; any other format gives the
    // compact summary line followed by the plain markdown.
    const bool pretty = ctx.format == OutputFormat::Json;
    return deliver(
        options.output,
        [&](const Write& write) {
            if (pretty)
                write_text_record_pretty(record, write);
            else
                write_text_record_compact(record, write);
        },
        ctx);
}

std::expected<void, CliError> run_upload_file(const UploadFileOptions& options,
                                              KorvelClient& client, const RunContext& ctx) {
    auto descriptor = client.upload_file(options.file);
    if (!descriptor) return std::unexpected(descriptor.error());
    ctx.out.line(nostr::json_pretty(blob_descriptor_json(*descriptor)));
    return {};
}

// The content outranks the name: a PDF recognised by its bytes stays a PDF even when the input
// ends in .txt.
std::string mime_from_input_and_bytes(std::string_view input, std::string_view bytes) {
    if (auto detected = doctext::detect_file_type(bytes)) return *detected;
    // The sniffer's generic type counts as no answer, so the extension still gets its turn.
    if (std::string sniffed = sniff_mime_type(bytes); sniffed != "application/octet-stream")
        return sniffed;
    // The query goes first, so that its dots and slashes are not taken for the path's. For
    // "media/a.PDF?v=1.txt" this leaves "media/a.PDF", then "a.PDF", and the extension "pdf" gives
    // application/pdf.
    std::string_view path = input.substr(0, input.find('?'));
    if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    // The last dot counts, so "notes.v2.md" is markdown. A name ending in a dot has an empty
    // extension, which matches no entry.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string extension(path.substr(dot + 1));
    // Lowers ASCII letters only, independent of the locale: 'P' is 80, and 80 + 32 is 112, 'p'.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    for (const auto& [name, mime] : kExtensions) {
        if (name == extension) return std::string(mime);
    }
    return "application/octet-stream";
}

// Kinds that come from the document the user chose become User errors. The hint is added where the
// text cannot be had here or there is none, but not for a document that is too large.
CliError map_extract_error(const doctext::ExtractError& error) {
    using Kind = doctext::ExtractError::Kind;
    const std::string hint(kAssetHint);
    switch (error.kind) {
        case Kind::RequiresModel:
            return CliError::user(std::string(error.label) + " cannot be extracted locally." +
                                  hint);
        case Kind::UnsupportedFormat:
            return CliError::user(std::string(kUnknownFormatLabel) +
                                  " cannot be extracted locally." + hint);
        case Kind::Empty:
            return CliError::user("document is empty." + hint);
        case Kind::TooLarge:
            return CliError::user("document exceeds the extraction size limit");
        // These kinds share the Other error after the switch, which carries the extractor's own
        // message.
        case Kind::ArchiveInvalid:
        case Kind::InvalidUtf8:
        case Kind::ParseFailed:
        case Kind::LibraryMissing:
            break;
    }
    return CliError::other(error.message());
}

std::size_t alphanumeric_count(std::string_view text, std::size_t enough) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size() && count < enough;) {
        const auto decoded = sdk::unicode::decode(text, at);
        if (decoded.valid && is_alphanumeric(decoded.code)) ++count;
        // An undecodable sequence is skipped without being counted. A decoded length of 0 still
        // moves on by one byte, or the loop would never end.
        at += decoded.length == 0 ? 1 : decoded.length;
    }
    return count;
}

}  // namespace korvel::cli::media
