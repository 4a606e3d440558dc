/*
 * Decides blankness by decoding text one character at a time.
 */
#include "doctext/white_space.h"

#include "sdk/checks_unicode.h"

namespace korvel::doctext {

bool is_blank(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const sdk::unicode::Decoded d = sdk::unicode::decode(text, at);
        // Bytes that fail to decode count as content.
        if (!d.valid || !sdk::unicode::is_white_space(d.code)) return false;
        at += d.length;
    }
    // Empty text also gets here.
    return true;
}

}  // namespace korvel::doctext
