/*
 * Uploads files to a relay and downloads blobs from it under signed authorization events. An
 * upload settles the file's type and size before reading it whole, then sends the bytes with their
 * hash in both the signed tags and a header. A download turns the user's input into a relay URL,
 * streams the body through a hashing wrapper into the caller's sink and compares the digest with
 * the hash in the URL. Signing happens inside the retried lambdas, so an expiration counts from
 * its attempt, not from the start of the command.
 */
#include "client/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "client/blob_descriptor.h"
#include "client/client.h"
#include "client/media_input.h"
#include "client/media_sink.h"
#include "client/sniff.h"
#include "client/url.h"
#include "client/write_reply.h"
#include "core/relay_host.h"
#include "nostr/base64.h"
#include "nostr/event.h"
#include "nostr/hash.h"
#include "nostr/hex.h"
#include "nostr/sha256.h"
#include "sdk/kinds.h"

namespace korvel {

namespace {

// Enough for every signature the type detector knows.
constexpr std::size_t kSniffBytes = 4096;

// Callers pass `now` in, so the event and its expiration tag rest on one clock reading.
std::expected<std::string, CliError> sign_blossom(const nostr::Keys& keys, std::uint64_t now,
                                                  nostr::Tags tags, std::string content) {
    auto event =
        nostr::sign_event(keys, now, sdk::kKindBlossomAuth, std::move(tags), std::move(content));
    if (!event) return std::unexpected(CliError::other("signing failed: " + event.error().message));
    return "Nostr " + nostr::base64url_encode(nostr::to_json(*event));
}

// Closes the descriptor when the read is over, whichever way it ends.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads up to `limit` more bytes at the end of `content`; stops early at the
// end of the file. Returns the errno of a failed read.
std::expected<void, int> read_into(int fd, std::string& content, std::size_t limit) {
    std::size_t start = content.size();
    // Grows by the whole limit up front, so the second read of an image makes the string
    // 52,428,801 bytes long whatever the file holds; the last resize cuts it back to what arrived.
    content.resize(start + limit);
    std::size_t filled = start;
    while (filled < content.size()) {
        ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because the resize below could change errno.
            int error = errno;
            content.resize(filled);
            return std::unexpected(error);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    return {};
}

// Shapes an unreadable success answer like a transport failure, so that upload_file can report it
// through CliError::network.
TransportFailure decode_failure(const std::string& url, std::string cause) {
    return TransportFailure{
        TransportFailure::Class::Decode,
        "error decoding response body for url (" + redact_url_credentials(url) + ")",
        {std::move(cause)}};
}

// Hashes the body on its way to the download's sink.
class HashingSink final : public BodySink {
  public:
    // Borrows the sink, which must outlive this object. The running hash cannot be rewound, so
    // each download attempt builds a new one.
    explicit HashingSink(DownloadSink& sink) : sink_(sink) {}
    bool take(std::string_view bytes) override {
        hash_.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        // The refusal is remembered here because the transport reports it as a body failure, which
        // download_media could not tell from a dropped connection.
        refused_ = !sink_.take(bytes);
        return !refused_;
    }
    bool refused() const { return refused_; }
    nostr::Bytes32 finish() { return hash_.finish(); }

  private:
    DownloadSink& sink_;
    nostr::Sha256 hash_;
    bool refused_ = false;
};

// A non-2xx answer: the body as text, unchanged but for invalid UTF-8; empty
// when the body was cut off.
CliError relay_error(const HttpResponse& response) {
    return CliError::relay(response.status,
                           response.body_failure ? std::string() : lossy_utf8(response.body));
}

}  // namespace

bool is_accepted_upload_type(std::string_view mime) {
    return mime == "image/jpeg" || mime == "image/png" || mime == "image/gif" ||
           mime == "image/webp" || mime == "video/mp4";
}

// Every type outside "video/" gets the image limits, even one that is not accepted, so the type
// has to be checked first. The reference is to a constant and stays valid.
const UploadLimits& upload_limits_for(std::string_view mime) {
    return mime.starts_with("video/") ? kVideoUploadLimits : kImageUploadLimits;
}

std::expected<std::string, CliError> sign_blossom_upload(const nostr::Keys& keys,
                                                         std::string_view sha256_hex,
                                                         std::string_view mime,
                                                         std::string_view base_url) {
    const std::uint64_t now = nostr::unix_now();
    // An image signed at second 1,000,000 expires at 1,000,600, a video at 1,003,600.
    const std::uint64_t expiration = now + upload_limits_for(mime).authorization_lifetime_secs;
    nostr::Tags tags{{"t", "upload"},
                     {"x", std::string(sha256_hex)},
                     {"expiration", std::to_string(expiration)}};
    // Without an authority the server tag is simply left out, while sign_blossom_get refuses such
    // a URL.
    if (std::string authority = core::relay_url_authority(base_url); !authority.empty()) {
        tags.push_back({"server", std::move(authority)});
    }
    return sign_blossom(keys, now, std::move(tags), "Upload file");
}

std::expected<std::string, CliError> sign_blossom_get(const nostr::Keys& keys,
                                                      std::string_view media_url) {
    const std::uint64_t now = nostr::unix_now();
    std::string authority = core::relay_url_authority(media_url);
    if (authority.empty()) {
        return std::unexpected(
            CliError::user("invalid media URL: " + redact_url_credentials(media_url)));
    }
    nostr::Tags tags{{"t", "get"},
                     {"expiration", std::to_string(now + kGetAuthorizationLifetimeSecs)},
                     {"server", std::move(authority)}};
    return sign_blossom(keys, now, std::move(tags), "Get media");
}

std::expected<BlobDescriptor, CliError> KorvelClient::upload_file(
    std::string_view path_text) const {
    // A string_view need not end in a NUL, which stat and open require.
    const std::string path(path_text);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(
            CliError::other("cannot access " + path + ": " + os_error_text(errno)));
    }
    // Tested before the open, since opening a FIFO for reading can block until a writer appears.
    // stat follows symbolic links, so a link to a regular file passes.
    if (!S_ISREG(info.st_mode)) return std::unexpected(CliError::user(path + " is not a file"));

    FileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        return std::unexpected(
            CliError::other("failed to read " + path + ": " + os_error_text(errno)));
    }
    // The type comes from the first bytes and is checked before the size, so
    // an oversized file of a refused type is named by its type, and a file
    // over the cap is never read whole.
    std::string content;
    if (auto head = read_into(file.fd, content, kSniffBytes); !head) {
        return std::unexpected(
            CliError::other("failed to read " + path + ": " + os_error_text(head.error())));
    }
    const std::string mime = sniff_mime_type(content);
    if (!is_accepted_upload_type(mime)) {
        return std::unexpected(CliError::user("unsupported file type: " + mime));
    }
    const UploadLimits& limits = upload_limits_for(mime);
    auto too_large = [&](std::uint64_t length) {
        return CliError::user("file too large: " + std::to_string(length) + " bytes (max " +
                              std::to_string(limits.max_bytes) + ")");
    };
    // Turns away a file already known to be over the cap before the large read. The size dates
    // from the stat above, so the read below is bounded and checked again.
    if (static_cast<std::uint64_t>(info.st_size) > limits.max_bytes) {
        return std::unexpected(too_large(static_cast<std::uint64_t>(info.st_size)));
    }
    // A shorter head means the end of the file was reached: 1,000 bytes are already the whole
    // content. Exactly 4,096 bytes may have more behind them, so reading goes on.
    if (content.size() == kSniffBytes) {
        // One byte past the cap is enough to tell a file that grew since.
        auto rest = read_into(file.fd, content, limits.max_bytes + 1 - content.size());
        if (!rest) {
            return std::unexpected(
                CliError::other("failed to read " + path + ": " + os_error_text(rest.error())));
        }
        // The length named here is at most the cap plus one, because reading stops there, not the
        // file's real size.
        if (content.size() > limits.max_bytes) return std::unexpected(too_large(content.size()));
    }

    // Hashes the buffer that is sent, not the file again, so tag, header and body agree even when
    // the file changes meanwhile.
    const std::string sha256 = nostr::to_hex(nostr::sha256(std::string_view(content)));
    // All attempts share this view, so `content` must stay untouched until the last one has
    // returned.
    const std::string_view body = content;

    // The retried lambda can only return a string, so the parsed answer leaves it through this
    // variable.
    std::optional<BlobDescriptor> descriptor;
    auto run = [&](const std::string& url) {
        return with_retry_body(
            [&]() -> std::expected<std::string, CliError> {
                auto authorization = sign_blossom_upload(keys_, sha256, mime, base_url_);
                if (!authorization) return std::unexpected(authorization.error());
                HttpRequest request;
                request.method = "PUT";
                request.url = url;
                request.headers = {{"Authorization", std::move(*authorization)},
                                   {"Content-Type", mime},
                                   {"X-SHA-256", sha256}};
                request.body = body;
                request.timeout = limits.request_timeout;
                auto response = send(with_auth_tag(std::move(request)));
                if (!response) return std::unexpected(CliError::network(response.error()));
                // The status comes before the body failure: a 404 whose body was cut short must
                // still count as a relay error, or the fallback to the second path would not run.
                if (!resp_was_success(response->status))
                    return std::unexpected(relay_error(*response));
                if (response->body_failure) {
                    return std::unexpected(CliError::network(*response->body_failure));
                }
                auto parsed = parse_blob_descriptor(response->body);
                if (!parsed) {
                    return std::unexpected(CliError::network(decode_failure(url, parsed.error())));
                }
                descriptor = std::move(*parsed);
                return std::string();
            },
            sleeper_);
    };

