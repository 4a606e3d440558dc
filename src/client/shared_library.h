// Libraries loaded at run time, by the commands that need them. A linked
// shared library is mapped and relocated on every start, however short the
// run; a statically linked one adds its relocations to every start too.
#pragma once

#include <expected>
#include <string>

namespace korvel {

// Opens a library by its soname, never closed: the libraries loaded this way
// keep process-wide state and exit handlers that must outlive every use.
// The error is the loader's reason.
std::expected<void*, std::string> open_shared_library(const char* soname);

// Looks a function up in an opened library (or the libraries it depends on)
// and stores it in `slot`; false when it is missing.
bool bind_symbol(void* library, const char* name, void*& slot);

template <typename Function>
bool bind_function(void* library, const char* name, Function& slot) {
    // POSIX guarantees a symbol's address from dlsym converts to a function
    // pointer; copying through void* storage avoids the object-to-function
    // cast.
    return bind_symbol(library, name, *reinterpret_cast<void**>(&slot));
}

// The loader's reason for the last failure, "unknown reason" when none.
std::string loader_error();

}  // namespace korvel
