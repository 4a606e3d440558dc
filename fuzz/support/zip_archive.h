// ZIP archives as the archive mutator sees them: a list of entries read
// from whatever a mutation left (the central directory when it still leads
// somewhere, the local headers otherwise) and written back whole with
// correct sizes, CRCs and deflate, after which one field of the directory
// may be made to lie. A mutation changes one entry or two: an entry whose
// data it never asks for is written back as it was read, not inflated and
// deflated again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::fuzz {

// How the written archive's directory lies, if it does.
enum class DirectoryLie : std::uint8_t {
    None,
    EntryCount,      // the end record's counts
    DeclaredSize,    // one entry's uncompressed size, in the directory and its local header
    CompressedSize,  // one entry's compressed size in the directory
    Offset,          // one entry's local header offset
    NameLength,      // one entry's name length in the directory
    Method,          // one entry's compression method
    Flags,           // one entry's flags (encryption, data descriptor)
    Crc,             // one entry's CRC
    RepeatedRecord,  // one directory record listed many times
    DirectoryStart,  // the end record's directory offset and size
    Count,
};

class ZipEntry;

// `choice` picks the entry and the value the lie takes.
std::string write_zip(const std::vector<ZipEntry>& entries, DirectoryLie lie = DirectoryLie::None,
                      std::uint32_t choice = 0, int level = 6);

class ZipEntry {
  public:
    // What was read for an entry whose stream is whole: its bytes as
    // stored (borrowed from the archive read), their CRC and inflated size.
    struct AsRead {
        std::string_view bytes;
        std::uint32_t crc;
        std::size_t size;
    };

    ZipEntry(std::string name, std::string data, std::uint16_t method = 8)
        : name(std::move(name)), data_(std::move(data)), method_(method) {}
    ZipEntry(std::string name, AsRead read, std::uint16_t method)
        : name(std::move(name)), method_(method), as_read_(read) {}
    // An entry deflated once, for copies that share their stored bytes.
    static ZipEntry deflated(std::string name, std::string_view data, int level);

    std::string name;
    // Inflated for methods 0 and 8, as stored otherwise; an entry read
    // whole is inflated when first asked for.
    std::string& data();
    std::size_t size() const { return as_read_ ? as_read_->size : data_.size(); }
    // 0 stored, 8 deflate, anything else kept as it was.
    std::uint16_t method() const { return method_; }
    void set_method(std::uint16_t method);
    // Set while the entry is as it was read.
    const std::optional<AsRead>& as_read() const { return as_read_; }

  private:
    friend std::string write_zip(const std::vector<ZipEntry>&, DirectoryLie, std::uint32_t, int);
    std::string data_;
    std::uint16_t method_ = 8;
    std::optional<AsRead> as_read_;
    std::shared_ptr<const std::string> packed_;  // what `as_read_` borrows, when it is ours
};

// The entries of an archive, which must outlive them; each inflates up to
// `max_entry_bytes`, and all of them up to `max_total_bytes` (a directory
// that names one large entry a thousand times would otherwise have it
// inflated, and written back, a thousand times: the entries past the total
// are left out); none when no entry can be found.
std::optional<std::vector<ZipEntry>> read_zip(std::string_view bytes, std::size_t max_entry_bytes,
                                              std::size_t max_total_bytes);

}  // namespace korvel::fuzz
