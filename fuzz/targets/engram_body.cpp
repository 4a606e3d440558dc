// The decrypted body of an engram, read directly and through the envelope
// path: the input is sealed under the fixture's conversation key into an
// engram event whose "d" tag is that of the slug it names (or "core"), and
// opening that event must give what reading the body gives. A body that
// reads, written out again, reads as itself and is written the same.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/engram.h"
#include "nostr/hex.h"
#include "nostr/nip44.h"
#include "nostr/utf8.h"

namespace {

namespace engram = korvel::core::engram;

// The conversation key and the two parties of the unit tests' fixture.
constexpr nostr::Bytes32 kConversationKey = {
    0xfe, 0x1d, 0xdd, 0x4a, 0x90, 0x59, 0x03, 0x65, 0xcd, 0xca, 0x96, 0x84, 0x35, 0x0e, 0x57, 0xe6,
    0x37, 0xb6, 0xb2, 0xbf, 0x2e, 0xce, 0xaf, 0x53, 0x21, 0xcb, 0x8c, 0xfa, 0x1c, 0x00, 0xaf, 0xe3};
constexpr nostr::Bytes32 kAgent = {0x35, 0x5b, 0x10, 0x9e, 0xcc, 0xb5, 0xc9, 0xab, 0x09, 0x86, 0xcd,
                                   0x4c, 0x86, 0x83, 0xc5, 0x16, 0x5f, 0x57, 0xa6, 0xd5, 0x1f, 0x13,
                                   0x2c, 0x59, 0x59, 0x38, 0x85, 0x3d, 0xdd, 0x84, 0x25, 0x2a};
constexpr nostr::Bytes32 kOwner = {0x43, 0xf8, 0xc4, 0x14, 0x98, 0x98, 0x0a, 0x79, 0xe0, 0x7b, 0x2f,
                                   0x93, 0xac, 0xa5, 0xfb, 0x51, 0x3b, 0x29, 0xab, 0x1a, 0xd1, 0xdd,
                                   0x32, 0x80, 0x44, 0xe1, 0x6d, 0x8e, 0xb8, 0x83, 0xba, 0x42};

// The event an agent would have written around these body bytes.
nostr::Event sealed(std::string_view body, std::string_view slug) {
    nostr::Event event;
    event.kind = engram::kKind;
    event.pubkey = nostr::to_hex(kAgent);
    event.tags = {{"d", engram::d_tag(kConversationKey, slug)}, {"p", nostr::to_hex(kOwner)}};
    const auto content = nostr::nip44::encrypt(kConversationKey, body, nostr::Bytes32{});
    if (!content) __builtin_trap();
    event.content = *content;
    return event;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto body = engram::Body::from_json_bytes(bytes);
    if (body) {
        if (!engram::validate_slug(body->slug())) __builtin_trap();
        const std::string written = body->to_json_bytes();
        const auto again = engram::Body::from_json_bytes(written);
        if (!again || *again != *body || again->to_json_bytes() != written) __builtin_trap();
    }
    // NIP-44 seals a text of valid UTF-8 of at least a byte, as every
    // agent's body is.
    if (bytes.empty() || !nostr::is_valid_utf8(bytes)) return 0;
    const auto opened = engram::validate_and_decrypt(sealed(bytes, body ? body->slug() : "core"),
                                                     kAgent, kOwner, kConversationKey);
    if (opened != body) __builtin_trap();
    return 0;
}
