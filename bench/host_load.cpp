// host_load: the host under a steady load of keep-alive clients, against the same calls made
// in-process.
//
// It makes a demo account (on SQLite in a fresh directory, or on a PostgreSQL server with
// --pg postgres://HOST:PORT --pg-login USER --pg-password-file FILE), gives "planner" a password,
// and calls SF_Docket.WkCenterDateRst for one work centre and one day (a one-row report):
//   1. in-process: CLIENTS threads call through the class table and dispatch, as a COM client;
//   2. over HTTP: `sf_docket serve` runs as a process of its own, and CLIENTS threads, each
//      with one keep-alive connection, post the same call (the token of one login) for SECONDS
//      seconds.
// The two take turns in ROUNDS rounds (the seconds of each shared among them), so that other
// load on the machine falls on both alike.
// It prints calls per second of both, their latency percentiles, the host's resident memory
// every SAMPLE seconds, the CPU time each call costs (in-process; over HTTP the host's and the
// clients'), and the verdicts: HTTP reaches at least 0.9 of the in-process rate on SQLite (0.8
// on PostgreSQL), p99 under five times the median, memory within 10% from the end of the
// warm-up to the end. Both sides share the machine with each other (and with whatever else
// runs): the CPU per call says what a rate below the bar is spent on. With a PostgreSQL server
// on this machine it also prints the server's CPU per call on each side, and what a call costs
// the whole machine on each. --client-cpus 0-2 runs the clients on those processors and
// everything else it starts on the others, as if the clients were on machines of their own (a
// PostgreSQL server is pinned, or not, by whoever started it).
//
//   host_load [--seconds 120] [--inproc-seconds 20] [--clients 32] [--rounds 3] [--threads N]
//             [--io-threads N] [--client-cpus LIST]
//             [--warmup 10] [--sample 10] [--keep DIR] [--pg SERVER --pg-login USER
//             --pg-password-file FILE] [--smoke]

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/accounts.h"
#include "db/account.h"
#include "frame/sf_docket.h"
#include "host_process.h"
#include "platform/ado/connection.h"
#include "platform/ado/provider.h"
#include "platform/ado/recordset.h"
#include "platform/com/object.h"
#include "siblings/siblings.h"
#include "siblings/user_admin.h"
#include "wire/json_mapping.h"

