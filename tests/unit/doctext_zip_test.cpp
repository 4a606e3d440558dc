#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doctext/zip_safe.h"
#include "doctext_zip_fixture.h"

namespace {

using doctext_fixture::make_zip;
using doctext_fixture::ZipEntry;
using korvel::doctext::ExtractError;
using korvel::doctext::Limits;
namespace zip_safe = korvel::doctext::zip_safe;

constexpr std::size_t kMiB = 1024 * 1024;

std::string one_entry(std::string data, bool stored = false) {
    return make_zip({{"word/document.xml", std::move(data), stored}});
}

TEST(DoctextZip, ReadsEntriesUpToTheByteCapAndRefusesMore) {
    struct Case {
        const char* name;
        std::string archive;
        std::optional<ExtractError> error;  // none: read whole
    };
    std::string bomb = one_entry(std::string(9 * kMiB, '\0'));
    doctext_fixture::declare_size(bomb, 10);
    // Declares 9 MiB over ten bytes: reading it would end in a size
    // mismatch, so TooLarge shows that nothing was read.
    std::string overdeclared = one_entry("0123456789", true);
    doctext_fixture::declare_size(overdeclared, 9 * kMiB);
    std::string corrupt = one_entry(std::string(100000, 'x') + "tail");
    corrupt[doctext_fixture::data_offset(corrupt) + 5] ^= 0x55;
    const Case cases[] = {
        {"exactly the cap", one_entry(std::string(8 * kMiB, 'a')), std::nullopt},
        {"exactly the cap, stored", one_entry(std::string(8 * kMiB, 'a'), true), std::nullopt},
        {"one byte over", one_entry(std::string(8 * kMiB + 1, 'a')), ExtractError::too_large()},
        {"declares too much", std::move(overdeclared), ExtractError::too_large()},
        {"bomb", std::move(bomb), ExtractError::too_large()},
        {"corrupt data", std::move(corrupt), ExtractError::archive_invalid()},
        {"Latin-1 text", one_entry("caf\xE9"), ExtractError::invalid_utf8()},
        {"no archive", "PK but not a zip", ExtractError::archive_invalid()},
    };
    for (const Case& c : cases) {
        auto text = zip_safe::read_named_entry(c.archive, "word/document.xml", Limits{});
        if (c.error) {
            ASSERT_FALSE(text) << c.name;
            EXPECT_EQ(text.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(text) << c.name << ": " << text.error().message();
            ASSERT_TRUE(*text) << c.name;
            EXPECT_EQ((*text)->size(), 8 * kMiB) << c.name;
        }
    }
}

TEST(DoctextZip, HoldsSmallCapsToTheByte) {
    Limits limits;
    limits.max_entry_bytes = 4;
    std::string lying = one_entry("12345678901234567890");
    doctext_fixture::declare_size(lying, 0);
    auto exact = zip_safe::read_named_entry(one_entry("1234"), "word/document.xml", limits);
    ASSERT_TRUE(exact && *exact);
    EXPECT_EQ(**exact, "1234");
    EXPECT_EQ(zip_safe::read_named_entry(one_entry("12345"), "word/document.xml", limits).error(),
              ExtractError::too_large());
    EXPECT_EQ(zip_safe::read_named_entry(lying, "word/document.xml", limits).error(),
              ExtractError::too_large());
    auto empty = zip_safe::read_named_entry(one_entry(""), "word/document.xml", limits);
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ(**empty, "");
}

TEST(DoctextZip, CountsEveryEntryAgainstTheEntryCap) {
    for (const std::size_t count : {512u, 513u}) {
        std::vector<ZipEntry> entries;
        for (std::size_t i = 0; i < count; ++i)
            entries.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml", "<a/>"});
        const std::string archive = make_zip(entries);
        auto named = zip_safe::read_named_entry(archive, "ppt/slides/slide1.xml", Limits{});
        auto matching = zip_safe::read_matching(archive, "ppt/slides/slide", 512, 8 * kMiB);
        if (count == 512) {
            ASSERT_TRUE(named && *named);
            ASSERT_TRUE(matching);
            EXPECT_EQ(matching->size(), 512u);
        } else {
            EXPECT_EQ(named.error(), ExtractError::too_large());
            EXPECT_EQ(matching.error(), ExtractError::too_large());
        }
        EXPECT_TRUE(zip_safe::has_entry(archive, "ppt/slides/slide1.xml")) << count;
    }
}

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
    const zip_safe::NamedTexts expected = {
        {"ppt/slides/slide1.xml", "one"},
        {"ppt/slides/slide10.xml", "ten"},
        {"ppt/slides/slide2.xml", "two"},
    };
    EXPECT_EQ(*entries, expected);
    auto none = zip_safe::read_matching(archive, "xl/worksheets/", 512, 8 * kMiB);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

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
    EXPECT_FALSE(zip_safe::has_entry("no archive at all", "word/document.xml"));
    EXPECT_FALSE(zip_safe::has_entry("", "word/document.xml"));
}

}  // namespace
