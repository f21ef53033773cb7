#include "host/server.h"

#include <malloc.h>
#include <sched.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "host/answer_format.h"
#include "host/answers.h"
#include "host/audit_route.h"
#include "host/authentication.h"
#include "host/console_assets.h"
#include "host/lanes.h"
#include "host/logins.h"
#include "host/metrics.h"
#include "host/routes.h"
#include "host/tls.h"
#include "platform/com/object.h"
#include "platform/eventlog/eventlog.h"
#include "platform/text.h"
#include "wire/json_mapping.h"
#include "wire/openapi.h"
#include "wire/output.h"
#include "wire/xlsx.h"

namespace sf::host {
namespace {

namespace net = boost::asio;
using net::ip::tcp;
using wire::Json;

constexpr const char* kCsv = "text/csv; charset=utf-8";
constexpr const char* kJsonLines = "application/x-ndjson; charset=utf-8";
constexpr const char* kCallPrefix = "/v1/call/";
constexpr size_t kMaxPath = 1024;
// A login is three short strings: a body beyond this is no login.
constexpr std::uint64_t kMaxLoginBody = 4096;
constexpr int kBacklog = 1024;
// The first part of a call's answer is made on the worker; the rest as the socket takes it.
constexpr size_t kFirstPiece = 64 * 1024;
// No argument of any method is text of this size; a body that holds one is refused before it
// is parsed, so that a large body is held once, as its text.
constexpr size_t kMaxCallString = 1 << 20;

// One of a few places at once, waited for as long as the wait is not `abandoned`.
struct Turn {
    Turn(std::counting_semaphore<>& s, const wire::CancelCheck& abandoned) : s_(s) {
        while (!(held = s_.try_acquire_for(std::chrono::milliseconds(20))))
            if (abandoned()) return;
    }
    ~Turn() {
        if (held) s_.release();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    std::counting_semaphore<>& s_;
    bool held = false;
};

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

// JSON, unless the client asks for CSV or a workbook and prefers it to JSON.
wire::Format answerFormat(const Request& req) {
    std::string accept;
    for (std::string_view v : req.values("Accept")) {
        if (!accept.empty()) accept += ',';
        accept += v;
    }
    if (accept.empty()) return wire::Format::JSON;
    const double json = acceptQuality(accept, "application/json");
    const double csv = acceptQuality(accept, "text/csv");
    const double xlsx = acceptQuality(accept, wire::kXlsxMediaType);
    const double lines = acceptQuality(accept, wire::kJsonLinesMediaType);
    // a wildcard alone asks for nothing in particular
    const std::string named = text::lower(accept);
    const bool namesXlsx = named.find(wire::kXlsxMediaType) != std::string::npos;
    const bool namesLines = named.find(wire::kJsonLinesMediaType) != std::string::npos;
    if (namesXlsx && xlsx > 0 && xlsx > json && xlsx >= csv && xlsx >= lines)
        return wire::Format::Xlsx;
    if (namesLines && lines > 0 && lines > json && lines >= csv) return wire::Format::JsonLines;
    if (csv > 0 && csv > json) return wire::Format::Csv;
    return wire::Format::JSON;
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

// The processors this process may run on (a host started under taskset or in a container
// limited to some of the machine's has as many I/O threads as it has processors).
size_t processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<size_t>(CPU_COUNT(&set));
    const size_t hw = std::thread::hardware_concurrency();
    return hw ? hw : 2;
}

size_t defaultThreads(size_t asked) {
    if (asked) return asked;
    return std::max<size_t>(8, 2 * processors());
}

// Threads that read and write sockets and run their connections' calls (host/lanes.h): one
// for each processor, since a call on SQLite keeps its thread busy.
size_t ioThreads(size_t asked) {
    if (asked) return asked;
    return std::clamp<size_t>(processors(), 2, 32);
}

// An address as the networks compare it: an IPv4 address mapped into IPv6 as itself.
std::optional<net::ip::address> plainAddress(std::string_view text) {
    boost::system::error_code ec;
    auto a = net::ip::make_address(text::trim(std::string(text)), ec);
    if (ec) return std::nullopt;
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
    return a;
}

}  // namespace

// The proxies whose X-Forwarded-For the host believes (HostSettings::trustedProxies).
class TrustedProxies {
  public:
    explicit TrustedProxies(const std::vector<std::string>& entries) {
        for (const std::string& e : entries) {
            boost::system::error_code ec;
            if (e.find(':') == std::string::npos) {
                auto n =
                    net::ip::make_network_v4(e.find('/') == std::string::npos ? e + "/32" : e, ec);
                if (!ec) {
                    v4_.push_back(n.canonical());
                    continue;
                }
            } else {
                auto n =
                    net::ip::make_network_v6(e.find('/') == std::string::npos ? e + "/128" : e, ec);
                if (!ec) {
                    v6_.push_back(n.canonical());
                    continue;
                }
            }
            throw std::runtime_error("the trusted proxy \"" + e +
                                     "\" is no IP address or network (10.0.0.5, 10.0.0.0/24)");
        }
    }
    bool any() const { return !v4_.empty() || !v6_.empty(); }
    bool trusts(const net::ip::address& a) const {
        if (a.is_v4()) {
            for (const auto& n : v4_)
                if (net::ip::make_network_v4(a.to_v4(), n.prefix_length()).canonical() == n)
                    return true;
        } else {
            for (const auto& n : v6_)
                if (net::ip::make_network_v6(a.to_v6(), n.prefix_length()).canonical() == n)
                    return true;
        }
        return false;
    }
    // The client a request comes from: the peer, unless the peer is a trusted proxy that says
    // whom it forwards for; then the last address of X-Forwarded-For that no trusted proxy
    // added. An entry that is no address stops the walk at the proxy that added it.
    std::string client(const Request& req, const std::string& peer) const {
        if (!any()) return peer;
        auto from = plainAddress(peer);
        if (!from || !trusts(*from)) return peer;
        std::vector<std::string_view> hops;
        for (std::string_view v : req.values("X-Forwarded-For"))
            for (size_t at = 0; at <= v.size();) {
                size_t comma = std::min(v.find(',', at), v.size());
                hops.push_back(v.substr(at, comma - at));
                at = comma + 1;
            }
        std::string client = from->to_string();
        for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
            auto hop = plainAddress(*it);
            if (!hop) break;
            client = hop->to_string();
            if (!trusts(*hop)) break;
        }
        return client;
    }

