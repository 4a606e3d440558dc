#include <gtest/gtest.h>

#include <string>

#include "doctext/xml_reader.h"
#include "doctext/xml_text.h"

namespace {

namespace xml = korvel::doctext::xml;
using korvel::doctext::xml_text;

// The events of a document as one line: S(name|attributes) for a start tag,
// M(name|attributes) for a self-closing one, E(name), T(text), C(cdata),
// R(comment), I(instruction), D(declaration); "!" and the error offset end it.
std::string events_of(std::string_view document) {
    xml::Reader reader(document);
    std::string out;
    while (true) {
        auto event = reader.next();
        if (!event) return out + "!" + std::to_string(event.error().offset);
        const xml::Event& e = *event;
        const std::string name(e.name);
        const std::string body(e.body);
        switch (e.kind) {
            case xml::EventKind::Start:
                out += "S(" + name + "|" + body + ")";
                break;
            case xml::EventKind::Empty:
                out += "M(" + name + "|" + body + ")";
                break;
            case xml::EventKind::End:
                out += "E(" + name + ")";
                break;
            case xml::EventKind::Text:
                out += "T(" + body + ")";
                break;
            case xml::EventKind::CData:
                out += "C(" + body + ")";
                break;
            case xml::EventKind::Comment:
                out += "R(" + body + ")";
                break;
            case xml::EventKind::Instruction:
                out += "I(" + body + ")";
                break;
            case xml::EventKind::Declaration:
                out += "D(" + body + ")";
                break;
            case xml::EventKind::Eof:
                return out;
        }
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

TEST(DoctextXmlText, DecodesOnlyThePredefinedReferences) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a &lt;b&gt; &amp; c", "a <b> & c"},
        {"&quot;&apos;", "\"'"},
        {"&#38; &#x26; &nbsp; &copy;", "&#38; &#x26; &nbsp; &copy;"},
        {"&amp;lt;", "&lt;"},
        {"AT&T & co &", "AT&T & co &"},
        {"caf\xE9!", "caf\xEF\xBF\xBD!"},
        {"  spaced\n", "  spaced\n"},
    };
    for (const auto& [raw, text] : cases) EXPECT_EQ(xml_text(raw), text) << raw;
}

}  // namespace
