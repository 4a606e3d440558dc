#include "nostr/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "nostr/hex.h"

namespace nostr {

std::vector<std::uint8_t> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(out.data() + filled, count - filled, 0);
        if (got >= 0) {
            filled += static_cast<std::size_t>(got);
        } else if (errno != EINTR) {
            break;
        }
    }
    // A kernel without getrandom: its device. Without either no key, nonce
    // or signature can be made safely, and carrying on with weak bytes would
    // be worse than stopping.
    if (filled < count) {
        const int device = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        while (device >= 0 && filled < count) {
            const ssize_t got = read(device, out.data() + filled, count - filled);
            if (got > 0) {
                filled += static_cast<std::size_t>(got);
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
        if (device >= 0) close(device);
        if (filled < count) std::abort();
    }
    return out;
}

std::string uuid_v4() {
    auto bytes = random_bytes(16);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    const std::string hex = to_hex(bytes);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace nostr
