// How strictly the host reads HTTP/1.1, over plain loopback sockets: chunk lines, trailers and
// Host headers that a server in front of it could read otherwise are refused with the
// connection closed, so that no request can hide inside another one; limits answer with their
// own status; a refusal reaches a client that waits on "Expect: 100-continue"; and the path is
// routed as it came.

#include <gtest/gtest.h>

#include "host/host_fixture.h"

namespace sf::test {
namespace {

using namespace std::chrono_literals;

// Sends hand-written bytes to a running host, since an ordinary client library would not produce
// most of these requests. Each test starts its own host with these settings, whose 8 KiB head
// limit the 9000-byte cases exceed, and sends through rawExchange() or, where the timing of the
// parts matters, a RawSocket. Most tests walk a table of requests and check the status. Where a
// second request could hide behind the first, they also check that the connection closed, that
// answers() counts one response and, after stop(), what the access log holds.
HostSettings strict() {
    HostSettings s = TestHost::settings();
    s.limits.maxHeadBytes = 8 * 1024;
    s.limits.headerTimeout = 1000ms;
    s.limits.requestTimeout = 2000ms;
    return s;
}

// kLogin leaves the head open so that a case can add its own headers and must end it with a blank
// line; kChunked is already complete and takes chunks next. kChunked is built from kLogin, so
// their order here matters.
const std::string kLogin = "POST /v1/login HTTP/1.1\r\nHost: t\r\n";
const std::string kChunked = kLogin + "Transfer-Encoding: chunked\r\n\r\n";

// Answers in a response text: each has one Content-Type line.
size_t answers(const std::string& text) {
    // An interim "100 Continue" has no Content-Type and is not counted. The leading CRLF ties the
    // match to the start of a header line.
    const std::string what = "\r\nContent-Type: ";
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(HostFraming, MalformedChunksTrailersAndHostHeadersAreRefusedAndTheConnectionClosed) {
    TestHost h(strict());
    const std::string body = "{\"account\":\"a\"}";  // 15 bytes: "f" in hex
    // Each chunked case departs from a readable request in one place. The seventeen digits still
    // mean 15, so it is their number that is refused, not the value. 10000000000000000 in hex is
    // 2^64: wrapped to 64 bits it would be 0 and pass for the last chunk.
    struct Case {
        const char* what;
        std::string request;
    } cases[] = {
        {"a 0x prefix", kChunked + "0xf\r\n" + body + "\r\n0\r\n\r\n"},
        {"a plus sign", kChunked + "+f\r\n" + body + "\r\n0\r\n\r\n"},
        {"a blank before the size", kChunked + " f\r\n" + body + "\r\n0\r\n\r\n"},
        {"a tab after the size", kChunked + "f\t\r\n" + body + "\r\n0\r\n\r\n"},
        {"junk after the last chunk's size", kChunked + "f\r\n" + body + "\r\n0 junk\r\n\r\n"},
        {"a thousand leading zeros",
         kChunked + std::string(1000, '0') + "f\r\n" + body + "\r\n0\r\n\r\n"},
        {"seventeen digits", kChunked + "0000000000000000f\r\n" + body + "\r\n0\r\n\r\n"},
        {"a bare LF after the size", kChunked + "f\n" + body + "\r\n0\r\n\r\n"},
        {"a bare LF after the data", kChunked + "f\r\n" + body + "\n0\r\n\r\n"},
        {"a size past 64 bits", kChunked + "10000000000000000\r\n" + body + "\r\n0\r\n\r\n"},
        {"a trailer with Content-Length",
         kChunked + "f\r\n" + body + "\r\n0\r\nContent-Length: 15\r\n\r\n"},
        {"a trailer with Transfer-Encoding",
         kChunked + "f\r\n" + body + "\r\n0\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"a trailer with Host", kChunked + "f\r\n" + body + "\r\n0\r\nHost: elsewhere\r\n\r\n"},
        {"no Host", "GET /healthz HTTP/1.1\r\n\r\n"},
        {"two Hosts", "GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawResponse r = rawExchange(h.port(), c.request, 1500ms);
        EXPECT_EQ(r.status(), 400) << r.text.substr(0, 400);
        // The status alone would not prove enough: with the connection open, the leftover bytes
        // could still be read as the next request.
        EXPECT_TRUE(r.closed);
        EXPECT_EQ(answers(r.text), 1u) << r.text;
    }
    // the well-formed forms of the same request are read (and refused for their content only)
    for (const std::string& ok : {kChunked + "f\r\n" + body + "\r\n0\r\n\r\n",
                                  kChunked + "F;ext=1\r\n" + body + "\r\n0\r\n\r\n",
                                  kChunked + "00f\r\n" + body + "\r\n0\r\nX-Note: fine\r\n\r\n"}) {
        // These also answer 400, but from the login itself, because the body names no user or
        // password. The message and the open connection tell that apart from a framing error.
        // Upper-case digits, an extension, a few leading zeros and a harmless trailer are all
        // accepted.
        RawResponse r = rawExchange(h.port(), ok, 500ms);
        EXPECT_EQ(r.status(), 400) << r.text.substr(0, 400);
        EXPECT_NE(r.text.find("a login needs"), std::string::npos) << r.text;
        EXPECT_FALSE(r.closed);
    }
}

TEST(HostFraming, AChunkWithoutItsLineEndCannotCarryASecondRequest) {
    TestHost h(strict());
    // the body ends after its chunk's data without CRLF; a lenient reader would answer the
    // login, then the GET that follows it
    const std::string smuggled = "GET /v1/methods HTTP/1.1\r\nHost: t\r\n\r\n";
    // The chunk announces 2 bytes and {} fills them, so CRLF must come next, but the host finds
    // "GE" of the GET instead. That must end the connection, not start a new request.
    RawResponse r = rawExchange(h.port(), kChunked + "2\r\n{}" + smuggled + "0\r\n\r\n", 1500ms);
    EXPECT_EQ(r.status(), 400) << r.text;
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(answers(r.text), 1u) << r.text;
    // The host is stopped before its log is read, so that no line is still to come. One line means
    // the GET was not run, even unanswered.
    h.stop();
    const auto log = h.accessLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("/v1/login"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("status=400"), std::string::npos) << log[0];
}

TEST(HostFraming, LimitsAnswerWithTheirOwnStatus) {
    TestHost h(strict());
    // The status tells which part was too long: 431 for a header line, 414 for the request line,
    // even one whose end has not come. Escapes are not decoded for routing: %68 is "h", yet
    // /%68ealthz is not /healthz. The escaped call path gets 404 and not the 401 that the plain
    // path gives without a token, so it matches no route at all.
    struct Case {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"one header line over the head limit",
         "GET /healthz HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(9000, 'v') + "\r\n\r\n", 431},
        {"a request line over the head limit",
         "GET /" + std::string(9000, 'p') + " HTTP/1.1\r\nHost: t\r\n\r\n", 414},
        {"a request line that never ends", "GET /" + std::string(20000, 'p'), 414},
        {"an escaped slash", "GET /v1%2Fmethods HTTP/1.1\r\nHost: t\r\n\r\n", 404},
        {"an escaped letter", "GET /%68ealthz HTTP/1.1\r\nHost: t\r\n\r\n", 404},
        {"an escaped call path",
         "POST /v1/call/SF_Docket_Svc.SF_Docket%2FShopRst HTTP/1.1\r\nHost: t\r\n"
         "Content-Length: 2\r\n\r\n{}",
         404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawResponse r = rawExchange(h.port(), c.request, 1500ms);
        EXPECT_EQ(r.status(), c.status) << r.text.substr(0, 300);
        // Even a request refused before it is routed gets the JSON error body.
        EXPECT_NE(r.text.find("{\"error\":\""), std::string::npos) << r.text.substr(0, 300);
    }
}

TEST(HostFraming, AClientWaitingToSendItsBodyHearsARefusalFirst) {
    TestHost h(strict());
    // Only the heads are sent, so the host has to decide from them alone, without waiting for the
    // announced body.
    struct Case {
        const char* what;
        std::string head;
        int status;
    } cases[] = {
        {"a call without a token",
         "POST /v1/call/SF_Docket_Svc.SF_Docket/ShopRst HTTP/1.1\r\nHost: t\r\n"
         "Expect: 100-continue\r\nContent-Length: 100\r\n\r\n",
         401},
        {"a login body over its limit",
         kLogin + "Expect: 100-continue\r\nContent-Length: 1000000\r\n\r\n", 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawSocket s(h.port());
        s.send(c.head);
        RawResponse r = s.receive(1000ms);
        EXPECT_EQ(r.status(), c.status) << r.text;
        EXPECT_EQ(r.text.find("100 Continue"), std::string::npos) << r.text;
        // The connection cannot be used again: the host could not tell whether the next bytes are
        // the announced body or a new request.
        EXPECT_TRUE(r.closed);
    }
    // an acceptable request is told to go on, and is answered once its body comes
    RawSocket s(h.port());
    const std::string body = "{}";
    s.send(kLogin + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    RawResponse r = s.receive(300ms);
    // The exact comparison shows that nothing but the interim answer comes before the body is
    // sent.
    EXPECT_EQ(r.text, "HTTP/1.1 100 Continue\r\n\r\n");
    s.send(body);
    r = s.receive(300ms);
    EXPECT_EQ(r.status(), 400) << r.text;
    EXPECT_NE(r.text.find("a login needs"), std::string::npos) << r.text;
}

TEST(HostFraming, ARefusedHeadEndsTheConnectionAndWhatFollowsItIsNeverARequest) {
    TestHost h(strict());
    // each head is followed by a request that a lenient reader would run next
    const std::string hidden = "GET /v1/methods HTTP/1.1\r\nHost: t\r\n\r\n";
    // The 400 cases leave the body's length or the target open to two readings. A host that
    // skipped over "gzip", for example, would see a login without a body and take the hidden GET
    // as the next request. An expectation it cannot meet has its own status, 417, even when
    // 100-continue is in the list.
    struct Case {
        const char* what;
        std::string head;
        int status;
    } cases[] = {
        {"gzip alone", kLogin + "Transfer-Encoding: gzip\r\n\r\n", 400},
        {"identity", kLogin + "Transfer-Encoding: identity\r\n\r\n", 400},
        {"chunked twice in one line", kLogin + "Transfer-Encoding: chunked, chunked\r\n\r\n", 400},
        {"chunked in two lines",
         kLogin + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"chunked over HTTP/1.0",
         "POST /v1/login HTTP/1.0\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"one length given twice in a line", kLogin + "Content-Length: 11, 11\r\n\r\n", 400},
        {"a length with a leading zero", kLogin + "Content-Length: 011\r\n\r\n", 400},
        {"a signed length", kLogin + "Content-Length: +11\r\n\r\n", 400},
        {"an expectation other than 100-continue", kLogin + "Expect: 200-ok\r\n\r\n", 417},
        {"100-continue among others",
         kLogin + "Expect: 100-continue, x-more\r\nContent-Length: 2\r\n\r\n", 417},
        {"another scheme's absolute target", "GET ftp://t/healthz HTTP/1.1\r\nHost: t\r\n\r\n",
         400},
        {"an absolute target with user information",
         "GET http://u@t/healthz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawResponse r = rawExchange(h.port(), c.head + hidden, 1500ms);
        EXPECT_EQ(r.status(), c.status) << r.text.substr(0, 400);
        EXPECT_TRUE(r.closed);
        EXPECT_EQ(answers(r.text), 1u) << r.text;
    }
    // answers() shows what the client received; the log shows that the hidden request was not run
    // silently either.
    h.stop();
    for (const std::string& line : h.accessLog())
        EXPECT_EQ(line.find("/v1/methods"), std::string::npos) << line;
}

TEST(HostFraming, AnAbsoluteTargetIsServedAsItsPathAndNamesTheHost) {
    TestHost h(strict());
    // The scheme may be in either case, and a port or a query does not change the route.
    for (std::string target :
         {"http://t/healthz", "HTTP://elsewhere:8080/healthz", "https://t/healthz?x=1"}) {
        SCOPED_TRACE(target);
        // the Host header gives way to the target's authority
        RawResponse r = rawExchange(
            h.port(), "GET " + target + " HTTP/1.1\r\nHost: other\r\nConnection: close\r\n\r\n",
            1500ms);
        EXPECT_EQ(r.status(), 200) << r.text;
        EXPECT_NE(r.text.find("{\"status\":\"ok\"}"), std::string::npos) << r.text;
    }
    // an HTTP/1.1 request still needs its Host header
    RawResponse r = rawExchange(h.port(), "GET http://t/healthz HTTP/1.1\r\n\r\n", 1500ms);
    // The authority in the target does not stand in for the missing header.
    EXPECT_EQ(r.status(), 400) << r.text;
}

}  // namespace
}  // namespace sf::test
