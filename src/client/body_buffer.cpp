#include "client/body_buffer.h"

#include <algorithm>

namespace korvel {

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
