#include <gtest/gtest.h>

#include <span>
#include <string>

#include "doctext/xml_reader.h"
#include "doctext/xml_stream.h"
#include "doctext/xml_text.h"
#include "doctext_heap_limit.h"
#include "doctext_zip_fixture.h"

namespace {

namespace xml = korvel::doctext::xml;
namespace zip_safe = korvel::doctext::zip_safe;
using korvel::doctext::ExtractError;
using korvel::doctext::xml_text;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// One event as the tests write it: S(name|attributes) for a start tag,
// M(name|attributes) for a self-closing one, E(name), T(text), C(cdata),
// R(comment), I(instruction), D(declaration).
std::string event_text(const xml::Event& e) {
    const std::string name(e.name);
    const std::string body(e.body);
    switch (e.kind) {
        case xml::EventKind::Start:
            return "S(" + name + "|" + body + ")";
        case xml::EventKind::Empty:
            return "M(" + name + "|" + body + ")";
        case xml::EventKind::End:
            return "E(" + name + ")";
        case xml::EventKind::Text:
            return "T(" + body + ")";
        case xml::EventKind::CData:
            return "C(" + body + ")";
        case xml::EventKind::Comment:
            return "R(" + body + ")";
        case xml::EventKind::Instruction:
            return "I(" + body + ")";
        case xml::EventKind::Declaration:
            return "D(" + body + ")";
        case xml::EventKind::Eof:
            break;
    }
    return "";
}

// The events of a document as one line; "!" and the error offset end it.
std::string events_of(std::string_view document) {
    xml::Reader reader(document);
    std::string out;
    while (true) {
        auto event = reader.next();
        if (!event) return out + "!" + std::to_string(event.error().offset);
        if (event->kind == xml::EventKind::Eof) return out;
        out += event_text(*event);
    }
}

TEST(DoctextXmlReader, DeliversMarkupAsWritten) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<w:p a=\"1\">x &amp; &#38; y</w:p>", "S(w:p| a=\"1\")T(x &amp; &#38; y)E(w:p)"},
        {"<a><b/><c x='>'/></a>", "S(a|)M(b|)M(c| x='>')E(a)"},
        {"<a>\n  <b>t</b >\n</a>", "S(a|)T(\n  )S(b|)T(t)E(b)T(\n)E(a)"},
        {"<?xml version=\"1.0\"?><a/>", "I(xml version=\"1.0\")M(a|)"},
        {"\xEF\xBB\xBF<a/>", "M(a|)"},
        {"<a><!-- <b> --><![CDATA[<x>&amp;]]></a>", "S(a|)R( <b> )C(<x>&amp;)E(a)"},
        // A document type is passed over whole, its internal subset unread.
        {"<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",
         "D(DOCTYPE a [<!ENTITY e \"boom\">])S(a|)T(&e;)E(a)"},
        {"", ""},
    };
    for (const auto& [document, events] : cases) EXPECT_EQ(events_of(document), events) << document;
}

TEST(DoctextXmlReader, ReportsMalformedMarkup) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<a><b></a>", "S(a|)S(b|)!6"},
        {"<a></b>", "S(a|)!3"},
        {"</a>", "!0"},
        {"<a>text", "S(a|)T(text)!7"},
        {"<a", "!0"},
        {"<a x=\"1>", "!0"},
        {"<>", "!0"},
        {"<a><!-- never closed</a>", "S(a|)!3"},
        {"<a>x</a><", "S(a|)T(x)E(a)!8"},
        {"<a b<c>", "!0"},
    };
    for (const auto& [document, events] : cases) EXPECT_EQ(events_of(document), events) << document;
}

TEST(DoctextXmlReader, BoundsHowDeeplyElementsNest) {
    // Every open element is remembered: a part of nothing but "<a>" would
    // otherwise hold several times its own size.
    const auto nested = [](std::size_t depth) {
        std::string document;
        for (std::size_t i = 0; i < depth; ++i) document += "<a>";
        for (std::size_t i = 0; i < depth; ++i) document += "</a>";
        return document;
    };
    const auto last = [](std::string_view document) {
        xml::Reader reader(document);
        while (true) {
            auto event = reader.next();
            if (!event)
                return std::to_string(event.error().offset) + " " + std::string(event.error().what);
            if (event->kind == xml::EventKind::Eof) return std::string("end");
        }
    };
    EXPECT_EQ(last(nested(xml::kMaxDepth)), "end");
    EXPECT_EQ(last(nested(xml::kMaxDepth + 1)),
              std::to_string(3 * xml::kMaxDepth) + " elements nested too deeply");
    EXPECT_EQ(last(nested(xml::kMaxDepth) + nested(xml::kMaxDepth)), "end");
}

