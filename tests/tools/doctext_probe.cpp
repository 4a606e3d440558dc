// Extracts a file's text through the document-text library, for the bench
// and for trying documents by hand, until the `media text` command exposes
// the library. Also writes the large Word document the bench reads.
//
//   doctext_probe extract [--max-chars N | --whole] FORMAT FILE
//       FORMAT: docx odt pptx odp rtf workbook html csv tsv text markdown;
//       --whole lifts the output, row and cell caps. Prints the
//       text on stdout; an error's message on stderr with exit status 1.
//   doctext_probe input [--max-chars N] FILE
//       What an extraction of the file, as `media text` runs it (format
//       from its bytes), reads: "FILE_BYTES INFLATED_BYTES" on stdout, the
//       bytes its archive parts inflated, which the memory bound counts
//       as input with the file's.
//   doctext_probe make-docx FILE TARGET_XML_BYTES PICTURE_BYTES
//       A Word document whose document.xml grows to about TARGET_XML_BYTES
//       of paragraphs, headings and tables, with a stored picture of
//       PICTURE_BYTES random bytes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "doctext/extract.h"
#include "doctext/html.h"
#include "doctext/rtf.h"
#include "doctext/slides.h"
#include "doctext/spreadsheet.h"
#include "doctext/text.h"
#include "doctext/word.h"

namespace {

namespace doctext = korvel::doctext;
using Reader = std::function<doctext::Extracted<doctext::ExtractedText>(std::string_view,
                                                                        const doctext::Limits&)>;

// A reader of archives, its inflated bytes left uncounted.
template <auto reader>
doctext::Extracted<doctext::ExtractedText> uncounted(std::string_view bytes,
                                                     const doctext::Limits& limits) {
    return reader(bytes, limits, nullptr);
}

const std::map<std::string, Reader>& readers() {
    static const std::map<std::string, Reader> table = {
        {"docx", uncounted<doctext::word::docx>},
        {"odt", uncounted<doctext::word::odt>},
        {"pptx", uncounted<doctext::slides::pptx>},
        {"odp", uncounted<doctext::slides::odp>},
        {"rtf", doctext::rtf::extract},
        {"workbook", uncounted<doctext::spreadsheet::workbook>},
        {"html", doctext::html::extract},
        {"csv", [](auto bytes,
                   const auto& limits) { return doctext::text::delimited(bytes, ',', limits); }},
        {"tsv", [](auto bytes,
                   const auto& limits) { return doctext::text::delimited(bytes, '\t', limits); }},
        {"text",
         [](auto bytes, const auto& limits) {
             return doctext::text::plain(bytes, doctext::DocumentFormat::PlainText, limits);
         }},
        {"markdown",
         [](auto bytes, const auto& limits) {
             return doctext::text::plain(bytes, doctext::DocumentFormat::Markdown, limits);
         }},
    };
    return table;
}

// The file's bytes, mapped rather than read: only the parts of the file
// the reader touches (for an archive, the directory and the entries it
// opens) are paged in, as a reader of the file would. None, after a
// message, when it cannot be mapped.
std::optional<std::string_view> mapped(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        std::cerr << "cannot read " << path << "\n";
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* bytes = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (bytes == MAP_FAILED) {
        std::cerr << "cannot map " << path << "\n";
        return std::nullopt;
    }
    return std::string_view(static_cast<const char*>(bytes), size);
}

int input(std::vector<std::string> args) {
    doctext::Limits limits;
    if (args.size() == 3 && args[0] == "--max-chars") {
        limits = limits.with_max_output_chars(std::stoull(args[1]));
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 1) {
        std::cerr << "usage: doctext_probe input [--max-chars N] FILE\n";
        return 2;
    }
    const auto bytes = mapped(args[0]);
    if (!bytes) return 2;
    doctext::Inflated inflated;
    (void)doctext::extract_auto(*bytes, "", limits, &inflated);
    std::cout << bytes->size() << " " << inflated.bytes << "\n";
    return 0;
}

int extract(std::vector<std::string> args) {
    doctext::Limits limits;
    if (args.size() == 4 && args[0] == "--max-chars") {
        limits = limits.with_max_output_chars(std::stoull(args[1]));
        args.erase(args.begin(), args.begin() + 2);
    } else if (args.size() == 3 && args[0] == "--whole") {
        // No output, row or cell cap: the whole text, as converters give it.
        limits.max_output_chars = limits.max_rows = limits.max_cells = SIZE_MAX / 8;
        args.erase(args.begin());
    }
    if (args.size() != 2 || !readers().contains(args[0])) {
        std::cerr << "usage: doctext_probe extract [--max-chars N | --whole] FORMAT FILE\n";
        return 2;
    }
    const auto bytes = mapped(args[1]);
    if (!bytes) return 2;
    const auto text = readers().at(args[0])(*bytes, limits);
    if (!text) {
        std::cerr << text.error().message() << "\n";
        return 1;
    }
    std::cout << text->text;
    return 0;
}

// Word-like prose: a few hundred distinct words in varying order, so the
// document compresses about as well as real text.
class Prose {
  public:
    Prose() {
        const char* stems[] = {"report",  "quarter",  "budget",   "team",     "review",
                               "plan",    "market",   "design",   "server",   "client",
                               "policy",  "result",   "draft",    "issue",    "summary",
                               "release", "customer", "schedule", "estimate", "risk"};
        const char* endings[] = {"", "s", "ing", "ed", "al", "ly", "er", "ion", "ment", "ive"};
        for (const char* stem : stems)
            for (const char* ending : endings) words_.push_back(std::string(stem) + ending);
    }
    std::string sentence(std::size_t words) {
        std::string out;
        for (std::size_t i = 0; i < words; ++i) {
            if (i > 0) out += ' ';
            out += words_[random_() % words_.size()];
        }
        return out + ".";
    }

