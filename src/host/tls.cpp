/*
 * Prepares a server's OpenSSL context in a fixed order: protocol options and suites first, then
 * the certificate chain, then the private key, which is checked against that certificate. A step
 * that reports failure ends in std::runtime_error.
 */
#include "host/tls.h"

#include <openssl/ssl.h>

#include <stdexcept>

namespace sf::host {

const char* const kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

void configureServerTls(boost::asio::ssl::context& ctx, const std::string& certFile,
                        const std::string& keyFile) {
    namespace ssl = boost::asio::ssl;
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                    ssl::context::single_dh_use | ssl::context::no_compression);
    SSL_CTX* native = ctx.native_handle();
    // The cipher list governs TLS 1.2 only; OpenSSL keeps the TLS 1.3 suites in a separate
    // setting, left at its default here.
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(native, kTls12Suites) != 1)
        throw std::runtime_error("the TLS suites cannot be set");
    // the server's order of preference, not the client's
    SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
    boost::system::error_code ec;
    ctx.use_certificate_chain_file(certFile, ec);
    // A failed chain load skips the key, so ec keeps the first error.
    if (!ec) ctx.use_private_key_file(keyFile, ssl::context::pem, ec);
    if (ec || !SSL_CTX_check_private_key(native))
        throw std::runtime_error("the TLS certificate " + certFile + " or key " + keyFile +
                                 " cannot be loaded");
}

}  // namespace sf::host
