/*
 * Builds three tables, each on its first call, and returns spans over function-local statics, so
 * the spans stay valid after the call. counts() and lengths() feed numbers(), which prints their
 * values as text, so a limit added to either also becomes an attribute value.
 */
#include "limit_values.h"

#include <algorithm>
#include <string>
#include <vector>

namespace korvel::fuzz::limit {
namespace {

// `value` must be at least 1, since 0 - 1 would wrap to the largest size_t.
void around(std::vector<std::size_t>& out, std::size_t value) {
    out.insert(out.end(), {value - 1, value, value + 1});
}

// pick_low() favours low indices, so this order is what makes small values likely. Sorting also
// puts equal values side by side, as std::unique needs.
std::vector<std::size_t> sorted(std::vector<std::size_t> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

}  // namespace

std::span<const std::size_t> counts() {
    static const std::vector<std::size_t> values = [] {
        std::vector<std::size_t> out;
        for (std::size_t count : {kDepth, kDefaults.max_zip_entries, kDefaults.max_rows,
                                  kDefaults.max_cells, kEntriesPerDocument, std::size_t{1000000}})
            around(out, count);
        for (int k = 1; k <= 23; ++k)
            out.insert(out.end(), {std::size_t{1} << k, (std::size_t{1} << k) + 1});
        return sorted(std::move(out));
    }();
    return values;
}

std::span<const std::size_t> lengths() {
    static const std::vector<std::size_t> values = [] {
        std::vector<std::size_t> out;
        for (std::size_t length : {kWindow, kMarkup, kDefaults.max_output_chars, kEntryBytes})
            around(out, length);
        // 2^16 is already in as kWindow, so this starts at 131072.
        for (int k = 17; k <= 22; ++k) out.push_back(std::size_t{1} << k);
        return sorted(std::move(out));
    }();
    return values;
}

std::span<const std::string_view> numbers() {
    static const std::vector<std::string> texts = [] {
        // Unsorted, with repeats: "65536" comes again from lengths(), so set_number() draws it
        // more often.
        std::vector<std::string> out = {
            "0",     "1",     "2",          "255",        "65535",
            "65536", "-1",    "4294967295", "4294967296", "99999999999999999999",
            "1e9",   "30000", "A1",         "XFD1048576"};
        for (std::size_t value : counts()) out.push_back(std::to_string(value));
        for (std::size_t value : lengths()) out.push_back(std::to_string(value));
        for (std::size_t value : {kDocumentBudget, kDocumentBudget + 1})
            out.push_back(std::to_string(value));
        return out;
    }();
    // These views point into `texts`, which must be complete first and never change.
    static const std::vector<std::string_view> values(texts.begin(), texts.end());
    return values;
}

}  // namespace korvel::fuzz::limit