  private:
    std::vector<std::string> words_;
    std::mt19937 random_{24};
};

std::string paragraph(Prose& prose, std::size_t index) {
    return "<w:p w:rsidR=\"00A2" + std::to_string(index % 1000) +
           "\" w:rsidRDefault=\"00B31F\"><w:pPr><w:spacing w:after=\"120\"/></w:pPr>"
           "<w:r><w:t xml:space=\"preserve\">" +
           prose.sentence(6) + " </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>" + prose.sentence(3) +
           "</w:t></w:r></w:p>";
}

std::string heading(Prose& prose, int level) {
    return "<w:p><w:pPr><w:pStyle w:val=\"Heading" + std::to_string(level) +
           "\"/></w:pPr><w:r><w:t>" + prose.sentence(4) + "</w:t></w:r></w:p>";
}

std::string table(Prose& prose) {
    std::string t = "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/></w:tblPr>";
    for (int row = 0; row < 4; ++row) {
        t += "<w:tr>";
        for (int cell = 0; cell < 3; ++cell)
            t += "<w:tc><w:tcPr><w:tcW w:w=\"3000\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:t>" +
                 prose.sentence(2) + "</w:t></w:r></w:p></w:tc>";
        t += "</w:tr>";
    }
    return t + "</w:tbl>";
}

int make_docx(const std::vector<std::string>& args) {
    if (args.size() != 3) {
        std::cerr << "usage: doctext_probe make-docx FILE TARGET_XML_BYTES PICTURE_BYTES\n";
        return 2;
    }
    const std::size_t target = std::stoull(args[1]);
    const std::size_t picture_bytes = std::stoull(args[2]);
    Prose prose;
    std::string document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>";
    const std::string ending = "<w:sectPr/></w:body></w:document>";
    for (std::size_t i = 0;; ++i) {
        std::string next = i % 100 == 0   ? heading(prose, 1 + static_cast<int>(i / 100 % 3))
                           : i % 250 == 7 ? table(prose)
                                          : paragraph(prose, i);
        if (document.size() + next.size() + ending.size() > target) break;
        document += next;
    }
    document += ending;
    std::string picture(picture_bytes, '\0');
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= picture.size(); i += 8) {
        const std::uint64_t value = random();
        std::memcpy(picture.data() + i, &value, 8);
    }
    const std::string content_types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
        "Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"png\" "
        "ContentType=\"image/png\"/><Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
    const std::string package_rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"word/document.xml\"/></Relationships>";
    const std::string document_rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Id=\"rId5\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "image\" Target=\"media/image1.png\"/></Relationships>";

    int error = 0;
    zip_t* archive = zip_open(args[0].c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        std::cerr << "cannot create " << args[0] << "\n";
        return 1;
    }
    const auto add = [&](const char* name, const std::string& data, bool stored) {
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    };
    add("[Content_Types].xml", content_types, false);
    add("_rels/.rels", package_rels, false);
    add("word/document.xml", document, false);
    add("word/_rels/document.xml.rels", document_rels, false);
    add("word/media/image1.png", picture, true);
    if (zip_close(archive) != 0) {
        std::cerr << "cannot write " << args[0] << "\n";
        return 1;
    }
    std::cerr << "document.xml: " << document.size() << " bytes\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "extract") return extract(args);
    if (command == "input") return input(args);
    if (command == "make-docx") return make_docx(args);
    std::cerr << "usage: doctext_probe extract|input|make-docx ...\n";
    return 2;
}
