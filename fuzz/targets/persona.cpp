// A persona file: the frontmatter split, the YAML reader and the settings
// schema behind it.
#include "persona/persona.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto persona = korvel::persona::parse_persona_md(text)) {
        (void)korvel::persona::persona_json(*persona).dump();
    }
    return 0;
}
