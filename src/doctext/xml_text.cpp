#include "doctext/xml_text.h"

#include <array>

#include "nostr/utf8.h"

namespace korvel::doctext {

namespace {
struct Reference {
    std::string_view written;
    char meaning;
};
constexpr std::array<Reference, 5> kPredefined = {{
    {"&amp;", '&'},
    {"&lt;", '<'},
    {"&gt;", '>'},
    {"&quot;", '"'},
    {"&apos;", '\''},
}};
}  // namespace

std::string xml_text(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    append_xml_text(out, raw);
    return out;
}

void append_xml_text(std::string& out, std::string_view raw) {
    std::string lossy;
    if (!nostr::is_valid_utf8(raw)) {
        lossy = nostr::lossy_utf8(raw);
        raw = lossy;
    }
    std::size_t at = 0;
    while (at < raw.size()) {
        const std::size_t amp = raw.find('&', at);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(at));
            break;
        }
        out.append(raw.substr(at, amp - at));
        at = amp + 1;
        const std::string_view rest = raw.substr(amp);
        bool decoded = false;
        for (const Reference& ref : kPredefined) {
            if (rest.starts_with(ref.written)) {
                out += ref.meaning;
                at = amp + ref.written.size();
                decoded = true;
                break;
            }
        }
        if (!decoded) out += '&';
    }
}

}  // namespace korvel::doctext
