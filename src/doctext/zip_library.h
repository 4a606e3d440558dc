// libzip, loaded at run time by the first archive opened: linked, it and the
// compression and crypto libraries under it would be mapped and relocated on
// every start of every command.
#pragma once

#include <zip.h>

#include <expected>
#include <string>

namespace korvel::doctext {

// The libzip functions the archive reader uses, bound from libzip.so.4.
struct ZipApi {
    decltype(&zip_error_init) error_init = nullptr;
    decltype(&zip_error_fini) error_fini = nullptr;
    decltype(&zip_source_buffer_create) source_buffer_create = nullptr;
    decltype(&zip_source_free) source_free = nullptr;
    decltype(&zip_open_from_source) open_from_source = nullptr;
    decltype(&zip_discard) discard = nullptr;
    decltype(&zip_get_num_entries) get_num_entries = nullptr;
    decltype(&zip_get_name) get_name = nullptr;
    decltype(&zip_name_locate) name_locate = nullptr;
    decltype(&zip_stat_init) stat_init = nullptr;
    decltype(&zip_stat_index) stat_index = nullptr;
    decltype(&zip_fopen) fopen = nullptr;
    decltype(&zip_fopen_index) fopen_index = nullptr;
    decltype(&zip_fread) fread = nullptr;
    decltype(&zip_fclose) fclose = nullptr;
};

// The process's libzip, loaded on the first call and kept; or why it could
// not be: "could not load libzip: <reason>".
const std::expected<ZipApi, std::string>& zip_library();

}  // namespace korvel::doctext
