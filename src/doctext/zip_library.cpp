/*
 * Binds the libzip functions by symbol name into one table of function pointers and hands that
 * table, or the reason it could not be filled, to callers. The load runs on the first call to the
 * accessor, and its result stays in a function-local static.
 */
#include "doctext/zip_library.h"

#include "client/shared_library.h"

namespace korvel::doctext {

namespace {

std::expected<ZipApi, std::string> load() {
    ZipApi api;
    SharedLibrary library("libzip.so.4", "libzip");
    library.bind("zip_error_init", api.error_init)
        .bind("zip_error_fini", api.error_fini)
        .bind("zip_source_buffer_create", api.source_buffer_create)
        .bind("zip_source_free", api.source_free)
        .bind("zip_open_from_source", api.open_from_source)
        .bind("zip_discard", api.discard)
        .bind("zip_get_num_entries", api.get_num_entries)
        .bind("zip_get_name", api.get_name)
        .bind("zip_name_locate", api.name_locate)
        .bind("zip_stat_init", api.stat_init)
        .bind("zip_stat_index", api.stat_index)
        .bind("zip_fopen", api.fopen)
        .bind("zip_fopen_index", api.fopen_index)
        .bind("zip_fread", api.fread)
        .bind("zip_fclose", api.fclose);
    // Checked after the last bind, so a partly filled table is never returned.
    if (auto bound = library.result(); !bound) return std::unexpected(bound.error());
    return api;
}

}  // namespace

const std::expected<ZipApi, std::string>& zip_library() {
    // Loaded once: every archive of the run shares it.
    static const std::expected<ZipApi, std::string> library = load();
    // A failed load is kept too: later calls get the same error without another try.
    return library;
}

}  // namespace korvel::doctext
