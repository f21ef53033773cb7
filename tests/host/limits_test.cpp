// The host's limits and its defences against requests that break HTTP's framing, told over
// plain sockets: sizes, timeouts, idle connections that must not starve active ones, and the
// bound on connections.

#include <gtest/gtest.h>

#include <thread>

#include "host/host_fixture.h"

namespace sf::test {
namespace {

using namespace std::chrono_literals;

// The tests that refuse or cut off a request share these limits, and their cases are sized to
// them: a change here means checking the body sizes, filler headers and waits below. The timeouts
// differ (400 ms for the head, 600 ms idle, 800 ms for the whole request, 2000 ms for a read), so
// the elapsed time tells which one ended a connection.
HostSettings smallLimits() {
    HostSettings s = TestHost::settings();
    s.limits.maxBodyBytes = 64 * 1024;
    s.limits.maxHeadBytes = 16 * 1024;
    s.limits.maxHeaderLines = 100;
    s.limits.headerTimeout = 400ms;
    s.limits.requestTimeout = 800ms;
    s.limits.readTimeout = 2000ms;
    s.keepAliveTimeout = 600ms;
    return s;
}

// Gives `n` complete header lines, so one helper can pass either limit alone. headers(40, 500)
// makes 40 lines of 514 or 515 bytes, 20590 in all: over the 16384 bytes of a head but under 100
// lines. headers(101, 1) makes only 1607 bytes but one line too many.
std::string headers(int n, size_t valueSize) {
    std::string h;
    for (int i = 0; i < n; ++i)
        h += "X-Filler-" + std::to_string(i) + ": " + std::string(valueSize, 'v') + "\r\n";
    return h;
}

// Each case is sent as raw bytes, since an HTTP client library would not write most of them. Both
// the status and the fate of the connection count: if the host misjudged where a request ends and
// kept the connection, the leftover bytes would be read as a next request.
TEST(HostLimits, RequestsThatBreakTheFramingAreRefusedAndTheirConnectionClosed) {
    TestHost h(smallLimits());
    const std::string login = "POST /v1/login HTTP/1.1\r\nHost: t\r\n";
    const std::string body = "{\"account\":\"x\",\"user\":\"y\",\"password\":\"z\"}";
    // The true length of `body`, so that in the cases built on it the added or altered header is
    // the only thing wrong.
    const std::string len = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
        // Whether the connection must end with the answer. It is false where nothing of the
        // request is left unread: no body was announced, or a chunked one was read to its last
        // chunk. The unknown path appears both ways, kept open without a body and closed with one.
        bool closes;
    } cases[] = {
        {"Content-Length and Transfer-Encoding",
         login + len + "Transfer-Encoding: chunked\r\n\r\n" + body, 400, true},
        {"two Content-Lengths", login + len + "Content-Length: 3\r\n\r\n" + body, 400, true},
        {"a Content-Length that is no number", login + "Content-Length: 4x\r\n\r\n" + body, 400,
         true},
        {"a transfer coding list", login + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400,
         true},
        {"a blank before the colon",
         login + "Transfer-Encoding : chunked\r\n" + len + "\r\n" + body, 400, true},
        {"an escaped Content-Length", login + "Content-Length: %34%32\r\n\r\n" + body, 400, true},
        {"a header line ending in a bare LF",
         login + "Transfer-Encoding: chunked\n" + len + "\r\n" + body, 400, true},
        {"a bare CR", login + "X-A: 1\rTransfer-Encoding: chunked\r\n" + len + "\r\n" + body, 400,
         true},
        {"a folded header line",
         login + len + "X-A: 1\r\n Transfer-Encoding: chunked\r\n\r\n" + body, 400, true},
        {"a header line without a colon", login + len + "Transfer-Encoding chunked\r\n\r\n" + body,
         400, true},
        {"a compressed body", login + len + "Content-Encoding: gzip\r\n\r\n" + body, 415, true},
        {"a POST without a length", login + "\r\n", 411, false},
        {"a GET with a body", "GET /healthz HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nGET ",
         400, true},
        {"a body over the limit, announced",
         login + "Content-Length: " + std::to_string(64 * 1024 + 1) + "\r\n\r\n", 413, true},
        {"a chunked body over the limit",
         login + "Transfer-Encoding: chunked\r\n\r\n" + "30000\r\n" + std::string(0x30000, 'x') +
             "\r\n0\r\n\r\n",
         413, true},
        {"a request line too long",
         "GET /" + std::string(9000, 'p') + " HTTP/1.1\r\nHost: t\r\n\r\n", 414, true},
        {"a head too large", "GET /healthz HTTP/1.1\r\nHost: t\r\n" + headers(40, 500) + "\r\n",
         431, true},
        {"too many header lines", "GET /healthz HTTP/1.1\r\nHost: t\r\n" + headers(101, 1) + "\r\n",
         431, true},
        {"not HTTP", "HELLO\r\n\r\n", 400, true},
        {"an unknown path", "GET /v2/anything HTTP/1.1\r\nHost: t\r\n\r\n", 404, false},
        {"an unknown path with a body",
         "POST /v2/anything HTTP/1.1\r\nHost: t\r\n" + len + "\r\n" + body, 404, true},
        {"a method the path does not take", "GET /v1/login HTTP/1.1\r\nHost: t\r\n\r\n", 405,
         false},
        {"a method no path takes", "DELETE /healthz HTTP/1.1\r\nHost: t\r\n\r\n", 405, false},
        {"a chunked login (read whole)",
         login + "Transfer-Encoding: chunked\r\n\r\n" + "5\r\n{\"acc\r\n0\r\n\r\n", 400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The 400 ms must stay below the 600 ms keep-alive timeout: with a longer wait, a
        // connection rightly kept open would be closed for idling and fail the cases that expect
        // it to stay.
        RawResponse r = rawExchange(h.port(), c.request, 400ms);
        EXPECT_EQ(r.status(), c.status) << r.text.substr(0, 600);
        EXPECT_EQ(r.closed, c.closes) << r.text.substr(0, 400);
        // every refusal is a JSON object that says what is wrong
        size_t end = r.text.find("\r\n\r\n");
        // An assertion that ends the test, because `end` is used as an offset next: end + 4 skips
        // the blank line, and the 10 characters compared there are the start of the error object.
        ASSERT_NE(end, std::string::npos) << r.text.substr(0, 400);
        EXPECT_EQ(r.text.compare(end + 4, 10, "{\"error\":\""), 0) << r.text.substr(0, 400);
        EXPECT_NE(r.text.find("Content-Type: application/json; charset=utf-8\r\n"),
                  std::string::npos);
    }
    // A 405 must also name the method the path does take.
    auto allow = rawExchange(h.port(), "GET /v1/login HTTP/1.1\r\nHost: t\r\n\r\n", 300ms);
    EXPECT_NE(allow.text.find("Allow: POST\r\n"), std::string::npos) << allow.text;
}

TEST(HostLimits, ARefusalBeforeTheBodyStillReachesAClientThatSendsOne) {
    TestHost h(smallLimits());
    // an unauthenticated call with a large body: refused before the body is read; the answer
    // must not be lost to a reset while the body is still coming
    std::string body = "{\"args\":{\"vstrErr\":\"" + std::string(60000, 'x') + "\"}}";
    // No Authorization header goes out, hence the 401. The body is 60023 bytes, under the limit of
    // 65536, so its size cannot be what is refused.
    RawResponse r =
        rawExchange(h.port(),
                    "POST /v1/call/SF_Docket_Svc.SF_Docket/ShopRst HTTP/1.1\r\nHost: t\r\n"
                    "Content-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body,
                    3000ms);
    EXPECT_EQ(r.status(), 401) << r.text.substr(0, 300);
    EXPECT_TRUE(r.closed);
    EXPECT_NE(r.text.find("Connection: close\r\n"), std::string::npos);
}

TEST(HostLimits, RequestsAreAnsweredInOrderOnOneConnection) {
    TestHost h(smallLimits());
    RawSocket s(h.port());
    // two requests in one write, and byte ranges that are not served
    s.send(
        "GET /healthz HTTP/1.1\r\nHost: t\r\nRange: bytes=0-1,2-3,4-5\r\n\r\nGET /nothing "
        "HTTP/1.1\r\nHost: t\r\n\r\n");
    // Both answers are collected as one text. Their status lines differ, so comparing the
    // positions shows the order, and the 200 shows that the Range header was ignored, as a served
    // range would be a 206.
    RawResponse r = s.receive(400ms);
    size_t first = r.text.find("HTTP/1.1 200 OK\r\n");
    size_t second = r.text.find("HTTP/1.1 404 Not Found\r\n");
    ASSERT_NE(first, std::string::npos) << r.text;
    ASSERT_NE(second, std::string::npos) << r.text;
    EXPECT_LT(first, second);
    EXPECT_NE(r.text.find("{\"status\":\"ok\"}"), std::string::npos) << r.text;
}

TEST(HostLimits, PostsAreNotHeldUpByDelayedAcknowledgements) {
    TestHost h(smallLimits());
    // cpp-httplib's client writes a body apart from its head, with Nagle's algorithm on: unless
    // the host acknowledges the head at once, each body waits for a delayed ACK (about 40 ms)
    auto c = h.client();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        auto r = c.Post("/v1/login", "{}", "application/json");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 400);
    }
    // 50 posts each held up by about 40 ms would take some 2000 ms, twice this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
}

