#include "host/server.h"

#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "host/console_assets.h"
#include "platform/com/object.h"
#include "platform/eventlog/eventlog.h"
#include "platform/text.h"
#include "siblings/user_admin.h"
#include "wire/json_mapping.h"
#include "wire/output.h"

namespace sf::host {
namespace {

using httplib::Request;
using httplib::Response;
using wire::Json;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kCsv = "text/csv; charset=utf-8";
constexpr const char* kCallPrefix = "/v1/call/";
constexpr size_t kMaxPath = 1024;
constexpr int kBacklog = 1024;

// How far a request got, which decides whether its connection may carry another one.
enum class Stage {
    Head,     // the library answered while reading the head: the framing cannot be trusted
    Refused,  // refused before its body was read
    Routed,   // passed the checks; the library reads the body and picks the handler
    Handled,  // a handler answered, with the whole request read
};

enum class Route { None, Health, Methods, Login, Call, Console };

// What the handlers of one request know about it. Each request is read, handled and answered
// on one worker thread, so the state lives there.
struct RequestState {
    Connection* conn = nullptr;
    Stage stage = Stage::Head;
    bool unreadInput = false;  // a refusal leaves input unread: the connection cannot go on
    bool mustClose = false;
    std::string target;  // for the access log
    std::optional<TokenClaims> claims;
    std::string account, user;  // for the access log
    std::string progId, method;
};
thread_local RequestState tl;

void setError(Response& res, int status, std::string_view message) {
    res.status = status;
    res.set_content(wire::dumpJson(Json{{"error", std::string(message)}}) + "\n", kJson);
}

void setJson(Response& res, const std::string& body) {
    res.status = 200;
    res.set_content(body, kJson);
}

bool isTokenChar(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool isHeaderName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!isTokenChar(static_cast<unsigned char>(c))) return false;
    return true;
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// What is wrong with the raw request head, where the library and another server in front of
// it could read it differently; empty when nothing is. The library skips lines that end in a
// bare LF or have no colon, and decodes %XX in header values ("Content-Length: %35" is 5 to it
// and no length to others).
std::string headProblem(const std::string& head) {
    for (size_t i = 0; i < head.size(); ++i) {
        char c = head[i];
        if (c == '\n' && (i == 0 || head[i - 1] != '\r')) return "the request head has a bare LF";
        if (c == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n'))
            return "the request head has a bare CR";
        if (c == '\0') return "the request head holds a NUL byte";
    }
    size_t at = head.find("\r\n");  // past the request line
    while (at != std::string::npos && at + 2 < head.size()) {
        size_t end = head.find("\r\n", at + 2);
        std::string_view line(head.data() + at + 2,
                              (end == std::string::npos ? head.size() : end) - at - 2);
        at = end;
        if (line.empty()) break;  // the end of the head
        if (line.front() == ' ' || line.front() == '\t')
            return "folded header lines are not accepted";
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return "a header line has no colon";
        std::string_view name = line.substr(0, colon);
        if ((text::iequals(name, "Content-Length") || text::iequals(name, "Transfer-Encoding")) &&
            line.find('%', colon) != std::string_view::npos)
            return "Content-Length and Transfer-Encoding take no %-escapes";
    }
    return "";
}

// The q value a media type gets from an Accept header: its own entry, else a wildcard's.
double acceptQuality(const std::string& accept, std::string_view type) {
    double exact = -1, wildcard = -1;
    const std::string_view major = type.substr(0, type.find('/'));
    size_t at = 0;
    while (at <= accept.size()) {
        size_t comma = accept.find(',', at);
        std::string item =
            accept.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? accept.size() + 1 : comma + 1;
        size_t semi = item.find(';');
        std::string range = text::lower(text::trim(item.substr(0, semi)));
        double q = 1;
        while (semi != std::string::npos) {
            size_t next = item.find(';', semi + 1);
            std::string param = text::trim(item.substr(
                semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1));
            if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=')
                q = std::strtod(param.c_str() + 2, nullptr);
            semi = next;
        }
        if (range == type)
            exact = std::max(exact, q);
        else if (range == "*/*" || range == std::string(major) + "/*")
            wildcard = std::max(wildcard, q);
    }
    return exact >= 0 ? exact : wildcard;
}

// CSV when the client asks for text/csv and prefers it to JSON.
bool wantsCsv(const Request& req) {
    if (!req.has_header("Accept")) return false;
    std::string accept;
    for (size_t i = 0, n = req.get_header_value_count("Accept"); i < n; ++i)
        accept += (i ? "," : "") + req.get_header_value("Accept", i);
    double csv = acceptQuality(accept, "text/csv");
    double json = acceptQuality(accept, "application/json");
    return csv > 0 && csv > json;
}

// The interface tables, in the form of `sf_docket methods --format json`.
std::string interfaceTables() {
    return wire::dumpJson(wire::interfaceTablesToJson(com::registeredClasses())) + "\n";
}

// Failures of dispatch itself: the request named something that is not there or gave a value
// it cannot take.
bool isDispatchError(int32_t number) {
    using namespace com::err;
    return number == kUnknownName || number == kDispTypeMismatch || number == kBadParamCount ||
           number == kParamNotFound || number == kTypeMismatch || number == kClassNotRegistered;
}

std::string throttleKey(const std::string& account, const std::string& user) {
    return text::lower(account) + '\n' + text::lower(user);
}

class Processor {
  public:
    virtual ~Processor() = default;
    virtual bool processOne(Connection& c, bool closeAfter, bool& closed) = 0;
    virtual void raiseBacklog() = 0;
    // Closes the listening socket when the accept loop never ran to close it.
    virtual void closeListener() = 0;
};

class QueueAdapter final : public httplib::TaskQueue {
  public:
    QueueAdapter(Scheduler& s, std::function<void()> idle) : s_(s), idle_(std::move(idle)) {}
    void enqueue(std::function<void()> fn) override { s_.accepted(std::move(fn)); }
    void shutdown() override { s_.drain(); }
    void on_idle() override { idle_(); }

  private:
    Scheduler& s_;
    std::function<void()> idle_;
};

}  // namespace

struct Host::Impl {
    explicit Impl(HostSettings s);

