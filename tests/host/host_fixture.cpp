/*
 * Runs a host inside the test process and gives tests several ways to talk to it. TestHost binds
 * its host first, then runs it on a thread that stop() or the destructor joins. Requests go
 * through an httplib client or through RawSocket, which sends bytes as given and gathers the
 * answer up to a deadline; rawExchange and loginFrom build on it. spawn() instead forks a separate
 * program, whose Process object owns the child until wait() reaps it or the destructor kills it.
 */
#include "host/host_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/account.h"

namespace sf::test {

HostSettings TestHost::settings() {
    Environment::get();  // the class table and the settings files
    HostSettings s;
    s.port = 0;
    s.threads = 8;
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    s.tokenKey = std::make_shared<const host::TokenKey>(
        host::TokenKey::fromBytes(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes)));
    return s;
}

TestHost::TestHost(HostSettings s) {
    // The callback shares ownership of the log and does not reach it through this. A caller's own
    // accessLog is kept, and then accessLog() stays empty.
    auto log = log_;
    if (!s.accessLog)
        s.accessLog = [log](std::string_view line) {
            std::lock_guard lock(log->m);
            log->lines.emplace_back(line);
        };
    // Must be read before s is moved from on the next line.
    key_ = s.tokenKey;
    host_ = std::make_unique<host::Host>(std::move(s));
    // Binding before the thread starts means port() is set once the constructor returns.
    port_ = host_->bind();
    runner_ = std::thread([this] { host_->run(); });
}

TestHost::~TestHost() {
    stop();
}

// A second call returns at once, so the destructor may follow an explicit stop(); joining the
// thread twice would throw. stopped_ is set last, once run() has returned.
void TestHost::stop() {
    if (stopped_) return;
    host_->stop();
    runner_.join();
    stopped_ = true;
}

std::vector<std::string> TestHost::accessLog() const {
    std::lock_guard lock(log_->m);
    return log_->lines;
}

httplib::Client TestHost::client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_keep_alive(true);
    c.set_read_timeout(10, 0);
    return c;
}

int RawResponse::status() const {
    // The prefix is 9 characters and the code 3, hence the minimum of 12: "HTTP/1.1 429" gives
    // 429.
    if ((text.rfind("HTTP/1.1 ", 0) != 0 && text.rfind("HTTP/1.0 ", 0) != 0) || text.size() < 12)
        return 0;
    return std::atoi(text.substr(9, 3).c_str());
}

RawSocket::RawSocket(int port, const char* from) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && from) {
        // The local port stays 0, so the system picks one and only the source address is fixed.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error(std::string("cannot connect from ") + from);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot connect to the test host");
}

RawSocket::~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
}

void RawSocket::send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A call may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL
        // makes a write to a closed connection return an error, where SIGPIPE would end the test
        // process.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;  // the host may close early; what it answered is still read
        done += static_cast<size_t>(n);
    }
}

RawResponse RawSocket::receive(std::chrono::milliseconds wait) {
    RawResponse r;
    // One deadline covers the whole read, so bytes that trickle in cannot extend the wait.
    const auto until = std::chrono::steady_clock::now() + wait;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return r;
        pollfd p{fd_, POLLIN, 0};
        // A timeout or a failed poll returns the text so far with closed still false.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return r;
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // 0 is an orderly close; an error such as a reset counts as closed too.
        if (n <= 0) {
            r.closed = true;
            return r;
        }
        r.text.append(buf, static_cast<size_t>(n));
    }
}

RawResponse rawExchange(int port, const std::string& bytes, std::chrono::milliseconds wait) {
    RawSocket s(port);
    s.send(bytes);
    return s.receive(wait);
}

RawResponse rawExchangeFrom(const char* from, int port, const std::string& bytes,
                            std::chrono::milliseconds wait) {
    RawSocket s(port, from);
    s.send(bytes);
    return s.receive(wait);
}

httplib::Headers bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
}

// The request asks for Connection: close, so that receive() can end before its 10 s are up.
int loginFrom(int port, const std::string& from, const std::string& account,
              const std::string& user, const std::string& password, const std::string& headers) {
    const std::string body =
        Json{{"account", account}, {"user", user}, {"password", password}}.dump();
    RawSocket s(port, from.c_str());
    s.send(
        "POST /v1/login HTTP/1.1\r\nHost: test\r\nConnection: close\r\n"
        "Content-Type: application/json\r\n" +
        headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return s.receive(std::chrono::seconds(10)).status();
}

std::string login(httplib::Client& c, const std::string& account, const std::string& user,
                  const std::string& password, int* status) {
    Json body{{"account", account}, {"user", user}, {"password", password}};
    auto r = c.Post("/v1/login", body.dump(), "application/json");
    if (status) *status = r ? r->status : 0;
    if (!r || r->status != 200) return "";
    return Json::parse(r->body).at("token").get<std::string>();
}

Process::Process(pid_t p, std::string o, std::string e)
    : pid(p), out(std::move(o)), err(std::move(e)) {}
// The moved-from object gets -1, so that only one destructor kills the child.
Process::Process(Process&& o) noexcept : pid(std::exchange(o.pid, -1)), out(o.out), err(o.err) {}
Process::~Process() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}
int Process::wait() {
    int st = 0;
    ::waitpid(pid, &st, 0);
    // The child is reaped and its pid may be reused; -1 keeps the destructor from killing another
    // process.
    pid = -1;
    // Exit status 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
std::string Process::read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Process spawn(const std::vector<std::string>& args, const std::string& keyVariable,
              unsigned openFiles) {
    static std::atomic<int> n{0};
    const std::string base = Environment::get().dir() + "/serve" + std::to_string(++n);
    // If fork() fails, pid is -1 again and the destructor does nothing.
    Process p{-1, base + ".out", base + ".err"};
    p.pid = ::fork();
    if (p.pid == 0) {
        std::freopen(p.out.c_str(), "w", stdout);
        std::freopen(p.err.c_str(), "w", stderr);
        if (openFiles != 0) {
            rlimit limit{openFiles, openFiles};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        // The child inherits the test's environment, so a key set there has to be removed.
        if (keyVariable.empty())
            ::unsetenv("SF_DOCKET_TOKEN_KEY");
        else
            ::setenv("SF_DOCKET_TOKEN_KEY", keyVariable.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(SF_DOCKET_BIN)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(SF_DOCKET_BIN, argv.data());
        // Reached only when execv fails. _Exit skips the exit handlers copied from the test
        // process, and wait() then reports 127.
        std::_Exit(127);
    }
    return p;
}

int freePort() {
    TestHost probe;  // the host binds a free port; it is let go again with the probe
    return probe.port();
}

// The first try is immediate; 100 failed ones sleep 5 s in all.
int waitForHealth(httplib::Client& c, int attempts) {
    int status = 0;
    for (int i = 0; i < attempts && status != 200; ++i) {
        auto r = c.Get("/healthz");
        status = r ? r->status : 0;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status;
}

Json bodyJson(const httplib::Result& r) {
    if (!r) return Json();
    return wire::parseJson(r->body);
}

}  // namespace sf::test
