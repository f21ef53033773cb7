// What an answer is on the wire, on plain loopback sockets: HEAD wherever GET is served, 304s
// for current copies named in any of the forms a client may use, and, for any router, answers
// that are made where they were made (not on the I/O thread), that end within their own
// deadline however slowly they are read, and whose failure mid-way ends the connection only.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <set>
#include <thread>

#include "host/console_assets.h"
#include "host/host_fixture.h"
#include "host/lanes.h"
#include "host/session.h"
#include "platform/eventlog/eventlog.h"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
using net::ip::tcp;

// One answer cut from the front of `text`: its head, and its body as Content-Length says
// (none for `headOnly`); the rest is left in `text`.
struct Cut {
    std::string head, body;
};
Cut cutAnswer(std::string& text, bool headOnly) {
    Cut c;
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return c;
    c.head = text.substr(0, end + 4);
    size_t length = 0;
    if (size_t at = c.head.find("Content-Length: "); at != std::string::npos && !headOnly)
        length = std::stoul(c.head.substr(at + 16));
    c.body = text.substr(end + 4, length);
    text.erase(0, end + 4 + c.body.size());
    return c;
}

TEST(HostSemantics, HeadIsServedWhereverGetIsWithGetsHeadAndNoBody) {
    TestHost h;
    for (const char* path : {"/healthz", "/", "/console/app.js", "/v1/methods"}) {
        SCOPED_TRACE(path);
        const std::string ask = std::string(" ") + path + " HTTP/1.1\r\nHost: t\r\n\r\n";
        RawSocket s(h.port());
        // HEAD, then GET of the same path and a GET of /healthz on the same connection
        s.send("HEAD" + ask + "GET" + ask + "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n");
        std::string text;
        for (auto until = std::chrono::steady_clock::now() + 3s;
             std::chrono::steady_clock::now() < until;) {
            RawResponse r = s.receive(100ms);
            text += r.text;
            if (r.closed ||
                (text.size() > 16 && text.substr(text.size() - 16) == "{\"status\":\"ok\"}\n"))
                break;
        }
        Cut head = cutAnswer(text, true);
        Cut get = cutAnswer(text, false);
        Cut health = cutAnswer(text, false);
        ASSERT_FALSE(head.head.empty()) << text;
        EXPECT_EQ(head.head, get.head);
        EXPECT_NE(head.head.find("Content-Length: " + std::to_string(get.body.size())),
                  std::string::npos)
            << head.head;
        EXPECT_EQ(health.body, "{\"status\":\"ok\"}\n") << health.head;
        EXPECT_TRUE(text.empty()) << text;
    }
    // a HEAD is logged as such
    h.stop();
    size_t heads = 0;
    for (const std::string& line : h.accessLog()) heads += line.find("HEAD") != std::string::npos;
    EXPECT_EQ(heads, 4u);
}

TEST(HostSemantics, ACurrentCopyNamedInAnyFormGets304WithoutALength) {
    TestHost h;
    const host::ConsoleAsset* a = host::consoleAsset("/console/app.js");
    ASSERT_NE(a, nullptr);
    const std::string tag(a->etag);
    struct Case {
        std::string ifNoneMatch;
        int status;
    } cases[] = {
        {tag, 304},
        {"W/" + tag, 304},
        {"\"x\", " + tag, 304},
        {"\"a\",W/\"b\" ,  W/" + tag, 304},
        {"*", 304},
        {"\"x\", \"y\"", 200},
        {"W/\"x\"", 200},
        {tag.substr(0, tag.size() - 1), 200},  // an unclosed tag names nothing
    };
    RawSocket s(h.port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ifNoneMatch);
        // one connection for all: each answer must end where its framing says
        s.send("GET /console/app.js HTTP/1.1\r\nHost: t\r\nIf-None-Match: " + c.ifNoneMatch +
               "\r\n\r\n");
        std::string text;
        Cut cut;
        for (auto until = std::chrono::steady_clock::now() + 2s;
             std::chrono::steady_clock::now() < until;) {
            text += s.receive(50ms).text;
            std::string probe = text;
            cut = cutAnswer(probe, c.status == 304);
            if (!cut.head.empty() && (c.status == 304 || cut.body.size() == a->body.size())) {
                text = probe;
                break;
            }
        }
        ASSERT_EQ(cut.head.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << cut.head;
        EXPECT_NE(cut.head.find("ETag: " + tag), std::string::npos) << cut.head;
        if (c.status == 304) {
            EXPECT_EQ(cut.head.find("Content-Length"), std::string::npos) << cut.head;
            EXPECT_TRUE(text.empty()) << text;
        } else {
            EXPECT_EQ(cut.body, std::string(a->body));
        }
    }
}

