// Writes the first corpus of every fuzz target into CORPUS/<target>/ as
// seed-N, replacing the seeds written before: documents from the unit
// tests' archive and workbook writers and the office shapes of
// document_seeds.cpp, keys, addresses, payloads, events and tags from the
// unit tests' fixtures (tests/fixtures), and a few texts of each kind the
// other parsers read. The office shapes that inflate to megabytes go to
// REGRESSION/<target>/ instead, to be run once and not fuzzed.
//
//   fuzz_seeds CORPUS REGRESSION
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

// One target's seed directory. Seeds are numbered by a counter that starts from zero in each
// object, so two objects on the same target would write over each other's files; main makes one
// per target.
class Corpus {
  public:
    // The directory is made at once, so an output path that cannot be created fails here, before
    // any seed is built.
    Corpus(fs::path root, std::string target) : dir_(std::move(root) / std::move(target)) {
        fs::create_directories(dir_);
    }
    // The counter goes up before it is used, so the first file is seed-1. Binary mode matters: the
    // seeds hold NUL bytes, bare LF and CRLF that must reach the target unchanged. The "seed-"
    // prefix is what drop_seeds looks for on the next run.
    void add(const std::string& bytes) {
        std::ofstream out(dir_ / ("seed-" + std::to_string(++count_)), std::ios::binary);
        out << bytes;
        if (!out) throw std::runtime_error("cannot write " + dir_.string());
    }

  private:
    fs::path dir_;
    int count_ = 0;
};

// Reads and parses the file anew on each call and returns the tree by value. KORVEL_SOURCE_DIR has
// to be defined by the build as a string. A missing or broken fixture ends in a parse exception,
// which nothing here catches, so the run stops rather than writing a thin corpus.
nlohmann::json fixture(const char* name) {
    std::ifstream in(fs::path(KORVEL_SOURCE_DIR) / "tests/fixtures" / name);
    return nlohmann::json::parse(in);
}

// The byte that makes the document target pass `hint`, then the default caps.
std::string hint_byte(std::string_view hint) {
    // The index itself is the byte. The target takes that byte modulo the table's size, and an
    // index is below that size, so it picks the same entry again. "application/vnd.ms-excel"
    // stands at index 5, so its seeds begin with the bytes 05 04 12: the hint, then the two
    // control bytes. Reordering kDocumentHints changes what inputs already in the corpus mean.
    for (std::size_t i = 0; i < korvel::fuzz::kDocumentHints.size(); ++i)
        if (korvel::fuzz::kDocumentHints[i] == hint)
            return static_cast<char>(i) + korvel::fuzz::default_controls();
    // The match is exact, so a hint misspelled in documents() or dropped from the table stops the
    // run here instead of silently picking another type.
    throw std::runtime_error("no such hint");
}

