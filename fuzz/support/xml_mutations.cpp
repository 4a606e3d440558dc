#include "xml_mutations.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "limit_values.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace korvel::fuzz {
namespace {

constexpr std::size_t npos = std::string_view::npos;
// libFuzzer's own mutations work on a window of a large text.
constexpr std::size_t kByteWindow = 65536;

std::size_t room(const std::string& text) {
    return kMaxText - std::min(kMaxText, text.size());
}

// Asked for by a mutation that goes as far as the text may grow.
constexpr std::size_t kAsFarAsItGoes = SIZE_MAX;

// How many pieces of `piece` bytes the text may take when `wanted` are
// asked for. As far as it goes stops at the entry bound, so that the part
// is still read (past it, it is refused unread); a count or a length asked
// for may pass the bound.
std::size_t fitting(const std::string& text, std::size_t wanted, std::size_t piece) {
    const std::size_t most = wanted == kAsFarAsItGoes ? limit::kEntryBytes : kMaxText;
    return std::min(wanted, (most - std::min(most, text.size())) / piece);
}

// One of `values` (in increasing order), the small ones far more often: a
// part of millions of elements is read slowly under the sanitizers, and one
// in a few hundred mutations reaching that far is enough. One time in
// eight, as far as the text may grow: a limit missing shows at once.
std::size_t pick_low(Random& random, std::span<const std::size_t> values) {
    if (random() % 8 == 0) return kAsFarAsItGoes;
    return values[below(random, 1 + below(random, values.size()))];
}

std::string_view name_at(std::string_view text, std::size_t at) {
    const std::size_t end = text.find_first_of(" \t\r\n/>", at + 1);
    return end == npos ? std::string_view() : text.substr(at + 1, end - at - 1);
}

// The span of the element starting at `at` (a '<' not closing one): to
// its "/>" or to the first matching end tag; none when it has no end.
std::string_view element_at(std::string_view text, std::size_t at) {
    const std::size_t name_end = text.find_first_of(" \t\r\n/>", at + 1);
    const std::size_t close = text.find('>', at);
    if (name_end == npos || close == npos) return {};
    if (text[close - 1] == '/') return text.substr(at, close + 1 - at);
    const std::string end_tag = "</" + std::string(text.substr(at + 1, name_end - at - 1)) + ">";
    const std::size_t end = text.find(end_tag, close);
    if (end == npos) return {};
    return text.substr(at, end + end_tag.size() - at);
}

// A random element's start, '<' followed by a name.
std::size_t random_element(Random& random, std::string_view text) {
    for (int tries = 0; tries < 8; ++tries) {
        const std::size_t at = text.find('<', below(random, text.size()));
        if (at != npos && at + 1 < text.size() && text[at + 1] != '/' && text[at + 1] != '?' &&
            text[at + 1] != '!')
            return at;
    }
    const std::size_t at = text.find('<');
    return at == npos || at + 1 >= text.size() || text[at + 1] == '/' ? npos : at;
}

// The start tags of elements named `name` in the text.
std::size_t count_of(std::string_view text, std::string_view name) {
    const std::string open = "<" + std::string(name);
    std::size_t count = 0;
    for (std::size_t at = text.find(open); at != npos; at = text.find(open, at + open.size())) {
        const std::size_t next = at + open.size();
        if (next < text.size() && std::string_view(" \t\r\n/>").find(text[next]) != npos) ++count;
    }
    return count;
}

// An element copied in place: half the time a few times, else so that
// elements of its name stand just past a count or a power of two, or as
// many times as the text has room for.
bool repeat_element(Random& random, std::string& text) {
    const std::size_t at = random_element(random, text);
    if (at == npos) return false;
    const std::string element(element_at(text, at));
    if (element.empty()) return false;
    std::size_t times = kAsFarAsItGoes;
    if (random() % 2 == 0) {
        static constexpr std::size_t kFew[] = {1, 2, 7, 100, 1000};
        times = kFew[below(random, std::size(kFew))];
    } else if (random() % 2 == 0) {
        const std::size_t target = pick_low(random, limit::counts());
        const std::size_t have = count_of(text, name_at(element, 0));
        times = target > have ? target - have : 1;
    }
    times = fitting(text, times, element.size());
    if (times == 0) return false;
    text.insert(at, repeated(element, times));
    return true;
}

// Elements opened one inside another around an element (or before it, left
// open): just short of the depth bound, at it or past it; a count deep; or
// as deep as the text has room for.
bool nest_deep(Random& random, std::string& text) {
    const std::size_t at = random_element(random, text);
    if (at == npos) return false;
    const std::string_view element = element_at(text, at);
    const std::string name = random() % 2 == 0 ? std::string(name_at(text, at)) : "a";
    if (name.empty()) return false;
    std::size_t depth = kAsFarAsItGoes;
    switch (below(random, 3)) {
        case 0:
            depth = limit::kDepth - 1 + below(random, 3);
            break;
        case 1:
            depth = pick_low(random, limit::counts());
            break;
    }
    const bool closed = random() % 4 != 0;
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    depth = fitting(text, depth, open.size() + (closed ? close.size() : 0));
    if (depth == 0) return false;
    if (closed) text.insert(at + element.size(), repeated(close, depth));
    text.insert(at, repeated(open, depth));
    return true;
}

// One piece of markup `length` bytes long, or about: an element's start tag
// with a long attribute, a comment or a processing instruction.
bool long_markup(Random& random, std::string& text) {
    const std::size_t length = fitting(text, pick_low(random, limit::lengths()), 1);
    const std::size_t at = random_element(random, text);
    if (at == npos || length < 16) return false;
    switch (below(random, 3)) {
        case 0: {
            const std::size_t close = text.find('>', at);
            if (close == npos) return false;
            const std::size_t tag = close + 1 - at;
            const std::size_t fill = length > tag + 5 ? length - tag - 5 : 1;
            text.insert(text[close - 1] == '/' ? close - 1 : close,
                        " z=\"" + std::string(fill, 'v') + "\"");
            return true;
        }
        case 1:
            text.insert(at, "<!--" + std::string(length - 7, 'c') + "-->");
            return true;
        default:
            text.insert(at, "<?p " + std::string(length - 6, 'i') + "?>");
            return true;
    }
}

// Character data `length` bytes long, or a little less, where a text run
// ends (or into an element that had none): of one letter, words, several
// byte characters, references or escapes, so that a cut or a decoding meets
// each kind.
bool long_text(Random& random, std::string& text) {
    static constexpr std::string_view kPieces[] = {
        "a",     " ",          "word ",   "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E",
        "&amp;", "&#x10FFFF;", "_x0041_", "\t"};
    std::size_t at = npos;
    for (int tries = 0; tries < 8 && at == npos; ++tries) {
        const std::size_t found = text.find("</", below(random, text.size()));
        if (found != npos && found > 0 && text[found - 1] != '>') at = found;
    }
    if (at == npos) at = text.find("</");
    if (at == npos) return false;
    const std::string_view piece = kPieces[below(random, std::size(kPieces))];
    const std::size_t times = fitting(text, pick_low(random, limit::lengths()), 1) / piece.size();
    if (times == 0) return false;
    text.insert(at, repeated(piece, times));
    return true;
}

bool set_number(Random& random, std::string& text) {
    const auto numbers = limit::numbers();
    for (int tries = 0; tries < 8; ++tries) {
        std::size_t at = text.find('"', below(random, text.size()));
        if (at == npos) at = text.find('"');
        if (at == npos) return false;
        const std::size_t end = text.find('"', at + 1);
        if (end == npos || end - at > 24) continue;
        text.replace(at + 1, end - at - 1, numbers[below(random, numbers.size())]);
        return true;
    }
    return false;
}

bool copy_piece(Random& random, std::string& text) {
    if (text.empty()) return false;
    const std::size_t from = below(random, text.size());
    const std::size_t length = std::min(text.size() - from, 1 + below(random, 512));
    if (length > room(text)) return false;
    const std::string piece = text.substr(from, length);
    text.insert(below(random, text.size() + 1), piece);
    return true;
}

bool drop_element(Random& random, std::string& text) {
    const std::size_t at = random_element(random, text);
    if (at == npos) return false;
    const std::size_t length = element_at(text, at).size();
    if (length == 0) return false;
    text.erase(at, length);
    return true;
}

}  // namespace

