// A persona file: the frontmatter split, the YAML reader and the settings
// schema behind it, then the JSON form the defaults merge reads. The pack
// loader hands the parser only UTF-8 text, so nothing else is tried.
#include "persona/persona.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nostr/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!nostr::is_valid_utf8(text)) return -1;
    if (auto persona = korvel::persona::parse_persona_md(text)) {
        (void)korvel::persona::persona_json(*persona).dump();
    }
    return 0;
}
