// The printed texts of a list of relay events, each with its created_at
// (the key of the orders in client/event_readers.h), kept back to back in
// large blocks rather than one allocation each: a long list costs little
// more than its texts. Moving a list keeps its texts where they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace korvel {

class EventTexts {
  public:
    struct Entry {
        std::uint64_t created_at = 0;
        std::string_view text;  // in the list's blocks
    };

    // Copies the text in, as the last entry.
    void add(std::uint64_t created_at, std::string_view text);

    std::size_t size() const { return entries_.size(); }
    // What the list holds: its texts and their entries.
    std::size_t bytes() const { return text_bytes_ + entries_.size() * sizeof(Entry); }
    std::vector<Entry>& entries() { return entries_; }
    const std::vector<Entry>& entries() const { return entries_; }

  private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;  // the unused end of the last block
    std::size_t room_ = 0;
    std::size_t text_bytes_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace korvel