TEST(DoctextXmlReader, ReadsAttributesAndNames) {
    xml::Reader reader("<w:pStyle w:val=\"Heading2\" x = 'a&amp;b' bad w:val=\"second\" =/>");
    auto tag = reader.next();
    ASSERT_TRUE(tag);
    EXPECT_EQ(xml::attr(*tag, "w:val"), "Heading2");
    EXPECT_EQ(xml::attr(*tag, "x"), "a&amp;b");
    EXPECT_EQ(xml::attr(*tag, "val"), std::nullopt);
    EXPECT_EQ(xml::attributes(*tag).size(), 3u);
    xml::Reader latin1("<a v=\"caf\xE9\"/>");
    EXPECT_EQ(xml::attr(*latin1.next(), "v"), std::nullopt);

    EXPECT_TRUE(xml::local_name_eq("w:tc", "w:tc"));
    EXPECT_TRUE(xml::local_name_eq("tc", "w:tc"));
    EXPECT_TRUE(xml::local_name_eq("x:y:tc", "w:tc"));
    EXPECT_FALSE(xml::local_name_eq("w:tcPr", "w:tc"));
    EXPECT_EQ(xml::local_name("a:t"), "t");
}

TEST(DoctextXmlText, DecodesThePredefinedAndCharacterReferences) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a &lt;b&gt; &amp; c", "a <b> & c"},
        {"&quot;&apos;", "\"'"},
        {"&#38; &#x26; &nbsp; &copy;", "& & &nbsp; &copy;"},
        {"line1&#10;line2&#13;&#x0d;&#x9;", "line1\nline2\r\r\t"},
        {"&#233;&#x4E00;&#x1F600;&#0065;",
         "\xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80"
         "A"},
        // No character, or none XML may name: as written.
        {"&#0; &#xD800; &#x110000; &#; &#x; &#12a; &#X41; &#65",
         "&#0; &#xD800; &#x110000; &#; "
         "&#x; &#12a; &#X41; &#65"},
        {"&amp;#38;", "&#38;"},
        {"&amp;lt;", "&lt;"},
        {"AT&T & co &", "AT&T & co &"},
        {"caf\xE9!", "caf\xEF\xBF\xBD!"},
        {"  spaced\n", "  spaced\n"},
    };
    for (const auto& [raw, text] : cases) EXPECT_EQ(xml_text(raw), text) << raw;
}

// The attributes the tests' documents use, all asked for.
constexpr std::string_view kAsked[] = {"a", "v", "x"};

// The document as the only entry of a deflated archive, read as it inflates.
struct Streamed {
    // `declared`, when set, is the size the entry claims.
    explicit Streamed(const std::string& document, std::size_t cap = 8 * kMiB,
                      std::optional<std::uint32_t> declared = std::nullopt,
                      std::span<const std::string_view> asked = kAsked)
        : archive_bytes(declared_as(doctext_fixture::make_zip({{"part.xml", document}}), declared)),
          archive(*zip_safe::Archive::open(archive_bytes)) {
        auto source = archive.stream_whole("part.xml", cap);
        if (!source || !*source) throw std::runtime_error("no part.xml");
        stream.emplace(std::move(**source), "part XML", asked, xml::Nesting::Checked);
    }
    static std::string declared_as(std::string archive, std::optional<std::uint32_t> size) {
        if (size) doctext_fixture::declare_size(archive, *size);
        return archive;
    }
    std::string archive_bytes;
    zip_safe::Archive archive;
    std::optional<xml::Stream> stream;
};

// The events a checked stream gives, written as `events_of` writes them:
// text handed out in pieces is joined, and an error is "!".
std::string streamed_events(const std::string& document) {
    Streamed part(document);
    std::string out;
    std::string text;
    while (true) {
        auto event = part.stream->next();
        if (event && event->kind == xml::EventKind::Text) {
            text += event->body;
            continue;
        }
        if (!text.empty()) out += "T(" + text + ")";
        text.clear();
        if (!event) return out + "!";
        if (event->kind == xml::EventKind::Eof) return out;
        out += event_text(*event);
    }
}

// A document read as it inflates gives the events of the whole-part reader,
// faults included, wherever its windows happen to end.
TEST(DoctextXmlStream, GivesTheEventsOfTheWholePartReader) {
    const auto nested = [](std::size_t depth) {
        std::string document;
        for (std::size_t i = 0; i < depth; ++i) document += "<a>";
        for (std::size_t i = 0; i < depth; ++i) document += "</a>";
        return document;
    };
    // Text past one window, with references and three-byte characters
    // wherever the pieces are cut.
    std::string long_text;
    while (long_text.size() < 200000) long_text += "ab &amp; \xE2\x82\xAC&lt;";
    const std::string long_value(300000, 'v');
    const std::string documents[] = {
        "<w:p a=\"1\">x &amp; &#38; y</w:p>",
        "<a><b/><c x='>'/></a>",
        "<a>\n  <b>t</b >\n</a>",
        "<?xml version=\"1.0\"?><a/>",
        "\xEF\xBB\xBF<a/>",
        "<a><!-- <b> --><![CDATA[<x>&amp;]]></a>",
        "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>",
        "<!DOCTYPE a [<!ENTITY e '>'>]><a/>",
        "",
        "<a><b></a>",
        "<a></b>",
        "</a>",
        "<a>text",
        "<a",
        "<a x=\"1>",
        "<>",
        "<a><!-- never closed</a>",
        "<a>x</a><",
        "<a b<c>",
        "<a></a b>",
        "<a></ a>",
        "<a></a/>",
        "<ab></a>",
        "<a:b></a:c>",
        nested(xml::kMaxDepth),
        nested(xml::kMaxDepth + 1),
        "<a>" + long_text + "</a>",
        "<a v=\"" + long_value + "\">x</a>",
        "<a>" + long_text + "</b>",
    };
    for (const std::string& document : documents) {
        // The stream tells no offset: only that the markup is broken there.
        std::string want = events_of(document);
        const std::size_t bang = want.rfind('!');
        if (bang != std::string::npos && bang + 1 < want.size() &&
            want.find_first_not_of("0123456789", bang + 1) == std::string::npos)
            want.resize(bang + 1);
        EXPECT_EQ(streamed_events(document), want) << document.substr(0, 80);
    }
}

