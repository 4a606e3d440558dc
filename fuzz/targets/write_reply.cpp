// The readers of a relay's write and error answers.
#include "client/write_reply.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The results are dropped on purpose: the run only shows that each reader returns on arbitrary
    // bytes, be they empty, not JSON or not UTF-8. The view has no terminating NUL, so readers
    // must keep to its length.
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)korvel::relay_error_message(body);
    (void)korvel::extract_relay_response_field(body, "event_id");
    (void)korvel::normalize_write_response(body);
    (void)korvel::create_response_line(body, "channel_id", "c");
    (void)korvel::parse_write_response(body, "conflict");
    (void)korvel::read_write_verdict(body);
    (void)korvel::check_write_accepted(body);
    (void)korvel::lossy_utf8(body);
    return 0;
}
