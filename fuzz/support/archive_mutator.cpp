#include "archive_mutator.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zip_archive.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace korvel::fuzz {
namespace {

// Past the 8 MiB entry bound, so an entry just over it can be made.
constexpr std::size_t kMaxText = (std::size_t{9} << 20) + 4096;
// libFuzzer's own mutations work on a window of a large text.
constexpr std::size_t kWindow = 65536;

using Random = std::minstd_rand;

std::size_t below(Random& random, std::size_t n) {
    return n == 0 ? 0 : random() % n;
}

// The names office readers look for, so an entry can become another part.
constexpr std::string_view kPartNames[] = {
    "[Content_Types].xml",
    "mimetype",
    "content.xml",
    "styles.xml",
    "word/document.xml",
    "xl/workbook.xml",
    "xl/_rels/workbook.xml.rels",
    "xl/sharedStrings.xml",
    "xl/worksheets/sheet1.xml",
    "xl/worksheets/sheet2.xml",
    "xl/worksheets/s1.xml",
    "ppt/presentation.xml",
    "ppt/slides/slide1.xml",
    "ppt/slides/slide2.xml",
    "ppt/slides/slide10.xml",
    "ppt/slides/_rels/slide1.xml.rels",
    "ppt/notesSlides/notesSlide1.xml",
    "ppt/slides/../slide3.xml",
};

// Values that make counts, repeats and references interesting.
constexpr std::string_view kNumbers[] = {
    "0",     "1",       "2",       "255",        "1000",       "16384", "65535",
    "65536", "1048576", "1048577", "4294967295", "4294967296", "-1",    "99999999999999999999",
    "1e9",   "30000",   "A1",      "XFD1048576",
};

// The span of the element starting at `at` (a '<' not closing one): to
// its "/>" or to the first matching end tag; none when it has no end.
std::string_view element_at(std::string_view text, std::size_t at) {
    const std::size_t name_end = text.find_first_of(" \t\r\n/>", at + 1);
    const std::size_t close = text.find('>', at);
    if (name_end == std::string_view::npos || close == std::string_view::npos) return {};
    if (text[close - 1] == '/') return text.substr(at, close + 1 - at);
    const std::string end_tag = "</" + std::string(text.substr(at + 1, name_end - at - 1)) + ">";
    const std::size_t end = text.find(end_tag, close);
    if (end == std::string_view::npos) return {};
    return text.substr(at, end + end_tag.size() - at);
}

// A random element's start, '<' followed by a name.
std::size_t random_element(Random& random, std::string_view text) {
    for (int tries = 0; tries < 8; ++tries) {
        const std::size_t at = text.find('<', below(random, text.size()));
        if (at != std::string_view::npos && at + 1 < text.size() && text[at + 1] != '/' &&
            text[at + 1] != '?' && text[at + 1] != '!')
            return at;
    }
    const std::size_t at = text.find('<');
    return at == std::string_view::npos || at + 1 >= text.size() || text[at + 1] == '/'
               ? std::string_view::npos
               : at;
}

bool repeat_element(Random& random, std::string& text) {
    const std::size_t at = random_element(random, text);
    if (at == std::string_view::npos) return false;
    const std::string element(element_at(text, at));
    if (element.empty()) return false;
    // Mostly a few copies: a part of millions of elements is read slowly
    // under the sanitizers, and one in a few dozen mutations is enough.
    static constexpr std::size_t kTimes[] = {1, 2, 7, 100, 1000, 20000, 200000, 1100000};
    std::size_t times = kTimes[below(random, 1 + below(random, std::size(kTimes)))];
    times = std::min(times, (kMaxText - std::min(kMaxText, text.size())) / element.size());
    if (times == 0) return false;
    std::string copies;
    copies.reserve(element.size() * times);
    for (std::size_t i = 0; i < times; ++i) copies += element;
    text.insert(at, copies);
    return true;
}

bool set_number(Random& random, std::string& text) {
    for (int tries = 0; tries < 8; ++tries) {
        std::size_t at = text.find('"', below(random, text.size()));
        if (at == std::string::npos) at = text.find('"');
        if (at == std::string::npos) return false;
        const std::size_t end = text.find('"', at + 1);
        if (end == std::string::npos || end - at > 24) continue;
        text.replace(at + 1, end - at - 1, kNumbers[below(random, std::size(kNumbers))]);
        return true;
    }
    return false;
}

bool copy_piece(Random& random, std::string& text) {
    if (text.empty()) return false;
    const std::size_t from = below(random, text.size());
    const std::size_t length = std::min(text.size() - from, 1 + below(random, 512));
    if (text.size() + length > kMaxText) return false;
    const std::string piece = text.substr(from, length);
    text.insert(below(random, text.size() + 1), piece);
    return true;
}

bool drop_element(Random& random, std::string& text) {
    const std::size_t at = random_element(random, text);
    if (at == std::string_view::npos) return false;
    const std::size_t length = element_at(text, at).size();
    if (length == 0) return false;
    text.erase(at, length);
    return true;
}

// libFuzzer's byte mutations (with its dictionary) on a window of the text.
bool mutate_bytes(Random& random, std::string& text) {
    const std::size_t from = text.size() > kWindow ? below(random, text.size() - kWindow) : 0;
    const std::size_t length = std::min(text.size() - from, kWindow);
    std::string window = text.substr(from, length);
    window.resize(std::max<std::size_t>(2 * length, length + 256));
    const std::size_t made =
        LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(window.data()), length, window.size());
    window.resize(made);
    text.replace(from, length, window);
    return true;
}

