#pragma once
// The connections of the host, on Boost.Beast over Asio.
//
// Every socket is read and written asynchronously on a few I/O threads; a connection costs a
// socket and its buffers, never a thread, whether it is idle, slow or mid-request. Beast parses
// HTTP/1.1 strictly (chunk lines, line ends, header syntax, the framing headers); what it leaves
// to its user is checked here: the limits of a request head, the deadlines, chunk lines with
// needless leading zeros, trailers that carry framing headers, and a refusal before the body
// for a client that waits on "Expect: 100-continue". A request whose head has passed the
// router's checks and whose body has arrived goes to the router, which runs the component (on
// the connection's I/O thread, or on its worker pool: host/lanes.h) and replies; its answer is
// written from here, as the socket takes it, in pieces when it is large.
//
// Deadlines: a new connection must start its first request within the header timeout; a
// request head must be complete within the header timeout of its first byte, and the whole
// request within the request timeout; no read may wait longer than the read timeout and no
// write stall longer than the write timeout; an idle connection closes after the keep-alive
// timeout.

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/token.h"

namespace sf::host {

using Millis = std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

struct ConnectionLimits {
    size_t maxHeadBytes = 64 * 1024;  // request line and header lines together
    size_t maxHeaderLines = 100;
    size_t maxBodyBytes = 16 * 1024 * 1024;  // the body as the handler sees it
    Millis headerTimeout{10000};             // from the request's start to the end of its head
    Millis requestTimeout{60000};            // from its start to the end of its body
    Millis readTimeout{10000};               // the longest silence while a request is read
    Millis writeTimeout{10000};              // the longest stall while a response is written
    Millis answerTimeout{120000};            // from an answer's first byte to its last
    // from its start to the end of its body, for a request without a valid token
    Millis anonymousRequestTimeout{10000};
};

// After a request or an answer of this many bytes, the memory it took goes back to the system
// (malloc_trim), not only to the heap.
constexpr size_t kTrimAfter = 1 << 20;

// The rest of a large body: each call appends about `want` more bytes to `out` and says whether
// more follows.
using BodySource = std::function<bool(std::string& out, size_t want)>;

struct Answer {
    int status = 200;
    std::string contentType;  // empty: no Content-Type
    std::string body;         // the whole body, or its first part when `more` is set
    BodySource more;
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false;         // the connection ends after this answer
    bool compressible = false;  // may be sent gzip-encoded to a client that takes it
};

// A request as the router sees it. The header values are as they came; the target is not
// decoded in any way.
struct Request {
    std::string method;
    std::string target;  // the request target up to any '?'
    std::string query;   // what follows the '?', as it came
    unsigned version = 11;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The values of a header (names compare without regard to case).
    std::vector<std::string_view> values(std::string_view name) const;
    size_t count(std::string_view name) const;
    // The value of a header given once; nullopt when it is missing or repeated.
    std::optional<std::string_view> single(std::string_view name) const;
};

// What one request told the router, for its answer and its access-log line.
struct RequestInfo {
    std::string peer;
    Steady::time_point start{};
    std::string target;  // for the log: ProgID.Method of a call, else the path
    std::string account, user;
    std::optional<TokenClaims> claims;
    std::string progId, method;
    int route = 0;
    // Set once the client of a large request has closed its connection while the router has
    // the request (nobody reads the answer then); null for a request that is not watched.
    std::shared_ptr<const std::atomic<bool>> clientGone;
};

class Router {
  public:
    virtual ~Router() = default;
    // The head has arrived (the body has not been read). A refusal, or nothing, with `bodyLimit`
    // set to the most bytes the body of this request may take.
    virtual std::optional<Answer> onHead(const Request& head, RequestInfo& info,
                                         std::uint64_t& bodyLimit) = 0;
    // The whole request. `reply` takes the answer, from any thread, exactly once.
    // `request` and `info` stay as they are until then; the router may take the body.
    virtual void onRequest(Request& request, RequestInfo& info,
                           std::function<void(Answer)> reply) = 0;
    // An answer of the engine's own (a request that could not be read, a timeout).
    virtual Answer refusal(int status, std::string_view message) = 0;
    // The answer has been sent (or the peer went away): one access-log line.
    virtual void answered(const Request& request, const RequestInfo& info, int status) = 0;
};

struct SessionSettings {
    ConnectionLimits limits;
    Millis keepAliveTimeout{5000};
    size_t keepAliveMaxRequests = 1000;
    // Connections at once, and from one address; past either a new one is answered 503.
    size_t maxConnections = 1024;
    size_t maxConnectionsPerAddress = 512;
    // Request bodies held at once, in bytes (from their Content-Length, or as their chunks
    // come), and from one address; past either a request is answered 503 with Retry-After.
    std::uint64_t maxBodyBytesInFlight = 512ull << 20;
    std::uint64_t maxBodyBytesPerAddress = 256ull << 20;
};

// The live connections, for a stop.
class SessionSet;

// Of an open-file limit, the descriptors that connections leave to the host's own files.
constexpr std::uint64_t kSpareFiles(std::uint64_t limit) {
    return std::clamp<std::uint64_t>(limit / 8, 16, 64);
}

// Serves one accepted connection until it closes; the socket's executor should be a strand of
// its own. `tls`: the server side of TLS first.
// `stopping` is read before every request: once it is set, answers carry "Connection: close".
void startSession(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls,
                  const SessionSettings& settings, Router& router, SessionSet& sessions,
                  const std::atomic<bool>& stopping);

// The live connections and what they hold, by address. A connection keeps what it needs of it
// alive on its own: one that ends after the set (its handler dropped as the I/O contexts go)
// takes nothing away from freed memory.
class SessionSet {
  public:
    struct Entry {
        virtual ~Entry() = default;
        // Closes the connection when it is waiting for a request or reading its head; otherwise
        // it closes once its answer is out.
        virtual void stopWhenIdle() = 0;
    };
    struct Core;

    SessionSet();
    ~SessionSet();
    SessionSet(const SessionSet&) = delete;
    SessionSet& operator=(const SessionSet&) = delete;

    size_t size() const;
    // Every live connection closes as soon as it is idle.
    void stopAll();
    // When the process is out of file descriptors: takes a client waiting on `listenFd` with
    // the descriptor kept in reserve for it, answers it 503 and closes it. False when no client
    // was waiting (or there is no reserve).
    bool refuseOverFileLimit(int listenFd);
    // When an accepted connection's descriptor is among the last few the open-file limit allows
    // (kSpareFiles): answers it 503, closes it and says so. The few are left for the host's own
    // files (databases, the registry, the event log), which a thread may need at any moment.
    bool refuseNearFileLimit(boost::asio::ip::tcp::socket& socket);
    const std::shared_ptr<Core>& core() const { return core_; }

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace sf::host
