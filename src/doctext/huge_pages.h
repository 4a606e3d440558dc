// Large buffers of a document (an inflated part, its text) are written once
// from start to end into fresh memory, whose every 4 KiB page the system
// hands out on its first touch, one fault each. Asking for huge pages over
// such a buffer turns hundreds of those faults into a few.
#pragma once

#include <cstddef>

namespace korvel::doctext {

// Advises the system that the whole 2 MiB pages inside [data, data + size)
// are best backed by huge pages. Only a hint: it changes no byte, and does
// nothing for a smaller buffer or where the system declines.
void advise_huge_pages(const void* data, std::size_t size);

}  // namespace korvel::doctext
