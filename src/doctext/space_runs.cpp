/*
 * Packs long runs of spaces into fixed-size tokens inside ordinary strings, and measures, trims
 * and writes out such strings without first expanding them. `append` encodes and `run_at` decodes;
 * the remaining functions walk the text through `for_each_piece`, which hands them plain stretches
 * and run counts in turn.
 */
#include "doctext/space_runs.h"

#include <algorithm>

#include "sdk/checks_unicode.h"

namespace korvel::doctext::space_runs {

namespace {

// Runs shorter than a token are cheaper spelled out.
constexpr std::size_t kShortest = kTokenSize + 1;

}  // namespace

void append(std::string& text, std::size_t count) {
    if (count < kShortest) {
        text.append(count, ' ');
        return;
    }
    // A count above `kMaxRun` is split: 2^30 spaces become a token of 2^30 - 1 and one of 1.
    while (count > 0) {
        const std::size_t run = std::min(count, kMaxRun);
        count -= run;
        char token[kTokenSize];
        token[0] = kMarker;
        // For 100 spaces the five bytes are A4 81 80 80 80: low six bits 36, then 1, then zeros.
        for (std::size_t i = 0; i < 5; ++i)
            token[1 + i] = static_cast<char>(0x80 | ((run >> (6 * i)) & 0x3F));
        token[kTokenSize - 1] = kMarker;
        text.append(token, kTokenSize);
    }
}

std::size_t run_at(std::string_view text, std::size_t at) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < 5; ++i)
        count |= std::size_t{static_cast<unsigned char>(text[at + 1 + i]) & 0x3Fu} << (6 * i);
    return count;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for_each_piece(
        text,
        [&](std::string_view piece) {
            count += sdk::unicode::char_count(piece);
            return true;
        },
        [&](std::size_t run) {
            count += run;
            return true;
        });
    return count;
}

bool longer_than(std::string_view text, std::size_t most) {
    std::size_t count = 0;
    const bool within = for_each_piece(
        text,
        [&](std::string_view piece) {
            for (std::size_t at = 0; at < piece.size();
                 at += sdk::unicode::decode(piece, at).length)
                if (++count > most) return false;
            return true;
        },
        [&](std::size_t run) {
            count += run;
            return count <= most;
        });
    // The walk also answers false at a cut token, so the count has to confirm that the limit was
    // really passed.
    return !within && count > most;
}

std::string_view trim(std::string_view text) {
    // Runs are white space: only plain pieces bound the trimmed text.
    const char* begin = nullptr;
    // Both pointers point into `text`, so tokens between the first and last kept pieces stay
    // inside the result.
    const char* end = nullptr;
    for_each_piece(
        text,
        [&](std::string_view piece) {
            const std::string_view kept = sdk::unicode::trim(piece);
            if (kept.empty()) return true;
            if (begin == nullptr) begin = kept.data();
            end = kept.data() + kept.size();
            return true;
        },
        [](std::size_t) { return true; });
    // With nothing but white space, the result is an empty view at the end of `text`, still within
    // its buffer.
    if (begin == nullptr) return text.substr(text.size());
    return text.substr(static_cast<std::size_t>(begin - text.data()),
                       static_cast<std::size_t>(end - begin));
}

bool push(OutputBuffer& output, std::string_view text) {
    return for_each_piece(
        text, [&](std::string_view piece) { return output.push_str(piece); },
        [&](std::size_t run) { return output.push_spaces(run); });
}

}  // namespace korvel::doctext::space_runs