bool mutate_bytes(Random& random, std::string& text) {
    const std::size_t from =
        text.size() > kByteWindow ? below(random, text.size() - kByteWindow) : 0;
    const std::size_t length = std::min(text.size() - from, kByteWindow);
    std::string window = text.substr(from, length);
    window.resize(std::max<std::size_t>(2 * length, length + 256));
    const std::size_t made =
        LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(window.data()), length, window.size());
    window.resize(made);
    text.replace(from, length, window);
    return true;
}

bool mutate_text(Random& random, std::string& text) {
    switch (below(random, 12)) {
        case 0:
            return repeat_element(random, text);
        case 1:
            return set_number(random, text);
        case 2:
            return copy_piece(random, text);
        case 3:
            return drop_element(random, text);
        case 4:
            return nest_deep(random, text);
        case 5:
            return long_markup(random, text);
        case 6:
            return long_text(random, text);
        default:
            return mutate_bytes(random, text);
    }
}

bool pad_to(Random& random, std::string& text, std::size_t size) {
    size = std::min(size, kMaxText);
    if (text.size() >= size) return false;
    const std::size_t end = text.rfind("</");
    const std::size_t at = end == npos ? text.size() : end;
    std::size_t need = size - text.size();
    if (random() % 2 == 0) {
        const std::size_t from = random_element(random, text);
        const std::string element(from == npos ? std::string_view() : element_at(text, from));
        if (!element.empty() && element.size() <= need) {
            text.insert(at, repeated(element, need / element.size()));
            need %= element.size();
        }
    }
    text.insert(at, need, ' ');
    return true;
}

}  // namespace korvel::fuzz
