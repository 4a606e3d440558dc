// The owner attestation tag: its shape and conditions grammar, then the
// owner's signature over a fixed agent key.
#include "sdk/auth_tag.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace oa = korvel::sdk::nip_oa;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!oa::parse_auth_tag(text)) return 0;
    // The agent key of the unit tests' fixture, so its tags verify.
    static constexpr nostr::Bytes32 agent = {0xb8, 0x9d, 0x31, 0xec, 0x50, 0x37, 0xba, 0xea,
                                             0xfa, 0x70, 0xa1, 0xae, 0x14, 0xf5, 0x0c, 0x83,
                                             0xbf, 0xf5, 0x06, 0x49, 0x79, 0x20, 0x4b, 0xaf,
                                             0x2f, 0x1a, 0xf9, 0x22, 0xd5, 0x03, 0x78, 0x5c};
    (void)oa::verify_auth_tag(text, agent);
    return 0;
}