// A reader that stops early still learns the part's own faults, as if it had
// read the part whole: data that is no UTF-8, or more than an entry may give.
TEST(DoctextXmlStream, DrainingFindsThePartsOwnFaults) {
    const std::string filler(300000, 'x');
    const struct {
        const char* name;
        std::string document;
        std::size_t cap;
        std::optional<std::uint32_t> declared;
        std::optional<ExtractError> fault;
    } cases[] = {
        {"sound", "<a>" + filler + "</a>", 8 * kMiB, {}, std::nullopt},
        {"no UTF-8 at the end",
         "<a>" + filler + "</a>\xC3",
         8 * kMiB,
         {},
         ExtractError::invalid_utf8()},
        {"no UTF-8 after broken markup",
         "<a></b>" + filler + "\xFF",
         8 * kMiB,
         {},
         ExtractError::invalid_utf8()},
        {"more than it declares, within the cap", "<a>" + filler + "</a>", 8 * kMiB, 1000,
         std::nullopt},
        {"more than the cap", "<a>" + filler + "</a>", 200000, 1000, ExtractError::too_large()},
        // The data's own fault comes first, as for a part read whole.
        {"no UTF-8, then more than the cap", "<a>\xFF" + filler + "</a>", 200000, 1000,
         ExtractError::too_large()},
    };
    for (const auto& c : cases) {
        Streamed part(c.document, c.cap, c.declared);
        (void)part.stream->next();  // the first event only
        const auto drained = part.stream->drain();
        EXPECT_EQ(drained ? std::nullopt : std::optional(drained.error()), c.fault) << c.name;
    }
}

// One tag may be long, but not without bound: the window holds a tag up to
// the markup bound and about twice that while it grows, never the part. A
// value no reader asks for is dropped as it streams, however long: the tag
// shows it empty, and the window never holds it.
TEST(DoctextXmlStream, HoldsOneTagNoLongerThanMarkupMay) {
    const auto tag_of = [](std::string_view name, std::size_t size) {
        return "<a " + std::string(name) + "=\"" + std::string(size, 'v') + "\" x='1'>x</a>";
    };
    const struct {
        const char* name;
        std::string document;
        // "S(body)" for the start tag ("S(long)" past a kilobyte), "T" and "E";
        // "!" for a fault
        std::string events;
    } cases[] = {
        {"an asked value just under the bound", tag_of("v", xml::kMaxMarkup - 32), "S(long)TE"},
        {"an asked value past it", tag_of("v", xml::kMaxMarkup + 16), "!"},
        {"a value no reader asks for, past it", tag_of("w", 3 * xml::kMaxMarkup),
         "S( w=\"\" x='1')TE"},
        {"one that is short", tag_of("w", 100), "S( w=\"" + std::string(100, 'v') + "\" x='1')TE"},
        {"a value no reader asks for, with a \"<\" far in it",
         "<a w=\"" + std::string(3 * xml::kMaxMarkup, 'v') + "<\">x</a>", "!"},
        {"a comment past it", "<a><!--" + std::string(6 * kMiB, '-') + "--></a>", "S()!"},
    };
    for (const auto& c : cases) {
        Streamed part(c.document);
        std::optional<std::string> events;
        try {
            const doctext_fixture::HeapLimit limit(2 * xml::kMaxMarkup + kMiB);
            std::string out;
            for (auto event = part.stream->next();; event = part.stream->next()) {
                if (!event) {
                    out += "!";
                    break;
                }
                if (event->kind == xml::EventKind::Eof) break;
                if (event->kind == xml::EventKind::Start)
                    out += event->body.size() > 1024 ? "S(long)"
                                                     : "S(" + std::string(event->body) + ")";
                else
                    out += event->kind == xml::EventKind::Text ? "T" : "E";
            }
            events = out;
        } catch (const std::bad_alloc&) {
        }
        ASSERT_TRUE(events) << c.name << ": held more than twice the markup bound";
        EXPECT_TRUE(*events == c.events) << c.name << ": " << events->substr(0, 80);
    }
}

}  // namespace
