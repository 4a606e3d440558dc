/*
 * Creates the TLS context that decides which CAs are trusted, and ties a single session to the
 * host it must reach. Both steps come before the handshake, which does the actual verification.
 */
#include "ws/tls.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>

#include "ws/openssl_library.h"

namespace korvel::ws {

namespace {

constexpr const char* kSystemCaDirectory = "/etc/ssl/certs";

std::string openssl_error_text() {
    unsigned long code = ERR_get_error();
    // Only the oldest queued error is reported; the rest are dropped so that they cannot be taken
    // for a later call's.
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

const char* env_or_null(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to "" counts as unset.
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

}  // namespace

std::expected<boost::asio::ssl::context, std::string> make_tls_client_context() {
    // Must come first: constructing the Boost context already calls OpenSSL.
    if (auto loaded = load_openssl(); !loaded) return std::unexpected(loaded.error());
    try {
        boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
        context.set_verify_mode(boost::asio::ssl::verify_peer);
        const char* file = env_or_null("SSL_CERT_FILE");
        const char* directory = env_or_null("SSL_CERT_DIR");
        if (directory == nullptr) directory = kSystemCaDirectory;
        // A missing file or directory only leaves fewer CAs to trust; the
        // handshake then reports the certificate it could not verify.
        if (file != nullptr) SSL_CTX_load_verify_locations(context.native_handle(), file, nullptr);
        // Adds to the CAs from the file rather than replacing them.
        SSL_CTX_load_verify_locations(context.native_handle(), nullptr, directory);
        // Failed loads leave entries in the thread's error queue, which SSL_get_error() would
        // consult after a later, unrelated operation.
        ERR_clear_error();
        return context;
    } catch (const boost::system::system_error& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<void, std::string> prepare_tls_session(SSL* ssl, const std::string& host,
                                                     bool is_ip) {
    if (is_ip) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
            return std::unexpected(openssl_error_text());
        }
        return {};
    }
    // The first call tells the server which certificate to present, the second makes verification
    // compare it with the host; neither implies the other.
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
        return std::unexpected(openssl_error_text());
    }
    return {};
}

}  // namespace korvel::ws
