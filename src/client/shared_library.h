// Libraries loaded at run time, by the commands that need them. A linked
// shared library is mapped and relocated on every start, however short the
// run; a statically linked one adds its relocations to every start too.
#pragma once

#include <expected>
#include <string>

namespace korvel {

// Opens one library and binds its functions, keeping the first failure:
//   SharedLibrary library("libcurl.so.4", "libcurl");
//   library.bind("curl_easy_init", api.easy_init).bind(...);
//   if (auto bound = library.result(); !bound) ...  // "could not load libcurl: <reason>"
// The library is never closed: those loaded this way keep process-wide state
// and exit handlers that must outlive every use.
class SharedLibrary {
  public:
    SharedLibrary(const char* soname, std::string what);

    // Looks the function up in the library (or those it depends on) and
    // stores it in `slot`; after a failure, does nothing.
    template <typename Function>
    SharedLibrary& bind(const char* name, Function& slot) {
        // POSIX guarantees a symbol's address from dlsym converts to a
        // function pointer; storing through void* avoids the cast.
        return bind_address(name, *reinterpret_cast<void**>(&slot));
    }
    SharedLibrary& bind_address(const char* name, void*& slot);

    // Nothing, or "could not load <what>: <the loader's reason>".
    std::expected<void, std::string> result() const;

  private:
    void fail();

    void* handle_ = nullptr;
    std::string what_;
    std::string failure_;
};

}  // namespace korvel