// Fills the document target with 23 seeds: nine containers, two legacy workbooks and six texts
// under two hints each. Each seed is hint_byte's three bytes followed by the document.
void documents(Corpus& corpus) {
    // One plan goes through the xlsx, ods and xls writers below, so the three formats carry the
    // same cells: a sheet with no rows, then one whose cell texts look like a number, a boolean
    // and an error value.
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
    // The mimetype entry comes first, as OpenDocument packages have it, so that the type can be
    // told from the start of the archive. The odp below does the same.
    const std::string odt = make_zip(
        {{"mimetype", "application/vnd.oasis.opendocument.text", true},
         {"content.xml",
          "<office:document-content><office:body><office:text><text:h text:outline-level=\"1\">"
          "Head</text:h><text:p>one<text:s text:c=\"3\"/>two<text:tab/><text:line-break/></text:p>"
          "<text:list><text:list-item><text:p>item</text:p></text:list-item></text:list>"
          "</office:text></office:body></office:document-content>"}});
    // The slide finds its note through the relationship: "../notesSlides/notesSlide1.xml", taken
    // from ppt/slides, gives ppt/notesSlides/notesSlide1.xml. That has to stay the name of the
    // last entry, or the note is no longer linked to the slide.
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
    // Beside the seven office files go a zip with no office parts and a compound file whose
    // "WordDocument" stream is one byte long, for the paths where the container is known but the
    // content is not usable.
    for (const std::string& archive :
         {docx, odt, pptx, odp, doctext_fixture::xlsx_of(plan), doctext_fixture::ods_of(plan),
          doctext_fixture::xls_of(plan), make_zip({{"notes.txt", "no office document"}}),
          doctext_fixture::compound_file_of("WordDocument", "x")})
        corpus.add(hint_byte("") + archive);
    // These two also reach the xls target through write_document_seeds. They are far larger than
    // the other seeds here: one lists 60000 sheets, the other 200000 shared strings.
    for (const std::string& workbook : korvel::fuzz::legacy_workbook_shapes())
        corpus.add(hint_byte("application/vnd.ms-excel") + workbook);
    // Short texts that touch each format's awkward syntax. In the CSV the quoted field "q,""x"""
    // stands for q,"x": the comma is data and each doubled quote is one quote. Its first line ends
    // in LF and its second in CRLF.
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
    // Each text goes in under its own hint and again under the first entry of the table, so the
    // same bytes are read both ways. For the CSV, at index 10, the first of the two starts with
    // the byte 0A.
    for (const auto& [hint, text] : texts) {
        corpus.add(hint_byte(hint) + text);
        corpus.add(hint_byte("") + text);
    }
}

// Personas are YAML front matter between "---" lines with the prompt after it; manifests are JSON.
// They feed two targets but are kept together here.
void persona_files(Corpus& personas, Corpus& manifests) {
    personas.add(
        "---\nname: writer\ndisplay_name: \"Writer\"\ndescription: >\n  Writes things.\n"
        "model: m\ntemperature: 0.5\nmax_context_tokens: 8000\nsubscribe: [general, '#x']\n"
        "triggers:\n  mentions: true\n  keywords: [help]\nskills:\n  - a\nmcp_servers:\n"
        "  - name: s\n    command: run\n    args: [\"-v\"]\n    env: {K: v}\nhooks:\n"
        "  on_start: hi\nthread_replies: false\n---\nYou write.\n");
    // CRLF line ends throughout, a body without a final newline, and an alias: display_name refers
    // back to the anchor on name, so both read as "a".
    personas.add("---\r\nname: &n a\r\ndisplay_name: *n\r\ndescription: |\r\n  d\r\n---\r\nbody");
    // The merge key copies the mapping anchored as b, so "merged" gains model: x, and the list
    // then refers to that mapping twice more. Nothing follows the closing line, so the prompt is
    // empty.
    personas.add(
        "---\nbase: &b {model: x}\nname: n\ndisplay_name: d\ndescription: e\n"
        "merged: {<<: *b}\nlist: [*b, *b]\n---\n");
    // The adjacent raw strings join into one line of JSON, so a comma that ends one piece is what
    // separates it from the next.
    manifests.add(
        R"({"id":"p","name":"Pack","version":"1.0.0","description":"d","author":"a",)"
        R"("license":"MIT","homepage":"https://x","keywords":["k"],"engines":{"korvel":">=1"},)"
        R"("personas":["personas/a.md"],"pack_instructions":"i.md","mcp_config":".mcp.json",)"
        R"("hooks_config":"h.json","defaults":{"model":"m","temperature":0.2,)"
        R"("max_context_tokens":1000,"subscribe":["c"],"respond_to":{"mentions":true,)"
        R"("keywords":["x"],"all_messages":false},"thread_replies":true,"broadcast_replies":false}})");
    // A minimal manifest with a null where the one above has a string, and a key of its own
    // holding nested values.
    manifests.add(R"({"id":"p","name":"Pack","version":"1","description":null,"unknown":[1,{}]})");
}