    auto outcome = run(base_url_ + "/upload");
    // Only 404 and 405 suggest that the path is not served. Any other error is returned as it is,
    // and once the second path is tried, its outcome replaces the first.
    if (!outcome && outcome.error().kind() == CliError::Kind::Relay &&
        (outcome.error().status() == 404 || outcome.error().status() == 405)) {
        // Relays that serve Blossom under /media take uploads there.
        outcome = run(base_url_ + "/media/upload");
    }
    if (!outcome) return std::unexpected(outcome.error());
    // The lambda returns a value only after filling the descriptor, which this dereference relies
    // on.
    return std::move(*descriptor);
}

// On an error the sink may still hold bytes of the failed attempt, even a complete body with the
// wrong hash, so the caller must not use them.
std::expected<nostr::Bytes32, CliError> KorvelClient::download_media(std::string_view input,
                                                                     DownloadSink& sink) const {
    auto url = media_url_from_input(base_url_, input);
    if (!url) return std::unexpected(url.error());
    // Empty for a thumbnail, whose digest is then returned without a comparison.
    const std::optional<std::string> expected_hash = media_url_blob_hash(*url);

    // Its own connection, time-out and no redirects: a signed GET is never
    // sent on to another address, and the run's time-outs do not apply.
    HttpTransport transport(kDownloadTimeout, kDownloadTimeout);
    nostr::Bytes32 digest{};
    auto outcome = with_retry_body(
        [&]() -> std::expected<std::string, CliError> {
            auto authorization = sign_blossom_get(keys_, *url);
            if (!authorization) return std::unexpected(authorization.error());
            // The sink is emptied and the hash started anew together; otherwise a retry after a
            // partial body would append to the old bytes while the digest covered only the new
            // ones.
            if (!sink.restart()) return std::unexpected(sink.failure());
            HashingSink hashing(sink);
            HttpRequest request;
            request.method = "GET";
            request.url = *url;
            request.headers = {{"Authorization", std::move(*authorization)}};
            request.max_body = kMaxDownloadBytes;
            // Points at a local of this attempt, which is enough because perform returns only
            // after the exchange is over.
            request.sink = &hashing;
            auto response = transport.perform(with_auth_tag(std::move(request)));
            if (!response) return std::unexpected(CliError::network(response.error()));
            // Goes first because the body of a non-2xx answer never reaches the sink; it is in the
            // response as error text.
            if (!resp_was_success(response->status)) return std::unexpected(relay_error(*response));
            // Neither a full disk nor the ceiling gives way to a retry.
            if (hashing.refused()) return std::unexpected(sink.failure());
            // Exceeding the ceiling also sets body_failure, so this test has to precede the next
            // one, or the user would be told of a network error.
            if (response->body_over_limit) {
                return std::unexpected(CliError::other(
                    "media download exceeds " + std::to_string(kMaxDownloadBytes) + " bytes"));
            }
            if (response->body_failure) {
                return std::unexpected(CliError::network(*response->body_failure));
            }
            digest = hashing.finish();
            // Reported as a plain error, not a network one: the transfer itself was complete.
            if (expected_hash && nostr::to_hex(digest) != *expected_hash) {
                return std::unexpected(CliError::other("media download does not match its sha256 " +
                                                       *expected_hash + " (got " +
                                                       nostr::to_hex(digest) + ")"));
            }
            return std::string();
        },
        sleeper_);
    if (!outcome) return std::unexpected(outcome.error());
    return digest;
}

std::expected<std::string, CliError> KorvelClient::download_media(std::string_view input) const {
    MemorySink sink;
    auto digest = download_media(input, sink);
    if (!digest) return std::unexpected(digest.error());
    auto bytes = sink.bytes();
    if (!bytes) return std::unexpected(bytes.error());
    // Copied out because the view points into the sink's mapping, which ends with this function.
    return std::string(*bytes);
}

}  // namespace korvel
