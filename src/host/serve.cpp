#include "host/serve.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "frame/sf_docket.h"
#include "host/server.h"
#include "platform/settings/settings.h"
#include "siblings/siblings.h"

namespace sf::host {
namespace {

// The files the host holds besides its connections: its listening socket, its contexts, the
// database sessions of its workers, a descriptor in reserve.
constexpr size_t kOwnFiles = 64;

std::optional<unsigned long long> openFileLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<unsigned long long>(lim.rlim_cur);
}

// Names the fallback for --token-key. The option wins, and the variable is read only when the
// option is absent or empty.
constexpr const char* kKeyVariable = "SF_DOCKET_TOKEN_KEY";

// Takes the text by value so that it can be changed in place. Line breaks become spaces because
// messages from the option parser or an exception may span several lines, and a log should get one
// line per failure.
void fail(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "sf_docket: %s\n", text.c_str());
}

// "ADDR:PORT", "[V6ADDR]:PORT" or ":PORT" (loopback).
bool parseListen(const std::string& s, std::string& address, int& port) {
    // The last colon separates the port, since an IPv6 address contains colons itself:
    // "[::1]:8080" gives "[::1]" and "8080", and the brackets are then stripped to leave "::1".
    // The size test below keeps a lone "[" from being taken for a pair.
    size_t colon = s.rfind(':');
    if (colon == std::string::npos) return false;
    address = s.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    if (address.empty()) address = "127.0.0.1";
    const std::string p = s.substr(colon + 1);
    // At most five digits are let through, so atoi sees 99999 at most and cannot overflow. The
    // check after it then refuses 65536 to 99999. Signs and blanks are refused here, which atoi
    // would accept.
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::atoi(p.c_str());
    return port <= 65535;
}

constexpr const char* kServeHelp =
    "sf_docket serve: the component over HTTP/1.1 to users who log in with their ERP "
    "password.\n"
    "  POST /v1/login {\"account\", \"user\", \"password\"} -> {\"token\", \"expires\"}\n"
    "  POST /v1/call/PROGID/METHOD {\"args\": {...}} with \"Authorization: Bearer "
    "TOKEN\" -> the JSON of sf_docket call --format json (Accept: text/csv for CSV)\n"
    "  GET /v1/methods and GET /v1/openapi.json (with a token), GET /healthz, GET "
    "/metrics (see --metrics)\n"
    "One access-log line per request goes to standard output. SIGTERM stops accepting, "
    "lets the calls in flight finish and exits with status 0; past --stop-grace it exits "
    "with status 1 without the calls still running.";

// The options as given, before they become the host's settings.
struct ServeOptions {
    std::string listen = "127.0.0.1:8080", tlsCert, tlsKey, tokenKey, makeKey, metrics = "loopback";
    long long ttl = 8 * 3600, keepAlive = 5, headerTimeout = 10, readTimeout = 10,
              requestTimeout = 60, stopGrace = 90;
    size_t maxBody = 0;
};

