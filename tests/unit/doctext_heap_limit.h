// A cap on the heap a test's code may hold at once, for the document tests
// whose fault is memory that grows with a repeat count, and a measure of
// the most it held. An address-space limit would say the same, but the
// sanitizers' shadow memory leaves no room for one. Include it in one test
// file of an executable only: it replaces the global allocation functions.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace doctext_fixture {

struct HeapCount {
    std::size_t live = 0;
    std::size_t limit = SIZE_MAX;
    std::size_t peak = 0;
};

inline HeapCount& heap_count() {
    static HeapCount count;
    return count;
}

// While alive, an allocation that would take the heap held since its start
// past `bytes` throws std::bad_alloc, as it would under an address-space
// limit.
class HeapLimit {
  public:
    explicit HeapLimit(std::size_t bytes) : saved_(heap_count().limit) {
        heap_count().limit = heap_count().live + bytes;
    }
    ~HeapLimit() { heap_count().limit = saved_; }
    HeapLimit(const HeapLimit&) = delete;
    HeapLimit& operator=(const HeapLimit&) = delete;

  private:
    std::size_t saved_;
};

// The most heap held at once while it is alive, above what was held at its
// start.
class HeapPeak {
  public:
    HeapPeak() : start_(heap_count().live), saved_(heap_count().peak) {
        heap_count().peak = start_;
    }
    ~HeapPeak() { heap_count().peak = saved_ > heap_count().peak ? saved_ : heap_count().peak; }
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;
    std::size_t bytes() const { return heap_count().peak - start_; }

  private:
    std::size_t start_;
    std::size_t saved_;
};

// What an extraction may hold, as `media text` is bound: twice its input,
// where the input of an archive counts the bytes its parts inflated, the
// text it gives back, and a constant. The program's own start, which the
// tests leave out, takes most of the 8 MiB `media text` is allowed; the
// tests allow 2 MiB, for the records of the cells the caps let a sheet
// keep.
inline std::size_t extraction_bound(std::size_t document, std::size_t inflated, std::size_t output,
                                    std::size_t constant = 2 << 20) {
    return 2 * (document + inflated) + output + constant;
}

}  // namespace doctext_fixture

void* operator new(std::size_t size) {
    auto& count = doctext_fixture::heap_count();
    if (size > count.limit || count.live > count.limit - size) throw std::bad_alloc();
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    count.live += malloc_usable_size(block);
    if (count.live > count.peak) count.peak = count.live;
    return block;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    doctext_fixture::heap_count().live -= malloc_usable_size(block);
    std::free(block);
}
void operator delete[](void* block) noexcept {
    operator delete(block);
}
void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    operator delete(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    operator delete(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    operator delete(block);
}
