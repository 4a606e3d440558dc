#include "archive_mutator.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "limit_values.h"
#include "xml_mutations.h"
#include "zip_archive.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace korvel::fuzz {
namespace {

// Room for the entries of a document that passes its budget, and a few
// more: a directory that names one large entry thousands of times is not
// inflated thousands of times.
constexpr std::size_t kMaxArchiveText = (limit::kEntriesPerDocument + 4) * kMaxText;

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

bool is_xml(const ZipEntry& entry) {
    return entry.name.ends_with(".xml") || entry.name.ends_with(".rels");
}

// An entry, the XML parts more often than the rest, and one time in four
// the largest of them, which holds most of the document.
std::size_t pick_entry(Random& random, const std::vector<ZipEntry>& entries) {
    const std::size_t any = below(random, entries.size());
    switch (random() % 4) {
        case 0:
            return any;
        case 1: {
            std::size_t largest = any;
            for (std::size_t at = 0; at < entries.size(); ++at)
                if (is_xml(entries[at]) && entries[at].size() > entries[largest].size())
                    largest = at;
            return largest;
        }
        default:
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const std::size_t at = (any + i) % entries.size();
                if (is_xml(entries[at])) return at;
            }
            return any;
    }
}

// The name with `number` for the digits before its extension
// ("sheet12.xml"), or before the extension when it has none.
std::string numbered(std::string_view name, std::size_t number) {
    const std::size_t dot = name.rfind('.');
    const std::size_t end = dot == std::string_view::npos ? name.size() : dot;
    std::size_t start = end;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    return std::string(name.substr(0, start)) + std::to_string(number) +
           std::string(name.substr(end));
}

// Parts that together pass what one document may inflate: an XML part grown
// to the entry bound (one byte short of it, at it or past it) and copied
// under its numbered names, as many times as a document may read a full
// entry or a few more. A workbook lists the copies as its first sheets,
// which are found by their default names.
bool pass_document_budget(Random& random, std::vector<ZipEntry>& entries) {
    ZipEntry& grown = entries[pick_entry(random, entries)];
    std::string name = grown.name;
    std::string text = grown.data();
    pad_to(random, text, limit::kEntryBytes - 1 + below(random, 3));
    const std::size_t copies = limit::kEntriesPerDocument - 1 + below(random, 4);
    const auto book = std::find_if(entries.begin(), entries.end(),
                                   [](const ZipEntry& e) { return e.name == "xl/workbook.xml"; });
    if (book != entries.end()) {
        std::string& listing = book->data();
        const std::size_t list = listing.find("<sheets");
        const std::size_t open = listing.find('>', list);
        if (list != std::string::npos && open != std::string::npos && listing[open - 1] != '/') {
            std::string sheets;
            for (std::size_t i = 1; i <= copies; ++i) {
                const std::string n = std::to_string(i);
                sheets +=
                    "<sheet name=\"b" + n + "\" sheetId=\"" + n + "\" r:id=\"budget" + n + "\"/>";
            }
            listing.insert(open + 1, sheets);
            name = "xl/worksheets/sheet1.xml";
        }
    }
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= copies; ++i) names.push_back(numbered(name, i));
    std::erase_if(entries, [&](const ZipEntry& e) {
        return std::find(names.begin(), names.end(), e.name) != names.end();
    });
    // Deflated once, the copies share it.
    ZipEntry part = ZipEntry::deflated("", text, 9);
    for (std::string& copy : names) {
        part.name = std::move(copy);
        entries.push_back(part);
    }
    return true;
}

bool mutate_entries(Random& random, std::vector<ZipEntry>& entries) {
    const std::size_t at = pick_entry(random, entries);
    switch (below(random, 8)) {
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
            entries[at].set_method(entries[at].method() == 8 ? 0 : 8);
            return true;
        case 4: {  // many small entries, up to the entry cap or past it
            const std::size_t want = random() % 2 == 0
                                         ? entries.size() + (std::size_t{1} << below(random, 11))
                                         : limit::kDefaults.max_zip_entries - 1 + below(random, 3);
            for (std::size_t i = 0; entries.size() < std::min<std::size_t>(want, 2048); ++i)
                entries.push_back({"x/" + std::to_string(i), "", 0});
            return true;
        }
        case 7:
            // Rarely: such a document takes many seconds to read under the
            // sanitizers, and once past the budget it is past it.
            return random() % 4 == 0 && pass_document_budget(random, entries);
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
    auto entries = read_zip(archive, kMaxText, kMaxArchiveText);
    if (!entries) return mutate_raw(data, size, max_size);
    const unsigned what = random() % 16;
    bool changed = false;
    if (what < 11) {
        changed = mutate_text(random, (*entries)[pick_entry(random, *entries)].data());
    } else if (what < 14) {
        changed = mutate_entries(random, *entries);
    }
    auto lie = DirectoryLie::None;
    if (what >= 14 || random() % 12 == 0)
        lie = static_cast<DirectoryLie>(
            1 + below(random, static_cast<std::size_t>(DirectoryLie::Count) - 1));
    if (!changed && lie == DirectoryLie::None)
        mutate_bytes(random, (*entries)[pick_entry(random, *entries)].data());
    std::size_t total = 0;
    for (const auto& entry : *entries) total += entry.size();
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
    // libFuzzer asks for a cross-over as often as for a mutation; most of
    // them are turned into mutations, which reach further.
    if (random() % 4 != 0) {
        if (first_size > max_out) return 0;
        std::memcpy(out, first, first_size);
        return mutate_archive(out, first_size, max_out, static_cast<unsigned>(random()),
                              control_bytes);
    }
    const auto archive = [&](const std::uint8_t* data, std::size_t size) {
        return read_zip(std::string_view(reinterpret_cast<const char*>(data) + control_bytes,
                                         size - control_bytes),
                        kMaxText, kMaxArchiveText);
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
