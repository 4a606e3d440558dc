// How the pack target reads its input as a pack directory: the manifest,
// then each file as "\n@@@ " PATH "\n" CONTENT. A PATH written
// "NAME -> TARGET" is a symbolic link to TARGET. The seed writer lays its
// packs out the same way.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::fuzz {

inline constexpr std::string_view kPackFileMark = "\n@@@ ";
inline constexpr std::string_view kPackLinkMark = " -> ";

inline std::string pack_input(std::string_view manifest,
                              const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out(manifest);
    for (const auto& [path, content] : files) {
        out += kPackFileMark;
        out += path;
        out += '\n';
        out += content;
    }
    return out;
}

}  // namespace korvel::fuzz
