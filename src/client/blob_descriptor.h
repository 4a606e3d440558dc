// The record the relay answers after an upload, and the NIP-92 "imeta" tag a
// chat message carries for an attached file.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

struct BlobDescriptor {
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    std::string type;
    std::int64_t uploaded = 0;
    std::optional<std::string> dim;
    std::optional<std::string> blurhash;
    std::optional<std::string> thumb;
    std::optional<double> duration;
};

// Reads the relay's JSON answer. Unknown keys are skipped; a missing required
// key fails with "missing field `{}`", a repeated key with "duplicate field
// `{}`"; an optional key that is null counts as absent. Values are taken as
// the relay reports them, not compared with anything.
std::expected<BlobDescriptor, std::string> parse_blob_descriptor(std::string_view json_text);

// The keys url, sha256, size, type, uploaded, then dim, blurhash, thumb and
// duration when present; a duration that is not finite is written as null.
nlohmann::ordered_json blob_descriptor_json(const BlobDescriptor& descriptor);

// ["imeta", "url …", "m …", "x …", "size …", then "dim …", "blurhash …",
// "thumb …", "duration …" for the fields present].
std::vector<std::string> build_imeta_tag(const BlobDescriptor& descriptor);

}  // namespace korvel