// A router of the test's own, to serve answers of any shape: its answers are made on a pool of
// its own, as the host's workers make theirs.
class ShapedRouter : public host::Router {
  public:
    std::optional<host::Answer> onHead(const host::Request&, host::RequestInfo&,
                                       std::uint64_t&) override {
        return std::nullopt;
    }
    void onRequest(host::Request& request, host::RequestInfo&,
                   std::function<void(host::Answer)> reply) override {
        net::post(pool, [this, target = request.target, reply = std::move(reply)] {
            reply(answerFor(target));
        });
    }
    host::Answer refusal(int status, std::string_view message) override {
        host::Answer a;
        a.status = status;
        a.contentType = "text/plain";
        a.body = std::string(message);
        return a;
    }
    void answered(const host::Request&, const host::RequestInfo&, int status) override {
        std::lock_guard lock(m);
        statuses.push_back(status);
    }

    // /pieces/N: N pieces of 64 KiB; /fail/N: a source that fails after N pieces
    host::Answer answerFor(const std::string& target) {
        host::Answer a;
        a.contentType = "text/plain";
        const bool fails = target.rfind("/fail/", 0) == 0;
        const size_t n = std::stoul(target.substr(target.find('/', 1) + 1));
        auto left = std::make_shared<size_t>(n);
        a.more = [this, left, fails](std::string& out, size_t want) {
            {
                std::lock_guard lock(m);
                sourceThreads.insert(std::this_thread::get_id());
            }
            if (*left == 0) {
                if (fails) throw std::runtime_error("the result went away");
                return false;
            }
            --*left;
            out.append(want, 'x');
            return *left > 0 || fails;
        };
        return a;
    }

    net::thread_pool pool{2};
    std::mutex m;
    std::set<std::thread::id> sourceThreads;
    std::vector<int> statuses;
};

// Sessions served on one I/O thread of the test's own.
struct Served {
    explicit Served(host::SessionSettings s) : settings(s) {
        accept();
        io = std::thread([this] {
            ioId = std::this_thread::get_id();
            context.run();
        });
        while (ioId == std::thread::id()) std::this_thread::sleep_for(1ms);
    }
    ~Served() {
        router.pool.join();
        context.stop();
        io.join();
    }
    void accept() {
        acceptor.async_accept(net::make_strand(context), [this](auto ec, tcp::socket socket) {
            if (ec) return;
            host::startSession(std::move(socket), nullptr, settings, router, sessions, stopping);
            accept();
        });
    }
    int port() const { return acceptor.local_endpoint().port(); }

    net::io_context context;
    tcp::acceptor acceptor{context, tcp::endpoint(net::ip::address_v4::loopback(), 0)};
    host::SessionSettings settings;
    ShapedRouter router;
    host::SessionSet sessions;
    std::atomic<bool> stopping{false};
    std::atomic<std::thread::id> ioId{};
    std::thread io;
};

