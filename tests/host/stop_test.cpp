// A host stopped while its keep-alive clients come and go: the stop ends in time and leaves no
// connection behind to touch what the host has freed (scripts/asan-host runs these tests under
// AddressSanitizer too).

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <thread>
#include <vector>

#include "host/host_fixture.h"

namespace sf::test {
namespace {

using namespace std::chrono_literals;

TEST(HostStop, AHostStoppedWhileKeepAliveClientsCloseEndsCleanly) {
    const std::string health = "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n";
    const std::string credentials = "{\"account\":\"nowhere\",\"user\":\"u\",\"password\":\"p\"}";
    const std::string login = "POST /v1/login HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                              std::to_string(credentials.size()) + "\r\n\r\n" + credentials;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        HostSettings s = TestHost::settings();
        s.ioThreads = 2;
        auto h = std::make_unique<TestHost>(s);
        std::vector<std::unique_ptr<RawSocket>> sockets;
        for (int i = 0; i < 8; ++i) {
            sockets.push_back(std::make_unique<RawSocket>(h->port()));
            sockets.back()->send(health);
        }
        // every client has had its answer, and keeps its connection
        for (auto& c : sockets) {
            std::string text;
            for (int tries = 0; tries < 100 && text.find("{\"status\":\"ok\"}") == text.npos;
                 ++tries)
                text += c->receive(20ms).text;
            ASSERT_EQ(text.rfind("HTTP/1.1 200", 0), 0u) << text;
        }
        std::vector<std::thread> clients;
        for (int i = 0; i < 8; ++i)
            clients.emplace_back([&, i] {
                RawSocket& c = *sockets[i];
                // each leaves in its own way, some while the host stops
                std::this_thread::sleep_for(std::chrono::milliseconds((i * 3 + round) % 7));
                switch (i % 4) {
                    case 0:  // a reset
                    {
                        linger hard{1, 0};
                        ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                        break;
                    }
                    case 1:  // half-closed, then gone
                        ::shutdown(c.fd(), SHUT_WR);
                        break;
                    case 2:  // a request left half-sent
                        c.send("GET /healthz HTTP/1.1\r\nHo");
                        break;
                    default:  // a login (on a worker), not waited for
                        c.send(login);
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        const auto start = std::chrono::steady_clock::now();
        h->stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        for (auto& t : clients) t.join();
        sockets.clear();
        h.reset();
    }
}

}  // namespace
}  // namespace sf::test
