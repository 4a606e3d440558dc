// libcurl, loaded at run time on the first HTTP request. Linking it would make
// the loader map and relocate its thirty-odd dependencies (TLS, Kerberos,
// LDAP, IDN, ...) on every start, which dominates the run time of commands
// that never touch the network.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace korvel {

// The libcurl functions the transport uses, bound from libcurl.so.4.
struct CurlApi {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_global_cleanup) global_cleanup = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    // Variadic, so calls through it lose curl.h's compile-time option type
    // checks: pass long, curl_off_t, pointers and callbacks exactly.
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;

    // Loads the library and binds every function, or says why it could not:
    // "could not load libcurl: <reason>".
    static std::expected<CurlApi, std::string> load();
};

}  // namespace korvel