namespace {

using Clock = std::chrono::steady_clock;
using sf::wire::Json;
namespace fs = std::filesystem;

constexpr const char* kAccount = "load";
constexpr const char* kUser = "planner";
constexpr const char* kPassword = "load-test-password";
constexpr const char* kProgId = "SF_Docket_Svc.SF_Docket";
constexpr const char* kMethod = "WkCenterDateRst";
const char* const kArgs =
    R"({"vdtmBegin": "2026-03-02", "vdtmEnd": "2026-03-02", "vstrCenterID": "C01"})";

struct Run {
    std::vector<double> micros;  // one latency per call
    long long calls = 0, errors = 0;
    double seconds = 0;
    std::string firstError;
};

double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

void report(const char* what, Run& r, int clients) {
    double rate = static_cast<double>(r.calls) / r.seconds;
    double p50 = percentile(r.micros, 0.50), p99 = percentile(r.micros, 0.99);
    double max = r.micros.empty() ? 0 : *std::max_element(r.micros.begin(), r.micros.end());
    std::printf(
        "%-11s %d clients, %.0f s: %lld calls, %.0f calls/s, p50 %.0f us, p99 %.0f us, "
        "max %.1f ms, errors %lld\n",
        what, clients, r.seconds, r.calls, rate, p50, p99, max / 1000, r.errors);
    if (!r.firstError.empty()) std::printf("            first error: %s\n", r.firstError.c_str());
    std::fflush(stdout);
}

// Every thread calls `one` until the time is up; `one` says whether the answer was right.
template <class Setup>
Run drive(int clients, double seconds, Setup setup) {
    std::mutex m;
    Run total;
    std::atomic<bool> go{false};
    const auto start = Clock::now();
    const auto until =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> ts;
    for (int i = 0; i < clients; ++i)
        ts.emplace_back([&] {
            auto one = setup();
            Run mine;
            mine.micros.reserve(1 << 16);
            while (!go) std::this_thread::yield();
            while (Clock::now() < until) {
                auto t0 = Clock::now();
                std::string problem = one();
                auto t1 = Clock::now();
                mine.micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                ++mine.calls;
                if (!problem.empty()) {
                    ++mine.errors;
                    if (mine.firstError.empty()) mine.firstError = problem;
                }
            }
            std::lock_guard lock(m);
            total.calls += mine.calls;
            total.errors += mine.errors;
            if (total.firstError.empty()) total.firstError = mine.firstError;
            total.micros.insert(total.micros.end(), mine.micros.begin(), mine.micros.end());
        });
    go = true;
    for (auto& t : ts) t.join();
    total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return total;
}

std::string procComm(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The CPU of a PostgreSQL server that runs on this machine: its postmaster, every process the
// postmaster started (the sessions' backends among them) and what its children that ended left
// it. The postmaster is found as the parent of a backend of our own, when the server answers on
// a loopback address; a server elsewhere has none here, and the figure is left out.
class ServerCpu {
  public:
    ServerCpu(const std::string& server, const std::string& login, const std::string& password) {
        try {
            find(server, login, password);
        } catch (const sf::com::ComError&) {
            postmaster_ = 0;  // the figure is left out, not the benchmark
        }
    }

    bool seen() const { return postmaster_ > 0; }

    // Seconds of CPU so far.
    double seconds() const {
        const sf::bench::ProcStat pm = sf::bench::procStat(postmaster_);
        unsigned long long ticks = pm.ownTicks + pm.childTicks;
        if (DIR* d = ::opendir("/proc")) {
            while (const dirent* e = ::readdir(d)) {
                char* end = nullptr;
                const long pid = std::strtol(e->d_name, &end, 10);
                if (pid <= 0 || *end != '\0') continue;
                const sf::bench::ProcStat p = sf::bench::procStat(pid);
                if (p.ppid == postmaster_) ticks += p.ownTicks + p.childTicks;
            }
            ::closedir(d);
        }
        return sf::bench::ticksToSeconds(ticks);
    }

  private:
    void find(const std::string& server, const std::string& login, const std::string& password) {
        sf::ado::Connection c;
        c.open("Data Source=" + sf::ado::quoteConnectionValue(server) +
               ";Initial Catalog=postgres;User ID=" + sf::ado::quoteConnectionValue(login) +
               ";Password=" + sf::ado::quoteConnectionValue(password));
        sf::ado::Recordset rs;
        rs.open(sf::ado::Statement("SELECT pg_backend_pid() AS \"Pid\", "
                                   "COALESCE(host(inet_server_addr()), '') AS \"Address\""),
                c);
        rs.moveFirst();
        const long backend = static_cast<long>(rs.value(size_t{0}).toInt64());
        const std::string address = rs.value(size_t{1}).toString();
        const long parent = sf::bench::procStat(backend).ppid;
        if ((address.rfind("127.", 0) == 0 || address == "::1") &&
            procComm(backend) == "postgres" && parent > 0 && procComm(parent) == "postgres")
            postmaster_ = parent;
    }

    long postmaster_ = 0;
};

// The processors of a list such as "0-2,7"; throws CLI::ValidationError when it is not one.
cpu_set_t cpuList(const std::string& text) {
    cpu_set_t set;
    CPU_ZERO(&set);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(at, end - at);
        const size_t dash = part.find('-');
        char* stop = nullptr;
        const long first = std::strtol(part.c_str(), &stop, 10);
        long last = first;
        if (dash != std::string::npos) last = std::strtol(part.c_str() + dash + 1, &stop, 10);
        if (part.empty() || *stop != '\0' || first < 0 || last < first || last >= CPU_SETSIZE)
            throw CLI::ValidationError("--client-cpus", "not a list of processors: " + text);
        for (long c = first; c <= last; ++c) CPU_SET(static_cast<int>(c), &set);
        at = end + 1;
    }
    return set;
}

// A keep-alive HTTP/1.1 client as lean as a client can be, so that the clients' own CPU, on the
// machine the host shares with them, takes as little from the host as it can: the request is
// one write of bytes made once, the answer is read until its Content-Length is in.
class LeanClient {
  public:
    LeanClient(int port, std::string request) : port_(port), request_(std::move(request)) {}
    ~LeanClient() { disconnect(); }
    LeanClient(const LeanClient&) = delete;
    LeanClient& operator=(const LeanClient&) = delete;