// Each case sends `first`, then `later` again and again until the host closes. Such clients are
// never silent for long, so a limit on single reads would not stop them; the limits on the whole
// head and the whole request must.
TEST(HostLimits, SlowAndSilentClientsAreCutOff) {
    TestHost h(smallLimits());
    struct Case {
        const char* what;
        std::string first, later;
        int status;  // 0: closed without an answer
        std::chrono::milliseconds within;
    } cases[] = {
        {"connects and says nothing", "", "", 0, 1500ms},
        {"a head that never ends", "GET /healthz HTTP/1.1\r\nHost: t\r\n", "X-More: 1\r\n", 408,
         1500ms},
        {"a body that trickles",
         "POST /v1/login HTTP/1.1\r\nHost: t\r\nContent-Length: 40\r\n\r\n{", "\"", 408, 2000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawSocket s(h.port());
        const auto t0 = std::chrono::steady_clock::now();
        s.send(c.first);
        RawResponse r;
        // keeps sending a little, slower than the host waits for a whole request
        while (!r.closed && std::chrono::steady_clock::now() - t0 < 3000ms) {
            // Slices of 150 ms keep the trickle far inside the 2000 ms read timeout. The body case
            // announces 40 bytes and starts with one, so at one byte a slice it would need almost
            // 6 s, while the request may take 800 ms.
            RawResponse part = s.receive(150ms);
            r.text += part.text;
            r.closed = part.closed;
            if (!c.later.empty() && !r.closed) s.send(c.later);
        }
        EXPECT_TRUE(r.closed);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, c.within);
        EXPECT_EQ(r.status(), c.status) << r.text;
    }

    // an idle keep-alive connection is closed after the keep-alive timeout
    RawSocket s(h.port());
    const auto t0 = std::chrono::steady_clock::now();
    s.send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
    // Half the keep-alive timeout: the connection must still be open here, and the next, longer
    // receive sees it close.
    RawResponse r = s.receive(300ms);
    EXPECT_EQ(r.status(), 200);
    EXPECT_FALSE(r.closed);
    r = s.receive(3000ms);
    EXPECT_TRUE(r.closed);
    // the keep-alive timeout is 600 ms from the answer
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 550ms);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
}

