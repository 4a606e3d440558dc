/*
 * Opens libcurl.so.4 and fills a table of function pointers from it, so that callers work only
 * with a CurlApi that load() handed back in full.
 */
#include "client/curl_api.h"

#include "client/shared_library.h"

namespace korvel {

std::expected<CurlApi, std::string> CurlApi::load() {
    CurlApi api;
    SharedLibrary library("libcurl.so.4", "libcurl");
    library.bind("curl_global_init", api.global_init)
        .bind("curl_global_cleanup", api.global_cleanup)
        .bind("curl_easy_init", api.easy_init)
        .bind("curl_easy_cleanup", api.easy_cleanup)
        .bind("curl_easy_reset", api.easy_reset)
        .bind("curl_easy_setopt", api.easy_setopt)
        .bind("curl_easy_perform", api.easy_perform)
        .bind("curl_easy_getinfo", api.easy_getinfo)
        .bind("curl_easy_strerror", api.easy_strerror)
        .bind("curl_slist_append", api.slist_append)
        .bind("curl_slist_free_all", api.slist_free_all);
    // The outcome is asked for once, after the last bind; on an error the partly filled table is
    // dropped and only the text goes back.
    if (auto bound = library.result(); !bound) return std::unexpected(bound.error());
    return api;
}

}  // namespace korvel