// Small packs of the shapes that once grew past their files: pack-wide
// instructions, servers and defaults for many personas, servers repeated by
// YAML aliases, a persona listed again, by another spelling or a link.
void packs(Corpus& corpus) {
    using korvel::fuzz::pack_input;
    // Left open after its last comma: each pack below adds its "personas" list, any further keys
    // and the closing brace.
    const std::string identity = R"({"id":"p","name":"Pack","version":"1",)";
    // `extra` lands directly before the closing "---", so it must be whole lines, each ending in a
    // newline; without that the marker would join the last line and the front matter would not
    // close.
    auto persona = [](const std::string& name, const std::string& extra = "") {
        return "---\nname: " + name + "\ndisplay_name: D\ndescription: d\n" + extra +
               "---\nYou help.\n";
    };
    // Builds the manifest's list and the files side by side so that the names agree:
    // "p/0.md","p/1.md" and so on to "p/11.md", for the personas p0 to p11. The comma goes before
    // each name but the first.
    std::string list;
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 12; ++i) {
        list += std::string(i ? "," : "") + "\"p/" + std::to_string(i) + ".md\"";
        many.emplace_back("p/" + std::to_string(i) + ".md", persona("p" + std::to_string(i)));
    }
    // Written once but shared by twelve personas: a copy for each would make 48000 bytes out of
    // 4000. The manifest below names neither this file nor .mcp.json, while the third pack names
    // its own two.
    many.emplace_back("instructions.md", std::string(4000, 'i'));
    many.emplace_back(".mcp.json", R"({"mcpServers":{"a":{"command":"x","args":["1"],)"
                                   R"("env":{"K":"v"}},"b":{"command":"y"}}})");
    corpus.add(pack_input(identity + R"("personas":[)" + list +
                              R"(],"defaults":{"model":"p:m","subscribe":["s"],)"
                              R"("triggers":{"keywords":["k"]}}})",
                          many));
    // Server s0 must come first, because it defines the anchors a and e that the other servers
    // refer to, and YAML wants an anchor before its aliases.
    std::string servers =
        "mcp_servers:\n  - {name: s0, command: c, args: &a [x], env: &e {K: v, L: w}}\n";
    // Seven more servers of one short line each, which makes eight in a persona, all with the
    // arguments and environment spelled out once in s0.
    for (int i = 1; i < 8; ++i) {
        servers += "  - {name: s" + std::to_string(i) + ", command: c, args: *a, env: *e}\n";
    }
    // Both personas carry the whole block, since anchors do not reach from one YAML document into
    // another. Read in full, the pack has sixteen servers.
    corpus.add(pack_input(identity + R"("personas":["a.md","b.md"]})",
                          {{"a.md", persona("a", servers)}, {"b.md", persona("b", servers)}}));
    // The four listed paths lead to one persona: plainly, with a leading "./", through the link
    // l.md, and through "x/.." although there is no x. The link entries have empty content, as
    // their target stands in the path. The skill "s2/" has a trailing slash, SKILL.md gives a name
    // other than its directory's, and m.json is an array, not an object.
    corpus.add(pack_input(identity + R"("personas":["a.md","./a.md","l.md","x/../a.md"],)"
                                     R"("pack_instructions":"i.md","mcp_config":"m.json"})",
                          {{"a.md", persona("a", "skills: [s1, s2/]\n")},
                           {"l.md -> a.md", ""},
                           {"i.md", "  shared  "},
                           {"m.json", "[]"},
                           {"skills/s1/SKILL.md", "---\nname: other\n---\n"},
                           {"skills/s2 -> skills/s1", ""}}));
}

// Each seed is the old text, a NUL byte and the patch. None of the texts contains a NUL, so the
// first one marks the split.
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