// With two workers and timeouts of 30 s, no idle connection is dropped during the test, so a host
// that tied a worker to each connection would have none left for a new client.
TEST(HostLimits, IdleConnectionsDoNotStarveActiveOnes) {
    HostSettings s = TestHost::settings();
    s.threads = 2;
    s.keepAliveTimeout = 30000ms;
    s.limits.headerTimeout = 30000ms;
    TestHost h(std::move(s));
    // more idle connections than workers: some after a request, some that never sent one
    std::vector<std::unique_ptr<RawSocket>> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(std::make_unique<RawSocket>(h.port()));
        idle.back()->send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
        EXPECT_EQ(idle.back()->receive(300ms).status(), 200);
    }
    for (int i = 0; i < 6; ++i) idle.push_back(std::make_unique<RawSocket>(h.port()));
    // Gives the host time to accept the silent connections before the timing starts.
    std::this_thread::sleep_for(50ms);
    for (int round = 0; round < 3; ++round) {
        // A new client each round, so that accepting a connection is measured too.
        auto c = h.client();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = c.Get("/healthz");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    }
    // and the idle ones are still served when they speak again
    for (auto& sock : idle) {
        sock->send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
        EXPECT_EQ(sock->receive(300ms).status(), 200);
    }
}

TEST(HostLimits, ConnectionsBeyondTheBoundGet503) {
    HostSettings s = TestHost::settings();
    s.maxConnections = 4;
    s.keepAliveTimeout = 30000ms;
    TestHost h(std::move(s));
    std::vector<std::unique_ptr<RawSocket>> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(std::make_unique<RawSocket>(h.port()));
        open.back()->send("GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
        // Waiting for the answer makes sure the host has accepted this connection, so all four
        // places are taken before the fifth comes.
        EXPECT_EQ(open.back()->receive(300ms).status(), 200);
    }
    RawResponse full = rawExchange(h.port(), "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n", 1000ms);
    EXPECT_EQ(full.status(), 503) << full.text;
    EXPECT_TRUE(full.closed);
    EXPECT_NE(full.text.find("Retry-After: 1\r\n"), std::string::npos);
    // one goes, and there is room again
    open.pop_back();
    // The host learns of the closed socket on its own time, so the place is not free the moment
    // the client lets go.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rawExchange(h.port(), "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n", 500ms).status(),
              200);
    // A connection turned away at the bound must leave a line in the access log too.
    auto log = h.accessLog();
    EXPECT_NE(std::find_if(
                  log.begin(), log.end(),
                  [](const std::string& l) { return l.find(" status=503 ") != std::string::npos; }),
              log.end());
}

TEST(HostLimits, APortInUseIsAnErrorAndAStoppedHostFreesItsPort) {
    int port;
    {
        // The inner scope matters: `first` holds the port while `second` tries it, and is
        // destroyed before the same port is bound again below.
        TestHost first;
        port = first.port();
        HostSettings s = TestHost::settings();
        s.port = port;
        host::Host second(std::move(s));
        // not shared with the host already there
        EXPECT_THROW(second.bind(), std::runtime_error);
    }
    // a host stopped before it ever served lets its port go
    HostSettings s = TestHost::settings();
    s.port = port;
    {
        host::Host h(s);
        EXPECT_EQ(h.bind(), port);
        // The stop comes before run(), which must then return instead of serving; otherwise the
        // test would hang here.
        h.stop();
        h.run();
    }
    host::Host again(s);
    // Binds the very port once more, which fails if the host stopped early still held it.
    EXPECT_EQ(again.bind(), port);
}

}  // namespace
}  // namespace sf::test