  private:
    std::vector<net::ip::network_v4> v4_;
    std::vector<net::ip::network_v6> v6_;
};

// Members are declared in the order they must outlive each other: each one may be used by
// those declared after it, and dies after them. The connections (on the lanes) use the router,
// the authentication, the session set, the TLS context and `stopping`; the workers and the
// login threads answer into the connections, so they end before the lanes.
struct Host::Impl final : Router {
    explicit Impl(HostSettings s);

    std::optional<Answer> onHead(const Request& head, RequestInfo& info,
                                 std::uint64_t& bodyLimit) override;
    void onRequest(Request& request, RequestInfo& info, std::function<void(Answer)> reply) override;
    Answer refusal(int status, std::string_view message) override;
    void answered(const Request& request, const RequestInfo& info, int status) override;

    Routes makeRoutes();
    Answer methods(const RequestInfo& info);
    std::optional<Answer> callArguments(Request& req, const com::MethodInfo& m, wire::Json& args,
                                        const wire::CancelCheck& abandoned);
    Answer abandonedCall(const RequestInfo& info);
    Answer call(Request& req, RequestInfo& info);
    Answer console(const Request& req);
    Answer internalError(std::string_view what);

    void accept();

    HostSettings settings;
    const TrustedProxies proxies{settings.trustedProxies};
    KeyRing keys;
    SessionSettings sessionSettings;
    const std::string methodsJson;
    const std::string openApiJson{wire::openApiText()};
    std::counting_semaphore<> largeParses{2};
    Routes routes{makeRoutes()};
    Metrics metrics{routes.names(), "login", com::registeredClasses()};
    Authentication authentication{keys, settings.tokenLifetime};
    std::atomic<bool> stopping{false};
    std::atomic<bool> isRunning{false};
    bool bound = false, ran = false;
    std::optional<net::ssl::context> tls;
    // The live connections: they leave the set as the lanes end them.
    SessionSet sessions;

