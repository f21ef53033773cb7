// No one address holds every slot of the host: its connections and the request bodies it holds
// in memory have shares per address beside the host's own bounds, and a body sent without a
// valid token is cut sooner than one with. Loopback addresses other than 127.0.0.1 stand for
// other clients.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/host_fixture.h"

namespace sf::test {
namespace {

using namespace std::chrono_literals;

const std::string kLoginHead = "POST /v1/login HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n";

std::string callHead(const TestHost& h, size_t length) {
    const host::TokenClaims who{
        "clerk", "shop1",
        std::chrono::time_point_cast<std::chrono::seconds>(host::WallClock::now()) + 1h, ""};
    return "POST /v1/call/SF_Docket_Svc.SF_Docket/ShopRst HTTP/1.1\r\nHost: t\r\n"
           "Authorization: Bearer " +
           host::issueToken(h.key(), who) + "\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

TEST(HostShares, SlowLoginsFromOneAddressLeaveOthersTheirTurn) {
    TestHost h;  // 1,024 connections, 512 of them from one address
    std::vector<std::unique_ptr<RawSocket>> slow;
    for (int i = 0; i < 1100; ++i) {
        slow.push_back(std::make_unique<RawSocket>(h.port(), "127.0.0.1"));
        slow.back()->send(kLoginHead + "{\"account\":");
    }
    // the connections past the address's share are answered at once
    RawResponse past = slow.back()->receive(1000ms);
    EXPECT_EQ(past.status(), 503) << past.text;
    EXPECT_TRUE(past.closed);
    const auto start = std::chrono::steady_clock::now();
    RawResponse health =
        rawExchangeFrom("127.0.0.2", h.port(),
                        "GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", 1000ms);
    EXPECT_EQ(health.status(), 200) << health.text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    const std::string body = "{\"account\":\"nowhere\",\"user\":\"u\",\"password\":\"p\"}";
    RawResponse login = rawExchangeFrom(
        "127.0.0.2", h.port(),
        "POST /v1/login HTTP/1.1\r\nHost: t\r\nConnection: close\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body,
        3000ms);
    // the login was checked (and failed): it was not turned away
    EXPECT_EQ(login.status(), 401) << login.text;
}

TEST(HostShares, BodiesInFlightAreBoundedForTheHostAndForEachAddress) {
    HostSettings s = TestHost::settings();
    s.maxBodyBytesInFlight = 2 << 20;
    s.maxBodyBytesPerAddress = 1 << 20;
    TestHost h(s);
    const size_t big = 700 << 10;
    auto start = [&](const char* from) {
        auto c = std::make_unique<RawSocket>(h.port(), from);
        c->send(callHead(h, big) + "{\"args\":");
        return c;
    };
    auto held = start("127.0.0.1");
    EXPECT_EQ(held->receive(300ms).text, "");  // taken: waiting for the rest
    // a second one from the same address passes that address's share
    auto second = start("127.0.0.1");
    RawResponse r = second->receive(1000ms);
    EXPECT_EQ(r.status(), 503) << r.text;
    EXPECT_NE(r.text.find("Retry-After: 1"), std::string::npos) << r.text;
    EXPECT_TRUE(r.closed);
    // another address has a share of its own, until the host's bound
    auto other = start("127.0.0.2");
    EXPECT_EQ(other->receive(300ms).text, "");
    auto third = start("127.0.0.3");
    r = third->receive(1000ms);
    EXPECT_EQ(r.status(), 503) << r.text;
    // a chunked body takes its share as it comes
    auto chunked = std::make_unique<RawSocket>(h.port(), "127.0.0.4");
    std::string head = callHead(h, 0);
    head.replace(head.find("Content-Length: 0"), 17, "Transfer-Encoding: chunked");
    chunked->send(head + "100000\r\n" + std::string(1 << 20, ' '));
    r = chunked->receive(1000ms);
    EXPECT_EQ(r.status(), 503) << r.text;
    // what a body held is given back when its request ends
    held.reset();
    other.reset();
    std::this_thread::sleep_for(200ms);
    auto again = start("127.0.0.1");
    EXPECT_EQ(again->receive(300ms).text, "");
}

TEST(HostShares, ABodyWithoutAValidTokenIsCutSooner) {
    HostSettings s = TestHost::settings();
    s.limits.requestTimeout = 4000ms;
    s.limits.anonymousRequestTimeout = 500ms;
    TestHost h(s);
    RawSocket anonymous(h.port());
    anonymous.send(kLoginHead + "{\"account\":");
    RawSocket known(h.port());
    known.send(callHead(h, 100) + "{\"args\":");
    const auto start = std::chrono::steady_clock::now();
    RawResponse cut = anonymous.receive(2000ms);
    EXPECT_EQ(cut.status(), 408) << cut.text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    // the call's body may still come
    EXPECT_EQ(known.receive(500ms).text, "");
    known.send("{}}" + std::string(100 - 11, ' '));
    RawResponse answered = known.receive(2000ms);
    EXPECT_NE(answered.status(), 408) << answered.text;
    EXPECT_NE(answered.status(), 0) << answered.text;
}

}  // namespace
}  // namespace sf::test
