// `sf_docket serve` as a process: what it refuses to start with, its key files, and a stop by
// SIGTERM after serving.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "host/host_fixture.h"
#include "support/account.h"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The old file has to go first, since --make-key refuses to replace an existing key and exits with
// 2. A failed spawn is only an EXPECT, so the path comes back either way and the caller carries on
// with it.
std::string freshKey(const std::string& name) {
    std::string path = Environment::get().dir() + "/" + name;
    fs::remove(path);
    Process p = spawn({"serve", "--make-key", path});
    EXPECT_EQ(p.wait(), 0) << Process::read(p.err);
    return path;
}

// Each case is a full run of the process that must end by itself; a case that wrongly started
// serving would leave p.wait() waiting for an exit.
TEST(ServeCommand, RefusesToStartWithoutAPrivateKeyOrWithBadOptions) {
    const std::string key = freshKey("serve-ok.key");
    const std::string open = Environment::get().dir() + "/serve-open.key";
    // The copy holds the same bytes as the good key, so its mode alone can be the reason for a
    // refusal. Overwriting lets the test run again in a directory that still has the copy.
    fs::copy_file(key, open, fs::copy_options::overwrite_existing);
    ::chmod(open.c_str(), 0644);
    // keyVariable goes to spawn beside the arguments, so a key can be named without --token-key;
    // it is empty where the variable plays no part. message is a fragment looked for anywhere in
    // stderr.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string keyVariable;
        const char* message;
    } cases[] = {
        {"no key", {"serve", "--listen", "127.0.0.1:0"}, "", "needs a token key file"},
        {"a key others may read",
         {"serve", "--listen", "127.0.0.1:0", "--token-key", open},
         "",
         "group or others"},
        {"the variable names a key others may read",
         {"serve", "--listen", "127.0.0.1:0"},
         open,
         "group or others"},
        {"no such key file", {"serve", "--token-key", key + ".none"}, "", "cannot be read"},
        {"a listen address without a port",
         {"serve", "--listen", "127.0.0.1", "--token-key", key},
         "",
         "ADDR:PORT"},
        {"a lone certificate", {"serve", "--tls-cert", key, "--token-key", key}, "", "--tls-key"},
        {"a key file that is no certificate",
         {"serve", "--listen", "127.0.0.1:0", "--tls-cert", key, "--tls-key", key, "--token-key",
          key},
         "",
         "cannot be loaded"},
        {"an existing key is not replaced", {"serve", "--make-key", key}, "", "cannot be created"},
        {"an unknown metrics setting",
         {"serve", "--metrics", "public", "--token-key", key},
         "",
         "--metrics"},
        {"a trusted proxy that is no address",
         {"serve", "--listen", "127.0.0.1:0", "--trusted-proxy", "10.0.0.1", "--trusted-proxy",
          "gateway.local", "--token-key", key},
         "",
         "\"gateway.local\" is no IP address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Process p = spawn(c.args, c.keyVariable);
        EXPECT_EQ(p.wait(), 2);
        std::string err = Process::read(p.err);
        // rfind with position 0 can match only at the very start, so this checks a prefix: the
        // program's name has to open the error output.
        EXPECT_EQ(err.rfind("sf_docket: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(Process::read(p.out), "");
    }
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits. As this runs after
    // the case that tried to make the same key again, it also shows that the refusal left the mode
    // alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// CPU time a process has used, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The second field is the command name in parentheses and may itself hold spaces or
    // parentheses, so splitting starts after the last one. For "7 (a b) S 1", skipping ") " leaves
    // "S 1", whose first word is field 3. The process must still exist: on empty text rfind gives
    // npos, npos + 2 wraps to 1, and substr throws.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    // i is the field's number as /proc counts them, from 1, which is why it starts at 3; 14 is
    // user time and 15 is system time.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    return utime + stime;
}

TEST(ServeCommand, UnderALowOpenFileLimitItRefusesWithoutSpinningAndServesAgain) {
    const std::string key = freshKey("serve-files.key");
    const int port = freePort();
    Process p = spawn({"serve", "--listen", "127.0.0.1:" + std::to_string(port), "--threads", "2"},
                      key, 64);
    httplib::Client c("127.0.0.1", port);
    ASSERT_EQ(waitForHealth(c), 200) << Process::read(p.err);
    // it said at the start that it cannot hold as many connections as it is allowed
    EXPECT_NE(Process::read(p.err).find("warning: --max-connections 1024 is above what the "
                                        "open-file limit of 64 allows"),
              std::string::npos)
        << Process::read(p.err);
    {
        // more connections than the host may hold files: those past the limit hear 503 at once
        std::vector<std::unique_ptr<RawSocket>> many;
        // The vector keeps all 120 sockets open until the block ends, well past the limit of 64,
        // so the host is still short of descriptors while its CPU time is measured.
        for (int i = 0; i < 120; ++i) many.push_back(std::make_unique<RawSocket>(port));
        RawResponse last = many.back()->receive(1000ms);
        EXPECT_EQ(last.status(), 503) << last.text;
        EXPECT_TRUE(last.closed);
        EXPECT_NE(last.text.find("Retry-After: 1"), std::string::npos) << last.text;
        // The pause keeps the work of accepting and refusing the burst out of the measurement.
        std::this_thread::sleep_for(200ms);
        const long before = cpuTicks(p.pid);
        std::this_thread::sleep_for(2s);
        const long used = cpuTicks(p.pid) - before;
        // At the usual 100 ticks a second, 50 ticks is half a second of CPU over the 2 s; one
        // thread looping without rest would use about 200.
        EXPECT_LT(used, 50) << "the host spins while it cannot take connections";
    }
    // the descriptors are free again: it serves
    EXPECT_EQ(waitForHealth(c), 200) << Process::read(p.err);
    ::kill(p.pid, SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

TEST(ServeCommand, ServesUntilSigtermAndExitsWithZero) {
    const std::string key = freshKey("serve-run.key");
    // a free port: the host itself must bind it, so it is found first and let go
    const int port = freePort();
    // Here the key is given through the variable instead of --token-key, the accepted counterpart
    // of the refused case above.
    Process p =
        spawn({"serve", "--listen", "127.0.0.1:" + std::to_string(port), "--threads", "2"}, key);
    httplib::Client c("127.0.0.1", port);
    ASSERT_EQ(waitForHealth(c), 200) << Process::read(p.err);
    auto methods = c.Get("/v1/methods");
    ASSERT_TRUE(methods) << httplib::to_string(methods.error()) << Process::read(p.err)
                         << Process::read(p.out);
    EXPECT_EQ(methods->status, 401);
    // metrics are served to loopback by default; the 401 is counted once it is out, which a
    // request on another connection may beat
    const std::string counted = "sf_docket_http_requests_total{route=\"methods\",status=\"401\"} 1";
    auto metrics = c.Get("/metrics");
    // At most 40 waits of 50 ms, about 2 s. A request that fails leaves metrics empty and ends the
    // loop, and the assertion after it reports that.
    for (int i = 0; i < 40 && metrics && metrics->body.find(counted) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        metrics = c.Get("/metrics");
    }
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_NE(metrics->body.find(counted), std::string::npos) << metrics->body;
    ::kill(p.pid, SIGTERM);
    EXPECT_EQ(p.wait(), 0);
    // Both outputs are read after the exit, so lines written during the stop are included:
    // requests are logged to stdout, the host's own messages to stderr.
    std::string out = Process::read(p.out), err = Process::read(p.err);
    EXPECT_NE(out.find(" GET /healthz account=- user=- status=200 "), std::string::npos) << out;
    EXPECT_NE(out.find(" GET /v1/methods account=- user=- status=401 "), std::string::npos) << out;
    EXPECT_NE(err.find("serving http://127.0.0.1:" + std::to_string(port)), std::string::npos)
        << err;
    EXPECT_NE(err.find("stopped"), std::string::npos) << err;
}

TEST(ServeCommand, MetricsOffServesNoMetrics) {
    const std::string key = freshKey("serve-metrics.key");
    const int port = freePort();
    Process p = spawn({"serve", "--listen", "127.0.0.1:" + std::to_string(port), "--threads", "2",
                       "--metrics", "off"},
                      key);
    httplib::Client c("127.0.0.1", port);
    ASSERT_EQ(waitForHealth(c), 200) << Process::read(p.err);
    auto metrics = c.Get("/metrics");
    ASSERT_TRUE(metrics);
    // The health check has already passed, so the 404 comes from a host that is serving and not
    // from one still starting.
    EXPECT_EQ(metrics->status, 404);
    ::kill(p.pid, SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

}  // namespace
}  // namespace sf::test