    // One exchange: "" and the body in `body`, or what went wrong.
    std::string exchange(std::string& body) {
        if (fd_ < 0) connect();
        if (fd_ < 0) return "no connection";
        std::string problem = roundTrip(body);
        // the host ends a connection after so many requests, and says so
        if (!problem.empty() || close_) disconnect();
        return problem;
    }

  private:
    void connect() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            return;
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval tv{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void disconnect() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::string roundTrip(std::string& body) {
        for (size_t sent = 0; sent < request_.size();) {
            ssize_t n = ::send(fd_, request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return "send failed";
            sent += static_cast<size_t>(n);
        }
        in_.clear();
        size_t headEnd = std::string::npos, length = 0;
        for (;;) {
            if (headEnd == std::string::npos) {
                headEnd = in_.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    std::string head = in_.substr(0, headEnd);
                    for (char& ch : head) ch = static_cast<char>(std::tolower(ch));
                    size_t at = head.find("\r\ncontent-length:");
                    if (head.compare(0, 13, "http/1.1 200 ") != 0)
                        return "answered " + in_.substr(0, std::min<size_t>(in_.size(), 200));
                    if (at == std::string::npos) return "an answer without a Content-Length";
                    length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
                    close_ = head.find("\r\nconnection: close") != std::string::npos;
                    headEnd += 4;
                }
            }
            if (headEnd != std::string::npos && in_.size() >= headEnd + length) break;
            char buf[16384];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return "no answer";
            in_.append(buf, static_cast<size_t>(n));
        }
        body.assign(in_, headEnd, length);
        return "";
    }

    int port_;
    int fd_ = -1;
    bool close_ = false;
    std::string request_;
    std::string in_;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"host_load: the HTTP host against in-process calls under a steady load"};
    double seconds = 120, inprocSeconds = 20, warmup = 10, sample = 10;
    int clients = 32, threads = 0, ioThreads = 0, rounds = 3;
    std::string keep, pgServer, pgLogin, pgPasswordFile;
    app.add_option("--seconds", seconds, "Length of the HTTP run (default 120)");
    app.add_option("--inproc-seconds", inprocSeconds, "Length of the in-process run (default 20)");
    app.add_option("--clients", clients, "Concurrent clients (default 32)");
    app.add_option("--threads", threads, "Worker threads of the host (default: its own)");
    app.add_option("--io-threads", ioThreads, "I/O threads of the host (default: its own)");
    app.add_option("--rounds", rounds,
                   "Rounds of in-process then HTTP load, the seconds shared among them, so that "
                   "both sides see the machine's other load alike (default 3)")
        ->check(CLI::Range(1, 100));
    app.add_option("--warmup", warmup,
                   "Seconds of HTTP load before the memory is first taken (default 10)");
    app.add_option("--sample", sample, "Seconds between memory samples (default 10)");
    app.add_option("--keep", keep, "Work in DIR and keep it (default: a fresh temp directory)");
    app.add_option("--pg", pgServer, "PostgreSQL server postgres://HOST:PORT (default: SQLite)");
    app.add_option("--pg-login", pgLogin, "PostgreSQL: the login");
    app.add_option("--pg-password-file", pgPasswordFile, "PostgreSQL: its password file");
    std::string clientCpus;
    app.add_option("--client-cpus", clientCpus,
                   "Run the HTTP clients on these processors (such as 0-2) and everything else "
                   "this program starts, the in-process callers and the host, on the others, as "
                   "if the clients were on machines of their own (default: all share all)");
    bool smoke = false;
    app.add_flag("--smoke", smoke,
                 "Only see that it works: the exit status ignores the figures (for CI)");
    CLI11_PARSE(app, argc, argv);