TEST(HostSemantics, AnHttp10AnswerIsMadeWhereItWasMadeNotOnTheIoThread) {
    Served s{host::SessionSettings{}};
    RawResponse r = rawExchange(s.port(), "GET /pieces/8 HTTP/1.0\r\n\r\n", 3s);
    ASSERT_EQ(r.status(), 200) << r.text.substr(0, 300);
    std::string text = r.text;
    Cut c = cutAnswer(text, false);
    EXPECT_EQ(c.body, std::string(8 * 64 * 1024, 'x'));
    EXPECT_NE(c.head.find("Content-Length: " + std::to_string(8 * 64 * 1024)), c.head.npos);
    EXPECT_EQ(c.head.find("chunked"), c.head.npos);
    std::lock_guard lock(s.router.m);
    ASSERT_FALSE(s.router.sourceThreads.empty());
    EXPECT_EQ(s.router.sourceThreads.count(s.ioId.load()), 0u);
}

TEST(HostSemantics, AnAnswerThatFailsEndsItsConnectionOnly) {
    Served s{host::SessionSettings{}};
    // failing before its first byte: a 500, and the connection closed
    RawResponse first = rawExchange(s.port(), "GET /fail/0 HTTP/1.1\r\nHost: t\r\n\r\n", 3s);
    EXPECT_EQ(first.status(), 500) << first.text;
    EXPECT_TRUE(first.closed);
    // failing mid-way: the chunked body ends without its last chunk, the connection closed
    RawResponse later = rawExchange(s.port(), "GET /fail/40 HTTP/1.1\r\nHost: t\r\n\r\n", 5s);
    EXPECT_EQ(later.status(), 200) << later.text.substr(0, 300);
    EXPECT_TRUE(later.closed);
    EXPECT_GT(later.text.size(), 64u * 1024);
    EXPECT_NE(later.text.substr(later.text.size() - 7), "\r\n0\r\n\r\n");
    // and the next client is served as ever
    RawResponse next = rawExchange(s.port(), "GET /pieces/3 HTTP/1.1\r\nHost: t\r\n\r\n", 500ms);
    EXPECT_EQ(next.status(), 200) << next.text.substr(0, 300);
    EXPECT_NE(next.text.find("\r\n0\r\n\r\n"), std::string::npos);
}

TEST(HostSemantics, AnAnswerReadSlowlyEndsAtItsOwnDeadline) {
    host::SessionSettings settings;
    settings.limits.writeTimeout = 5000ms;
    settings.limits.answerTimeout = 800ms;
    Served s{settings};
    RawSocket c(s.port());
    int small = 4096;
    ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // 256 MiB, read a piece every 50 ms: each write moves on well within the write timeout
    c.send("GET /pieces/4096 HTTP/1.1\r\nHost: t\r\n\r\n");
    const auto start = std::chrono::steady_clock::now();
    size_t got = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() - start < 6s) {
        char buf[8192];
        std::this_thread::sleep_for(50ms);
        ssize_t n = ::recv(c.fd(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got += static_cast<size_t>(n);
        std::lock_guard lock(s.router.m);
        ended = !s.router.statuses.empty();
    }
    // the host gave the answer up (what it had sent may still be on its way)
    EXPECT_TRUE(ended) << got << " bytes read";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_GT(got, 0u);
}

TEST(HostSemantics, AHandlerThatFailsOnALaneEndsItsOwnWorkOnly) {
    eventlog::CaptureScope log;
    host::Lanes lanes(2);
    std::atomic<int> after{0};
    for (size_t i = 0; i < lanes.size(); ++i) {
        auto& io = lanes.next();
        net::post(io, [] { throw std::runtime_error("a handler's fault"); });
        net::post(io, [&] { ++after; });
    }
    lanes.release();
    lanes.run();  // returns once the contexts are out of work, the process still here
    EXPECT_EQ(after.load(), 2);
    const auto texts = log.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("a handler's fault"), std::string::npos) << texts[0];
}

}  // namespace
}  // namespace sf::test