    // The I/O threads, each with its context (a connection stays on the context it was accepted
    // into, so the I/O threads share no queue), which also run the calls of their connections.
    Lanes lanes;
    // The listening socket's strand, on the first lane.
    net::strand<net::io_context::executor_type> acceptStrand{net::make_strand(lanes.first())};
    tcp::acceptor acceptor{acceptStrand};
    net::steady_timer acceptRetry{acceptStrand};
    Logins logins;
    // Calls whose I/O thread is relieved, and large bodies.
    net::thread_pool pool;
};

Host::Impl::Impl(HostSettings s)
    : settings(std::move(s)),
      keys(settings.tokenKey, settings.tokenKeyFile),
      methodsJson(interfaceTables()),
      lanes(ioThreads(settings.ioThreads)),
      logins(LoginSettings{settings.concurrentLogins, settings.userThrottle,
                           settings.addressThrottle, settings.tokenLifetime},
             keys, authentication),
      pool(defaultThreads(settings.threads)) {
    if (!settings.tokenKey)
        throw std::runtime_error(
            "the host needs a token key file (--token-key FILE or "
            "SF_DOCKET_TOKEN_KEY; sf_docket serve --make-key FILE writes one)");
    if (!settings.accessLog) settings.accessLog = standardOutputSink();
    if (settings.tlsCert.empty() != settings.tlsKey.empty())
        throw std::runtime_error("TLS needs both --tls-cert and --tls-key");
    if (!settings.tlsCert.empty()) {
        tls.emplace(net::ssl::context::tls_server);
        configureServerTls(*tls, settings.tlsCert, settings.tlsKey);
    }
    sessionSettings.limits = settings.limits;
    sessionSettings.keepAliveTimeout = settings.keepAliveTimeout;
    sessionSettings.keepAliveMaxRequests = std::max<size_t>(settings.keepAliveMaxRequests, 1);
    sessionSettings.maxConnections = settings.maxConnections;
    sessionSettings.maxConnectionsPerAddress =
        std::clamp<size_t>(settings.maxConnectionsPerAddress, 1, settings.maxConnections);
    sessionSettings.maxBodyBytesInFlight = settings.maxBodyBytesInFlight;
    sessionSettings.maxBodyBytesPerAddress =
        std::min(settings.maxBodyBytesPerAddress, settings.maxBodyBytesInFlight);
}

// ---- connections -------------------------------------------------------------------------------

void Host::Impl::accept() {
    // out of descriptors or memory: wait for some to be freed instead of spinning
    auto retry = [this] {
        acceptRetry.expires_after(std::chrono::milliseconds(100));
        acceptRetry.async_wait([this](boost::system::error_code e) {
            if (!e && acceptor.is_open()) accept();
        });
    };
    try {
        // each connection on a strand of its own: a lane's context is run by two threads at times
        acceptor.async_accept(net::any_io_executor(net::make_strand(lanes.next())),
                              [this, retry](boost::system::error_code ec, tcp::socket sock) {
                                  if (!acceptor.is_open() || ec == net::error::operation_aborted)
                                      return;
                                  // out of descriptors: the client waiting first hears 503
                                  if ((ec == net::error::no_descriptors || ec.value() == ENFILE) &&
                                      sessions.refuseOverFileLimit(acceptor.native_handle()))
                                      return accept();
                                  if (ec) return retry();
                                  // the next one is waited for first: a session that fails to
                                  // start costs its own connection only
                                  accept();
                                  // the last few descriptors are the host's own
                                  if (sessions.refuseNearFileLimit(sock)) return;
                                  // past the host's or the address's share it answers 503
                                  startSession(std::move(sock), tls ? &*tls : nullptr,
                                               sessionSettings, *this, sessions, stopping);
                              });
    } catch (const std::exception& e) {
        // the accept could not be started (its socket needs what the process lacks): tried again
        // shortly, as a failed accept is; the host would otherwise never take a connection again
        eventlog::reportError(std::string("SF_Docket_Svc host: cannot wait for a connection: ") +
                              e.what());
        retry();
    }
}

// ---- checks before the body --------------------------------------------------------------------

std::optional<Answer> Host::Impl::onHead(const Request& req, RequestInfo& info,
                                         std::uint64_t& bodyLimit) {
    info.target = req.target;
    auto refuse = [](int status, std::string_view message) {
        return std::optional<Answer>(errorAnswer(status, message));
    };
    // (the framing has been checked by the session: host/session.cpp)
    // which site a request is for must be plain to every server on its way
    if ((req.version >= 11 && req.count("Host") == 0) || req.count("Host") > 1) {
        Answer a =
            errorAnswer(400, req.count("Host") == 0 ? "an HTTP/1.1 request needs a Host header"
                                                    : "the request has more than one Host header");
        a.close = true;
        return a;
    }
    const bool hasBody = req.count("Transfer-Encoding") > 0 ||
                         (req.count("Content-Length") == 1 &&
                          text::trim(std::string(*req.single("Content-Length"))) != "0");
    if (auto ce = req.single("Content-Encoding");
        req.count("Content-Encoding") > 0 &&
        (!ce || !text::iequals(text::trim(std::string(*ce)), "identity")))
        return refuse(415, "request bodies are not decoded: send them without Content-Encoding");
    if (req.target.size() > kMaxPath) {
        Answer a = errorAnswer(414, "the path is too long");
        a.close = true;
        return a;
    }

    // The path is routed as it came: no %-escape in it is decoded.
    const Route* route = routes.find(req, info);
    // from here on the client is who the trusted proxies say it is
    info.peer = proxies.client(req, info.peer);
    if (!route) return refuse(404, "there is nothing at this path");
    if (req.method != route->method) {
        Answer a = errorAnswer(405, "this path takes " + route->method + " requests");
        // HEAD is served wherever GET is (host/session.cpp)
        a.headers.emplace_back("Allow", route->method == "GET" ? "GET, HEAD" : route->method);
        return a;
    }
    if (req.method == "GET" && hasBody) return refuse(400, "a GET request has no body");
    if (req.method == "POST" && req.count("Content-Length") == 0 &&
        req.count("Transfer-Encoding") == 0)
        return refuse(411, "a POST request needs a Content-Length");
    if (route->access == Route::Access::Token)
        if (auto refused = authentication.check(req, info)) return refused;
    bodyLimit = route->runs == Route::Runs::Login
                    ? std::min<std::uint64_t>(kMaxLoginBody, settings.limits.maxBodyBytes)
                    : settings.limits.maxBodyBytes;
    return std::nullopt;
}

Answer Host::Impl::refusal(int status, std::string_view message) {
    return errorAnswer(status, message);
}

void Host::Impl::answered(const Request& req, const RequestInfo& info, int status) {
    AccessRecord r;
    r.time = std::chrono::system_clock::now();
    r.address = info.peer;
    r.method = req.method;
    r.target = info.target.empty() ? std::string_view(req.target) : std::string_view(info.target);
    r.account = info.account;
    r.user = info.user;
    r.status = status;
    if (info.start != Steady::time_point{})
        r.milliseconds =
            std::chrono::duration<double, std::milli>(Steady::now() - info.start).count();
    settings.accessLog(formatAccessLine(r));
    metrics.answered(info.route, status);
}

Answer Host::Impl::internalError(std::string_view what) {
    eventlog::reportError("SF_Docket_Svc host: a request failed: " + std::string(what));
    return errorAnswer(500,
                       "the host failed to answer this request; the event log has the details");
}

// ---- handlers ----------------------------------------------------------------------------------

void Host::Impl::onRequest(Request& req, RequestInfo& info, std::function<void(Answer)> reply) {
    const Route& route = routes.at(info.route);
    if (route.runs == Route::Runs::Here) return reply(route.answer(req, info));
    if (route.runs == Route::Runs::Login) return logins.take(req, info, std::move(reply));
    auto work = [this, &route, &req, &info, reply = std::move(reply)]() mutable {
        const bool large = req.body.size() > kTrimAfter;
        Answer out;
        try {
            out = route.answer(req, info);
        } catch (const std::exception& e) {
            out = internalError(e.what());
        } catch (...) {
            out = internalError("an unexpected failure");
        }
        reply(std::move(out));
        // what a large request left in this worker's heap goes back to the system
        if (large) malloc_trim(0);
    };
    // A call runs on its connection's I/O thread (host/lanes.h says why, and what keeps a long
    // one from holding up the thread's other connections). A large body may wait for its turn to
    // be parsed: it goes to the worker pool, as does a call read by a relief thread.
    if (req.body.size() > kTrimAfter || !lanes.runHere(std::ref(work)))
        net::post(pool, std::move(work));
}

Answer Host::Impl::methods(const RequestInfo& info) {
    if (auto ended = authentication.stillStanding(*info.claims)) return std::move(*ended);
    Answer out = jsonAnswer(200, methodsJson);
    out.compressible = true;
    return out;
}

// ---- the routes ---------------------------------------------------------------------------------

Routes Host::Impl::makeRoutes() {
    using Access = Route::Access;
    using Runs = Route::Runs;
    Routes r;
    r.add("/healthz", {"healthz", "GET", Access::Open, Runs::Here, [](Request&, RequestInfo&) {
                           return jsonAnswer(200, "{\"status\":\"ok\"}\n");
                       }});
    r.add("/v1/methods", {"methods", "GET", Access::Token, Runs::Worker,
                          [this](Request&, RequestInfo& info) { return methods(info); }});
    r.add("/v1/login", {"login", "POST", Access::Open, Runs::Login, {}});
    r.add("/v1/openapi.json",
          {"openapi", "GET", Access::Token, Runs::Here, [this](Request&, RequestInfo&) {
               Answer a = jsonAnswer(200, openApiJson);
               a.compressible = true;
               return a;
           }});
    r.add("/v1/audit",
          {"audit", "GET", Access::Token, Runs::Worker, [this](Request& req, RequestInfo& info) {
               if (auto ended = authentication.stillStanding(*info.claims))
                   return std::move(*ended);
               return auditAnswer(req.query, info.account, info.user,
                                  answerFormat(req) == wire::Format::Csv, errorAnswer);
           }});
    // to the peers that may read it; elsewhere no such path
    r.add("/metrics",
          {"metrics", "GET", Access::Open, Runs::Here,
           [this](Request&, RequestInfo&) { return metrics.answer(sessions.size()); }},
          [this](const Request&, RequestInfo& info) {
              return metricsServed(settings.metrics, info.peer);
          });
    r.add(
        [](const Request& req, RequestInfo& info) {
            if (req.target.rfind(kCallPrefix, 0) != 0) return false;
            std::string_view rest(req.target);
            rest.remove_prefix(std::strlen(kCallPrefix));
            size_t slash = rest.find('/');
            if (slash == std::string_view::npos || slash == 0 || slash + 1 >= rest.size() ||
                rest.find('/', slash + 1) != std::string_view::npos)
                return false;
            info.progId = std::string(rest.substr(0, slash));
            info.method = std::string(rest.substr(slash + 1));
            info.target = info.progId + "." + info.method;
            return true;
        },
        {"call", "POST", Access::Token, Runs::Worker,
         [this](Request& req, RequestInfo& info) { return call(req, info); }});
    // the web console's files
    r.add([](const Request& req, RequestInfo&) { return consoleAsset(req.target) != nullptr; },
          {"console", "GET", Access::Open, Runs::Here,
           [this](Request& req, RequestInfo&) { return console(req); }});
    return r;
}

namespace {

// The method a call names, or the refusal (400).
const com::MethodInfo* findMethod(const RequestInfo& info, const com::ClassInfo*& cls,
                                  std::optional<Answer>& refused) {
    cls = com::findClass(info.progId);
    if (!cls)
        refused =
            errorAnswer(400, "there is no class " + info.progId + " (GET /v1/methods lists them)");
    else if (!com::isInstalled(*cls))
        refused = errorAnswer(400, "the class " + cls->progId + " is not installed");
    else if (const com::MethodInfo* m = cls->iface->find(info.method))
        return m;
    else
        refused = errorAnswer(
            400, cls->progId + " has no method " + info.method + " (GET /v1/methods lists them)");
    return nullptr;
}

// The token's account is the only one a call may reach: vstrDB is filled in with it, and a
// call that names another is refused (403).
std::optional<Answer> fillInAccount(const com::MethodInfo& m, const TokenClaims& who, Json& args) {
    const com::ParamInfo* db = nullptr;
    for (const auto& p : m.params)
        if (text::iequals(p.name, "vstrDB")) db = &p;
    if (!db) return std::nullopt;
    std::string given;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (!text::iequals(it.key(), db->name)) continue;
        given = it.key();
        if (!it.value().is_string())
            return errorAnswer(
                400, db->name + " takes a string: the account of this login, " + who.account);
        if (!text::iequals(it.value().get<std::string>(), who.account))
            return errorAnswer(
                403, "this login is for account " + who.account + "; vstrDB names another account");
    }
    // the account is the token's, as the registry spells it
    if (!given.empty()) args.erase(given);
    args[db->name] = who.account;
    return std::nullopt;
}

}  // namespace

