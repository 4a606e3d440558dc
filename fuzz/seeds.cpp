// Writes the first corpus of every fuzz target into OUT/<target>/: documents
// from the unit tests' archive and workbook writers and the office shapes of
// document_seeds.cpp, keys, addresses,
// payloads, events and tags from the unit tests' fixtures (tests/fixtures),
// and a few texts of each kind the other parsers read.
//
//   fuzz_seeds OUT
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "doctext_hints.h"
#include "doctext_workbook_fixture.h"
#include "document_seeds.h"
#include "nostr/nip44.h"
#include "pack_layout.h"

namespace {

namespace fs = std::filesystem;
using doctext_fixture::make_zip;

class Corpus {
  public:
    Corpus(fs::path root, std::string target) : dir_(std::move(root) / std::move(target)) {
        fs::create_directories(dir_);
    }
    void add(const std::string& bytes) {
        std::ofstream out(dir_ / ("seed-" + std::to_string(++count_)), std::ios::binary);
        out << bytes;
        if (!out) throw std::runtime_error("cannot write " + dir_.string());
    }

  private:
    fs::path dir_;
    int count_ = 0;
};

nlohmann::json fixture(const char* name) {
    std::ifstream in(fs::path(KORVEL_SOURCE_DIR) / "tests/fixtures" / name);
    return nlohmann::json::parse(in);
}

// The byte that makes the document target pass `hint`, then the default caps.
std::string hint_byte(std::string_view hint) {
    for (std::size_t i = 0; i < korvel::fuzz::kDocumentHints.size(); ++i)
        if (korvel::fuzz::kDocumentHints[i] == hint)
            return static_cast<char>(i) + korvel::fuzz::default_controls();
    throw std::runtime_error("no such hint");
}

void documents(Corpus& corpus) {
    const std::vector<doctext_fixture::SheetSpec> plan = {
        {"Notes", {}},
        {"Plan", {{"Task", "Due", "Cost"}, {"Ship", "30000", "12.5"}, {"Review", "TRUE", "#N/A"}}}};
    const std::string docx = make_zip(
        {{"[Content_Types].xml", "<Types>wordprocessingml</Types>"},
         {"word/document.xml",
          "<?xml version=\"1.0\"?><w:document><w:body><w:p><w:pPr><w:pStyle w:val=\"Heading1\"/>"
          "</w:pPr><w:r><w:t xml:space=\"preserve\">Title &amp; more</w:t></w:r></w:p><w:tbl><w:tr>"
          "<w:tc><w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/></w:r></w:p></w:tc></w:tr>"
          "</w:tbl></w:body></w:document>"}});
    const std::string odt = make_zip(
        {{"mimetype", "application/vnd.oasis.opendocument.text", true},
         {"content.xml",
          "<office:document-content><office:body><office:text><text:h text:outline-level=\"1\">"
          "Head</text:h><text:p>one<text:s text:c=\"3\"/>two<text:tab/><text:line-break/></text:p>"
          "<text:list><text:list-item><text:p>item</text:p></text:list-item></text:list>"
          "</office:text></office:body></office:document-content>"}});
    const std::string pptx = make_zip(
        {{"[Content_Types].xml", "<Types>presentationml</Types>"},
         {"ppt/presentation.xml", "<p:presentation/>"},
         {"ppt/slides/slide1.xml",
          "<p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>Slide</a:t></a:r></a:p>"
          "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>"},
         {"ppt/slides/_rels/slide1.xml.rels",
          "<Relationships><Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
          "officeDocument/2006/relationships/notesSlide\" Target=\"../notesSlides/"
          "notesSlide1.xml\"/></Relationships>"},
         {"ppt/notesSlides/notesSlide1.xml",
          "<p:notes><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>note</a:t></a:r></a:p>"
          "</p:txBody></p:sp></p:spTree></p:cSld></p:notes>"}});
    const std::string odp = make_zip(
        {{"mimetype", "application/vnd.oasis.opendocument.presentation", true},
         {"content.xml",
          "<office:document-content><office:body><office:presentation><draw:page draw:name=\"a\">"
          "<draw:frame><draw:text-box><text:p>Hello</text:p></draw:text-box></draw:frame>"
          "<presentation:notes><text:p>n</text:p></presentation:notes></draw:page>"
          "</office:presentation></office:body></office:document-content>"}});
    for (const std::string& archive :
         {docx, odt, pptx, odp, doctext_fixture::xlsx_of(plan), doctext_fixture::ods_of(plan),
          doctext_fixture::xls_of(plan), make_zip({{"notes.txt", "no office document"}}),
          doctext_fixture::compound_file_of("WordDocument", "x")})
        corpus.add(hint_byte("") + archive);
    for (const std::string& workbook : korvel::fuzz::legacy_workbook_shapes())
        corpus.add(hint_byte("application/vnd.ms-excel") + workbook);
    const std::pair<std::string_view, std::string> texts[] = {
        {"text/csv", "a,b,c\n\"q,\"\"x\"\"\",2,3\r\n"},
        {"text/tab-separated-values", "a\tb\n1\t2\n"},
        {"text/plain", "plain text\n\xC3\xA9t\xC3\xA9\n"},
        {"text/markdown", "# Title\n\n- item\n"},
        {"text/html",
         "<!DOCTYPE html><html><head><style>p{}</style><script>x()</script></head><body><h1>T"
         "</h1><p>a&amp;b &#233; &nbsp;<br>c</p><ul><li>i</li></ul><table><tr><td>1</td></tr>"
         "</table></body></html>"},
        {"application/rtf",
         "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\*\\generator x;}\\pard Hello \\b bold"
         "\\b0\\par \\'e9\\u233?\\tab end}"},
    };
    for (const auto& [hint, text] : texts) {
        corpus.add(hint_byte(hint) + text);
        corpus.add(hint_byte("") + text);
    }
}

void persona_files(Corpus& personas, Corpus& manifests) {
    personas.add(
        "---\nname: writer\ndisplay_name: \"Writer\"\ndescription: >\n  Writes things.\n"
        "model: m\ntemperature: 0.5\nmax_context_tokens: 8000\nsubscribe: [general, '#x']\n"
        "triggers:\n  mentions: true\n  keywords: [help]\nskills:\n  - a\nmcp_servers:\n"
        "  - name: s\n    command: run\n    args: [\"-v\"]\n    env: {K: v}\nhooks:\n"
        "  on_start: hi\nthread_replies: false\n---\nYou write.\n");
    personas.add("---\r\nname: &n a\r\ndisplay_name: *n\r\ndescription: |\r\n  d\r\n---\r\nbody");
    personas.add(
        "---\nbase: &b {model: x}\nname: n\ndisplay_name: d\ndescription: e\n"
        "merged: {<<: *b}\nlist: [*b, *b]\n---\n");
    manifests.add(
        R"({"id":"p","name":"Pack","version":"1.0.0","description":"d","author":"a",)"
        R"("license":"MIT","homepage":"https://x","keywords":["k"],"engines":{"korvel":">=1"},)"
        R"("personas":["personas/a.md"],"pack_instructions":"i.md","mcp_config":".mcp.json",)"
        R"("hooks_config":"h.json","defaults":{"model":"m","temperature":0.2,)"
        R"("max_context_tokens":1000,"subscribe":["c"],"respond_to":{"mentions":true,)"
        R"("keywords":["x"],"all_messages":false},"thread_replies":true,"broadcast_replies":false}})");
    manifests.add(R"({"id":"p","name":"Pack","version":"1","description":null,"unknown":[1,{}]})");
}

// Small packs of the shapes that once grew past their files: pack-wide
// instructions, servers and defaults for many personas, servers repeated by
// YAML aliases, a persona listed again, by another spelling or a link.
void packs(Corpus& corpus) {
    using korvel::fuzz::pack_input;
    const std::string identity = R"({"id":"p","name":"Pack","version":"1",)";
    auto persona = [](const std::string& name, const std::string& extra = "") {
        return "---\nname: " + name + "\ndisplay_name: D\ndescription: d\n" + extra +
               "---\nYou help.\n";
    };
    std::string list;
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 12; ++i) {
        list += std::string(i ? "," : "") + "\"p/" + std::to_string(i) + ".md\"";
        many.emplace_back("p/" + std::to_string(i) + ".md", persona("p" + std::to_string(i)));
    }
    many.emplace_back("instructions.md", std::string(4000, 'i'));
    many.emplace_back(".mcp.json", R"({"mcpServers":{"a":{"command":"x","args":["1"],)"
                                   R"("env":{"K":"v"}},"b":{"command":"y"}}})");
    corpus.add(pack_input(identity + R"("personas":[)" + list +
                              R"(],"defaults":{"model":"p:m","subscribe":["s"],)"
                              R"("triggers":{"keywords":["k"]}}})",
                          many));
    std::string servers =
        "mcp_servers:\n  - {name: s0, command: c, args: &a [x], env: &e {K: v, L: w}}\n";
    for (int i = 1; i < 8; ++i) {
        servers += "  - {name: s" + std::to_string(i) + ", command: c, args: *a, env: *e}\n";
    }
    corpus.add(pack_input(identity + R"("personas":["a.md","b.md"]})",
                          {{"a.md", persona("a", servers)}, {"b.md", persona("b", servers)}}));
    corpus.add(pack_input(identity + R"("personas":["a.md","./a.md","l.md","x/../a.md"],)"
                                     R"("pack_instructions":"i.md","mcp_config":"m.json"})",
                          {{"a.md", persona("a", "skills: [s1, s2/]\n")},
                           {"l.md -> a.md", ""},
                           {"i.md", "  shared  "},
                           {"m.json", "[]"},
                           {"skills/s1/SKILL.md", "---\nname: other\n---\n"},
                           {"skills/s2 -> skills/s1", ""}}));
}

