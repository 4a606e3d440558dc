#include "client/curl_api.h"

#include <dlfcn.h>

namespace korvel {

namespace {

// POSIX guarantees a symbol's address from dlsym converts to a function
// pointer; copying through void** avoids the object-to-function cast.
template <typename Function>
bool bind(void* library, const char* name, Function& slot) {
    *reinterpret_cast<void**>(&slot) = dlsym(library, name);
    return slot != nullptr;
}

std::string dl_reason() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown reason";
}

}  // namespace

std::expected<CurlApi, std::string> CurlApi::load() {
    // Never closed: libcurl and the TLS libraries under it keep process-wide
    // state and exit handlers that must outlive every handle.
    // Lazy binding is what the libraries would get if linked; most are built
    // to bind at load anyway.
    void* library = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return std::unexpected("could not load libcurl: " + dl_reason());

    CurlApi api;
    bool ok = bind(library, "curl_global_init", api.global_init) &&
              bind(library, "curl_global_cleanup", api.global_cleanup) &&
              bind(library, "curl_easy_init", api.easy_init) &&
              bind(library, "curl_easy_cleanup", api.easy_cleanup) &&
              bind(library, "curl_easy_reset", api.easy_reset) &&
              bind(library, "curl_easy_setopt", api.easy_setopt) &&
              bind(library, "curl_easy_perform", api.easy_perform) &&
              bind(library, "curl_easy_getinfo", api.easy_getinfo) &&
              bind(library, "curl_easy_strerror", api.easy_strerror) &&
              bind(library, "curl_slist_append", api.slist_append) &&
              bind(library, "curl_slist_free_all", api.slist_free_all);
    if (!ok) return std::unexpected("could not load libcurl: " + dl_reason());
    return api;
}

}  // namespace korvel