    cpu_set_t clientSet, serverSet;
    CPU_ZERO(&clientSet);
    CPU_ZERO(&serverSet);
    if (!clientCpus.empty()) {
        try {
            clientSet = cpuList(clientCpus);
        } catch (const CLI::Error& e) {
            return app.exit(e);
        }
        const long n = std::min<long>(::sysconf(_SC_NPROCESSORS_ONLN), CPU_SETSIZE);
        for (int c = 0; c < n; ++c)
            if (!CPU_ISSET(c, &clientSet)) CPU_SET(c, &serverSet);
        // the host inherits this, and so does every in-process caller
        if (CPU_COUNT(&serverSet) == 0 ||
            ::sched_setaffinity(0, sizeof serverSet, &serverSet) != 0) {
            std::fprintf(stderr, "host_load: cannot keep processors %s for the clients\n",
                         clientCpus.c_str());
            return 2;
        }
    }

    fs::path dir = keep.empty()
                       ? fs::temp_directory_path() / ("sf_host_load_" + std::to_string(::getpid()))
                       : fs::path(keep);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string registry = (dir / "registry.reg").string();
    ::setenv("SF_DOCKET_REGISTRY", registry.c_str(), 1);
    ::setenv("SF_DOCKET_EVENTLOG", (dir / "eventlog.jsonl").c_str(), 1);
    ::unsetenv("SF_DOCKET_CATALOG");
    sf::frame::initialize();
    sf::siblings::registerSiblings();
    std::string pgPassword;
    if (pgServer.empty()) {
        sf::cli::accounts::createSqlite(kAccount, (dir / "db").string(), true);
    } else {
        pgPassword = sf::cli::accounts::readPasswordFile(pgPasswordFile);
        sf::db::dropPostgresAccount(pgServer, pgLogin, pgPassword, kAccount);
        sf::cli::accounts::createPostgres(kAccount, pgServer, pgLogin, pgPassword, true);
    }
    sf::siblings::users::setPassword(kAccount, kUser, kPassword);

    // the call, checked once in-process
    const sf::com::MethodInfo* m = sf::com::findClass(kProgId)->iface->find(kMethod);
    Json args = sf::wire::parseJson(kArgs);
    args["vstrDB"] = kAccount;
    const std::vector<sf::ado::Variant> argv0 = sf::wire::argumentsFromJson(*m, args);
    auto check = [&](const sf::ado::Variant& result) -> std::string {
        auto rs = result.toRecordset();
        if (!rs) return "no recordset";
        if (rs->recordCount() != 1) return "rows: " + std::to_string(rs->recordCount());
        return "";
    };
    {
        sf::com::CallerScope caller(kUser);
        auto a = argv0;
        std::string problem = check(sf::com::CreateObject(kProgId).invoke(kMethod, a));
        if (!problem.empty()) {
            std::fprintf(stderr, "host_load: the call does not give one row: %s\n",
                         problem.c_str());
            return 1;
        }
    }
    std::printf("host_load: %s.%s for one centre and day (one row), account on %s\n", kProgId,
                kMethod,
                pgServer.empty() ? ("SQLite in " + dir.string()).c_str() : pgServer.c_str());

