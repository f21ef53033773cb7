#pragma once
// The server side of TLS: TLS 1.2 and 1.3 only, and of TLS 1.2 the suites with forward secrecy
// (ECDHE key exchange) and authenticated encryption (GCM or ChaCha20-Poly1305): no static RSA
// key exchange, no CBC. (Every TLS 1.3 suite is of that kind.)

#include <boost/asio/ssl/context.hpp>
#include <string>

namespace sf::host {

// The TLS 1.2 suites offered, in OpenSSL's names, the server's order first.
extern const char* const kTls12Suites;

// Sets up `ctx` with the certificate chain and key in these PEM files. Raises
// std::runtime_error when they cannot be loaded or do not belong together.
void configureServerTls(boost::asio::ssl::context& ctx, const std::string& certFile,
                        const std::string& keyFile);

}  // namespace sf::host
