// The limits the document readers keep, as the fuzzer aims at them: the
// counts an element may be repeated or nested to and the lengths a tag, a
// text or a part may be grown to, each at the limit, one short and one
// past, and the powers of two around which counts and buffers overflow.
// The values come from the readers' own headers, so a limit that moves
// moves the mutations and the seeds that sit at it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "doctext/limits.h"
#include "doctext/xml_reader.h"
#include "doctext/xml_stream.h"
#include "doctext/zip_safe.h"

namespace korvel::fuzz::limit {

inline constexpr doctext::Limits kDefaults{};
// How deeply documents may nest.
inline constexpr std::size_t kDepth = doctext::xml::kMaxDepth;
// How long one tag, comment or other markup may be.
inline constexpr std::size_t kMarkup = doctext::xml::kMaxMarkup;
// What a part's stream reads at once, and hands out of a long text at once.
inline constexpr std::size_t kWindow = std::size_t{64} << 10;
inline constexpr std::size_t kEntryBytes = kDefaults.max_entry_bytes;
// What one document may inflate in all.
inline constexpr std::size_t kDocumentBudget =
    doctext::zip_safe::kEntriesPerDocument * kDefaults.max_entry_bytes;
inline constexpr std::size_t kEntriesPerDocument = doctext::zip_safe::kEntriesPerDocument;

// Counts in increasing order: each limit's count (depth, entries, rows,
// cells, a million shared strings) and one either side, and 2^k and 2^k + 1.
std::span<const std::size_t> counts();
// Byte lengths in increasing order: the window, the markup bound, the
// default output cap and the entry bound, each and one either side, and
// the powers of two between them.
std::span<const std::size_t> lengths();
// Numbers as attribute values: the counts' and lengths' limits and their
// neighbours, and values that overflow a narrower integer.
std::span<const std::string_view> numbers();

}  // namespace korvel::fuzz::limit