// The arguments of a call's body {"args": {...}}, or the refusal. Raises wire::Cancelled once
// the call is `abandoned`.
std::optional<Answer> Host::Impl::callArguments(Request& req, const com::MethodInfo& m, Json& args,
                                                const wire::CancelCheck& abandoned) {
    if (wire::longestJsonString(req.body) > kMaxCallString)
        return errorAnswer(400, "a call's body holds a string longer than " +
                                    std::to_string(kMaxCallString) +
                                    " bytes, which no argument takes");
    Json body = Json::object();
    try {
        // the document of a large body may take as much again as its text: a few at a time
        std::optional<Turn> turn;
        if (req.body.size() > kTrimAfter) {
            turn.emplace(largeParses, abandoned);
            if (!turn->held) throw wire::Cancelled();
        }
        if (req.body.find_first_not_of(" \t\r\n") != std::string::npos) {
            wire::JsonBounds bounds = wire::callBodyBounds(m, settings.maxRecordsetRows);
            bounds.cancelled = abandoned;
            body = wire::parseJson(req.body, bounds);
        }
    } catch (const wire::TooLarge& e) {
        return errorAnswer(413, e.what());
    } catch (const UsageError& e) {
        return errorAnswer(400, e.what());
    }
    // the text is not needed once it is parsed
    std::string().swap(req.body);
    if (!body.is_object())
        return errorAnswer(400, "the body of a call is a JSON object {\"args\": {...}}");
    for (auto it = body.begin(); it != body.end(); ++it)
        if (it.key() != "args")
            return errorAnswer(400, "the body of a call has no member " +
                                        wire::dumpJson(Json(it.key())) + " (only \"args\")");
    args = body.contains("args") ? std::move(body["args"]) : Json::object();
    if (!args.is_object()) return errorAnswer(400, "\"args\" is a JSON object by parameter name");
    return std::nullopt;
}

