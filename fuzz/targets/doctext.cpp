// Document text: format detection from a MIME hint and the bytes, then the
// reader it dispatches to, under the limits every command uses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../doctext_hints.h"
#include "doctext/extract.h"
#include "nostr/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const std::string_view hint =
        korvel::fuzz::kDocumentHints[data[0] % korvel::fuzz::kDocumentHints.size()];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const korvel::doctext::Limits limits;
    if (auto text = korvel::doctext::extract_auto(bytes, hint, limits)) {
        // Every reader keeps to the output cap it was given, and writes UTF-8
        // whatever the document held.
        if (text->text.size() > 4 * limits.max_output_chars) __builtin_trap();
        if (!nostr::is_valid_utf8(text->text)) __builtin_trap();
    }
    return 0;
}
