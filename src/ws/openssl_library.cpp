/*
 * Defines the listed OpenSSL functions under their own names, each passing its call on to the
 * libssl loaded at run time. One macro list is expanded three times, into an enumerator, a name
 * string and a forwarding definition per function, so the three cannot drift apart. load() looks
 * up each name and stores the address at the enumerator's index; library() keeps that table, or
 * the load error, for the rest of the run. A call then goes from the forwarder through bound(),
 * which fetches the address from the table, to the real function.
 */
#include "ws/openssl_library.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/shared_library.h"

// Every OpenSSL function the TLS layer calls: result, name, parameters, the
// call's arguments. A function missing here fails the link; a parameter list
// that differs from OpenSSL's headers fails the compilation.
#define KORVEL_OPENSSL_FUNCTIONS(F)                                                                \
    F(long, BIO_ctrl, (BIO * b, int cmd, long larg, void* parg), (b, cmd, larg, parg))             \
    F(size_t, BIO_ctrl_pending, (BIO * b), (b))                                                    \
    F(int, BIO_free, (BIO * a), (a))                                                               \
    F(int, BIO_new_bio_pair, (BIO * *bio1, size_t writebuf1, BIO * *bio2, size_t writebuf2),       \
      (bio1, writebuf1, bio2, writebuf2))                                                          \
    F(int, BIO_read, (BIO * b, void* data, int dlen), (b, data, dlen))                             \
    F(int, BIO_write, (BIO * b, const void* data, int dlen), (b, data, dlen))                      \
    F(void, ERR_clear_error, (void), ())                                                           \
    F(void, ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))           \
    F(unsigned long, ERR_get_error, (void), ())                                                    \
    F(const char*, ERR_reason_error_string, (unsigned long e), (e))                                \
    F(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg)) \
    F(void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))                                                  \
    F(void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * ctx), (ctx))                       \
    F(void*, SSL_CTX_get_ex_data, (const SSL_CTX* ssl, int idx), (ssl, idx))                       \
    F(SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* ctx), (ctx))                     \
    F(int, SSL_CTX_load_verify_locations, (SSL_CTX * ctx, const char* file, const char* path),     \
      (ctx, file, path))                                                                           \
    F(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))                                     \
    F(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * ctx, void* u), (ctx, u))            \
    F(int, SSL_CTX_set_ex_data, (SSL_CTX * ssl, int idx, void* data), (ssl, idx, data))            \
    F(uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t op), (ctx, op))                      \
    F(void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback),                 \
      (ctx, mode, callback))                                                                       \
    F(int, SSL_accept, (SSL * ssl), (ssl))                                                         \
    F(int, SSL_connect, (SSL * ssl), (ssl))                                                        \
    F(long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))         \
    F(void, SSL_free, (SSL * ssl), (ssl))                                                          \
    F(X509_VERIFY_PARAM*, SSL_get0_param, (SSL * ssl), (ssl))                                      \
    F(int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))                             \
    F(void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx))                               \
    F(int, SSL_get_shutdown, (const SSL* ssl), (ssl))                                              \
    F(long, SSL_get_verify_result, (const SSL* ssl), (ssl))                                        \
    F(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))                                                       \
    F(int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))                             \
    F(int, SSL_set1_host, (SSL * s, const char* hostname), (s, hostname))                          \
    F(void, SSL_set_bio, (SSL * s, BIO * rbio, BIO * wbio), (s, rbio, wbio))                       \
    F(int, SSL_set_ex_data, (SSL * ssl, int idx, void* data), (ssl, idx, data))                    \
    F(int, SSL_shutdown, (SSL * s), (s))                                                           \
    F(int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))                      \
    F(const SSL_METHOD*, TLS_client_method, (void), ())                                            \
    F(const SSL_METHOD*, TLS_method, (void), ())                                                   \
    F(const SSL_METHOD*, TLS_server_method, (void), ())                                            \
    F(int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * param, const char* ipasc),          \
      (param, ipasc))                                                                              \
    F(const char*, X509_verify_cert_error_string, (long n), (n))