// A call given up before its method ran: its client has gone, or the host stops while its body
// is read into its arguments.
Answer Host::Impl::abandonedCall(const RequestInfo& info) {
    Answer a;
    if (info.clientGone && info.clientGone->load()) {
        // nobody reads it: the status says what became of the call in the access log
        a = errorAnswer(499, "the client went away before its call began; nothing was run");
    } else {
        a = errorAnswer(503, "the host is stopping; this call was not run");
        a.headers.emplace_back("Retry-After", "1");
    }
    a.close = true;
    return a;
}

Answer Host::Impl::call(Request& req, RequestInfo& info) {
    const TokenClaims& who = *info.claims;
    if (auto ended = authentication.stillStanding(who)) return std::move(*ended);
    const com::ClassInfo* cls = nullptr;
    std::optional<Answer> refused;
    const com::MethodInfo* m = findMethod(info, cls, refused);
    if (!m) return std::move(*refused);
    // What is done for a call before its method runs stops once nobody will read its answer
    // (its client has gone), and a body still being read into its arguments stops at a stop.
    const auto gone = info.clientGone;
    const auto clientGone = [gone] { return gone && gone->load(std::memory_order_relaxed); };
    const wire::CancelCheck abandoned = [this, clientGone] {
        return stopping.load(std::memory_order_relaxed) || clientGone();
    };
    Json args;
    std::vector<ado::Variant> a;
    try {
        if ((refused = callArguments(req, *m, args, abandoned)) ||
            (refused = fillInAccount(*m, who, args)))
            return std::move(*refused);
        a = wire::argumentsFromJson(*m, args, abandoned);
        if (clientGone()) throw wire::Cancelled();
    } catch (const wire::Cancelled&) {
        return abandonedCall(info);
    } catch (const wire::TooLarge& e) {
        return errorAnswer(413, e.what());
    } catch (const UsageError& e) {
        return errorAnswer(400, e.what());
    }
    Json().swap(args);
    ado::Variant result;
    try {
        com::CallerScope caller(who.user);
        com::ObjectRef obj = com::CreateObject(cls->progId);
        Metrics::Call counted = metrics.call(*m, a);
        result = obj.invoke(m->name, a);
    } catch (const com::ComError& e) {
        if (isDispatchError(e.number())) return errorAnswer(400, e.description());
        eventlog::reportError("SF_Docket_Svc host: " + cls->progId + "." + m->name +
                              " failed outside the method: " + e.description());
        return errorAnswer(500, e.description());
    }
    const wire::Format format = answerFormat(req);
    Answer out;
    if (format == wire::Format::Xlsx) {
        // a workbook is one zip file: made whole, and already compressed
        out.contentType = wire::kXlsxMediaType;
        out.headers.emplace_back("Content-Disposition",
                                 "attachment; filename=\"" + m->name + ".xlsx\"");
        try {
            out.body = wire::formatCallXlsx(*m, result, a);
        } catch (const UsageError& e) {
            return errorAnswer(400, e.what());
        }
        return out;
    }
    // The answer is written from the result as the socket takes it, never held whole.
    auto writer = std::make_shared<wire::CallWriter>(*m, std::move(result), std::move(a), format);
    out.contentType = format == wire::Format::Csv         ? kCsv
                      : format == wire::Format::JsonLines ? kJsonLines
                                                          : kJson;
    out.compressible = true;
    if (writer->next(out.body, kFirstPiece))
        out.more = [writer](std::string& o, size_t want) { return writer->next(o, want); };
    return out;
}