    template <class Base>
    class Front final : public Base, public Processor {
      public:
        template <class... A>
        explicit Front(Impl& host, A&&... a) : Base(std::forward<A>(a)...), host_(host) {}
        bool processOne(Connection& c, bool closeAfter, bool& closed) override {
            static const std::function<void(Request&)> setup = [](Request& r) {
                // byte ranges are not served: a long list of them would multiply the response
                r.ranges.clear();
            };
            return this->process_request(c, closeAfter, closed, setup);
        }
        void raiseBacklog() override { ::listen(this->svr_sock_, kBacklog); }
        void closeListener() override {
            socket_t sock = this->svr_sock_.exchange(INVALID_SOCKET);
            if (sock != INVALID_SOCKET) ::close(sock);
        }

      private:
        bool process_and_close_socket(socket_t sock) override {
            host_.adopt(sock);
            return true;
        }
        Impl& host_;
    };

    void configure(httplib::Server& srv);
    void adopt(int sock);
    void serve(std::unique_ptr<Connection> c);
    void refuseConnection(int sock);

    HandlerResponse preRoute(const Request& req, Response& res);
    HandlerResponse refuse(Response& res, int status, std::string_view message,
                           bool framing = false);
    bool authenticate(const Request& req, Response& res);
    HandlerResponse onError(const Request& req, Response& res);
    void log(const Request& req, const Response& res);

    void health(const Request& req, Response& res);
    void methods(const Request& req, Response& res);
    void login(const Request& req, Response& res);
    void call(const Request& req, Response& res);
    void internalError(Response& res, std::string_view what);
    void console(const Request& req, Response& res);

    void stopOnce();