    // The host as a process of its own, started first so that the rounds take turns.
    sf::bench::HostProcess host(dir.string(), threads, ioThreads);
    const pid_t pid = host.pid();
    const int port = host.port();
    const std::string token = host.login(kAccount, kUser, kPassword);
    if (token.empty()) {
        std::fprintf(stderr, "host_load: the host did not answer a login\n");
        return 1;
    }
    const std::string path = std::string("/v1/call/") + kProgId + "/" + kMethod;
    const std::string body = sf::wire::dumpJson(Json{{"args", sf::wire::parseJson(kArgs)}});
    const std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    auto overHttp = [&] {
        if (!clientCpus.empty()) ::sched_setaffinity(0, sizeof clientSet, &clientSet);
        auto c = std::make_shared<LeanClient>(port, request);
        return [c, answer = std::string()]() mutable -> std::string {
            std::string problem = c->exchange(answer);
            if (!problem.empty()) return problem;
            size_t rows = answer.find(R"("rows":[["C01",)");
            if (rows == std::string::npos || answer.find("],[", rows) != std::string::npos)
                return "not the one row: " + answer.substr(0, 200);
            return "";
        };
    };
    auto inProcess = [&] {
        return [&]() -> std::string {
            sf::com::CallerScope caller(kUser);
            auto a = argv0;
            return check(sf::com::CreateObject(kProgId).invoke(kMethod, a));
        };
    };

