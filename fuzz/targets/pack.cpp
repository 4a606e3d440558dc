// A persona pack laid out on disk from the input (pack_layout.h): the
// manifest, persona files, instructions, MCP document, skills and links
// within the pack. It is loaded, resolved and printed as `pack inspect`
// prints it, and validated. Whatever validates must also inspect; what it
// printed is declared to the heap ceiling, so a pack whose records grow
// past the files they come from is a finding.
#include "cli/commands/pack.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "../pack_layout.h"
#include "../support/heap_ceiling.h"
#include "persona/pack.h"
#include "persona/resolve.h"
#include "persona/validate.h"

namespace {

namespace fs = std::filesystem;
using korvel::fuzz::kPackFileMark;
using korvel::fuzz::kPackLinkMark;

const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "korvel-fuzz-pack-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    return dir;
}

// A path inside the pack: relative, without "..", of a few plain parts.
bool inside(std::string_view path) {
    if (path.empty() || path.starts_with('/') || path.size() > 200) return false;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "..") return false;
        if (part.find('\0') != std::string_view::npos) return false;
        start = end + 1;
    }
    return true;
}

// Lays the input out under `root`.
void lay_out(std::string_view input, const fs::path& root) {
    std::size_t mark = input.find(kPackFileMark);
    std::string_view manifest = input.substr(0, mark);
    fs::create_directories(root / ".plugin");
    std::ofstream(root / ".plugin/plugin.json", std::ios::binary) << manifest;
    int files = 0;
    while (mark != std::string_view::npos && ++files <= 64) {
        std::size_t start = mark + kPackFileMark.size();
        std::size_t line_end = input.find('\n', start);
        if (line_end == std::string_view::npos) line_end = input.size();
        mark = input.find(kPackFileMark, line_end);
        std::string_view head = input.substr(start, line_end - start);
        std::string_view content =
            line_end >= input.size()
                ? std::string_view()
                : input.substr(
                      line_end + 1,
                      (mark == std::string_view::npos ? input.size() : mark) - line_end - 1);
        std::size_t arrow = head.find(kPackLinkMark);
        std::string_view path = head.substr(0, arrow);
        if (!inside(path)) continue;
        fs::path at = root / fs::path(std::string(path));
        std::error_code error;
        fs::create_directories(at.parent_path(), error);
        if (arrow != std::string_view::npos) {
            std::string_view target = head.substr(arrow + kPackLinkMark.size());
            // Only links that stay in the pack: the target is relative to the root.
            if (!inside(target)) continue;
            fs::path relative = fs::path(std::string(target))
                                    .lexically_relative(fs::path(std::string(path)).parent_path());
            fs::create_symlink(relative, at, error);
            continue;
        }
        std::ofstream(at, std::ios::binary) << content;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvel;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const fs::path root = scratch() / "pack";
    std::error_code error;
    fs::remove_all(root, error);
    lay_out(input, root);

    std::size_t printed = 0;
    bool inspected = false;
    if (auto pack = persona::load_pack(root)) {
        persona::PackResolver resolver(*pack);
        if (resolver.check_names()) {
            const auto& manifest = pack->manifest;
            printed += cli::pack::summary_text(manifest.name, manifest.id, manifest.version,
                                               pack->personas.size())
                           .size();
            for (const persona::LoadedPersona& persona : pack->personas) {
                printed += cli::pack::persona_text(resolver.resolve(persona)).size();
            }
            inspected = true;
        }
    }
    persona::ValidationReport report = persona::validate_pack(root);
    for (const auto& issue : report.issues) printed += issue.message.size() + 10;
    if (!report.has_errors() && !inspected) {
        std::fputs("==pack== validates but does not inspect\n", stderr);
        __builtin_trap();
    }
    korvel::fuzz::declare_output(printed);
    fs::remove_all(root, error);
    return 0;
}
