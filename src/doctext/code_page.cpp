#include "doctext/code_page.h"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "nostr/utf8.h"

namespace korvel::doctext {

namespace {

// The code pages that are no "CP" followed by their number to iconv.
std::string iconv_name(std::uint16_t number) {
    switch (number) {
        case 367:
            return "ASCII";
        case 10000:
            return "MACINTOSH";
        default:
            return "CP" + std::to_string(number);
    }
}

}  // namespace

struct CodePage::Converter {
    iconv_t handle;
};

CodePage::CodePage(std::uint16_t number) {
    // Latin-1 is the code page's identity: nothing to convert.
    if (number == 28591) return;
    const iconv_t handle = iconv_open("UTF-8", iconv_name(number).c_str());
    if (handle != reinterpret_cast<iconv_t>(-1)) converter_ = std::make_unique<Converter>(handle);
}

CodePage::~CodePage() {
    if (converter_) iconv_close(converter_->handle);
}

void CodePage::append(std::string& out, std::string_view bytes) const {
    if (!converter_) {
        for (const char c : bytes) nostr::append_utf8(out, static_cast<unsigned char>(c));
        return;
    }
    iconv(converter_->handle, nullptr, nullptr, nullptr, nullptr);
    std::array<char, 1024> chunk;
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* to = chunk.data();
        std::size_t room = chunk.size();
        const std::size_t done = iconv(converter_->handle, &in, &in_left, &to, &room);
        out.append(chunk.data(), static_cast<std::size_t>(to - chunk.data()));
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // A byte of no character, or a character cut off at the end: one
        // replacement, and on past it.
        nostr::append_utf8(out, 0xFFFD);
        ++in;
        --in_left;
        iconv(converter_->handle, nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace korvel::doctext