// The first three targets read arrays of events and get identical seeds; the reply target gets
// single objects.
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
    // Taken as C strings, so a body listed here cannot hold a NUL byte. The third body carries
    // another JSON object escaped inside its message; the last is neither JSON nor valid UTF-8.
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
        // Each key goes in as its encoded forms and as the bare public key, then once more as an
        // npub behind the "nostr:" scheme.
        for (const char* field : {"npub", "nsec", "note", "public_key"})
            nip19.add(key[field].get<std::string>());
        nip19.add("nostr:" + key["npub"].get<std::string>());
    }
    for (const auto& address : keys["naddr"]) {
        nip19.add(address["naddr"].get<std::string>());
        // The same address in its plain form, kind:pubkey:identifier, beside the encoded one.
        nip19.add(std::to_string(address["kind"].get<int>()) + ":" +
                  address["pubkey"].get<std::string>() + ":" +
                  address["identifier"].get<std::string>());
    }
    // Copies the "v2" subtree, so the references taken in the loops below point into a local that
    // outlives them.
    const auto vectors = fixture("nip44.vectors.json")["v2"];
    for (const auto& vector : vectors["valid"]["encrypt_decrypt"]) {
        // The first byte picks the form: an even one is followed by a payload as text, an odd one
        // by the unsealed layout built below.
        nip44.add('\0' + vector["payload"].get<std::string>());
        // The odd form: nonce, two-byte length, text and zero padding.
        const std::string text = vector["plaintext"];
        // Keeps long texts out of the second form; their payload has already been added above.
        if (text.size() > 1000) continue;
        // The nonce is 32 zero bytes: fixed, so the seeds come out the same on each run.
        std::string sealed = '\1' + std::string(32, '\0');
        // The length is two bytes, high byte first: a text of 300 bytes gives 01 2C. The limit of
        // 1000 above keeps it well within the two bytes.
        sealed += static_cast<char>(text.size() >> 8);
        sealed += static_cast<char>(text.size() & 0xff);
        sealed += text;
        // Pads the text, not the whole seed, up to padded_length. For a 5-byte text padded to 32,
        // the seed grows from 1 + 32 + 2 + 5 = 40 bytes to 67.
        sealed.resize(sealed.size() + nostr::nip44::padded_length(text.size()) - text.size(), '\0');
        nip44.add(sealed);
    }
    // Payloads the vectors mark as not decryptable, in the same even form, so that the refusals
    // are in the corpus too.
    for (const auto& vector : vectors["invalid"]["decrypt"])
        nip44.add('\0' + vector["payload"].get<std::string>());
    for (const auto& tag : fixture("auth_tag_fixture.json")["tags"])
        tags.add(tag["tag"].get<std::string>());
}

void broker_replies(Corpus& corpus) {
    // A reply with every optional part, scope included. The line end stands in an ordinary
    // literal, since a raw string would keep the backslashes as text.
    corpus.add(
        R"({"version":1,"request_id":"00000000-0000-4000-8000-000000000000","ok":true,)"
        R"("code":"ok","message":"","data":{"items":[]},)"
        R"("session_id":"00000000-0000-4000-8000-000000000001","next_token":"t",)"
        R"("scope":{"workspace_id":"w","workspace_name":"W","project_id":"p","project_name":"P",)"
        R"("access":"read_write","source":"s","source_id":null,"collaboration_session":"c",)"
        R"("knowledge_revision":"k","pack_revision":"r","focus_digest":"f"}})"
        "\r\n");
    // A refusal that leaves out data, session, token and scope.
    corpus.add(R"({"version":1,"request_id":"00000000-0000-4000-8000-000000000000","ok":false,)"
               R"("code":"denied","message":"no"})");
    corpus.add(std::string(64, 'a'));
}