namespace korvel::ws {

namespace {

// The enumerators are indexes into kNames and the address table: BIO_ctrl is 0, BIO_ctrl_pending
// 1, BIO_free 2. No enumerator may be given a value of its own, and count must stay last, since it
// supplies the size of both arrays.
enum class Function : std::size_t {
#define KORVEL_ENUMERATOR(result, name, parameters, arguments) name,
    KORVEL_OPENSSL_FUNCTIONS(KORVEL_ENUMERATOR)
#undef KORVEL_ENUMERATOR
        count
};

// Expanded from the same list in the same order as Function, so the string at an enumerator's
// index is that function's symbol name.
constexpr std::array<const char*, static_cast<std::size_t>(Function::count)> kNames = {
#define KORVEL_NAME(result, name, parameters, arguments) #name,
    KORVEL_OPENSSL_FUNCTIONS(KORVEL_NAME)
#undef KORVEL_NAME
};

using Functions = std::array<void*, kNames.size()>;

std::expected<Functions, std::string> load() {
    // libssl brings libcrypto in; a lookup through libssl's handle finds
    // libcrypto's functions as well.
    SharedLibrary library("libssl.so.3", "OpenSSL");
    Functions functions{};
    for (std::size_t i = 0; i < kNames.size(); ++i) library.bind_address(kNames[i], functions[i]);
    // Checked once after the loop, so a failure yields its error text and never a partly filled
    // table.
    if (auto bound = library.result(); !bound) return std::unexpected(bound.error());
    return functions;
}

// The static is initialised by the first call, and the language makes concurrent first calls wait
// for it. A failure is kept as well: later calls return the same error without trying again.
const std::expected<Functions, std::string>& library() {
    static const std::expected<Functions, std::string> loaded = load();
    return loaded;
}

// Returns the loaded function's address as a Pointer, which the forwarders take from the OpenSSL
// header's own declaration. The first call through here loads the library if nothing has done so
// yet, so the abort is reached only when loading failed.
template <typename Pointer>
Pointer bound(Function which) {
    const auto& loaded = library();
    if (!loaded) {
        // Only a call that skipped load_openssl() gets here.
        std::fputs("korvel: OpenSSL called before it was loaded\n", stderr);
        // There is no common way to report failure from here: the forwarded functions return
        // integers, pointers or nothing, so carrying on would mean calling through an address that
        // does not exist.
        std::abort();
    }
    Pointer function;
    // Copies the address bit by bit, because C++ does not guarantee a cast from void* to a
    // function pointer. This relies on both having the same size, as they do on POSIX systems.
    std::memcpy(&function, &(*loaded)[static_cast<std::size_t>(which)], sizeof function);
    return function;
}

}  // namespace

// Gives callers the outcome without the table. Calls after the first only read the stored result,
// so it can be called before each use of TLS.
std::expected<void, std::string> load_openssl() {
    const auto& loaded = library();
    if (!loaded) return std::unexpected(loaded.error());
    return {};
}

}  // namespace korvel::ws

// For SSL_free this becomes a global C function that calls
// bound<decltype(&::SSL_free)>(Function::SSL_free)(ssl). It stands outside the namespace with C
// linkage so that calls compiled against OpenSSL's headers, Boost.Asio's included, link to it.
// Returning the call's result also works for the void functions, since C++ lets a void function
// return a void expression.
#define KORVEL_FORWARD(result, name, parameters, arguments)                                \
    extern "C" result name parameters {                                                    \
        return korvel::ws::bound<decltype(&::name)>(korvel::ws::Function::name) arguments; \
    }
// A function added to the list gets its index, its lookup and its definition together; nothing
// else here needs editing. The libssl that is loaded must export it, as one name that cannot be
// bound fails the whole load.
KORVEL_OPENSSL_FUNCTIONS(KORVEL_FORWARD)
#undef KORVEL_FORWARD