bool mutate_text(Random& random, std::string& text) {
    switch (below(random, 8)) {
        case 0:
            return repeat_element(random, text);
        case 1:
            return set_number(random, text);
        case 2:
            return copy_piece(random, text);
        case 3:
            return drop_element(random, text);
        default:
            return mutate_bytes(random, text);
    }
}

// An entry, the XML parts more often than the rest.
std::size_t pick_entry(Random& random, const std::vector<ZipEntry>& entries) {
    const std::size_t any = below(random, entries.size());
    if (random() % 4 == 0) return any;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = (any + i) % entries.size();
        if (entries[at].name.ends_with(".xml") || entries[at].name.ends_with(".rels")) return at;
    }
    return any;
}

bool mutate_entries(Random& random, std::vector<ZipEntry>& entries) {
    const std::size_t at = pick_entry(random, entries);
    switch (below(random, 7)) {
        case 0:  // another part's name
            entries[at].name = kPartNames[below(random, std::size(kPartNames))];
            return true;
        case 1:  // a copy under a part's name
            if (entries.size() >= 1024) return false;
            entries.push_back(entries[at]);
            entries.back().name = kPartNames[below(random, std::size(kPartNames))];
            return true;
        case 2:
            if (entries.size() < 2) return false;
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
            return true;
        case 3:
            entries[at].method = entries[at].method == 8 ? 0 : 8;
            return true;
        case 4: {  // many small entries, around the entry cap
            const std::size_t add = std::size_t{1} << below(random, 11);
            for (std::size_t i = 0; i < add && entries.size() < 2048; ++i)
                entries.push_back({"x/" + std::to_string(i), "", 0});
            return true;
        }
        case 5:
            std::swap(entries[at], entries[below(random, entries.size())]);
            return true;
        default: {  // libFuzzer's mutations on the name
            std::string& name = entries[at].name;
            const std::size_t length = name.size();
            name.resize(length + 32);
            name.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(name.data()), length,
                                         name.size()));
            return true;
        }
    }
}

std::size_t mutate_raw(std::uint8_t* data, std::size_t size, std::size_t max_size) {
    return LLVMFuzzerMutate(data, size, max_size);
}

// Writes controls and archive into `out`; 0 when it does not fit.
std::size_t emit(std::string_view controls, const std::string& archive, std::uint8_t* out,
                 std::size_t max_out) {
    if (controls.size() + archive.size() > max_out) return 0;
    std::memmove(out, controls.data(), controls.size());
    std::memcpy(out + controls.size(), archive.data(), archive.size());
    return controls.size() + archive.size();
}

}  // namespace

std::size_t mutate_archive(std::uint8_t* data, std::size_t size, std::size_t max_size,
                           unsigned seed, std::size_t control_bytes) {
    Random random(seed);
    if (size < control_bytes || random() % 16 == 0) return mutate_raw(data, size, max_size);
    std::string controls(reinterpret_cast<const char*>(data), control_bytes);
    if (control_bytes > 0 && random() % 10 == 0)
        controls[below(random, control_bytes)] = static_cast<char>(random());
    const std::string_view archive(reinterpret_cast<const char*>(data) + control_bytes,
                                   size - control_bytes);
    auto entries = read_zip(archive, kMaxText);
    if (!entries) return mutate_raw(data, size, max_size);
    const unsigned what = random() % 16;
    bool changed = false;
    if (what < 11) {
        changed = mutate_text(random, (*entries)[pick_entry(random, *entries)].data);
    } else if (what < 14) {
        changed = mutate_entries(random, *entries);
    }
    auto lie = DirectoryLie::None;
    if (what >= 14 || random() % 12 == 0)
        lie = static_cast<DirectoryLie>(
            1 + below(random, static_cast<std::size_t>(DirectoryLie::Count) - 1));
    if (!changed && lie == DirectoryLie::None)
        mutate_bytes(random, (*entries)[pick_entry(random, *entries)].data);
    std::size_t total = 0;
    for (const auto& entry : *entries) total += entry.data.size();
    const std::string written =
        write_zip(*entries, lie, static_cast<std::uint32_t>(random()), total > (1 << 20) ? 9 : 6);
    if (const std::size_t made = emit(controls, written, data, max_size)) return made;
    return mutate_raw(data, size, max_size);
}

std::size_t cross_over_archives(const std::uint8_t* first, std::size_t first_size,
                                const std::uint8_t* second, std::size_t second_size,
                                std::uint8_t* out, std::size_t max_out, unsigned seed,
                                std::size_t control_bytes) {
    if (first_size < control_bytes || second_size < control_bytes) return 0;
    Random random(seed);
    const auto archive = [&](const std::uint8_t* data, std::size_t size) {
        return read_zip(std::string_view(reinterpret_cast<const char*>(data) + control_bytes,
                                         size - control_bytes),
                        kMaxText);
    };
    auto into = archive(first, first_size);
    const auto from = archive(second, second_size);
    if (!into || !from) return 0;
    const ZipEntry& entry = (*from)[below(random, from->size())];
    auto same = std::find_if(into->begin(), into->end(),
                             [&](const ZipEntry& e) { return e.name == entry.name; });
    if (same != into->end())
        *same = entry;
    else
        into->push_back(entry);
    const std::string controls(reinterpret_cast<const char*>(first), control_bytes);
    return emit(controls, write_zip(*into), out, max_out);
}

}  // namespace korvel::fuzz
