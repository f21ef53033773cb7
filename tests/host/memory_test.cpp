// What large requests cost `sf_docket serve`, read from the process's own memory figures: a
// body is held once, a login body is refused long before it is large, and the memory comes back
// once the requests are over.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/host_fixture.h"
#include "siblings/user_admin.h"
#include "support/account.h"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A figure of /proc/PID/status in KiB (VmRSS, VmHWM).
long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

class HostMemory : public DbTest {};

TEST_P(HostMemory, BodiesAreHeldOnceAndTheMemoryIsGivenBack) {
    siblings::users::setPassword(db(), "clerk", "pw-clerk");
    const std::string key = Environment::get().dir() + "/memory-" + db() + ".key";
    fs::remove(key);
    host::TokenKey::writeNewFile(key);
    const int port = freePort();
    Process host = spawn({"serve", "--listen", "127.0.0.1:" + std::to_string(port), "--max-body",
                          std::to_string(17 << 20)},
                         key);
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    ASSERT_EQ(waitForHealth(c), 200) << Process::read(host.err);
    const std::string token = login(c, db(), "clerk", "pw-clerk");
    ASSERT_FALSE(token.empty());

    // a login is a few short strings: a large one is refused before its body is read
    auto big = c.Post("/v1/login", std::string(1 << 20, ' '), "application/json");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);

    // warm: the threads and their first buffers exist
    for (int i = 0; i < 20; ++i) c.Get("/healthz");
    const long before = statusKiB(host.pid, "VmRSS");
    ASSERT_GT(before, 0);

    // no argument is a string of megabytes: such a body is refused before it is parsed
    auto huge = c.Post("/v1/call/SF_Docket_Svc.SF_Docket/ShopRst", bearer(token),
                       "{\"args\":{\"vstrErr\":\"" + std::string(2 << 20, 'x') + "\"}}",
                       "application/json");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 400);
    EXPECT_NE(huge->body.find("longer than"), std::string::npos) << huge->body;

    // eight calls of 16 MiB at once, with a member the call does not take
    constexpr size_t kBody = 16 << 20;
    std::string body = "{\"args\":{},\"pad\":[";
    while (body.size() < kBody - (64 << 10)) body += "\"" + std::string(64 << 10, 'x') + "\",";
    body += "0]}";
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
    for (int i = 0; i < 8; ++i)
        senders.emplace_back([&] {
            httplib::Client s("127.0.0.1", port);
            s.set_read_timeout(60, 0);
            auto r = s.Post("/v1/call/SF_Docket_Svc.SF_Docket/ShopRst", bearer(token), body,
                            "application/json");
            if (r && r->status == 400 && r->body.find("pad") != std::string::npos) ++refused;
        });
    for (auto& t : senders) t.join();
    EXPECT_EQ(refused.load(), 8);
    const long peak = statusKiB(host.pid, "VmHWM");
    const double weightMiB = 8.0 * kBody / (1 << 20);
    const double grewMiB = static_cast<double>(peak - before) / 1024.0;
    EXPECT_LE(grewMiB, 2 * weightMiB) << "before " << before << " KiB, peak " << peak << " KiB";

    // eight bodies of 15 MiB of numbers at once, for an argument that takes no array: refused
    // where the array passes what the method's arguments can hold, before the document is made
    {
        std::ofstream("/proc/" + std::to_string(host.pid) + "/clear_refs") << "5";  // the peak
        const long from = statusKiB(host.pid, "VmRSS");
        constexpr size_t kNumbers = 15 << 20;
        std::string numbers = "{\"args\":{\"vstrErr\":[";
        while (numbers.size() < kNumbers) numbers += "1,";
        numbers += "1]}}";
        std::atomic<int> bounded{0};
        std::vector<std::thread> many;
        for (int i = 0; i < 8; ++i)
            many.emplace_back([&] {
                httplib::Client s("127.0.0.1", port);
                s.set_read_timeout(60, 0);
                auto r = s.Post("/v1/call/SF_Docket_Svc.SF_Docket/ShopRst", bearer(token), numbers,
                                "application/json");
                if (r && r->status == 400 && r->body.find("vstrErr") != std::string::npos)
                    ++bounded;
            });
        for (auto& t : many) t.join();
        EXPECT_EQ(bounded.load(), 8);
        const long top = statusKiB(host.pid, "VmHWM");
        const double weight = 8.0 * static_cast<double>(numbers.size()) / (1 << 20);
        const double grew = static_cast<double>(top - from) / 1024.0;
        EXPECT_LE(grew, 2 * weight) << "from " << from << " KiB, peak " << top << " KiB";
        std::printf("numbers: +%.0f MiB for %.0f MiB of bodies\n", grew, weight);
    }

    // and it comes back
    long after = 0;
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(50ms);
        after = statusKiB(host.pid, "VmRSS");
        if (after < before + 32 * 1024) break;
    }
    EXPECT_LT(after, before + 32 * 1024) << "before " << before << " KiB, after " << after;
    std::printf(
        "host memory: %ld KiB before, peak %ld KiB (+%.0f MiB for %.0f MiB of bodies), "
        "%ld KiB after\n",
        before, peak, grewMiB, weightMiB, after);
}

INSTANTIATE_TEST_SUITE_P(Backends, HostMemory, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