// ---- the web console's files (console_assets.h) ------------------------------------------------

Answer Host::Impl::console(const Request& req) {
    const ConsoleAsset* asset = consoleAsset(req.target);
    if (!asset) return errorAnswer(404, "there is nothing at this path");
    Answer a;
    for (const auto& [name, value] : kConsoleHeaders)
        a.headers.emplace_back(std::string(name), std::string(value));
    a.headers.emplace_back("Cache-Control", "no-cache");
    a.headers.emplace_back("ETag", std::string(asset->etag));
    a.compressible = true;
    if (noneMatches(req, asset->etag)) {
        a.status = 304;
        return a;
    }
    a.contentType = std::string(asset->contentType);
    a.body = std::string(asset->body);
    return a;
}

// ---- life --------------------------------------------------------------------------------------

Host::Host(HostSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

Host::~Host() {
    stop();
    auto& s = *impl_;
    if (s.bound && !s.ran) {
        boost::system::error_code ec;
        s.acceptor.close(ec);
    }
    s.pool.join();
    s.logins.join();
}

int Host::bind() {
    auto& s = *impl_;
    boost::system::error_code ec;
    auto fail = [&](const std::string& why) {
        return std::runtime_error("cannot listen on " + s.settings.address + ":" +
                                  std::to_string(s.settings.port) + ": " + why);
    };
    const auto address = net::ip::make_address(s.settings.address, ec);
    if (ec) throw fail("the address is not an IP address");
    const tcp::endpoint ep(address, static_cast<unsigned short>(s.settings.port));
    s.acceptor.open(ep.protocol(), ec);
    // SO_REUSEADDR lets a restarted host take its port back at once; SO_REUSEPORT is not set,
    // so that a second host on the same port is an error rather than a silent half of the load
    if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(ep, ec);
    if (!ec) s.acceptor.listen(kBacklog, ec);
    if (ec) {
        boost::system::error_code ignored;
        s.acceptor.close(ignored);
        throw fail(ec.message());
    }
    s.bound = true;
    return s.acceptor.local_endpoint().port();
}

void Host::run() {
    auto& s = *impl_;
    if (!s.bound) throw std::runtime_error("the host is not bound to a port");
    s.isRunning = true;
    s.ran = true;
    if (!s.stopping.load())
        s.accept();
    else {
        // stopped before it began: the socket would go on taking connections into its backlog
        boost::system::error_code ec;
        s.acceptor.close(ec);
    }
    s.lanes.run();
    s.isRunning = false;
}

void Host::stop() {
    auto& s = *impl_;
    // the calls in flight answer with "Connection: close" from here on
    if (s.stopping.exchange(true)) return;
    net::post(s.acceptStrand, [&s] {
        // each context ends once its connections have
        s.lanes.release();
        boost::system::error_code ec;
        s.acceptor.close(ec);
        s.acceptRetry.cancel();
        s.sessions.stopAll();
    });
}

bool Host::running() const {
    return impl_->isRunning.load();
}

const HostSettings& Host::settings() const {
    return impl_->settings;
}

}  // namespace sf::host