// The options; those that are settings of the host already go into `s`.
void addServeOptions(CLI::App& app, ServeOptions& o, HostSettings& s) {
    app.add_option("--listen", o.listen,
                   "ADDR:PORT to listen on, [ADDR]:PORT for IPv6 (default 127.0.0.1:8080)");
    app.add_option("--io-threads", s.ioThreads,
                   "Threads that read and write the connections and run their calls "
                   "(default: one per processor, 2 to 32)")
        ->check(CLI::Range(1, 1024));
    app.add_option("--threads", s.threads,
                   "Worker threads for the calls that arrive while their I/O thread is "
                   "held up by a long call (default: twice the processors, at least 8)")
        ->check(CLI::Range(1, 4096));
    app.add_option("--max-connections", s.maxConnections,
                   "Open connections at most, idle ones included; a connection beyond gets "
                   "503 (default 1024)")
        ->check(CLI::Range(1, 1000000));
    auto* cert = app.add_option("--tls-cert", o.tlsCert, "TLS: the certificate chain (PEM)")
                     ->check(CLI::ExistingFile);
    auto* key = app.add_option("--tls-key", o.tlsKey, "TLS: the private key (PEM)")
                    ->check(CLI::ExistingFile);
    cert->needs(key);
    key->needs(cert);
    app.add_option("--token-key", o.tokenKey,
                   "The key file that signs login tokens: 32 or more random bytes, mode "
                   "0600; hosts behind one address share it (default: $SF_DOCKET_TOKEN_KEY)");
    app.add_option("--token-ttl", o.ttl, "Seconds a login token is valid (default 28800)")
        ->check(CLI::Range(60LL, 7LL * 24 * 3600));
    app.add_option("--max-body", o.maxBody, "Largest request body in bytes (default 16 MiB)")
        ->check(CLI::Range(size_t{1024}, size_t{1} << 30));
    app.add_option("--keep-alive-timeout", o.keepAlive,
                   "Seconds an idle connection stays open (default 5)")
        ->check(CLI::Range(1LL, 3600LL));
    app.add_option("--keep-alive-requests", s.keepAliveMaxRequests,
                   "Requests on one connection at most (default 1000)")
        ->check(CLI::Range(size_t{1}, size_t{1000000}));
    app.add_option("--header-timeout", o.headerTimeout,
                   "Seconds a request head may take to arrive (default 10)")
        ->check(CLI::Range(1LL, 3600LL));
    app.add_option("--read-timeout", o.readTimeout,
                   "Seconds of silence while a request is read or a response written "
                   "(default 10)")
        ->check(CLI::Range(1LL, 3600LL));
    app.add_option("--request-timeout", o.requestTimeout,
                   "Seconds a whole request, body included, may take to arrive (default 60)")
        ->check(CLI::Range(1LL, 3600LL));
    app.add_option("--max-recordset-rows", s.maxRecordsetRows,
                   "Records of one recordset argument at most; a call with more gets 413 "
                   "(default 100000)")
        ->check(CLI::Range(size_t{1}, size_t{100000000}));
    app.add_option("--stop-grace", o.stopGrace,
                   "Seconds a stop (SIGTERM) waits for the calls in flight; past them the "
                   "process ends without them, with status 1 (default 90)")
        ->check(CLI::Range(1LL, 3600LL));
    app.add_option("--trusted-proxy", s.trustedProxies,
                   "A proxy in front of the host (an address, or a network such as "
                   "10.0.0.0/24), whose X-Forwarded-For names the client; may be repeated. "
                   "From any other peer the header is ignored")
        ->allow_extra_args(false);
    app.add_option("--metrics", o.metrics,
                   "Who may GET /metrics (Prometheus text, no token): off, loopback (peers "
                   "on 127.0.0.0/8 and ::1; the default) or all")
        ->check(CLI::IsMember({"off", "loopback", "all"}));
    app.add_option("--make-key", o.makeKey,
                   "Write a new token key file FILE (mode 0600) and exit; an existing file "
                   "is left alone");
}

// The options and the token key made into the host's settings; a refusal, when they do not do.
std::optional<std::string> settle(const ServeOptions& o, HostSettings& s) {
    if (!parseListen(o.listen, s.address, s.port))
        return "--listen takes ADDR:PORT, not " + o.listen;
    std::string tokenKey = o.tokenKey;
    if (tokenKey.empty()) {
        const char* v = std::getenv(kKeyVariable);
        if (v && *v) tokenKey = v;
    }
    if (tokenKey.empty())
        return "the host needs a token key file: --token-key FILE or SF_DOCKET_TOKEN_KEY "
               "(sf_docket serve --make-key FILE writes one)";
    s.tokenKey = std::make_shared<const TokenKey>(TokenKey::fromFile(tokenKey));
    s.tokenKeyFile = tokenKey;
    s.tlsCert = o.tlsCert;
    s.tlsKey = o.tlsKey;
    s.tokenLifetime = std::chrono::seconds(o.ttl);
    s.metrics = *parseMetricsAccess(o.metrics);
    s.limits.maxBodyBytes = o.maxBody;
    s.keepAliveTimeout = std::chrono::seconds(o.keepAlive);
    s.limits.headerTimeout = std::chrono::seconds(o.headerTimeout);
    s.limits.readTimeout = std::chrono::seconds(o.readTimeout);
    s.limits.writeTimeout = std::chrono::seconds(o.readTimeout);
    s.limits.requestTimeout = std::chrono::seconds(o.requestTimeout);
    return std::nullopt;
}