    HostSettings settings;
    size_t threads;
    LoginThrottle throttle;
    std::counting_semaphore<> loginSlots;
    std::unique_ptr<httplib::Server> server;
    Processor* front = nullptr;
    SSL_CTX* tls = nullptr;
    Scheduler scheduler;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> stopIssued{false};
    std::atomic<bool> isRunning{false};
    bool bound = false, ran = false;
};

namespace {

size_t defaultThreads(size_t asked) {
    if (asked) return asked;
    size_t hw = std::thread::hardware_concurrency();
    return std::max<size_t>(8, 2 * (hw ? hw : 4));
}

}  // namespace

Host::Impl::Impl(HostSettings s)
    : settings(std::move(s)),
      threads(defaultThreads(settings.threads)),
      throttle(settings.userThrottle, settings.addressThrottle),
      loginSlots(static_cast<std::ptrdiff_t>(std::max<size_t>(settings.concurrentLogins, 1))),
      scheduler(threads, settings.maxConnections) {
    if (!settings.tokenKey)
        throw std::runtime_error(
            "the host needs a token key file (--token-key FILE or "
            "SF_DOCKET_TOKEN_KEY; sf_docket serve --make-key FILE writes one)");
    if (!settings.accessLog) settings.accessLog = standardOutputSink();
    if (settings.tlsCert.empty() != settings.tlsKey.empty())
        throw std::runtime_error("TLS needs both --tls-cert and --tls-key");
    if (!settings.tlsCert.empty()) {
        auto f = std::make_unique<Front<httplib::SSLServer>>(*this, settings.tlsCert.c_str(),
                                                             settings.tlsKey.c_str());
        if (!f->is_valid())
            throw std::runtime_error("the TLS certificate " + settings.tlsCert + " or key " +
                                     settings.tlsKey + " cannot be loaded");
        tls = f->ssl_context();
        SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION);
        front = f.get();
        server = std::move(f);
    } else {
        auto f = std::make_unique<Front<httplib::Server>>(*this);
        front = f.get();
        server = std::move(f);
    }
    configure(*server);
}

void Host::Impl::configure(httplib::Server& srv) {
    srv.new_task_queue = [this] {
        return new QueueAdapter(scheduler, [this] {
            if (stopRequested.load()) stopOnce();
        });
    };
    // The accept loop looks for a stop request this often while no one connects.
    srv.set_idle_interval(0, 100000);
    srv.set_tcp_nodelay(true);
    // The library's default adds SO_REUSEPORT, with which a second host started on the same
    // port would silently take half the connections; a port in use should be an error.
    srv.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    srv.set_payload_max_length(settings.limits.maxBodyBytes);
    // Only the Keep-Alive header text: the connections keep their own time.
    srv.set_keep_alive_timeout(std::max<time_t>(
        1,
        static_cast<time_t>(
            std::chrono::duration_cast<std::chrono::seconds>(settings.keepAliveTimeout).count())));
    srv.set_keep_alive_max_count(std::max<size_t>(settings.keepAliveMaxRequests, 1));
    srv.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});

    srv.set_pre_routing_handler(
        [this](const Request& req, Response& res) { return preRoute(req, res); });
    httplib::Server::HandlerWithResponse onErr = [this](const Request& req, Response& res) {
        return onError(req, res);
    };
    srv.set_error_handler(onErr);
    srv.set_exception_handler([this](const Request&, Response& res, std::exception_ptr ep) {
        std::string what = "an unexpected failure";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        internalError(res, what);
    });
    srv.set_post_routing_handler([this](const Request&, Response& res) {
        // a stop is under way: this connection carries no further request
        if (scheduler.stopping() && !res.has_header("Connection"))
            res.set_header("Connection", "close");
    });
    srv.set_logger([this](const Request& req, const Response& res) { log(req, res); });

    auto guarded = [this](void (Impl::*h)(const Request&, Response&)) {
        return [this, h](const Request& req, Response& res) {
            tl.stage = Stage::Handled;
            // a chunked body is only measured once it is read
            if (req.body.size() > settings.limits.maxBodyBytes)
                return setError(res, 413,
                                "the body is larger than the " +
                                    std::to_string(settings.limits.maxBodyBytes) +
                                    " bytes the host takes");
            try {
                (this->*h)(req, res);
            } catch (const std::exception& e) {
                internalError(res, e.what());
            } catch (...) {
                internalError(res, "an unexpected failure");
            }
        };
    };
    srv.Get("/healthz", guarded(&Impl::health));
    srv.Get("/v1/methods", guarded(&Impl::methods));
    srv.Post("/v1/login", guarded(&Impl::login));
    srv.Post("/v1/call/[^/]+/[^/]+", guarded(&Impl::call));
    srv.Get("/|/console/[^/]+", guarded(&Impl::console));
}

