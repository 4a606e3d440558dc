// What a user may type for a media command, and the one URL the client
// downloads and signs a Blossom authorization for.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "client/error.h"

namespace korvel {

// Exactly 64 characters, each 0-9 or a-f.
bool is_lower_hex_sha256(std::string_view text);

// The last part of a relay media path: sha256, sha256.ext (1 to 8 of a-z,
// 0-9) or sha256.thumb.jpg. Nothing else is ever requested.
bool is_safe_media_path_segment(std::string_view segment);

// A full relay media URL, or a bare hash with an optional extension (behind
// "/media/" or not), to the URL to download. A URL of another origin than the
// relay's is refused, so a signed request never leaves for a stranger.
std::expected<std::string, CliError> media_url_from_input(std::string_view base_url,
                                                          std::string_view input);

// The SHA-256 (64 lower-case hex digits) that the bytes at a URL from
// media_url_from_input must have: its segment's hash; none for a thumbnail
// (sha256.thumb.jpg), whose bytes are not the blob's.
std::optional<std::string> media_url_blob_hash(std::string_view url);

}  // namespace korvel
