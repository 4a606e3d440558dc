// Streams of a compound file (the container of legacy Office documents),
// read from bytes in memory. Sector chains are followed with loop and range
// checks, and nothing is set aside from a size the file declares: a stream
// grows only by sectors that are really there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::doctext::compound {

// True when the bytes begin with the compound-file signature.
bool has_signature(std::string_view bytes);

// A stream's bytes: borrowed from the file's bytes when its sectors follow
// one another in order (as writers lay large streams out), else gathered
// once, at its size.
class Stream {
  public:
    static Stream borrowed(std::string_view bytes) { return Stream(bytes, {}, true); }
    static Stream gathered(std::string bytes) { return Stream({}, std::move(bytes), false); }
    std::string_view bytes() const { return borrowed_ ? view_ : std::string_view(owned_); }

  private:
    Stream(std::string_view view, std::string owned, bool borrowed)
        : view_(view), owned_(std::move(owned)), borrowed_(borrowed) {}
    std::string_view view_;
    std::string owned_;
    bool borrowed_;
};

class File {
  public:
    // None when the header, the allocation table or the directory is
    // unreadable.
    static std::optional<File> open(std::string_view bytes);

    // The names of the stream entries, in directory order.
    std::vector<std::string> stream_names() const;
    // The named stream's bytes (names compared without regard to ASCII case);
    // none when there is no such stream or its chain is broken. A borrowed
    // stream lives as long as the bytes the file was opened on.
    std::optional<Stream> read_stream(std::string_view name) const;

  private:
    struct Entry {
        std::string name;  // UTF-8
        int type = 0;      // 1 storage, 2 stream, 5 root
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };
    File(std::string_view bytes, std::size_t sector_size)
        : bytes_(bytes), sector_size_(sector_size) {}
    // The sectors of a chain; none when it loops or leaves the table.
    static std::optional<std::vector<std::uint32_t>> follow(
        std::uint32_t start, const std::vector<std::uint32_t>& table);
    // A stream's bytes from its chain; none when the chain is broken or
    // shorter than the size. Borrowed from `data` only when `may_borrow`.
    std::optional<Stream> chain(std::uint32_t start, std::uint64_t size,
                                const std::vector<std::uint32_t>& table, std::string_view data,
                                std::size_t unit, bool may_borrow) const;

    std::string_view bytes_;
    std::size_t sector_size_;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> mini_fat_;
    std::optional<Stream> mini_stream_;
    std::vector<Entry> entries_;
    std::uint32_t mini_cutoff_ = 4096;
};

}  // namespace korvel::doctext::compound
