#pragma once
// What the host benchmarks share: `sf_docket serve` run as a process of its own on a free
// loopback port, a login to it, and the figures of its memory from /proc.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wire/json_mapping.h"

#ifndef SF_DOCKET_BIN
#error "SF_DOCKET_BIN names the sf_docket binary the benchmark runs"
#endif

namespace sf::bench {

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM"), or -1 when it cannot be read.
inline long procStatusKiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = field + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

// What /proc/PID/stat says of a process's parent and CPU, in clock ticks: its own (user and
// system, all its threads) and what its children that ended left it. ppid is -1 when there is
// no such process.
struct ProcStat {
    long ppid = -1;
    unsigned long long ownTicks = 0, childTicks = 0;
};

inline ProcStat procStat(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ProcStat out;
    // the fields after the command name, which is in parentheses and may hold spaces
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return out;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 17 && rest >> field; ++i) {
        if (i == 4) out.ppid = std::stol(field);
        if (i == 14 || i == 15) out.ownTicks += std::stoull(field);
        if (i == 16 || i == 17) out.childTicks += std::stoull(field);
    }
    return out;
}

inline double ticksToSeconds(unsigned long long ticks) {
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU time the process has used so far (user and system, all its threads), in seconds.
inline double cpuSeconds(pid_t pid) {
    const ProcStat st = procStat(pid);
    return st.ppid < 0 ? -1 : ticksToSeconds(st.ownTicks);
}

// Sets the process's peak resident memory (VmHWM) back to its resident memory now, so that
// the peak read afterwards is that of what happened since. False when the kernel refuses.
inline bool resetPeakMemory(pid_t pid) {
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

inline int freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// The sf_docket binary that serves: this build's, or the one SF_BENCH_HOST_BINARY names (another
// build's, to compare two builds of the host under the same benchmark in turns).
inline const char* hostBinary() {
    const char* other = std::getenv("SF_BENCH_HOST_BINARY");
    return other && *other ? other : SF_DOCKET_BIN;
}

// `sf_docket serve` on 127.0.0.1:port with a fresh token key in `dir`, its access log in
// dir/access.log; the registry is the one SF_DOCKET_REGISTRY names for this process.
class HostProcess {
  public:
    HostProcess(const std::string& dir, int threads, int ioThreads = 0) : port_(freePort()) {
        const char* const binary = hostBinary();
        const std::string keyFile = dir + "/token.key";
        const std::string listen = "127.0.0.1:" + std::to_string(port_);
        const std::string accessLog = dir + "/access.log";
        const std::string threadText = std::to_string(threads);
        const std::string ioThreadText = std::to_string(ioThreads);
        pid_ = ::fork();
        if (pid_ != 0) return;
        std::freopen(accessLog.c_str(), "w", stdout);
        std::vector<const char*> cmd = {binary, "serve", "--make-key", keyFile.c_str(), nullptr};
        pid_t k = ::fork();
        if (k == 0) {
            ::execv(binary, const_cast<char**>(cmd.data()));
            std::_Exit(127);
        }
        int st = 0;
        ::waitpid(k, &st, 0);
        std::vector<const char*> serve = {binary,         "serve",       "--listen",
                                          listen.c_str(), "--token-key", keyFile.c_str()};
        if (threads > 0) {
            serve.push_back("--threads");
            serve.push_back(threadText.c_str());
        }
        if (ioThreads > 0) {
            serve.push_back("--io-threads");
            serve.push_back(ioThreadText.c_str());
        }
        serve.push_back(nullptr);
        ::execv(binary, const_cast<char**>(serve.data()));
        std::_Exit(127);
    }
    ~HostProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    pid_t pid() const { return pid_; }
    int port() const { return port_; }

    // A token for the user, once the host answers (within about 10 s), or "" when it does not.
    std::string login(const std::string& account, const std::string& user,
                      const std::string& password) const {
        for (int i = 0; i < 200; ++i) {
            httplib::Client c("127.0.0.1", port_);
            auto r = c.Post(
                "/v1/login",
                wire::Json{{"account", account}, {"user", user}, {"password", password}}.dump(),
                "application/json");
            if (r && r->status == 200) return wire::parseJson(r->body)["token"].get<std::string>();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

    // SIGTERM, and whether the host then left with status 0.
    bool stop() {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    int port_;
    pid_t pid_ = -1;
};

}  // namespace sf::bench