    // memory samples while the load runs
    std::atomic<bool> done{false};
    std::vector<std::pair<double, long>> samples;
    std::thread sampler([&] {
        const auto t0 = Clock::now();
        double next = warmup;
        while (!done) {
            double t = std::chrono::duration<double>(Clock::now() - t0).count();
            if (t >= next) {
                samples.emplace_back(t, sf::bench::procStatusKiB(pid, "VmRSS"));
                next += sample;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        samples.emplace_back(std::chrono::duration<double>(Clock::now() - t0).count(),
                             sf::bench::procStatusKiB(pid, "VmRSS"));
    });

    // In turns: in-process, then over HTTP, `rounds` times; each side's figures are the sum of
    // its rounds, and the CPU of each side is counted over its own runs only.
    const pid_t self = ::getpid();
    Run inproc, http;
    double inprocCpu = 0, hostCpu = 0, clientCpu = 0, inprocServer = 0, httpServer = 0;
    std::optional<ServerCpu> server;
    if (!pgServer.empty()) server.emplace(pgServer, pgLogin, pgPassword);
    const bool serverSeen = server && server->seen();
    auto serverSeconds = [&] { return serverSeen ? server->seconds() : 0.0; };
    auto add = [](Run& total, Run&& r) {
        total.calls += r.calls;
        total.errors += r.errors;
        total.seconds += r.seconds;
        if (total.firstError.empty()) total.firstError = r.firstError;
        total.micros.insert(total.micros.end(), r.micros.begin(), r.micros.end());
    };
    // a second of each first, not counted: sessions opened, statements prepared, caches warm
    drive(clients, 1.0, inProcess);
    drive(clients, 1.0, overHttp);
    for (int round = 0; round < rounds; ++round) {
        const double cpu0 = sf::bench::cpuSeconds(self), server0 = serverSeconds();
        Run in = drive(clients, inprocSeconds / rounds, inProcess);
        inprocCpu += sf::bench::cpuSeconds(self) - cpu0;
        inprocServer += serverSeconds() - server0;
        const double hostCpu0 = sf::bench::cpuSeconds(pid),
                     clientCpu0 = sf::bench::cpuSeconds(self), server1 = serverSeconds();
        Run out = drive(clients, seconds / rounds, overHttp);
        hostCpu += sf::bench::cpuSeconds(pid) - hostCpu0;
        clientCpu += sf::bench::cpuSeconds(self) - clientCpu0;
        httpServer += serverSeconds() - server1;
        if (rounds > 1)
            std::printf("round %d:    in-process %.0f calls/s, http %.0f calls/s, ratio %.2f\n",
                        round + 1, static_cast<double>(in.calls) / in.seconds,
                        static_cast<double>(out.calls) / out.seconds,
                        (static_cast<double>(out.calls) / out.seconds) /
                            (static_cast<double>(in.calls) / in.seconds));
        add(inproc, std::move(in));
        add(http, std::move(out));
    }
    done = true;
    sampler.join();
    report("in-process", inproc, clients);
    report("http", http, clients);

    const bool cleanExit = host.stop();

    auto perCall = [](double cpu, const Run& r) {
        return r.calls > 0 ? cpu * 1e6 / static_cast<double>(r.calls) : 0;
    };
    std::printf(
        "CPU/call:   in-process %.0f us; over HTTP %.0f us in the host + %.0f us in the "
        "clients (%.1f and %.1f of %u cores busy)\n",
        perCall(inprocCpu, inproc), perCall(hostCpu, http), perCall(clientCpu, http),
        hostCpu / http.seconds, clientCpu / http.seconds, std::thread::hardware_concurrency());
    if (serverSeen) {
        // what a call costs the whole machine on each side, the PostgreSQL server's share in it
        const double in = perCall(inprocCpu + inprocServer, inproc),
                     out = perCall(hostCpu + clientCpu + httpServer, http);
        std::printf(
            "server:     PostgreSQL %.0f us a call in-process, %.0f us over HTTP; the machine "
            "%.0f us a call in-process and %.0f us over HTTP (their ratio %.2f), %.1f and %.1f "
            "of %u cores busy\n",
            perCall(inprocServer, inproc), perCall(httpServer, http), in, out,
            out > 0 ? in / out : 0, (inprocCpu + inprocServer) / inproc.seconds,
            (hostCpu + clientCpu + httpServer) / http.seconds, std::thread::hardware_concurrency());
    } else if (!pgServer.empty()) {
        std::printf("server:     the PostgreSQL server's CPU is not seen from here\n");
    }
    std::printf("host RSS:  ");
    for (auto& [t, kib] : samples)
        std::printf(" %.0fs %.1f MiB", t, static_cast<double>(kib) / 1024);
    std::printf("\n");

    double ratio = (static_cast<double>(http.calls) / http.seconds) /
                   (static_cast<double>(inproc.calls) / inproc.seconds);
    double p50 = percentile(http.micros, 0.5), p99 = percentile(http.micros, 0.99);
    long startRss = samples.empty() ? 0 : samples.front().second;
    long endRss = samples.empty() ? 0 : samples.back().second;
    double growth = startRss > 0 ? 100.0 * static_cast<double>(endRss - startRss) /
                                       static_cast<double>(startRss)
                                 : 0;
    const double bar = pgServer.empty() ? 0.9 : 0.8;
    const bool rateOk = ratio >= bar, tailOk = p99 < 5 * p50, memoryOk = std::abs(growth) <= 10,
               errorsOk = http.errors == 0 && inproc.errors == 0;
    std::printf(
        "verdict:    HTTP/in-process %.2f (>= %.2f: %s); p99/p50 %.2f (< 5: %s); RSS "
        "%.1f -> %.1f MiB, %+.1f%% (within 10%%: %s); errors %s; SIGTERM exit %s\n",
        ratio, bar, rateOk ? "yes" : "NO", p99 / p50, tailOk ? "yes" : "NO",
        static_cast<double>(startRss) / 1024, static_cast<double>(endRss) / 1024, growth,
        memoryOk ? "yes" : "NO", errorsOk ? "none" : "SOME", cleanExit ? "0" : "NOT 0");
    sf::ado::SessionPool::instance().clear();
    if (!pgServer.empty()) sf::db::dropPostgresAccount(pgServer, pgLogin, pgPassword, kAccount);
    if (keep.empty()) fs::remove_all(dir);
    if (smoke) return errorsOk && cleanExit ? 0 : 1;
    return rateOk && tailOk && memoryOk && errorsOk && cleanExit ? 0 : 1;
}