// Takes SIGTERM and SIGINT on a thread of its own (every other thread has them blocked, so that
// no worker is interrupted in the middle of a call) and stops the host it is given. Once a stop
// has begun, the process ends within the grace period: what still runs past it is left, as a
// service manager's kill would leave it (a database rolls back a transaction whose connection
// ends).
class Stopper {
  public:
    explicit Stopper(std::chrono::seconds grace) : grace_(grace) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        waiter_ = std::thread([this] { wait(); });
    }
    // Wakes the waiter if no signal has, and waits for it.
    ~Stopper() {
        {
            std::lock_guard<std::mutex> lock(m_);
            ended_ = true;
        }
        cv_.notify_all();
        if (!signalled_) pthread_kill(waiter_.native_handle(), SIGTERM);
        waiter_.join();
    }
    Stopper(const Stopper&) = delete;
    Stopper& operator=(const Stopper&) = delete;

    // The host a signal stops (nullptr: none, from before it is destroyed); one given after the
    // signal came is stopped at once.
    void serve(Host* host) {
        std::lock_guard<std::mutex> lock(m_);
        host_ = host;
        if (host_ && signalled_) host_->stop();
    }

  private:
    void wait() {
        int sig = 0;
        sigwait(&signals_, &sig);
        signalled_ = true;
        std::unique_lock<std::mutex> lock(m_);
        if (ended_) return;
        if (host_) host_->stop();
        if (cv_.wait_for(lock, grace_, [this] { return ended_; })) return;
        std::fprintf(stderr,
                     "sf_docket: calls still running %lld s after the stop are left unfinished; "
                     "stopped\n",
                     static_cast<long long>(grace_.count()));
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }

    const std::chrono::seconds grace_;
    sigset_t signals_;
    std::thread waiter_;
    std::atomic<bool> signalled_{false};
    std::mutex m_;
    std::condition_variable cv_;
    Host* host_ = nullptr;
    bool ended_ = false;
};

// Serves until SIGTERM or SIGINT, or until the listening socket fails.
int runHost(HostSettings s, std::chrono::seconds stopGrace) {
    // Large request bodies and answers come and go: allocate them apart from the heap (and
    // so give them back whole when they go) instead of letting glibc's threshold climb to
    // their size and keep them in the heaps of the worker threads.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);

    // run() also returns when the listening socket fails, and throws when it cannot start the
    // I/O threads; the stopper is then woken and joined before the failure is reported (a
    // std::thread left running when it goes ends the process)
    Stopper stopper(stopGrace);
    {
        Host host(std::move(s));
        const int port = host.bind();
        const auto& set = host.settings();
        const std::string shown =
            set.address.find(':') == std::string::npos ? set.address : "[" + set.address + "]";
        std::fprintf(stderr, "sf_docket: serving %s://%s:%d\n",
                     set.tlsCert.empty() ? "http" : "https", shown.c_str(), port);
        if (const auto files = openFileLimit(); files && set.maxConnections + kOwnFiles > *files)
            std::fprintf(stderr,
                         "sf_docket: warning: --max-connections %zu is above what the open-file "
                         "limit of %llu allows; past it new clients are answered 503 (ulimit "
                         "-n)\n",
                         set.maxConnections, static_cast<unsigned long long>(*files));
        std::fflush(stderr);
        stopper.serve(&host);
        struct Unserve {
            Stopper& stopper;
            ~Unserve() { stopper.serve(nullptr); }
        } unserve{stopper};
        host.run();
    }
    std::fprintf(stderr, "sf_docket: stopped\n");
    return 0;
}

}  // namespace

int serveCommand(int argc, char** argv) {
    try {
        CLI::App app{kServeHelp, "sf_docket serve"};
        app.footer(settings::helpText());
        ServeOptions o;
        HostSettings s;
        o.maxBody = s.limits.maxBodyBytes;
        addServeOptions(app, o, s);
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            if (e.get_exit_code() == 0) return app.exit(e);
            fail(std::string(e.what()) + " (see sf_docket serve --help)");
            return 2;
        }
        if (!o.makeKey.empty()) {
            TokenKey::writeNewFile(o.makeKey);
            std::printf("token key written to %s (mode 0600); give every host the same file\n",
                        o.makeKey.c_str());
            return 0;
        }
        if (auto invalid = settings::check()) {
            fail(*invalid);
            return 2;
        }
        if (auto refused = settle(o, s)) {
            fail(*refused);
            return 2;
        }
        frame::initialize();
        siblings::registerSiblings();
        return runHost(std::move(s), std::chrono::seconds(o.stopGrace));
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("an unexpected failure");
    }
    return 2;
}

}  // namespace sf::host
