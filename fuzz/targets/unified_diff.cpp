// The unified-diff parser, the position check and the applier. An input is
// the value, a NUL byte, then the patch (no NUL: the whole input is the
// patch of an empty value).
#include "core/unified_diff.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace diff = korvel::core::diff;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const std::string_view value = cut == std::string_view::npos ? "" : input.substr(0, cut);
    const std::string_view text = cut == std::string_view::npos ? input : input.substr(cut + 1);
    const auto patch = diff::parse(text);
    if (!patch) return 0;
    (void)diff::verify_hunks_at_declared_position(value, *patch);
    // Every line of the result comes from the value or the patch, once.
    if (const auto applied = diff::apply(value, *patch);
        applied && applied->size() > value.size() + text.size())
        __builtin_trap();
    return 0;
}