// Frames of every relay message type, and the shapes the reader must tell
// apart: escaped and repeated names, strings past 64 KiB, invalid UTF-8,
// deep nesting, a type it does not know.
void relay_messages(Corpus& corpus) {
    // Wraps each fixture event in a frame; dump() writes it compactly from the parsed tree.
    for (const auto& entry : fixture("nostr_events.json"))
        corpus.add(R"(["EVENT","sub",)" + entry["event"].dump() + "]");
    // The fixture's own text of the event rather than a dump of it. The last frame below cuts off
    // its final character to add members, so the text must end in the closing brace.
    const std::string event = fixture("nostr_events.json")[0]["json"];
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    for (const std::string& frame :
         {std::string(R"(["OK","abc",true,"stored"])"),
          std::string(R"(["OK","abc"])"),
          std::string(R"(["OK","abc","true",3,"extra"])"),
          std::string(R"(["EOSE","s"])"),
          std::string(R"(["CLOSED","s","auth-required: sign in"])"),
          std::string(R"(["NOTICE"])"),
          std::string(R"(["NOTICE",5])"),
          std::string(R"(["AUTH","challenge-1",{"x":1},3])"),
          std::string(R"(["COUNT","s",{"count":18446744073709551615}])"),
          std::string(R"(["COUNT","s",{"count":3.0}])"),
          std::string(R"(["COUNT","s"])"),
          std::string(R"(["\u004fK","\u00e9\ud83d\ude00",true,"a\"b\\c\n"])"),
          std::string(R"(["EVENT","s",{}])"),
          std::string(R"(["ok","x"])"),
          std::string("[]"),
          std::string("[1]"),
          std::string(R"({"OK":1})"),
          std::string("PING"),
          std::string("[\"NOTICE\",\"\xff\xfe\"]"),
          R"(["NOTICE",")" + std::string(70000, 'n') + "\"]",
          "[\"NOTICE\"," + deep + "]",
          "[\"NOTICE\"," + std::string(200000, '['),
          R"(["EVENT","s",)" + event.substr(0, event.size() - 1) + R"(,"id":"x","k\u0069nd":1}])"})
        corpus.add(frame);
}

