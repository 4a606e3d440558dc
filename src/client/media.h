// Blossom authorizations for media transfer: a signed kind-24242 event sent
// only in the Authorization header ("Nostr " + unpadded URL-safe base64 of
// its JSON), never published. The transfers themselves are
// KorvelClient::upload_file and KorvelClient::download_media.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "client/error.h"
#include "nostr/keys.h"

namespace korvel {

// Accepted upload types share one rule: "video/…" types get the video cap,
// time-out and lifetime, every other accepted type the image ones.
struct UploadLimits {
    std::uint64_t max_bytes;
    std::chrono::seconds request_timeout;
    std::uint64_t authorization_lifetime_secs;
};

inline constexpr UploadLimits kImageUploadLimits{52'428'800, std::chrono::seconds(120), 600};
inline constexpr UploadLimits kVideoUploadLimits{524'288'000, std::chrono::seconds(600), 3600};
inline constexpr std::chrono::seconds kDownloadTimeout{120};
// A download's bytes are counted as they arrive (whether kept in memory or
// written to a file) and the transfer ends past this ceiling, whatever the
// answer declared.
inline constexpr std::size_t kMaxDownloadBytes = 536'870'912;
inline constexpr std::uint64_t kGetAuthorizationLifetimeSecs = 600;

// True for image/jpeg, image/png, image/gif, image/webp and video/mp4.
bool is_accepted_upload_type(std::string_view mime);
const UploadLimits& upload_limits_for(std::string_view mime);

// Tags ["t","upload"], ["x",hash], ["expiration",now+lifetime], and
// ["server",authority] when the base URL has an authority.
std::expected<std::string, CliError> sign_blossom_upload(const nostr::Keys& keys,
                                                         std::string_view sha256_hex,
                                                         std::string_view mime,
                                                         std::string_view base_url);

// Tags ["t","get"], ["expiration",now+600], ["server",authority of the URL];
// a URL without an authority is refused with "invalid media URL: {}".
std::expected<std::string, CliError> sign_blossom_get(const nostr::Keys& keys,
                                                      std::string_view media_url);

}  // namespace korvel
