// A cap on the heap a test's code may hold at once, for the document tests
// whose fault is memory that grows with a repeat count. An address-space
// limit would say the same, but the sanitizers' shadow memory leaves no
// room for one. Include it in one test file of an executable only: it
// replaces the global allocation functions.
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

}  // namespace doctext_fixture

void* operator new(std::size_t size) {
    auto& count = doctext_fixture::heap_count();
    if (size > count.limit || count.live > count.limit - size) throw std::bad_alloc();
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    count.live += malloc_usable_size(block);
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
