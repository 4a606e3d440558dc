// Builds ZIP archives in memory for the document-text tests, with libzip.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace doctext_fixture {

struct ZipEntry {
    std::string name;
    std::string data;
    bool stored = false;  // kept uncompressed rather than deflated
};

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open_from_source");
    zip_source_keep(buffer);
    for (const ZipEntry& entry : entries) {
        zip_source_t* data = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        const zip_int64_t index =
            zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        if (index < 0) throw std::runtime_error("zip_file_add");
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
    zip_stat_t stat;
    zip_source_open(buffer);
    zip_source_stat(buffer, &stat);
    std::string bytes(stat.size, '\0');
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

// The entries of an archive in order, their data inflated: a file a real
// program wrote, to be written again changed.
inline std::vector<ZipEntry> read_zip(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) throw std::runtime_error("read_zip: no archive");
    std::vector<ZipEntry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        zip_stat_index(archive, index, 0, &stat);
        std::string data(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        if (file == nullptr ||
            zip_fread(file, data.data(), data.size()) != static_cast<zip_int64_t>(data.size()))
            throw std::runtime_error("read_zip: unreadable entry");
        zip_fclose(file);
        entries.push_back({stat.name, std::move(data)});
    }
    zip_discard(archive);
    zip_error_fini(&error);
    return entries;
}

// Rewrites a field of the one entry's local and central headers, leaving its
// data as it is.
inline void patch_headers(std::string& archive, std::size_t local_at, std::size_t central_at,
                          std::uint32_t value, int width) {
    const auto patch = [&](std::size_t at) {
        for (int i = 0; i < width; ++i)
            archive[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    const std::size_t local = archive.find(std::string_view("PK\x03\x04", 4));
    const std::size_t central = archive.find(std::string_view("PK\x01\x02", 4));
    if (local == std::string::npos || central == std::string::npos)
        throw std::runtime_error("patch_headers: no headers");
    patch(local + local_at);
    patch(central + central_at);
}

// The uncompressed size the entry declares: a small declaration over data
// that inflates to far more is a compression bomb.
inline void declare_size(std::string& archive, std::uint32_t size) {
    patch_headers(archive, 22, 24, size, 4);
}

// The entry's compression method (20 is a reserved one no reader supports).
inline void set_method(std::string& archive, std::uint16_t method) {
    patch_headers(archive, 8, 10, method, 2);
}

// Where the first entry's data begins, after its local header.
inline std::size_t data_offset(const std::string& archive) {
    const auto field = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(archive[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(archive[at + 1])) << 8;
    };
    return 30 + field(26) + field(28);
}

// Adds central-directory records that name the local entry of `target` under
// each of `aliases`: several names for one stored part, as a crafted
// archive can have.
inline std::string alias_entry(const std::string& archive, std::string_view target,
                               const std::vector<std::string>& aliases) {
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(archive[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(archive[at + 1])) << 8;
    };
    const auto put = [](std::string& out, std::size_t at, std::size_t value, int width) {
        for (int i = 0; i < width; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    const std::size_t end = archive.rfind(std::string_view("PK\x05\x06", 4));
    const std::size_t central = archive.find(std::string_view("PK\x01\x02", 4));
    if (end == std::string::npos || central == std::string::npos)
        throw std::runtime_error("alias_entry: no directory");
    std::string records = archive.substr(central, end - central);
    std::string found;
    for (std::size_t at = central; at < end;) {
        const std::size_t size = 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
        if (archive.substr(at + 46, u16(at + 28)) == target) found = archive.substr(at, size);
        at += size;
    }
    if (found.empty()) throw std::runtime_error("alias_entry: no such entry");
    const std::size_t old_name = u16(archive.find(found) + 28);
    for (const std::string& alias : aliases) {
        std::string record = found.substr(0, 46) + alias + found.substr(46 + old_name);
        put(record, 28, alias.size(), 2);
        records += record;
    }
    std::string out = archive.substr(0, central) + records + archive.substr(end);
    const std::size_t new_end = central + records.size();
    const std::size_t count = u16(end + 10) + aliases.size();
    put(out, new_end + 8, count, 2);
    put(out, new_end + 10, count, 2);
    put(out, new_end + 12, records.size(), 4);
    return out;
}

}  // namespace doctext_fixture
