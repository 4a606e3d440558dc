// The waits of one WebSocket publish. Only tests shorten them.
#pragma once

#include <chrono>

namespace korvel {

struct PublishLimits {
    std::chrono::milliseconds auth_challenge{20'000};  // connected to the relay's challenge
    std::chrono::milliseconds auth_ok{20'000};         // AUTH sent to its OK
    std::chrono::milliseconds event_ok{30'000};        // EVENT sent to its OK
    std::chrono::milliseconds whole{75'000};           // connect to close
};

}  // namespace korvel