void diffs(Corpus& corpus) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb\nc\n", "--- a/v\n+++ b/v\n@@ -2 +2 @@\n-b\n+B\n"},
        {"a\nb\nc\n", "@@ -1,3 +1,2 @@ ctx\n a\n-b\n c\n"},
        {"a\n", "@@ -0,0 +1 @@\n+new\n"},
        {"a\r\nb", "@@ -2 +2,2 @@\n-b\n\\ No newline at end of file\n+b\n+c\n\n"},
        {"1\n2\n3\n4\n5\n6\n", "@@ -1,2 +1,2 @@\n-1\n+one\n 2\n@@ -5,2 +5 @@\n 5\n-6\n"},
    };
    for (const auto& [value, patch] : cases) corpus.add(value + '\0' + patch);
}

void relay_answers(Corpus& events, Corpus& channels, Corpus& members, Corpus& writes) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : fixture("nostr_events.json")) list.push_back(entry["event"]);
    for (Corpus* corpus : {&events, &channels, &members}) {
        corpus->add(list.dump());
        corpus->add("[]");
        corpus->add(
            R"([{"id":"x","created_at":-1,"kind":"1","tags":[["d"],["p","k","admin"],["e",1]]},3])");
        // Escaped and repeated names, an element that is no object, a
        // string past 64 KiB with escapes, invalid UTF-8 and numbers.
        corpus->add(
            "[1,{\"t\\u0061gs\":[[\"d\",\"c\"],[\"name\",\"n\"],[\"public\"]],"
            "\"created_at\":5,\"created_at\":1.5e3,\"content\":\"" +
            std::string(70000, 'a') +
            "\\u00e9\\/\\n\xff\xc3\"},"
            "{\"tags\":[[\"p\",\"" +
            std::string(64, 'a') + "\",\"\",\"admin\"],[\"p\"],[\"archived\",\"true\"]]}]");
    }
    for (const char* body :
         {R"({"accepted":true,"event_id":"ab","message":"ok"})",
          R"({"accepted":false,"message":"duplicate: newer version"})",
          R"({"error":"bad","message":"response: {\"event_id\":\"e\",\"n\":[1]}"})",
          R"({"event_id":"e"})", "not json \xff"})
        writes.add(body);
}

