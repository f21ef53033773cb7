// The host over TLS: the same login and call, and a client that does not speak TLS.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>

#include "host/host_fixture.h"
#include "siblings/user_admin.h"
#include "support/account.h"

namespace sf::test {
namespace {

// A self-signed certificate for 127.0.0.1 and its key, as PEM files in the test directory.
struct Certificate {
    // Paths of the two files, not their contents.
    std::string cert, key;
};

Certificate makeCertificate(bool rsa = false) {
    const std::string stem = Environment::get().dir() + (rsa ? "/host-rsa" : "/host");
    Certificate out{stem + "-cert.pem", stem + "-key.pem"};
    EVP_PKEY* pkey = rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, pkey);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_sign(x, pkey, EVP_sha256());
    FILE* f = std::fopen(out.cert.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    f = std::fopen(out.key.c_str(), "w");
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x);
    EVP_PKEY_free(pkey);
    return out;
}

class HostTlsTest : public DbTest {};

TEST_P(HostTlsTest, LoginAndCallOverTls) {
    siblings::users::setPassword(db(), "clerk", "pw-clerk");
    account->exec("INSERT INTO MF_Shop (ID, Name) VALUES (?, ?)", {str("S1"), str("机加工车间")});
    Certificate cert = makeCertificate();
    HostSettings s = TestHost::settings();
    s.tlsCert = cert.cert;
    s.tlsKey = cert.key;
    TestHost h(std::move(s));

    httplib::SSLClient c("127.0.0.1", h.port());
    // No authority the client knows has signed this certificate, so verification would fail the
    // handshake.
    c.enable_server_certificate_verification(false);
    // Keeps the connection open between requests, which the loop below relies on.
    c.set_keep_alive(true);
    auto r = c.Post("/v1/login",
                    Json{{"account", db()}, {"user", "clerk"}, {"password", "pw-clerk"}}.dump(),
                    "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    ASSERT_EQ(r->status, 200) << r->body;
    std::string token = bodyJson(r)["token"].get<std::string>();
    for (int i = 0; i < 3; ++i) {  // one connection, several requests
        auto call = c.Post("/v1/call/SF_Docket_Svc.SF_Docket/ShopRst", bearer(token), "{}",
                           "application/json");
        ASSERT_TRUE(call) << httplib::to_string(call.error());
        EXPECT_EQ(call->status, 200);
        EXPECT_EQ(bodyJson(call)["result"]["rows"], Json::parse(R"([["S1","机加工车间"]])"));
    }
    // plain HTTP to the TLS port gets no answer, and costs the host nothing lasting
    RawResponse plain = rawExchange(h.port(), "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n",
                                    std::chrono::milliseconds(2000));
    // Status 0 means that no HTTP status line came back; the host must also close the connection
    // within the 2 seconds.
    EXPECT_EQ(plain.status(), 0);
    EXPECT_TRUE(plain.closed);
    // The TLS client is still served after the failed handshake of the other one.
    EXPECT_EQ(c.Get("/healthz")->status, 200);
}

TEST(HostTls, CertificatesThatDoNotLoadStopTheStart) {
    HostSettings s = TestHost::settings();
    s.tlsCert = Environment::get().dir() + "/no-cert.pem";
    s.tlsKey = Environment::get().dir() + "/no-key.pem";
    // The constructor itself must throw, so a host with unusable settings never comes to exist.
    // Here both files are missing.
    EXPECT_THROW(host::Host h(std::move(s)), std::runtime_error);
    HostSettings lone = TestHost::settings();
    // A certificate without its key is refused as well.
    lone.tlsCert = "x.pem";
    EXPECT_THROW(host::Host h(std::move(lone)), std::runtime_error);
    HostSettings keyless = TestHost::settings();
    // Without a key for tokens the host does not start either, even with no TLS set.
    keyless.tokenKey.reset();
    EXPECT_THROW(host::Host h(std::move(keyless)), std::runtime_error);
}

// A TLS client of OpenSSL's own on a plain socket: the suite it agreed on ("" when the
// handshake failed), and what it read after sending `request` (when not empty).
struct TlsExchange {
    std::string suite, text;
};
TlsExchange tlsExchange(int port, const char* tls12Suites, const std::string& request = "") {
    TlsExchange out;
    RawSocket s(port);
    timeval wait{3, 0};
    ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (tls12Suites) {
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(ctx, tls12Suites);
    }
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, s.fd());
    if (SSL_connect(ssl) == 1) {
        out.suite = SSL_get_cipher_name(ssl);
        if (!request.empty() &&
            SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
            char buf[4096];
            for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) out.text.append(buf, n);
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return out;
}

TEST(HostTls, OnlySuitesWithForwardSecrecyAndAeadAreAgreed) {
    Certificate cert = makeCertificate(true);
    HostSettings s = TestHost::settings();
    s.tlsCert = cert.cert;
    s.tlsKey = cert.key;
    TestHost h(std::move(s));
    struct Case {
        const char* suite;
        bool agreed;
    } cases[] = {
        {"AES128-SHA", false},               // static RSA, CBC with SHA-1
        {"AES256-GCM-SHA384", false},        // static RSA
        {"ECDHE-RSA-AES128-SHA", false},     // CBC with SHA-1
        {"ECDHE-RSA-AES256-SHA384", false},  // CBC
        {"DHE-RSA-AES128-SHA256", false},    // CBC
        {"ECDHE-RSA-AES128-GCM-SHA256", true},
        {"ECDHE-RSA-AES256-GCM-SHA384", true},
        {"ECDHE-RSA-CHACHA20-POLY1305", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suite);
        EXPECT_EQ(tlsExchange(h.port(), c.suite).suite, c.agreed ? c.suite : "");
    }
    // TLS 1.3, whose suites are all of that kind
    EXPECT_NE(tlsExchange(h.port(), nullptr).suite, "");
}

TEST(HostTls, AnswersOverTlsCarryHstsAndAClientOverTheCapHears503) {
    Certificate cert = makeCertificate();
    HostSettings s = TestHost::settings();
    s.tlsCert = cert.cert;
    s.tlsKey = cert.key;
    s.maxConnections = 1;
    TestHost h(std::move(s));
    const std::string health = "GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
    TlsExchange r = tlsExchange(h.port(), nullptr, health);
    EXPECT_EQ(r.text.rfind("HTTP/1.1 200", 0), 0u) << r.text;
    EXPECT_NE(r.text.find("\r\nStrict-Transport-Security: max-age=31536000\r\n"), std::string::npos)
        << r.text;
    // the one connection allowed is taken: the next client hears why, over TLS. The first
    // client's slot is given back after its close is seen, so a holder that came before that
    // was itself over the cap: take the slot again until the holder is the one that has it.
    TlsExchange over;
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        RawSocket holder(h.port());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        over = tlsExchange(h.port(), nullptr, health);
        if (over.text.rfind("HTTP/1.1 503", 0) == 0) break;
    }
    EXPECT_NE(over.suite, "");
    EXPECT_EQ(over.text.rfind("HTTP/1.1 503", 0), 0u) << over.text;
    EXPECT_NE(over.text.find("Retry-After: 1"), std::string::npos) << over.text;
    // and over plain HTTP no such header
    TestHost plain;
    RawResponse p = rawExchange(plain.port(), health);
    EXPECT_EQ(p.status(), 200);
    EXPECT_EQ(p.text.find("Strict-Transport-Security"), std::string::npos) << p.text;
}

INSTANTIATE_TEST_SUITE_P(Backends, HostTlsTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
