/*
 * Builds ZIP archives in memory, damages some of them at chosen bytes, and checks what the archive
 * reader makes of them: text, a missing entry or a particular error. The free functions take the
 * archive bytes afresh on every call, while an opened `Archive` carries a read budget and its kept
 * parts from one call to the next. A named read answers in two layers: the outer result tells
 * whether reading failed, the inner one whether the entry is there at all. Many expectations rest
 * on the default entry cap being 8 MiB, so a change to that default has to be followed here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "doctext/extract.h"
#include "doctext/zip_safe.h"
#include "doctext_expect.h"
#include "doctext_zip_fixture.h"

namespace {

using doctext_fixture::make_zip;
using doctext_fixture::ZipEntry;
using korvel::doctext::ExtractError;
using korvel::doctext::Limits;
namespace zip_safe = korvel::doctext::zip_safe;

constexpr std::size_t kMiB = 1024 * 1024;

// Holds a single entry because the fixture's header patches act on the first local and central
// headers they find; here those can belong to no other entry. The name must match the one the
// tests ask for.
std::string one_entry(std::string data, bool stored = false) {
    return make_zip({{"word/document.xml", std::move(data), stored}});
}

// Each refused case breaks one thing, so the error it expects names the check that caught it. The
// sizes straddle the cap: 8 MiB is read whole, deflated or stored, and one byte more is refused.
TEST(DoctextZip, ReadsEntriesUpToTheByteCapAndRefusesMore) {
    struct Case {
        const char* name;
        std::string archive;
        std::optional<ExtractError> error;  // none: read whole
    };
    // Nine MiB of zeros deflate to a few kilobytes and the headers then claim ten bytes, so
    // neither the archive's size nor the declared size gives the entry away. The refusal has to
    // come from counting bytes as they inflate.
    std::string bomb = one_entry(std::string(9 * kMiB, '\0'));
    doctext_fixture::declare_size(bomb, 10);
    // Declares 9 MiB over ten bytes: reading it would end in a size
    // mismatch, so TooLarge shows that nothing was read.
    std::string overdeclared = one_entry("0123456789", true);
    doctext_fixture::declare_size(overdeclared, 9 * kMiB);
    std::string corrupt = one_entry(std::string(100000, 'x') + "tail");
    // Flips four bits inside the deflated stream, five bytes past the local header. XOR with a
    // nonzero value always changes the byte, so the damage cannot turn out to be none.
    corrupt[doctext_fixture::data_offset(corrupt) + 5] ^= 0x55;
    // Stored bytes read the same whatever they hold: only the checksum
    // shows the change.
    std::string corrupt_stored = one_entry(std::string(100000, 'x'), true);
    // The sixth stored byte turns from 'x' (0x78) into '-' (0x2D). That is still ASCII, so the
    // UTF-8 check cannot be what refuses the entry.
    corrupt_stored[doctext_fixture::data_offset(corrupt_stored) + 5] ^= 0x55;
    // The four prepared archives are moved into the table and must not be used again below it.
    const Case cases[] = {
        {"exactly the cap", one_entry(std::string(8 * kMiB, 'a')), std::nullopt},
        {"exactly the cap, stored", one_entry(std::string(8 * kMiB, 'a'), true), std::nullopt},
        {"one byte over", one_entry(std::string(8 * kMiB + 1, 'a')), ExtractError::too_large()},
        {"declares too much", std::move(overdeclared), ExtractError::too_large()},
        {"bomb", std::move(bomb), ExtractError::too_large()},
        {"corrupt data", std::move(corrupt), ExtractError::archive_invalid()},
        {"corrupt stored data", std::move(corrupt_stored), ExtractError::archive_invalid()},
        {"Latin-1 text", one_entry("caf\xE9"), ExtractError::invalid_utf8()},
        {"no archive", "PK but not a zip", ExtractError::archive_invalid()},
    };
    for (const Case& c : cases) {
        auto text = zip_safe::read_named_entry(c.archive, "word/document.xml", Limits{});
        if (c.error) {
            ASSERT_FALSE(text) << c.name;
            EXPECT_EQ(text.error(), *c.error) << c.name;
        } else {
            // The first assertion rules out an error, the next one a missing entry; both must hold
            // before the text is looked at.
            ASSERT_TRUE(text) << c.name << ": " << text.error().message();
            ASSERT_TRUE(*text) << c.name;
            // Every readable case in the table is exactly 8 MiB, which is why the size is a
            // constant here. A readable case of another size would need its own expected length.
            EXPECT_EQ((*text)->size(), 8 * kMiB) << c.name;
        }
    }
}

// With a cap of four bytes, four are read and five refused, so the limit is not rounded up to some
// buffer size.
TEST(DoctextZip, HoldsSmallCapsToTheByte) {
    Limits limits;
    limits.max_entry_bytes = 4;
    // Twenty bytes that declare none: the claim of 0 is within the cap of 4, so a reader that
    // trusted it would let the entry through.
    std::string lying = one_entry("12345678901234567890");
    doctext_fixture::declare_size(lying, 0);
    // The archive is a temporary that is gone by the next statement, so the text compared below
    // must be held by the result itself.
    auto exact = zip_safe::read_named_entry(one_entry("1234"), "word/document.xml", limits);
    ASSERT_TRUE(exact && *exact);
    EXPECT_EQ(**exact, "1234");
    EXPECT_EQ(zip_safe::read_named_entry(one_entry("12345"), "word/document.xml", limits).error(),
              ExtractError::too_large());
    EXPECT_EQ(zip_safe::read_named_entry(lying, "word/document.xml", limits).error(),
              ExtractError::too_large());
    // An entry of no bytes is present and empty, which is not the same as missing: the inner
    // optional must be set.
    auto empty = zip_safe::read_named_entry(one_entry(""), "word/document.xml", limits);
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ(**empty, "");
}

// A small archive lists at most 512 entries; a large one one entry per 512
// of its bytes, so that a deck of 200 slides with speaker notes (837
// entries in half a megabyte, as LibreOffice writes it) is read.
TEST(DoctextZip, CountsEveryEntryAgainstTheEntryCap) {
    struct Case {
        std::size_t count;
        std::size_t text;  // bytes of text in each part, stored as they are
        bool read;
    };
    // Headers and names add roughly 120 bytes to an entry. With 700 bytes of text an entry takes
    // some 830 bytes, above 512, so 837 entries are allowed. With 200 it takes some 330, which
    // allows only about 540. The two cases without text are far below that ratio and fall back on
    // the fixed 512.
    for (const Case c :
         {Case{512, 0, true}, Case{513, 0, false}, Case{837, 700, true}, Case{837, 200, false}}) {
        std::vector<ZipEntry> entries;
        for (std::size_t i = 0; i < c.count; ++i) {
            std::string part = "<a>" + std::string(c.text, 'x') + "</a>";
            // Stored, not deflated: a run of one letter would shrink to a few bytes, and the
            // archive would be too small to earn the larger allowance.
            entries.push_back(
                {"ppt/slides/slide" + std::to_string(i) + ".xml", std::move(part), true});
        }
        const std::string archive = make_zip(entries);
        auto named = zip_safe::read_named_entry(archive, "ppt/slides/slide1.xml", Limits{});
        // The 512 does not cap the matches: in the 837-entry case that is read, all 837 are
        // expected back.
        auto matching = zip_safe::read_matching(archive, "ppt/slides/slide", 512, 8 * kMiB);
        if (c.read) {
            ASSERT_TRUE(named && *named) << c.count;
            ASSERT_TRUE(matching) << c.count;
            EXPECT_EQ(matching->size(), c.count);
        } else {
            EXPECT_EQ(named.error(), ExtractError::too_large()) << c.count;
            EXPECT_EQ(matching.error(), ExtractError::too_large()) << c.count;
        }
        // Looking up a name is not held to the entry cap, so it succeeds even in the archives both
        // reads refuse.
        EXPECT_TRUE(zip_safe::has_entry(archive, "ppt/slides/slide1.xml")) << c.count;
    }
}

// The end-of-directory record's count is checked before the directory is
// walked: a record claiming 60,000 entries over a directory that holds two
// is refused for its count, not walked and found malformed.
TEST(DoctextZip, ChecksTheListedCountBeforeTheDirectory) {
    std::string archive =
        make_zip({{"ppt/slides/slide1.xml", "<a/>"}, {"ppt/slides/slide2.xml", "<b/>"}});
    // Searched from the back, since the end record closes the archive and entry data before it
    // could hold the same four bytes.
    const std::size_t end = archive.rfind(std::string_view("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    // The record counts its entries twice, at offset 8 for this disk and at offset 10 in total.
    // Both are changed so that they agree. The bytes 0x60 0xEA are little-endian for 0xEA60, or
    // 60,000.
    for (const std::size_t at : {end + 8, end + 10}) {
        archive[at] = static_cast<char>(0x60);
        archive[at + 1] = static_cast<char>(0xEA);
    }
    EXPECT_EQ(zip_safe::read_named_entry(archive, "ppt/slides/slide1.xml", Limits{}).error(),
              ExtractError::too_large());
    EXPECT_EQ(zip_safe::read_matching(archive, "ppt/slides/slide", 512, 8 * kMiB).error(),
              ExtractError::too_large());
}

// A short count of 65535 stands for more in a ZIP64 record; with none
// behind it, it is read as written: an archive past the entry cap is
// refused before the reader walks its directory, and a name is still
// found in it in place.
TEST(DoctextZip, AFullShortCountWithoutItsZip64RecordIsStillACount) {
    std::vector<ZipEntry> entries;
    // Six hundred tiny entries make an archive well under 600 times 512 bytes, so the fixed cap of
    // 512 applies and the true count is past it as well.
    for (std::size_t i = 0; i < 600; ++i)
        entries.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml", "<a/>"});
    std::string archive = make_zip(entries);
    const std::size_t end = archive.rfind(std::string_view("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    for (const std::size_t at : {end + 8, end + 10}) archive[at] = archive[at + 1] = '\xFF';
    EXPECT_EQ(zip_safe::read_named_entry(archive, "ppt/slides/slide1.xml", Limits{}).error(),
              ExtractError::too_large());
    EXPECT_EQ(zip_safe::read_matching(archive, "ppt/slides/slide", 512, 8 * kMiB).error(),
              ExtractError::too_large());
    EXPECT_TRUE(zip_safe::has_entry(archive, "ppt/slides/slide1.xml"));
}

// The entries are written out of order, so a sorted result cannot be the archive's own order. Left
// out are a name under `_rels`, one in another directory, one whose suffix differs in case, and
// one that fits both prefix and suffix but contains "../".
TEST(DoctextZip, MatchesByPrefixAndSuffixInByteOrder) {
    const std::string archive = make_zip({
        {"ppt/slides/slide2.xml", "two"},
        {"ppt/slides/slide10.xml", "ten"},
        {"ppt/slides/_rels/slide1.xml.rels", "rels"},
        {"ppt/slides/slide1.xml", "one"},
        {"ppt/slides/slide3.XML", "upper"},
        {"ppt/slides/slide../4.xml", "escape"},
        {"ppt/notesSlides/notesSlide1.xml", "note"},
    });
    auto entries = zip_safe::read_matching(archive, "ppt/slides/slide", 512, 8 * kMiB);
    ASSERT_TRUE(entries);
    // Byte order, not number order: '.' (0x2E) sorts before '0' (0x30), which puts slide1 before
    // slide10, and '1' before '2' puts slide10 before slide2.
    const zip_safe::NamedTexts expected = {
        {"ppt/slides/slide1.xml", "one"},
        {"ppt/slides/slide10.xml", "ten"},
        {"ppt/slides/slide2.xml", "two"},
    };
    EXPECT_EQ(*entries, expected);
    // A prefix that matches nothing gives an empty list, not an error.
    auto none = zip_safe::read_matching(archive, "xl/worksheets/", 512, 8 * kMiB);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// The same unreadable entry gets two answers: asked for by name it counts as missing, while a
// match by prefix fails as a whole instead of quietly leaving the entry out.
TEST(DoctextZip, AnEntryThatCannotBeOpenedIsMissingOrAnError) {
    std::string archive = make_zip({{"content.xml", "<a/>"}});
    doctext_fixture::set_method(archive, 20);
    auto named = zip_safe::read_named_entry(archive, "content.xml", Limits{});
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_FALSE(*named);
    EXPECT_FALSE(zip_safe::has_entry(archive, "content.xml"));
    auto matching = zip_safe::read_matching(archive, "content", 512, 8 * kMiB);
    EXPECT_EQ(matching.error(), ExtractError::archive_invalid());
    // Missing even when it declares more than the cap.
    doctext_fixture::declare_size(archive, 9 * kMiB);
    auto large = zip_safe::read_named_entry(archive, "content.xml", Limits{});
    ASSERT_TRUE(large) << large.error().message();
    EXPECT_FALSE(*large);
}

TEST(DoctextZip, ComparesNamesByteForByte) {
    const std::string archive = make_zip({{"word/document.xml", "<w:document/>"}});
    struct Case {
        const char* name;
        bool found;
    };
    // The misses differ from the real name in case, by a dropped directory or by a leading slash,
    // so a lookup that folds case or compares bare file names would fail here.
    const Case cases[] = {
        {"word/document.xml", true}, {"Word/document.xml", false},  {"word/document.XML", false},
        {"document.xml", false},     {"/word/document.xml", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zip_safe::has_entry(archive, c.name), c.found) << c.name;
        auto text = zip_safe::read_named_entry(archive, c.name, Limits{});
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(text->has_value(), c.found) << c.name;
    }
    // Bytes that are no archive, or no bytes at all, answer false; this call has no error to
    // report.
    EXPECT_FALSE(zip_safe::has_entry("no archive at all", "word/document.xml"));
    EXPECT_FALSE(zip_safe::has_entry("", "word/document.xml"));
}

// Many names for one stored part, or many parts that each inflate to the
// cap: one document reads at most eight entries' worth in all, and a part
// named twice is inflated once.
TEST(DoctextZip, ADocumentReadsEachPartOnceWithinItsBudget) {
    Limits limits;
    // Eight entries' worth is then 8,000 bytes, and each full part uses up exactly one eighth of
    // it.
    limits.max_entry_bytes = 1000;
    const std::string full(1000, 'x');
    std::vector<std::string> aliases;
    for (int i = 0; i < 20; ++i) aliases.push_back("alias" + std::to_string(i));
    // Nine separate entries with equal text, so that parts can be told apart by identity alone.
    std::vector<ZipEntry> nine;
    for (int i = 0; i < 9; ++i) nine.push_back({"part" + std::to_string(i), full});
    struct Case {
        const char* name;
        std::string archive;
        std::vector<std::string> reads;
        std::size_t readable;  // reads that succeed before `TooLarge`
        bool take;             // read with `take` (handed over) or `read` (kept)
        std::size_t inflated;  // distinct texts among the kept reads
    };
    const std::string one = make_zip({{"part", full}, {"other", "small"}});
    std::vector<std::string> aliased_reads = aliases;
    aliased_reads.insert(aliased_reads.begin(), "part");
    std::vector<std::string> nine_reads;
    for (const ZipEntry& e : nine) nine_reads.push_back(e.name);
    const Case cases[] = {
        {"eight full parts",
         make_zip({nine.begin(), nine.end() - 1}),
         {nine_reads.begin(), nine_reads.end() - 1},
         8,
         true,
         0},
        {"nine full parts", make_zip(nine), nine_reads, 8, true, 0},
        {"nine full parts, kept", make_zip(nine), nine_reads, 8, false, 8},
        // Kept parts are handed out again without inflating, but each
        // hand-out is a walk for its reader and counts.
        {"one part under many names", doctext_fixture::alias_entry(one, "part", aliases),
         aliased_reads, 8, false, 1},
    };
    for (const Case& c : cases) {
        // The budget belongs to the opened archive, so every case opens its own and starts with a
        // full one.
        auto archive = zip_safe::Archive::open_limited(c.archive, 512);
        ASSERT_TRUE(archive) << c.name;
        // Holds handles, not texts: the kept parts all have equal text, yet eight distinct
        // elements are expected from eight entries and one from eight names of a single entry.
        std::set<zip_safe::Part> kept;
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            // Reads 0 to 7 fit and the ninth, at index 8, is the first refused. The loop goes on
            // past it, so a later read that slipped through would show too.
            const bool fits = i < c.readable;
            if (c.take) {
                auto text = archive->take(c.reads[i], limits.max_entry_bytes);
                ASSERT_EQ(text.has_value(), fits) << c.name << " " << i;
                if (fits)
                    EXPECT_EQ(**text, full) << c.name;
                else
                    EXPECT_EQ(text.error(), ExtractError::too_large()) << c.name;
                continue;
            }
            auto part = archive->read(c.reads[i], limits.max_entry_bytes);
            ASSERT_EQ(part.has_value(), fits) << c.name << " " << i;
            if (!fits) {
                EXPECT_EQ(part.error(), ExtractError::too_large()) << c.name;
                continue;
            }
            EXPECT_EQ(**part, full) << c.name;
            kept.insert(*part);
        }
        // Cases that use `take` never add to the set, hence their expected count of 0.
        EXPECT_EQ(kept.size(), c.inflated) << c.name;
        // A budget spent leaves nothing readable, however small.
        if (c.readable < c.reads.size()) {
            // The first name was read successfully above, so this refusal can come only from the
            // spent budget and not from the entry itself.
            EXPECT_EQ(archive->take(c.reads.front(), limits.max_entry_bytes).error(),
                      ExtractError::too_large())
                << c.name;
        }
    }
}

// An extraction tells what it inflated from the parts it read, detection's
// included, whether it succeeds or fails: each part up to the entry cap,
// and nothing of the parts it never reads.
TEST(DoctextZip, AnExtractionCountsTheBytesItsPartsInflated) {
    const std::string types = "<Types><Override ContentType=\"wordprocessingml\"/></Types>";
    const std::string body =
        "<w:document><w:body>" +
        doctext_fixture::repeated_to("<w:p><w:r><w:t>Hello</w:t></w:r></w:p>", 3 * kMiB) +
        "</w:body></w:document>";
    const std::string picture(2 * kMiB, 'p');
    // The document goes first because `declare_size` patches the first entry it finds; with the
    // order swapped, the content types would carry the false size.
    std::string bomb = make_zip(
        {{"word/document.xml", std::string(9 * kMiB, ' ')}, {"[Content_Types].xml", types}});
    doctext_fixture::declare_size(bomb, 10);
    // The cell's type "s" makes its value 0 an index into the shared strings. Together with the
    // workbook's rId1, which the relationships resolve to this sheet, that makes extraction need
    // all four parts.
    const std::string sheet =
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
        "</sheetData></worksheet>";
    const std::string workbook = "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets>";
    const std::string rels =
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
        "</Relationships>";
    const std::string strings = "<sst><si><t>cell</t></si></sst>";
    // The part past the cap counts as 8 MiB, not the 9 it holds, since inflating stops at the cap;
    // the content types read before it are added. The picture's 2 MiB appear in no sum.
    const struct {
        const char* name;
        std::string archive;
        bool succeeds;
        std::size_t inflated;
    } cases[] = {
        {"document and a picture never read",
         make_zip({{"[Content_Types].xml", types},
                   {"word/document.xml", body},
                   {"word/media/picture.png", picture}}),
         true, types.size() + body.size()},
        {"a part past the cap", std::move(bomb), false, types.size() + Limits{}.max_entry_bytes},
        {"a workbook's parts",
         make_zip({{"xl/workbook.xml", workbook},
                   {"xl/_rels/workbook.xml.rels", rels},
                   {"xl/sharedStrings.xml", strings},
                   {"xl/worksheets/sheet1.xml", sheet}}),
         true, workbook.size() + rels.size() + strings.size() + sheet.size()},
    };
    for (const auto& c : cases) {
        // A fresh counter for every case, so no bytes carry over from the one before.
        korvel::doctext::Inflated inflated;
        const auto got = korvel::doctext::extract_auto(c.archive, "", Limits{}, &inflated);
        EXPECT_EQ(got.has_value(), c.succeeds) << c.name;
        EXPECT_EQ(inflated.bytes, c.inflated) << c.name;
    }
    // Text that is no archive is still extracted, with nothing inflated.
    korvel::doctext::Inflated none;
    ASSERT_TRUE(korvel::doctext::extract_auto("plain words", "", Limits{}, &none));
    EXPECT_EQ(none.bytes, 0u);
}

TEST(DoctextZip, NamesOfOneStoredPartAreOnePart) {
    // `a.xml` and `b.xml` hold the same text as two stored entries, while `c.xml` and `d.xml` are
    // further names for the first. Sameness therefore has to follow from where the data is stored,
    // not from what it says.
    const std::string archive = doctext_fixture::alias_entry(
        make_zip({{"a.xml", "<same/>"}, {"b.xml", "<same/>"}}), "a.xml", {"c.xml", "d.xml"});
    auto opened = zip_safe::Archive::open(archive);
    ASSERT_TRUE(opened);
    const auto a = opened->part_id("a.xml");
    // Needed before the comparisons: if no name were found, empty results would equal one another
    // and the checks for `c.xml` and `d.xml` would pass for nothing.
    ASSERT_TRUE(a);
    EXPECT_EQ(opened->part_id("c.xml"), a);
    EXPECT_EQ(opened->part_id("d.xml"), a);
    EXPECT_NE(opened->part_id("b.xml"), a);
    EXPECT_FALSE(opened->part_id("e.xml"));
    auto first = opened->read("a.xml", 100);
    auto again = opened->read("d.xml", 100);
    ASSERT_TRUE(first && again && *first);
    // Compares addresses, not text: the second read must hand out the part already kept, where an
    // equal copy inflated again would fail.
    EXPECT_EQ(first->get(), again->get());
    EXPECT_EQ(**again, "<same/>");
}

}  // namespace
