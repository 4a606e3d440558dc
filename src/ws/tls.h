// TLS settings of the WebSocket client: the operating system's CA store, read
// lazily as a hashed directory, the server name sent (SNI) and checked.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <expected>
#include <string>

namespace korvel::ws {

// A client context that verifies the server against the CAs of SSL_CERT_FILE
// (when set) and of the hashed directory SSL_CERT_DIR (default
// /etc/ssl/certs), where OpenSSL looks up only the issuers it needs.
std::expected<boost::asio::ssl::context, std::string> make_tls_client_context();

// Sets the server name (not for an IP address) and the name or address the
// certificate must be issued for.
std::expected<void, std::string> prepare_tls_session(SSL* ssl, const std::string& host, bool is_ip);

}  // namespace korvel::ws
