#pragma once
// The host: the component served over HTTP/1.1 to authenticated users.
//
//   GET  /healthz                        200 {"status": "ok"}, without a login
//   POST /v1/login                       {"account", "user", "password"}
//                                        -> 200 {"token": T, "expires": "2026-03-02T16:15:04Z"}
//   GET  /v1/methods                     the interface tables, as `sf_docket methods --format json`
//   GET  /v1/openapi.json                the OpenAPI 3.1 document of these routes and of every
//                                        method (openapi.h), as `sf_docket openapi`
//   GET  /metrics                        counters in the Prometheus text format (metrics.h),
//                                        without a login, to the peers that
//                                        HostSettings::metrics allows; 404 to any other
//   POST /v1/call/{ProgID}/{Method}      {"args": {...}} -> the object of
//                                        `sf_docket call --format json`; with Accept: text/csv
//                                        the CSV of `--format csv`, UTF-8 with a byte order mark
//
// Everything but /healthz, /v1/login, /metrics and the console's files needs
// "Authorization: Bearer T" (/v1/openapi.json too: it tells what /v1/methods tells). The call
// runs for the token's user, in the token's account: vstrDB is filled in when left out and a call
// that names another account is refused (403). Refusals are JSON objects {"error": TEXT}: 400 for a
// bad request (malformed JSON, an unknown class, method or argument, a value of the wrong type),
// 401 for a missing, forged or expired token or a failed login, 429 while logins for that user
// or from that address are held back, 413 for a body over the limit or a recordset argument with
// more records or fields than it may have, 503 when the host is full or a call's body was still
// being read into its arguments when the host stopped.
// A method's own failure is a 200 with its result and vstrErr, as for any COM caller.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/access_log.h"
#include "host/login_throttle.h"
#include "host/metrics.h"
#include "host/session.h"
#include "host/token.h"

namespace sf::host {

struct HostSettings {
    std::string address = "127.0.0.1";
    int port = 8080;  // 0: any free port (bind() says which)
    // I/O threads, which also run their connections' calls; 0: one per processor, 2 to 32
    size_t ioThreads = 0;
    // workers: logins, and the calls that come in while their I/O thread is held up by a long
    // call; 0: twice the processors, at least 8
    size_t threads = 0;
    size_t maxConnections = 1024;
    // of which from one address (past it, that address's new connections are answered 503)
    size_t maxConnectionsPerAddress = 512;
    // request bodies held at once, and of those from one address (past it: 503, Retry-After)
    std::uint64_t maxBodyBytesInFlight = 512ull << 20;
    std::uint64_t maxBodyBytesPerAddress = 256ull << 20;
    // records of one recordset argument at most (past it: 413, before the body is parsed whole)
    size_t maxRecordsetRows = 100000;
    std::string tlsCert, tlsKey;  // both or neither: PEM files
    std::shared_ptr<const TokenKey> tokenKey;
    // The file tokenKey came from, when it did: a new key there ends every token at once.
    std::string tokenKeyFile;
    std::chrono::seconds tokenLifetime{8 * 3600};
    ConnectionLimits limits;
    Millis keepAliveTimeout{5000};
    size_t keepAliveMaxRequests = 1000;
    size_t concurrentLogins = 4;  // password checks at once (each takes tens of MiB)
    ThrottlePolicy userThrottle{3, Millis(1000), Millis(300000), Millis(900000), 10000};
    ThrottlePolicy addressThrottle{10, Millis(1000), Millis(300000), Millis(900000), 10000};
    // Proxies in front of the host (addresses, or networks as 10.0.0.0/24 or fd00::/64) whose
    // X-Forwarded-For names the client: logins are held back, and the access log written, for
    // the address it names. From any other peer the header is ignored.
    std::vector<std::string> trustedProxies;
    AccessSink accessLog;  // default: standard output
    // who may GET /metrics (metrics.h)
    MetricsAccess metrics = MetricsAccess::Loopback;
};

class Host {
  public:
    // Raises std::runtime_error for settings that cannot work (no key, TLS files that do not
    // load, a lone --tls-cert).
    explicit Host(HostSettings settings);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Binds the listening socket; returns the port. Raises std::runtime_error when it cannot.
    int bind();
    // Serves until stop(): then accepts nothing more, lets the requests in flight finish and
    // returns. bind() must have succeeded.
    void run();
    // Safe from any thread, before, during or after run().
    void stop();
    bool running() const;

    const HostSettings& settings() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sf::host