// A control byte (HEAD, sink, close, limit), a cut seed, then the answer:
// bodies by length, chunks and close, interim heads, trailers, a head line
// past 100 KiB, framing a reader must refuse.
void http_responses(Corpus& corpus) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // The control values are bits, so one case can set two, as 2 | 16 does. In the first chunked
    // case the sizes 5 and 6 frame "hello" and " world", 11 bytes once joined, with an extension
    // after the first size and a trailer after the last chunk. Other cases stop short of their
    // Content-Length (20 announced, 5 sent) or run past it ("ok" followed by "EXTRA").
    const std::pair<char, std::string> cases[] = {
        {0, ok + "Content-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello"},
        {2, ok + "Transfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n world\r\n0\r\n"
                 "X-Trailer: t\r\n\r\n"},
        {0, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n"},
        {1, ok + "Content-Length: 9\r\n\r\n"},
        {4, ok + "\r\nall the rest"},
        {4, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        {0, ok + "Connection: close\r\nContent-Length: 2\r\n\r\nokEXTRA"},
        {4, ok + "Content-Length: 20\r\n\r\nhello"},
        {0, ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"},
        {0, ok + "Content-Length: -1\r\n\r\n"},
        {0, ok + "Content-Length: 1 2\r\n\r\n"},
        {16, ok + "Content-Length: 10\r\n\r\n0123456789"},
        {2 | 16, ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5\r\ndefgh\r\n0\r\n\r\n"},
        {0,
         "HTTP/1.1 429 Too Many Requests\r\nContent-Length: 39\r\n\r\n"
         R"({"error":"rate-limited: retry in 2s"})"},
        {4, "FOO BAR\r\n\r\n"},
        {4, "HTTP/1.1 abc OK\r\n\r\n"},
        {4, ok + "X-Long: " + std::string(150000, 'v') + "\r\n\r\n"},
        {0, ok + "Transfer-Encoding: chunked\r\n\r\n5;" + std::string(150000, 'e') +
                "\r\nhello\r\n0\r\n\r\n"},
        {0,
         ok + "Transfer-Encoding: chunked\r\n\r\n" + std::string(100, ' ') + "1\r\nx\r\n0\r\n\r\n"},
    };
    // The braces matter: they build a string of exactly these two characters. With parentheses the
    // control value would be taken as a repeat count.
    for (const auto& [control, answer] : cases) corpus.add(std::string{control, '\x2a'} + answer);
}

// Descriptors whole and minimal, with nulls, unknown and repeated keys,
// values at the edges of their types.
void blob_descriptors(Corpus& corpus) {
    const std::string hash(64, 'a');
    // Left without its closing brace, so that each tail below can add members and close the
    // object.
    const std::string required = R"({"url":"http://r/media/)" + hash + R"(.png","sha256":")" +
                                 hash + R"(","size":12,"type":"image/png","uploaded":1700000000)";
    for (const std::string& tail :
         {std::string("}"),
          std::string(
              R"(,"dim":"640x480","blurhash":"LKO2","thumb":"http://r/t.jpg","duration":12.5,)"
              R"("magnet":{"x":[1,2]}})"),
          std::string(R"(,"dim":null,"blurhash":null,"thumb":null,"duration":null})"),
          std::string(R"(,"duration":1e400})"), std::string(R"(,"duration":5e-324})"),
          std::string(R"(,"duration":30})"), std::string(R"(,"size":13})"),
          std::string(R"(,"x":1,"x":2})"), std::string(R"(,"d\u0069m":"1x1"})")})
        corpus.add(required + tail);
    // The extremes that still fit: size at the unsigned 64-bit maximum, uploaded at the signed
    // 64-bit minimum.
    corpus.add(R"({"url":"u","sha256":"s","size":18446744073709551615,"type":"t",)"
               R"("uploaded":-9223372036854775808})");
    // One step outside: a size with a fraction, and an uploaded time one past the signed 64-bit
    // maximum.
    corpus.add(R"({"url":"u","sha256":"s","size":1.5,"type":"t","uploaded":9223372036854775808})");
    corpus.add(R"({"url":"u","sha256":"s","size":1,"type":"t"})");
    corpus.add("[]");
    corpus.add(required + R"(,"x":)" + std::string(200000, '[') + "}");
}

// Rate-limited answers, their hints well formed and not.
void retry_hints(Corpus& corpus) {
    // 18446744073709551615 is the last number that fits 64 bits; the next one would wrap to 0 in
    // unchecked arithmetic. One answer has a hint as an object key and a different one in its
    // message, and another holds two hints, the first with leading zeros.
    for (const char* body :
         {"rate-limited: retry in 2s", R"({"error":"rate-limited: retry in 90s"})",
          R"({"message":"rate-limited: slow down, retry in 0s"})",
          R"({"error":{"retry in 5s":1},"message":"retry in 3s"})", "retry in 2 s", "retry in 2",
          "Retry in 2s", "retry in s", "retry in 18446744073709551615s",
          "retry in 18446744073709551616s", "retry in 007s, retry in 1s", "retry in \xff"})
        corpus.add(body);
}

// The first bytes of each type the detector knows, padded past its reach.
void sniff_signatures(Corpus& corpus) {
    const std::string pad(80, '\0');
    // Builds the start of an MP4-style file: a box size of 24 in four bytes, "ftyp", then the
    // four-character brand. The length 8 is needed because the literal begins with NUL bytes. The
    // literal is split after \x18 because the "f" of "ftyp" would otherwise be read as another hex
    // digit.
    auto box = [](std::string_view brand) {
        return std::string(
                   "\0\0\0\x18"
                   "ftyp",
                   8) +
               std::string(brand);
    };
    // Heads with a NUL inside give their length explicitly, or they would be cut at it. Some
    // signatures stand away from the start: the EPUB's "mimetype" at offset 30, after a zip local
    // header's fixed part, and BOOKMOBI at offset 60, so their filler lengths must not change.
    for (const std::string& head :
         {std::string("\xFF\xD8\xFF\xE0"),
          std::string("\x89PNG\r\n\x1a\n"),
          std::string("GIF89a"),
          std::string("RIFF\0\0\0\0WEBPVP8 ", 16),
          std::string("RIFF\0\0\0\0AVI ", 12),
          std::string("RIFF\0\0\0\0WAVE", 12),
          box("isom"),
          box("mp42"),
          box("F4V "),
          box("heic"),
          box("avif"),
          box("M4V "),
          box("M4A "),
          box("qt  "),
          std::string("\0\0\0\0moov", 8),
          std::string("\x1a\x45\xdf\xa3\x01\0\0\0\0\0\0\x1f"
                      "B\x82\x84webm",
                      20),
          std::string("\x1a\x45\xdf\xa3"),
          std::string("\x7f"
                      "ELF"),
          std::string("MZ"),
          std::string("\xcf\xfa\xed\xfe"),
          std::string("\0asm", 4),
          std::string("PK\x03\x04", 4) + std::string(26, 'z') + "mimetypeapplication/epub+zip",
          std::string(60, ' ') + "BOOKMOBI",
          std::string("BM"),
          std::string("II*\0", 4),
          std::string("\0\0\1\0", 4),
          std::string("8BPS"),
          std::string("\xff\x0a"),
          std::string("\0\0\0\x0cJXL ", 8),
          std::string("FLV\x01"),
          std::string("\0\0\1\xb3", 4),
          std::string("ID3"),
          std::string("\xff\xfb"),
          std::string("OggS"),
          std::string("fLaC"),
          std::string("%PDF-1.7"),
          std::string("\x1f\x8b\x08"),
          std::string("7z\xbc\xaf\x27\x1c"),
          std::string("plain text")})
        corpus.add(head + pad);
    // No head and no padding: the empty input.
    corpus.add("");
}

// Signed events as the relay sends them, and the shapes a reader must read
// as a tree would: escaped and repeated names, escapes in tags, members of
// the wrong type, a non-object.
void signed_events(Corpus& corpus) {
    // Uses the fixture's text as it stands; parsing and dumping it again would reorder the
    // members.
    for (const auto& entry : fixture("nostr_events.json")) corpus.add(entry["json"]);
    const std::string event = fixture("nostr_events.json")[0]["json"];
    const std::string open = event.substr(0, event.size() - 1);
    for (const char* tail :
         {R"(,"t\u0061gs":[["e","\u00e9\n\u0000"],["emoji","x","https://e/\/x.png"]]})",
          R"(,"tags":[["e"],[]],"tags":[["p","k"]]})", R"(,"kind":65536})", R"(,"kind":1.0})",
          R"(,"created_at":-1})", R"(,"tags":[["e",1]]})", R"(,"tags":[[["x"]]]})",
          R"(,"content":null})", R"(,"sig":"AB"})", R"(,"x":{"tags":[["a"]]}})"})
        corpus.add(open + tail);
    corpus.add("[" + event + "]");
    corpus.add(R"({"tags":)" + std::string(600, '[') + std::string(600, ']') + "}");
    // A second content of 70000 bytes, longer than 64 KiB (65536).
    corpus.add(open + R"(,"content":")" + std::string(70000, 'c') + "\"}");
}

// Engram bodies: the fixture's, and the ones a reader must refuse or read
// with care: trailing data, a NUL byte, a bad slug, values of other types.
void engram_bodies(Corpus& corpus) {
    for (const auto& entry : fixture("engram_fixture.json")["entries"])
        corpus.add(entry["plaintext"].get<std::string>());
    for (const std::string& body :
         {std::string(R"({"slug":"mem/a","value":null})"),
          std::string(R"({"value":"v","x":[1,{}],"slug":"mem/a/b-c_d"})"),
          std::string(R"({"slug":"core","profile":"p"} )"),
          std::string(R"({"slug":"core","profile":"p"} x)"),
          std::string("{\"slug\":\"core\",\"profile\":\"p\"}\0x", 32),
          std::string(R"({"slug":"mem/A","value":"v"})"),
          std::string(R"({"slug":"mem/","value":"v"})"),
          std::string(R"({"slug":"mem/a//b","value":"v"})"),
          std::string(R"({"slug":"core","profile":null})"),
          std::string(R"({"slug":"mem/a","value":1})"), std::string(R"({"slug":"mem/a"})"),
          std::string(R"({"sl\u0075g":"core","profile":"\ud83d\ude00"})"),
          std::string(R"({"slug":"core","slug":"mem/a","value":"last"})"), std::string("[]"),
          std::string(R"({"slug":")") + "mem/" + std::string(300, 'a') + R"(","value":""})",
          std::string(R"({"slug":"core","profile":)") + std::string(600, '[') +
              std::string(600, ']') + "}",
          std::string(R"({"slug":"core","profile":"p","x":)") + std::string(200000, '['),
          std::string(R"({"slug":"core","profile":")") + std::string(70000, 'p') + "\"}"})
        corpus.add(body);
}

}  // namespace

// Seeds of an earlier version are dropped with it: only what the fuzzer
// found stays.
void drop_seeds(const fs::path& corpus, const fs::path& regression) {
    // Deletes the whole regression directory, whatever it holds, so the second argument must be a
    // directory kept for this program. A path that does not exist is no error.
    fs::remove_all(regression);
    // On a first run there is no corpus yet, and the iterator below would throw on a missing
    // directory.
    if (!fs::exists(corpus)) return;
    for (const auto& target : fs::directory_iterator(corpus)) {
        if (!target.is_directory()) continue;
        // Goes by file name alone, one level below the corpus: inputs under other names stay, and
        // a file named "seed-" by hand is lost.
        for (const auto& file : fs::directory_iterator(target.path()))
            if (file.path().filename().string().starts_with("seed-")) fs::remove(file.path());
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: fuzz_seeds CORPUS REGRESSION\n", stderr);
        return 2;
    }
    const fs::path out = argv[1];
    // Must come before anything is written: run later, it would delete the new seeds too.
    drop_seeds(out, argv[2]);
    // Each name is a target's directory. None may match a target of write_document_seeds (xlsx,
    // ods, docx, odt, pptx, odp, xls), which numbers its files from seed-1 as well.
    Corpus doctext(out, "doctext"), persona(out, "persona"), manifest(out, "manifest"),
        diff(out, "unified_diff"), events(out, "relay_answer"), channels(out, "channel_records"),
        members(out, "member_lists"), writes(out, "write_reply"), nip19(out, "nip19"),
        nip44(out, "nip44"), tags(out, "auth_tag"), broker(out, "broker_reply"), pack(out, "pack"),
        relay(out, "relay_message"), http(out, "http_response"), blob(out, "blob_descriptor"),
        retry(out, "retry_hint"), sniff(out, "sniff"), signed_texts(out, "signed_event_text"),
        engram(out, "engram_body");
    documents(doctext);
    persona_files(persona, manifest);
    diffs(diff);
    // The four corpora have one type, so a swapped argument would still compile and put seeds
    // under the wrong target.
    relay_answers(events, channels, members, writes);
    nostr_texts(nip19, nip44, tags);
    broker_replies(broker);
    // Makes its own directories under both paths. The calls around it fill separate targets, so
    // their order does not matter.
    korvel::fuzz::write_document_seeds({out, argv[2]});
    packs(pack);
    relay_messages(relay);
    http_responses(http);
    blob_descriptors(blob);
    retry_hints(retry);
    sniff_signatures(sniff);
    signed_events(signed_texts);
    engram_bodies(engram);
    return 0;
}