// ---- connections -------------------------------------------------------------------------------

void Host::Impl::refuseConnection(int sock) {
    if (!tls) {
        static const std::string body =
            "{\"error\":\"the host has as many connections as it may serve; try again "
            "shortly\"}\n";
        static const std::string response =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: " + std::string(kJson) +
            "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + body;
        [[maybe_unused]] ssize_t n =
            ::send(sock, response.data(), response.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(sock, SHUT_WR);
    }
    ::close(sock);
    AccessRecord r;
    r.time = std::chrono::system_clock::now();
    r.status = 503;
    settings.accessLog(formatAccessLine(r));
}

void Host::Impl::adopt(int sock) {
    if (Scheduler::refusing()) {
        refuseConnection(sock);
        return;
    }
    std::unique_ptr<Connection> c;
    try {
        c = std::make_unique<Connection>(sock, settings.limits, scheduler.openConnections());
    } catch (...) {
        ::close(sock);
        scheduler.openConnections().fetch_sub(1);
        return;
    }
    serve(std::move(c));
}

void Host::Impl::serve(std::unique_ptr<Connection> c) {
    const auto linger =
        std::chrono::duration_cast<Millis>(settings.linger + std::chrono::microseconds(999));
    try {
        for (;;) {
            bool ready = c->waitReadable(Millis(0));
            if (!ready && !scheduler.stopping() && !scheduler.pressure() && linger.count() > 0)
                ready = c->waitReadable(linger);
            if (!ready) {
                if (scheduler.stopping()) return;
                const Millis wait =
                    c->served == 0 ? settings.limits.headerTimeout : settings.keepAliveTimeout;
                scheduler.park(std::move(c), Steady::now() + wait);
                return;
            }
            if (tls && !c->secured()) {
                // the first bytes of a TLS connection are its handshake
                if (!c->acceptTls(tls)) return;
                continue;
            }
            c->beginRequest();
            tl = RequestState{};
            tl.conn = c.get();
            const bool closeAfter =
                scheduler.stopping() || c->served + 1 >= settings.keepAliveMaxRequests;
            bool closed = false;
            bool ok = front->processOne(*c, closeAfter, closed);
            const bool mustClose = tl.mustClose;
            tl = RequestState{};
            ++c->served;
            if (!c->flush()) return;
            if (mustClose) {
                c->closeGracefully();
                return;
            }
            if (!ok || closed || closeAfter || c->readFailed()) return;
        }
    } catch (...) {
        tl = RequestState{};
        // the connection goes; the worker stays
    }
}

// ---- checks before routing ---------------------------------------------------------------------

HandlerResponse Host::Impl::refuse(Response& res, int status, std::string_view message,
                                   bool framing) {
    setError(res, status, message);
    tl.stage = Stage::Refused;
    // where the framing cannot be trusted, nothing that follows on the connection can be
    if (framing) tl.unreadInput = true;
    return HandlerResponse::Handled;
}

HandlerResponse Host::Impl::preRoute(const Request& req, Response& res) {
    RequestState& st = tl;
    st.target = req.path;

    // The framing of the body: the library would take some of these in a way another server
    // in front of it might not.
    for (const auto& h : req.headers)
        if (!isHeaderName(h.first))
            return refuse(res, 400, "a header name holds a character that header names may not",
                          true);
    if (st.conn) {
        const std::string problem = headProblem(st.conn->rawHead());
        if (!problem.empty()) return refuse(res, 400, problem, true);
    }
    const size_t lengths = req.get_header_value_count("Content-Length");
    const size_t codings = req.get_header_value_count("Transfer-Encoding");
    uint64_t length = 0;
    if (lengths > 1) return refuse(res, 400, "the request has more than one Content-Length", true);
    if (lengths == 1) {
        std::string v = text::trim(req.get_header_value("Content-Length"));
        if (!allDigits(v) || v.size() > 18)
            return refuse(res, 400, "Content-Length is no whole number of bytes", true);
        length = std::stoull(v);
    }
    if (codings > 0) {
        if (lengths > 0)
            return refuse(res, 400, "the request has both Content-Length and Transfer-Encoding",
                          true);
        if (codings > 1 ||
            !text::iequals(text::trim(req.get_header_value("Transfer-Encoding")), "chunked"))
            return refuse(res, 501, "of the transfer codings only \"chunked\" is understood", true);
    }
    st.unreadInput = length > 0 || codings > 0;
    if (req.has_header("Content-Encoding") &&
        !text::iequals(text::trim(req.get_header_value("Content-Encoding")), "identity"))
        return refuse(res, 415,
                      "request bodies are not decoded: send them without "
                      "Content-Encoding");
    if (req.path.size() > kMaxPath) return refuse(res, 414, "the path is too long");

    Route route = Route::None;
    const char* allow = "";
    if (req.path == "/healthz") {
        route = Route::Health, allow = "GET";
    } else if (req.path == "/v1/methods") {
        route = Route::Methods, allow = "GET";
    } else if (req.path == "/v1/login") {
        route = Route::Login, allow = "POST";
    } else if (req.path.rfind(kCallPrefix, 0) == 0) {
        std::string_view rest(req.path);
        rest.remove_prefix(std::strlen(kCallPrefix));
        size_t slash = rest.find('/');
        if (slash != std::string_view::npos && slash > 0 && slash + 1 < rest.size() &&
            rest.find('/', slash + 1) == std::string_view::npos) {
            route = Route::Call, allow = "POST";
            st.progId = std::string(rest.substr(0, slash));
            st.method = std::string(rest.substr(slash + 1));
            st.target = st.progId + "." + st.method;
        }
    } else if (consoleAsset(req.path)) {
        route = Route::Console, allow = "GET";  // the web console's files
    }
    if (route == Route::None) return refuse(res, 404, "there is nothing at this path");
    if (req.method != allow) {
        res.set_header("Allow", allow);
        return refuse(res, 405, std::string("this path takes ") + allow + " requests");
    }
    if (req.method == "GET" && st.unreadInput) return refuse(res, 400, "a GET request has no body");
    if (req.method == "POST" && lengths == 0 && codings == 0)
        return refuse(res, 411, "a POST request needs a Content-Length");
    if (length > settings.limits.maxBodyBytes)
        return refuse(res, 413,
                      "the body is larger than the " +
                          std::to_string(settings.limits.maxBodyBytes) + " bytes the host takes");
    if ((route == Route::Methods || route == Route::Call) && !authenticate(req, res)) {
        tl.stage = Stage::Refused;
        return HandlerResponse::Handled;
    }
    st.stage = Stage::Routed;
    return HandlerResponse::Unhandled;
}

bool Host::Impl::authenticate(const Request& req, Response& res) {
    const size_t n = req.get_header_value_count("Authorization");
    std::string token;
    if (n == 1) {
        const std::string v = req.get_header_value("Authorization");
        if (v.size() > 7 && text::iequals(v.substr(0, 6), "Bearer") && v[6] == ' ')
            token = text::trim(v.substr(7));
    }
    if (token.empty()) {
        res.set_header("WWW-Authenticate", "Bearer realm=\"sf_docket\"");
        setError(res, 401,
                 "this request needs a login: \"Authorization: Bearer TOKEN\" with a token from "
                 "POST /v1/login");
        return false;
    }
    tl.claims = verifyToken(*settings.tokenKey, token, WallClock::now());
    if (!tl.claims) {
        res.set_header("WWW-Authenticate", "Bearer realm=\"sf_docket\", error=\"invalid_token\"");
        setError(res, 401,
                 "the token is not valid (expired, or not signed by this host's key); "
                 "log in again");
        return false;
    }
    tl.account = tl.claims->account;
    tl.user = tl.claims->user;
    return true;
}

HandlerResponse Host::Impl::onError(const Request&, Response& res) {
    RequestState& st = tl;
    // the library says 400 for any request it could not read; say why
    if ((st.stage == Stage::Head || st.stage == Stage::Routed) && st.conn && res.status == 400) {
        if (st.conn->headTooLarge())
            res.status = 431;
        else if (st.conn->bodyTooLarge())
            res.status = 413;
        else if (st.conn->timedOut())
            res.status = 408;
    }
    const bool close = st.stage == Stage::Head || st.stage == Stage::Routed ||
                       (st.stage == Stage::Refused && st.unreadInput);
    if (close) {
        st.mustClose = true;
        if (!res.has_header("Connection")) res.set_header("Connection", "close");
    }
    if (res.body.empty()) {
        std::string message;
        switch (res.status) {
            case 408:
                message = "the request took too long to arrive";
                break;
            case 413:
                message = "the body is larger than the host takes";
                break;
            case 414:
                message = "the request line is too long";
                break;
            case 416:
                message = "byte ranges are not served";
                break;
            case 431:
                message = "the request head is too large or has too many header lines";
                break;
            case 404:
                message = "there is nothing at this path";
                break;
            default:
                message = res.status >= 500 ? "the host failed to answer"
                                            : "the request cannot be read as HTTP/1.1";
        }
        setError(res, res.status, message);
    }
    return HandlerResponse::Handled;
}

void Host::Impl::log(const Request& req, const Response& res) {
    const RequestState& st = tl;
    AccessRecord r;
    r.time = std::chrono::system_clock::now();
    r.address =
        st.conn ? std::string_view(st.conn->peerAddress()) : std::string_view(req.remote_addr);
    r.method = req.method;
    r.target = st.target.empty() ? std::string_view(req.path) : std::string_view(st.target);
    r.account = st.account;
    r.user = st.user;
    r.status = res.status;
    if (st.conn)
        r.milliseconds =
            std::chrono::duration<double, std::milli>(Steady::now() - st.conn->requestStart())
                .count();
    settings.accessLog(formatAccessLine(r));
}

void Host::Impl::internalError(Response& res, std::string_view what) {
    eventlog::reportError("SF_Docket_Svc host: a request failed: " + std::string(what));
    setError(res, 500, "the host failed to answer this request; the event log has the details");
}

// ---- handlers ----------------------------------------------------------------------------------

void Host::Impl::health(const Request&, Response& res) {
    setJson(res, "{\"status\":\"ok\"}\n");
}

void Host::Impl::methods(const Request&, Response& res) {
    setJson(res, interfaceTables());
}

void Host::Impl::login(const Request& req, Response& res) {
    Json body;
    try {
        body = wire::parseJson(req.body);
    } catch (const UsageError& e) {
        return setError(res, 400, e.what());
    }
    if (!body.is_object())
        return setError(res, 400, "a login is a JSON object {\"account\", \"user\", \"password\"}");
    std::string fields[3];
    const char* names[3] = {"account", "user", "password"};
    for (auto it = body.begin(); it != body.end(); ++it) {
        int i = 0;
        while (i < 3 && it.key() != names[i]) ++i;
        if (i == 3)
            return setError(res, 400,
                            "a login has no member " + wire::dumpJson(Json(it.key())) +
                                " (it takes \"account\", \"user\" and \"password\")");
        if (!it.value().is_string())
            return setError(res, 400, std::string("\"") + names[i] + "\" takes a string");
        fields[i] = it.value().get<std::string>();
    }
    for (int i = 0; i < 3; ++i)
        if (!body.contains(names[i]))
            return setError(res, 400, std::string("a login needs \"") + names[i] + "\"");
    std::string& account = fields[0];
    std::string& user = fields[1];
    std::string& password = fields[2];
    // the password leaves no copy behind once it has been checked
    if (auto* p = body["password"].get_ptr<std::string*>()) sodium_memzero(p->data(), p->size());
    struct Wipe {
        std::string& s;
        ~Wipe() { sodium_memzero(s.data(), s.size()); }
    } wipe{password};
    tl.account = account;
    tl.user = user;

    const std::string key = throttleKey(account, user);
    const std::string& address = tl.conn ? tl.conn->peerAddress() : req.remote_addr;
    if (auto wait = throttle.waitFor(key, address, Steady::now());
        wait > Steady::duration::zero()) {
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count() + 1;
        res.set_header("Retry-After", std::to_string(secs));
        return setError(res, 429,
                        "too many failed logins for this user or from this address; "
                        "try again in " +
                            std::to_string(secs) + " s");
    }
    if (!loginSlots.try_acquire_for(std::chrono::seconds(5))) {
        res.set_header("Retry-After", "1");
        return setError(res, 503, "the host is checking as many logins as it may; try again");
    }
    struct Release {
        std::counting_semaphore<>& s;
        ~Release() { s.release(); }
    } release{loginSlots};

    bool ok = false;
    std::string code = user;
    try {
        std::optional<std::string> stored = siblings::users::authenticate(account, user, password);
        ok = stored.has_value();
        if (ok) code = *stored;
    } catch (const com::ComError& e) {
        eventlog::reportError("SF_Docket_Svc host: a login to account " + account +
                              " cannot reach its database: " + e.description());
        return setError(res, 503, "the account database cannot be reached; try again later");
    }
    if (!ok || code.empty() || code.size() > kMaxTokenName || account.size() > kMaxTokenName) {
        throttle.failed(key, address, Steady::now());
        res.set_header("WWW-Authenticate", "Bearer realm=\"sf_docket\"");
        return setError(res, 401, "the account, user or password is wrong");
    }
    throttle.succeeded(key);
    tl.user = code;
    TokenClaims c;
    c.user = code;
    c.account = account;
    c.expires = std::chrono::time_point_cast<std::chrono::seconds>(WallClock::now()) +
                settings.tokenLifetime;
    setJson(res, wire::dumpJson(Json{{"token", issueToken(*settings.tokenKey, c)},
                                     {"expires", isoUtc(c.expires)}}) +
                     "\n");
}

void Host::Impl::call(const Request& req, Response& res) {
    RequestState& st = tl;
    const TokenClaims& who = *st.claims;
    const com::ClassInfo* cls = com::findClass(st.progId);
    if (!cls)
        return setError(res, 400,
                        "there is no class " + st.progId + " (GET /v1/methods lists them)");
    if (!com::isInstalled(*cls))
        return setError(res, 400, "the class " + cls->progId + " is not installed");
    const com::MethodInfo* m = cls->iface->find(st.method);
    if (!m)
        return setError(
            res, 400,
            cls->progId + " has no method " + st.method + " (GET /v1/methods lists them)");
    Json body = Json::object();
    try {
        if (req.body.find_first_not_of(" \t\r\n") != std::string::npos)
            body = wire::parseJson(req.body);
    } catch (const UsageError& e) {
        return setError(res, 400, e.what());
    }
    if (!body.is_object())
        return setError(res, 400, "the body of a call is a JSON object {\"args\": {...}}");
    for (auto it = body.begin(); it != body.end(); ++it)
        if (it.key() != "args")
            return setError(res, 400,
                            "the body of a call has no member " + wire::dumpJson(Json(it.key())) +
                                " (only \"args\")");
    Json args = body.contains("args") ? std::move(body["args"]) : Json::object();
    if (!args.is_object()) return setError(res, 400, "\"args\" is a JSON object by parameter name");

    // The token's account is the only one this call may reach.
    const com::ParamInfo* db = nullptr;
    for (const auto& p : m->params)
        if (text::iequals(p.name, "vstrDB")) db = &p;
    if (db) {
        bool given = false;
        for (auto it = args.begin(); it != args.end(); ++it) {
            if (!text::iequals(it.key(), db->name)) continue;
            given = true;
            if (it.value().is_string() &&
                !text::iequals(it.value().get<std::string>(), who.account))
                return setError(
                    res, 403,
                    "this login is for account " + who.account + "; vstrDB names another account");
        }
        if (!given) args[db->name] = who.account;
    }

    std::vector<ado::Variant> a;
    try {
        a = wire::argumentsFromJson(*m, args);
    } catch (const UsageError& e) {
        return setError(res, 400, e.what());
    }
    ado::Variant result;
    try {
        com::CallerScope caller(who.user);
        com::ObjectRef obj = com::CreateObject(cls->progId);
        result = obj.invoke(m->name, a);
    } catch (const com::ComError& e) {
        if (isDispatchError(e.number())) return setError(res, 400, e.description());
        eventlog::reportError("SF_Docket_Svc host: " + cls->progId + "." + m->name +
                              " failed outside the method: " + e.description());
        return setError(res, 500, e.description());
    }
    if (wantsCsv(req)) {
        res.status = 200;
        res.set_content("\xEF\xBB\xBF" + wire::formatCall(*m, result, a, wire::Format::Csv), kCsv);
        return;
    }
    setJson(res, wire::formatCall(*m, result, a, wire::Format::JSON));
}

// ---- the web console's files (console_assets.h) ----------------------------------------------

void Host::Impl::console(const Request& req, Response& res) {
    const ConsoleAsset* a = consoleAsset(req.path);
    if (!a) return setError(res, 404, "there is nothing at this path");
    for (const auto& [name, value] : kConsoleHeaders) {
        res.headers.erase(std::string(name));
        res.set_header(std::string(name), std::string(value));
    }
    res.headers.erase("Cache-Control");
    res.set_header("Cache-Control", "no-cache");
    res.set_header("ETag", std::string(a->etag));
    if (req.get_header_value("If-None-Match") == a->etag) {
        res.status = 304;
        return;
    }
    res.status = 200;
    res.set_content(a->body.data(), a->body.size(), std::string(a->contentType).c_str());
}

// ---- life
// ----------------------------------------------------------------------------------------

void Host::Impl::stopOnce() {
    if (!stopIssued.exchange(true)) server->stop();
}

Host::Host(HostSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

Host::~Host() {
    stop();
    if (impl_->bound && !impl_->ran) impl_->front->closeListener();
}

int Host::bind() {
    auto& s = *impl_;
    int port =
        s.settings.port == 0
            ? s.server->bind_to_any_port(s.settings.address)
            : (s.server->bind_to_port(s.settings.address, s.settings.port) ? s.settings.port : -1);
    if (port < 0)
        throw std::runtime_error("cannot listen on " + s.settings.address + ":" +
                                 std::to_string(s.settings.port) + ": " + std::strerror(errno));
    s.front->raiseBacklog();
    s.bound = true;
    return port;
}

void Host::run() {
    auto& s = *impl_;
    if (!s.bound) throw std::runtime_error("the host is not bound to a port");
    s.isRunning = true;
    s.scheduler.start([&s](std::unique_ptr<Connection> c) { s.serve(std::move(c)); });
    s.ran = true;
    if (!s.stopRequested.load())
        s.server->listen_after_bind();
    else
        // stopped before the accept loop began: the socket would go on taking connections into
        // its backlog that no one serves
        s.front->closeListener();
    s.scheduler.drain();
    s.isRunning = false;
}

void Host::stop() {
    auto& s = *impl_;
    // the calls in flight answer with "Connection: close" from here on
    s.scheduler.beginStop();
    s.stopRequested = true;
    if (s.server->is_running()) s.stopOnce();
}

bool Host::running() const {
    return impl_->isRunning.load();
}

const HostSettings& Host::settings() const {
    return impl_->settings;
}

}  // namespace sf::host
