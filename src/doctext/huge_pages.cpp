#include "doctext/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace korvel::doctext {

void advise_huge_pages(const void* data, std::size_t size) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    if (size < kHuge || start > UINTPTR_MAX - size) return;
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (start + size) & ~(kHuge - 1);
    if (first >= last) return;
    // The buffer is the caller's own allocation; a refusal leaves it as it was.
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace korvel::doctext
