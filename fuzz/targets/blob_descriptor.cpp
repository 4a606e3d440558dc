// The relay's answer to an upload. A descriptor that reads, written out,
// reads again as itself (a duration that is not finite is written as null,
// so it reads back absent), and its imeta tag has the elements the
// descriptor holds, its duration in plain decimal that reads back the same.
#include "client/blob_descriptor.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nostr/json.h"

namespace {

bool same(const korvel::BlobDescriptor& a, const korvel::BlobDescriptor& b) {
    auto duration = [](const korvel::BlobDescriptor& d) {
        return d.duration && std::isfinite(*d.duration) ? d.duration : std::nullopt;
    };
    return a.url == b.url && a.sha256 == b.sha256 && a.size == b.size && a.type == b.type &&
           a.uploaded == b.uploaded && a.dim == b.dim && a.blurhash == b.blurhash &&
           a.thumb == b.thumb && duration(a) == b.duration;
}

void check_imeta(const korvel::BlobDescriptor& d) {
    const auto tag = korvel::build_imeta_tag(d);
    const std::size_t optional =
        (d.dim ? 1 : 0) + (d.blurhash ? 1 : 0) + (d.thumb ? 1 : 0) + (d.duration ? 1 : 0);
    if (tag.size() != 5 + optional || tag[0] != "imeta" || tag[1] != "url " + d.url ||
        tag[4] != "size " + std::to_string(d.size))
        __builtin_trap();
    if (!d.duration || !std::isfinite(*d.duration)) return;
    const std::string& last = tag.back();
    if (!last.starts_with("duration ") || last.find_first_of("eE") != std::string::npos)
        __builtin_trap();
    if (std::strtod(last.c_str() + 9, nullptr) != *d.duration) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto descriptor = korvel::parse_blob_descriptor(text);
    if (!descriptor) return 0;
    check_imeta(*descriptor);
    auto again = korvel::parse_blob_descriptor(
        nostr::json_compact(korvel::blob_descriptor_json(*descriptor)));
    if (!again || !same(*descriptor, *again)) __builtin_trap();
    return 0;
}
