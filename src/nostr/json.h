#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace nostr {

// The program's one JSON writer. Compact (no whitespace) or pretty (two-space
// indent); non-ASCII written as UTF-8; invalid UTF-8 in a string is replaced
// by U+FFFD. Throws nothing but std::bad_alloc.
std::string json_compact(const nlohmann::json& value);
std::string json_compact(const nlohmann::ordered_json& value);
std::string json_pretty(const nlohmann::json& value);
// json_compact handed to `write` piece by piece as it is made, never held
// whole: the same bytes, for a value whose text may be large.
void write_json_compact(const nlohmann::json& value,
                        const std::function<void(std::string_view)>& write);
std::string json_pretty(const nlohmann::ordered_json& value);

// Deepest nesting of arrays and objects parse_json accepts: far above any
// real event, far below what copying or writing a value can recurse through.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The program's one JSON reader for outside input (relay answers, files).
// The error is the parser's own text, or "nesting exceeds 512 levels" for a
// text nested deeper than kMaxJsonDepth, which is refused before parsing, or
// "the value would take more than N bytes in memory" for a text whose tree
// would take more than the text's own size and kTreeHoldFloor together
// (also refused before it is built: a text of tiny values would otherwise
// build a tree twenty times its size).
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);
// The same, with a parser callback watching the text as it streams past.
std::expected<nlohmann::json, std::string> parse_json(
    std::string_view text, const nlohmann::json::parser_callback_t& callback);

// A reader that keeps what it needs of a text as it streams past, instead of
// its tree: parse errors are kept as parse_json gives them.
class JsonWalker : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) final {
        error_ = error.what();
        return false;
    }
    const std::string& error() const { return error_; }

  private:
    std::string error_;
};

// Hands the text to the walker, after the nesting check parse_json makes.
// The error is the one parse_json would give for the same text (its tree
// budget aside: a walker keeps what it chooses). A walker that stops the
// walk itself should say why in a state of its own.
std::expected<void, std::string> walk_json(std::string_view text, JsonWalker& walker);

// A reader error as users are shown it: without the JSON library's own
// "[json.exception.parse_error.101] " tag in front of its description.
std::string json_error_text(std::string_view error);

// What the trees built from one text may take in memory, in bytes as
// tree_bytes counts them: `element` for the tree of any one element of a
// top-level array, `total` for the trees of all its elements together
// (readers that free each element leave it unbounded).
struct TreeBudget {
    std::size_t element = SIZE_MAX;
    std::size_t total = SIZE_MAX;
};

// Why a text was not read: the reader's error text, and whether it is one
// the budget refused (the text may be valid JSON) rather than the parser.
struct JsonReadError {
    std::string text;
    bool over_budget = false;
};

// The memory a value takes once built, as the library lays trees out: a
// slot with room to grow for each value, the container of an array or
// object, a map node and its key for each member, a text's own allocation.
inline constexpr std::size_t kTreeValueBytes = 32;
inline constexpr std::size_t kTreeContainerBytes = 64;
inline constexpr std::size_t kTreeMemberBytes = 96;
inline constexpr std::size_t kTreeStringBytes = 48;
std::size_t tree_text_bytes(std::size_t length);

// What parse_json lets the tree of a text take at the least.
inline constexpr std::size_t kTreeHoldFloor = std::size_t{16} << 20;

// parse_json for a text meant to hold an array, one element at a time: each
// element of a top-level array is built as parse_json would build it, handed
// to `element` (which may move it away) and freed before the next is read,
// so one element's tree is alive at a time, not the whole array's. The
// errors are parse_json's, and come only once the whole text has been read:
// elements handed over before an error are part of no valid text. A tree
// that would outgrow the budget stops the read at once with "{what} would
// take more than {n} bytes in memory" (over_budget). On success, the type of
// the top-level value; only an array's elements are handed over. `spent`,
// when given, is what earlier reads took of the same total, and grows by
// what these elements take.
std::expected<nlohmann::json::value_t, JsonReadError> parse_json_elements(
    std::string_view text, const std::function<void(nlohmann::json&)>& element,
    TreeBudget budget = {}, std::size_t* spent = nullptr);

// The text of each element of a JSON array, in order, without the
// whitespace around it: a reader that has read the array once keeps these
// to read an element again, instead of keeping its tree. The text must have
// been read as a valid array already: nothing is checked here.
std::vector<std::string_view> json_array_element_texts(std::string_view array);
// The same texts handed to `element` one at a time, with nothing kept.
void for_each_json_array_element(std::string_view array,
                                 const std::function<void(std::string_view)>& element);

// parse_json for a text already read once, whose tree may take at most
// `limit` bytes as tree_bytes counts them: beyond, "{what} would take more
// than {limit} bytes in memory" (over_budget), before anything is built.
std::expected<nlohmann::json, JsonReadError> parse_json_within(std::string_view text,
                                                               std::size_t limit,
                                                               std::string_view what);

}  // namespace nostr