void nostr_texts(Corpus& nip19, Corpus& nip44, Corpus& tags) {
    const auto keys = fixture("nostr_nip19.json");
    for (const auto& key : keys["keys"]) {
        for (const char* field : {"npub", "nsec", "note", "public_key"})
            nip19.add(key[field].get<std::string>());
        nip19.add("nostr:" + key["npub"].get<std::string>());
    }
    for (const auto& address : keys["naddr"]) {
        nip19.add(address["naddr"].get<std::string>());
        nip19.add(std::to_string(address["kind"].get<int>()) + ":" +
                  address["pubkey"].get<std::string>() + ":" +
                  address["identifier"].get<std::string>());
    }
    const auto vectors = fixture("nip44.vectors.json")["v2"];
    for (const auto& vector : vectors["valid"]["encrypt_decrypt"]) {
        nip44.add('\0' + vector["payload"].get<std::string>());
        // The odd form: nonce, two-byte length, text and zero padding.
        const std::string text = vector["plaintext"];
        if (text.size() > 1000) continue;
        std::string sealed = '\1' + std::string(32, '\0');
        sealed += static_cast<char>(text.size() >> 8);
        sealed += static_cast<char>(text.size() & 0xff);
        sealed += text;
        sealed.resize(sealed.size() + nostr::nip44::padded_length(text.size()) - text.size(), '\0');
        nip44.add(sealed);
    }
    for (const auto& vector : vectors["invalid"]["decrypt"])
        nip44.add('\0' + vector["payload"].get<std::string>());
    for (const auto& tag : fixture("auth_tag_fixture.json")["tags"])
        tags.add(tag["tag"].get<std::string>());
}

