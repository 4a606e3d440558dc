#include "client/curl_api.h"

#include "client/shared_library.h"

namespace korvel {

std::expected<CurlApi, std::string> CurlApi::load() {
    auto opened = open_shared_library("libcurl.so.4");
    if (!opened) return std::unexpected("could not load libcurl: " + opened.error());
    void* library = *opened;
    auto bind = [library](const char* name, auto& slot) {
        return bind_function(library, name, slot);
    };

    CurlApi api;
    bool ok =
        bind("curl_global_init", api.global_init) &&
        bind("curl_global_cleanup", api.global_cleanup) && bind("curl_easy_init", api.easy_init) &&
        bind("curl_easy_cleanup", api.easy_cleanup) && bind("curl_easy_reset", api.easy_reset) &&
        bind("curl_easy_setopt", api.easy_setopt) && bind("curl_easy_perform", api.easy_perform) &&
        bind("curl_easy_getinfo", api.easy_getinfo) &&
        bind("curl_easy_strerror", api.easy_strerror) &&
        bind("curl_slist_append", api.slist_append) &&
        bind("curl_slist_free_all", api.slist_free_all);
    if (!ok) return std::unexpected("could not load libcurl: " + loader_error());
    return api;
}

}  // namespace korvel
