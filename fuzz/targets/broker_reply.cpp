// One reply line of the local broker, and a grant token's text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "broker/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    (void)korvel::broker::parse_response(line);
    (void)korvel::broker::decode_process_grant_token(line);
    return 0;
}
