// OpenSSL, loaded at run time by the first TLS connection. Linked statically,
// its tables added hundreds of kilobytes of relocations to the start of every
// command; linked as shared libraries, it would be mapped and relocated on
// every start. The TLS layer (Boost.Asio's and ours) calls OpenSSL's
// functions by their names: openssl_library.cpp defines each of those it
// uses, forwarding to the loaded library.
#pragma once

#include <expected>
#include <string>

namespace korvel::ws {

// Loads libssl.so.3 and binds every function the TLS layer calls, once per
// run; or says why it could not: "could not load OpenSSL: <reason>". Must
// have succeeded before any OpenSSL function is called.
std::expected<void, std::string> load_openssl();

}  // namespace korvel::ws
