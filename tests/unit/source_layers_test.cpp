// The libraries stand in the order CMakeLists.txt builds them, each using
// only the ones before it: a header of a later library included from an
// earlier one would tie the two together both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = KORVEL_SOURCE_DIR;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The source directories of the libraries, lowest first: the korvel_library
// calls in declaration order, then the command line, linked above them all.
std::vector<std::string> library_order() {
    const std::string cmake = read_file(kSource / "CMakeLists.txt");
    const std::regex call(R"(\nkorvel_library\(korvel_\w+ (\w+))");
    std::vector<std::string> order;
    for (std::sregex_iterator it(cmake.begin(), cmake.end(), call), end; it != end; ++it)
        order.push_back((*it)[1]);
    order.push_back("cli");
    return order;
}

TEST(SourceLayers, NoLibraryIncludesAHeaderOfOneBuiltAfterIt) {
    const std::vector<std::string> order = library_order();
    ASSERT_GE(order.size(), 4u);
    const auto rank = [&](const std::string& dir) {
        return std::ranges::find(order, dir) - order.begin();
    };
    const std::regex include(R"re(#include "(\w+)/)re");
    std::vector<std::string> upward;
    for (const auto& dir : order) {
        for (const auto& entry : fs::recursive_directory_iterator(kSource / "src" / dir)) {
            if (!entry.is_regular_file()) continue;
            const std::string text = read_file(entry.path());
            for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) {
                const std::string target = (*it)[1];
                if (rank(target) > rank(dir))
                    upward.push_back(fs::relative(entry.path(), kSource).string() + " -> " +
                                     target);
            }
        }
    }
    EXPECT_EQ(upward, std::vector<std::string>{});
}

}  // namespace
