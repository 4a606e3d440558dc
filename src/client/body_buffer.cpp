#include "client/body_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace korvel {

namespace {

// Asks for the region's memory in huge pages where the system grants them
// on request: filling tens of megabytes page by page spends more time in
// page faults than in the copy itself.
void prefer_huge_pages(char* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    // Only a hint: where it is refused, the pages come one by one as before.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace

void BodyBuffer::reserve(std::size_t bytes) {
    text_.reserve(bytes);
    if (bytes >= kBlockBytes) prefer_huge_pages(text_.data(), text_.capacity());
}

void BodyBuffer::append(std::string_view bytes) {
    size_ += bytes.size();
    if (blocks_.empty() && (bytes.size() <= text_.capacity() - text_.size() ||
                            text_.size() + bytes.size() <= kSmallBytes)) {
        text_.append(bytes);
        return;
    }
    while (!bytes.empty()) {
        if (blocks_.empty() || blocks_.back().size() == kBlockBytes) {
            blocks_.emplace_back();
            blocks_.back().reserve(kBlockBytes);
        }
        std::string& block = blocks_.back();
        const std::size_t take = std::min(bytes.size(), kBlockBytes - block.size());
        block.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
    }
}

std::string BodyBuffer::take() {
    size_ = 0;
    if (blocks_.empty()) return std::move(text_);
    std::string whole;
    std::size_t total = text_.size();
    for (const auto& block : blocks_) total += block.size();
    whole.reserve(total);
    prefer_huge_pages(whole.data(), whole.capacity());
    whole.append(text_);
    std::string().swap(text_);
    for (auto& block : blocks_) {
        whole.append(block);
        std::string().swap(block);
    }
    blocks_.clear();
    return whole;
}

}  // namespace korvel
