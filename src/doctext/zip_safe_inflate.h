// A whole entry inflated straight from the archive's bytes in one call, for
// the common entry the ZIP reader would hand out unchanged: stored or
// deflated, unencrypted, its data wholly inside the archive, yielding just
// the size and checksum its record declares. The ZIP reader inflates through
// a chain of small buffers, copying at each link; this writes each byte once.
// Anything it cannot vouch for is left to the ZIP reader, which then gives
// its own answer (its errors included), so the two never differ.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "doctext/zip_safe.h"

namespace korvel::doctext::zip_safe {

// The bytes of the entry `part` names, exactly its declared size of them
// with its declared checksum; none when its local entry was not located, it
// is of another kind, it does not hold what it declares, or the inflater
// (libdeflate, loaded at the first call) is missing. `inflated` is set to
// the bytes it inflated, also when they are then not handed out: they were
// held all the same.
std::optional<std::string> inflate_whole(std::string_view archive, const PartId& part,
                                         std::size_t& inflated);

}  // namespace korvel::doctext::zip_safe
