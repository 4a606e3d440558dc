#include "client/shared_library.h"

#include <dlfcn.h>

namespace korvel {

std::expected<void*, std::string> open_shared_library(const char* soname) {
    // Lazy binding is what the library would get if linked; most are built
    // to bind at load anyway.
    void* library = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return std::unexpected(loader_error());
    return library;
}

bool bind_symbol(void* library, const char* name, void*& slot) {
    slot = dlsym(library, name);
    return slot != nullptr;
}

std::string loader_error() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown reason";
}

}  // namespace korvel
