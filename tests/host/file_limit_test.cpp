// Under its open-file limit, `sf_docket serve` answers the connections past what it can hold 503
// and keeps a few descriptors for its own files: a login on a connection it already holds still
// opens the account's database.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "host/host_fixture.h"
#include "siblings/user_admin.h"
#include "support/account.h"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FileLimit : public DbTest {};

TEST_P(FileLimit, PastTheLimitConnectionsHear503AndTheHostStillOpensItsDatabases) {
    siblings::users::setPassword(db(), "reader", "pw-reader");
    const std::string key = Environment::get().dir() + "/file-limit-" + db() + ".key";
    fs::remove(key);
    host::TokenKey::writeNewFile(key);
    const int port = freePort();
    // few I/O threads, so that the descriptors go to connections rather than to the threads'
    Process host = spawn({"serve", "--listen", "127.0.0.1:" + std::to_string(port), "--threads",
                          "2", "--io-threads", "2"},
                         key, 64);
    {
        httplib::Client c("127.0.0.1", port);
        ASSERT_EQ(waitForHealth(c), 200) << Process::read(host.err);
    }
    // a connection the host holds before it runs short, which has not used the account yet
    RawSocket first(port);
    std::this_thread::sleep_for(100ms);
    std::vector<std::unique_ptr<RawSocket>> many;
    for (int i = 0; i < 120; ++i) many.push_back(std::make_unique<RawSocket>(port));
    // most of them hear 503 at once (one may be taken where another file was let go meanwhile)
    std::this_thread::sleep_for(500ms);
    int refused = 0;
    for (auto& s : many) {
        if (s->receive(20ms).status() == 503) ++refused;
    }
    EXPECT_GE(refused, 60);

    // the account's database, its registry and the password check still find descriptors
    const std::string body =
        Json{{"account", db()}, {"user", "reader"}, {"password", "pw-reader"}}.dump();
    first.send("POST /v1/login HTTP/1.1\r\nHost: t\r\nConnection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
    RawResponse r = first.receive(10000ms);
    EXPECT_EQ(r.status(), 200) << r.text.substr(0, 400) << "\n"
                               << Process::read(Environment::get().eventLogPath());
    EXPECT_NE(r.text.find("\"token\""), std::string::npos) << r.text.substr(0, 400);
    many.clear();
    ::kill(host.pid, SIGTERM);
    EXPECT_EQ(host.wait(), 0) << Process::read(host.err);
}

INSTANTIATE_TEST_SUITE_P(Backends, FileLimit, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