void broker_replies(Corpus& corpus) {
    corpus.add(
        R"({"version":1,"request_id":"00000000-0000-4000-8000-000000000000","ok":true,)"
        R"("code":"ok","message":"","data":{"items":[]},)"
        R"("session_id":"00000000-0000-4000-8000-000000000001","next_token":"t",)"
        R"("scope":{"workspace_id":"w","workspace_name":"W","project_id":"p","project_name":"P",)"
        R"("access":"read_write","source":"s","source_id":null,"collaboration_session":"c",)"
        R"("knowledge_revision":"k","pack_revision":"r","focus_digest":"f"}})"
        "\r\n");
    corpus.add(R"({"version":1,"request_id":"00000000-0000-4000-8000-000000000000","ok":false,)"
               R"("code":"denied","message":"no"})");
    corpus.add(std::string(64, 'a'));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: fuzz_seeds OUT\n", stderr);
        return 2;
    }
    const fs::path out = argv[1];
    Corpus doctext(out, "doctext"), persona(out, "persona"), manifest(out, "manifest"),
        diff(out, "unified_diff"), events(out, "relay_answer"), channels(out, "channel_records"),
        members(out, "member_lists"), writes(out, "write_reply"), nip19(out, "nip19"),
        nip44(out, "nip44"), tags(out, "auth_tag"), broker(out, "broker_reply"), pack(out, "pack");
    documents(doctext);
    persona_files(persona, manifest);
    diffs(diff);
    relay_answers(events, channels, members, writes);
    nostr_texts(nip19, nip44, tags);
    broker_replies(broker);
    korvel::fuzz::write_document_seeds(out);
    packs(pack);
    return 0;
}
