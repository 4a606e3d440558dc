// A pack manifest, and the JSON form of its defaults that the merge reads.
#include "persona/manifest.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto manifest = korvel::persona::parse_manifest(text); manifest && manifest->defaults) {
        (void)korvel::persona::defaults_json(*manifest->defaults).dump();
    }
    return 0;
}
