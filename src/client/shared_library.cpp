#include "client/shared_library.h"

#include <dlfcn.h>

namespace korvel {

SharedLibrary::SharedLibrary(const char* soname, std::string what) : what_(std::move(what)) {
    // Lazy binding is what the library would get if linked; most are built
    // to bind at load anyway.
    handle_ = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (handle_ == nullptr) fail();
}

SharedLibrary& SharedLibrary::bind_address(const char* name, void*& slot) {
    if (!failure_.empty()) return *this;
    slot = dlsym(handle_, name);
    if (slot == nullptr) fail();
    return *this;
}

std::expected<void, std::string> SharedLibrary::result() const {
    if (!failure_.empty()) return std::unexpected(failure_);
    return {};
}

void SharedLibrary::fail() {
    const char* reason = dlerror();
    failure_ = "could not load " + what_ + ": " + (reason != nullptr ? reason : "unknown reason");
}

}  // namespace korvel
