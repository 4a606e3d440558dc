#include "client/event_texts.h"

#include <algorithm>
#include <cstring>

namespace korvel {

namespace {

// Large enough that blocks are few, small enough that a short list's spare
// room is never touched (and so never resident).
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

}  // namespace

void EventTexts::add(std::uint64_t created_at, std::string_view text) {
    if (text.size() > room_) {
        room_ = std::max(kBlockBytes, text.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(room_));
        free_ = blocks_.back().get();
    }
    if (!text.empty()) std::memcpy(free_, text.data(), text.size());
    entries_.push_back({created_at, std::string_view(free_, text.size())});
    free_ += text.size();
    room_ -= text.size();
    text_bytes_ += text.size();
}

}  // namespace korvel
