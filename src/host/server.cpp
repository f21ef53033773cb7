#include "host/server.h"

#include <malloc.h>
#include <sodium.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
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
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "host/answer_format.h"
#include "host/audit_route.h"
#include "host/console_assets.h"
#include "host/lanes.h"
#include "host/metrics.h"
#include "host/openapi.h"
#include "host/tls.h"
#include "platform/com/object.h"
#include "platform/eventlog/eventlog.h"
#include "platform/text.h"
#include "siblings/user_admin.h"
#include "wire/json_mapping.h"
#include "wire/output.h"
#include "wire/xlsx.h"

namespace sf::host {
namespace {

namespace net = boost::asio;
using net::ip::tcp;
using wire::Json;

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kCsv = "text/csv; charset=utf-8";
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

enum Route { None, Health, Methods, Login, Call, Console, OpenApi, MetricsPage, Audit };
const std::vector<std::string> kRouteNames{"none",    "healthz", "methods", "login", "call",
                                           "console", "openapi", "metrics", "audit"};

// One of a few places at once.
struct Turn {
    explicit Turn(std::counting_semaphore<>& s) : s_(s) { s_.acquire(); }
    ~Turn() { s_.release(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    std::counting_semaphore<>& s_;
};

Answer jsonAnswer(int status, std::string body) {
    Answer a;
    a.status = status;
    a.contentType = kJson;
    a.body = std::move(body);
    return a;
}

Answer errorAnswer(int status, std::string_view message) {
    return jsonAnswer(status, wire::dumpJson(Json{{"error", std::string(message)}}) + "\n");
}

// A 401 for a token that was given but is not (or no longer) good.
Answer invalidToken(std::string_view message) {
    Answer a = errorAnswer(401, message);
    a.headers.emplace_back("WWW-Authenticate",
                           "Bearer realm=\"sf_docket\", error=\"invalid_token\"");
    return a;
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
    // a wildcard alone asks for nothing in particular
    const bool namesXlsx = text::lower(accept).find(wire::kXlsxMediaType) != std::string::npos;
    if (namesXlsx && xlsx > 0 && xlsx > json && xlsx >= csv) return wire::Format::Xlsx;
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

std::string throttleKey(const std::string& account, const std::string& user) {
    return text::lower(account) + '\n' + text::lower(user);
}

size_t defaultThreads(size_t asked) {
    if (asked) return asked;
    size_t hw = std::thread::hardware_concurrency();
    return std::max<size_t>(8, 2 * (hw ? hw : 4));
}

// Threads that read and write sockets and run their connections' calls (host/lanes.h): one
// for each processor, since a call on SQLite keeps its thread busy.
size_t ioThreads(size_t asked) {
    if (asked) return asked;
    size_t hw = std::thread::hardware_concurrency();
    return std::clamp<size_t>(hw ? hw : 2, 2, 32);
}

}  // namespace

struct Host::Impl final : Router {
    explicit Impl(HostSettings s);

    std::optional<Answer> onHead(const Request& head, RequestInfo& info,
                                 std::uint64_t& bodyLimit) override;
    void onRequest(Request& request, RequestInfo& info, std::function<void(Answer)> reply) override;
    Answer refusal(int status, std::string_view message) override;
    void answered(const Request& request, const RequestInfo& info, int status) override;

    std::optional<Answer> authenticate(const Request& req, RequestInfo& info);
    std::optional<Answer> stillStanding(const TokenClaims& who);
    std::string stampOf(const TokenKey& key, const siblings::users::Standing& st) const;
    Answer login(Request& req, RequestInfo& info);
    Answer call(Request& req, RequestInfo& info);
    Answer console(const Request& req);
    Answer internalError(std::string_view what);

    void accept();

    HostSettings settings;
    KeyRing keys;
    SessionSettings sessionSettings;
    size_t threads;
    LoginThrottle throttle;
    std::counting_semaphore<> loginSlots;
    std::counting_semaphore<> largeParses{2};
    // What each user's tokens rest on, looked up at most once a second per user.
    struct Standing {
        std::string stamp;  // empty: the user is not there
        const TokenKey* key = nullptr;
        Steady::time_point checked{};
    };
    std::shared_mutex standingsLock;  // looked up by every call, written once a second a user
    std::unordered_map<std::string, Standing> standings;
    const std::string methodsJson;
    const std::string openApiJson{openApiText()};
    Metrics metrics{kRouteNames, "login", com::registeredClasses()};

    // The I/O threads, each with its context (a connection stays on the context it was accepted
    // into, so the I/O threads share no queue), which also run the calls of their connections.
    Lanes lanes;
    std::optional<net::ssl::context> tls;
    // The listening socket's strand, on the first lane.
    net::strand<net::io_context::executor_type> acceptStrand{net::make_strand(lanes.first())};
    tcp::acceptor acceptor{acceptStrand};
    net::steady_timer acceptRetry{acceptStrand};
    net::thread_pool pool;
    SessionSet sessions;
    std::atomic<bool> stopping{false};
    std::atomic<bool> isRunning{false};
    bool bound = false, ran = false;
};

Host::Impl::Impl(HostSettings s)
    : settings(std::move(s)),
      keys(settings.tokenKey, settings.tokenKeyFile),
      threads(defaultThreads(settings.threads)),
      throttle(settings.userThrottle, settings.addressThrottle),
      loginSlots(static_cast<std::ptrdiff_t>(std::max<size_t>(settings.concurrentLogins, 1))),
      methodsJson(interfaceTables()),
      lanes(ioThreads(settings.ioThreads)),
      pool(threads) {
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
    // each connection on a strand of its own: a lane's context is run by two threads at times
    acceptor.async_accept(net::any_io_executor(net::make_strand(lanes.next())),
                          [this](boost::system::error_code ec, tcp::socket sock) {
                              if (!acceptor.is_open() || ec == net::error::operation_aborted)
                                  return;
                              // out of descriptors: the client waiting first hears 503
                              if ((ec == net::error::no_descriptors || ec.value() == ENFILE) &&
                                  sessions.refuseOverFileLimit(acceptor.native_handle()))
                                  return accept();
                              if (ec) {
                                  // out of descriptors or memory: wait for some to be freed instead
                                  // of spinning
                                  acceptRetry.expires_after(std::chrono::milliseconds(100));
                                  acceptRetry.async_wait([this](boost::system::error_code e) {
                                      if (!e && acceptor.is_open()) accept();
                                  });
                                  return;
                              }
                              // past the host's or the address's share it answers 503
                              startSession(std::move(sock), tls ? &*tls : nullptr, sessionSettings,
                                           *this, sessions, stopping);
                              accept();
                          });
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
    Route route = None;
    const char* allow = "";
    if (req.target == "/healthz") {
        route = Health, allow = "GET";
    } else if (req.target == "/v1/methods") {
        route = Methods, allow = "GET";
    } else if (req.target == "/v1/login") {
        route = Login, allow = "POST";
    } else if (req.target == "/v1/openapi.json") {
        route = OpenApi, allow = "GET";
    } else if (req.target == "/v1/audit") {
        route = Audit, allow = "GET";
    } else if (req.target == "/metrics" && metricsServed(settings.metrics, info.peer)) {
        route = MetricsPage, allow = "GET";  // elsewhere no such path
    } else if (consoleAsset(req.target)) {
        route = Console, allow = "GET";  // the web console's files
    } else if (req.target.rfind(kCallPrefix, 0) == 0) {
        std::string_view rest(req.target);
        rest.remove_prefix(std::strlen(kCallPrefix));
        size_t slash = rest.find('/');
        if (slash != std::string_view::npos && slash > 0 && slash + 1 < rest.size() &&
            rest.find('/', slash + 1) == std::string_view::npos) {
            route = Call, allow = "POST";
            info.progId = std::string(rest.substr(0, slash));
            info.method = std::string(rest.substr(slash + 1));
            info.target = info.progId + "." + info.method;
        }
    }
    info.route = route;
    if (route == None) return refuse(404, "there is nothing at this path");
    if (req.method != allow) {
        Answer a = errorAnswer(405, std::string("this path takes ") + allow + " requests");
        // HEAD is served wherever GET is (host/session.cpp)
        a.headers.emplace_back("Allow", std::string_view(allow) == "GET" ? "GET, HEAD" : allow);
        return a;
    }
    if (req.method == "GET" && hasBody) return refuse(400, "a GET request has no body");
    if (req.method == "POST" && req.count("Content-Length") == 0 &&
        req.count("Transfer-Encoding") == 0)
        return refuse(411, "a POST request needs a Content-Length");
    if (route == Methods || route == Call || route == OpenApi || route == Audit) {
        if (auto refused = authenticate(req, info)) return refused;
    }
    bodyLimit = route == Login
                    ? std::min<std::uint64_t>(kMaxLoginBody, settings.limits.maxBodyBytes)
                    : settings.limits.maxBodyBytes;
    return std::nullopt;
}

std::optional<Answer> Host::Impl::authenticate(const Request& req, RequestInfo& info) {
    std::string token;
    if (auto v = req.single("Authorization")) {
        if (v->size() > 7 && text::iequals(v->substr(0, 6), "Bearer") && (*v)[6] == ' ')
            token = text::trim(std::string(v->substr(7)));
    }
    if (token.empty()) {
        Answer a = errorAnswer(401,
                               "this request needs a login: \"Authorization: Bearer TOKEN\" with a "
                               "token from POST /v1/login");
        a.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"sf_docket\"");
        return a;
    }
    info.claims = verifyToken(*keys.current(), token, WallClock::now());
    if (!info.claims) {
        return invalidToken(
            "the token is not valid (expired, or not signed by this host's key); log in again");
    }
    info.account = info.claims->account;
    info.user = info.claims->user;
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
    switch (info.route) {
        case Health:
            return reply(jsonAnswer(200, "{\"status\":\"ok\"}\n"));
        case Console:
            return reply(console(req));
        case OpenApi:
            return reply(openApiAnswer(openApiJson));
        case MetricsPage:
            return reply(metrics.answer(sessions.size()));
        default:
            break;
    }
    auto work = [this, &req, &info, reply = std::move(reply)]() mutable {
        const bool large = req.body.size() > kTrimAfter;
        Answer out;
        try {
            switch (info.route) {
                case Login:
                    out = login(req, info);
                    break;
                case Methods:
                    if (auto ended = stillStanding(*info.claims)) {
                        out = std::move(*ended);
                    } else {
                        out = jsonAnswer(200, methodsJson);
                        out.compressible = true;
                    }
                    break;
                case Audit:
                    if (auto ended = stillStanding(*info.claims))
                        out = std::move(*ended);
                    else
                        out = auditAnswer(req.query, info.account, info.user,
                                          answerFormat(req) == wire::Format::Csv,
                                          [this](int status, std::string_view message) {
                                              return refusal(status, message);
                                          });
                    break;
                default:
                    out = call(req, info);
            }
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
    // one from holding up the thread's other connections). A login checks a password, slow by
    // design, and a large body may wait for its turn to be parsed: those go to the worker pool,
    // as does a call read by a relief thread.
    if (info.route == Login || req.body.size() > kTrimAfter || !lanes.runHere(std::ref(work)))
        net::post(pool, std::move(work));
}

Answer Host::Impl::login(Request& req, RequestInfo& info) {
    Json body;
    try {
        body = wire::parseJson(req.body);
    } catch (const UsageError& e) {
        return errorAnswer(400, e.what());
    }
    sodium_memzero(req.body.data(), req.body.size());
    if (!body.is_object())
        return errorAnswer(400, "a login is a JSON object {\"account\", \"user\", \"password\"}");
    std::string fields[3];
    const char* names[3] = {"account", "user", "password"};
    for (auto it = body.begin(); it != body.end(); ++it) {
        int i = 0;
        while (i < 3 && it.key() != names[i]) ++i;
        if (i == 3)
            return errorAnswer(400, "a login has no member " + wire::dumpJson(Json(it.key())) +
                                        " (it takes \"account\", \"user\" and \"password\")");
        if (!it.value().is_string())
            return errorAnswer(400, std::string("\"") + names[i] + "\" takes a string");
        fields[i] = it.value().get<std::string>();
    }
    for (int i = 0; i < 3; ++i)
        if (!body.contains(names[i]))
            return errorAnswer(400, std::string("a login needs \"") + names[i] + "\"");
    std::string& account = fields[0];
    std::string& user = fields[1];
    std::string& password = fields[2];
    // the password leaves no copy behind once it has been checked
    if (auto* p = body["password"].get_ptr<std::string*>()) sodium_memzero(p->data(), p->size());
    struct Wipe {
        std::string& s;
        ~Wipe() { sodium_memzero(s.data(), s.size()); }
    } wipe{password};
    info.account = account;
    info.user = user;

    const std::string key = throttleKey(account, user);
    if (auto wait = throttle.waitFor(key, info.peer, Steady::now());
        wait > Steady::duration::zero()) {
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count() + 1;
        Answer a = errorAnswer(429,
                               "too many failed logins for this user or from this address; try "
                               "again in " +
                                   std::to_string(secs) + " s");
        a.headers.emplace_back("Retry-After", std::to_string(secs));
        return a;
    }
    if (!loginSlots.try_acquire_for(std::chrono::seconds(5))) {
        Answer a = errorAnswer(503, "the host is checking as many logins as it may; try again");
        a.headers.emplace_back("Retry-After", "1");
        return a;
    }
    struct Release {
        std::counting_semaphore<>& s;
        ~Release() { s.release(); }
    } release{loginSlots};

    std::optional<siblings::users::Identity> who;
    std::optional<siblings::users::Standing> standing;
    try {
        who = siblings::users::authenticate(account, user, password);
        if (who) standing = siblings::users::standing(who->account, who->user);
    } catch (const com::ComError& e) {
        eventlog::reportError("SF_Docket_Svc host: a login to account " + account +
                              " cannot reach its database: " + e.description());
        return errorAnswer(503, "the account database cannot be reached; try again later");
    }
    if (!who || !standing || who->user.empty() || who->user.size() > kMaxTokenName ||
        who->account.size() > kMaxTokenName) {
        throttle.failed(key, info.peer, Steady::now());
        Answer a = errorAnswer(401, "the account, user or password is wrong");
        a.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"sf_docket\"");
        return a;
    }
    throttle.succeeded(key);
    info.account = who->account;
    info.user = who->user;
    const std::shared_ptr<const TokenKey> signer = keys.current();
    TokenClaims c;
    c.user = who->user;
    c.account = who->account;  // as the registry spells it, whatever the login said
    c.expires = std::chrono::time_point_cast<std::chrono::seconds>(WallClock::now()) +
                settings.tokenLifetime;
    c.stamp = stampOf(*signer, *standing);
    return jsonAnswer(200, wire::dumpJson(Json{{"token", issueToken(*signer, c)},
                                               {"expires", isoUtc(c.expires)}}) +
                               "\n");
}

// The stamp of a user's tokens: their password as stored, and whether they hold any right, so
// that a new password, or the revoke of every right, ends the tokens issued before.
std::string Host::Impl::stampOf(const TokenKey& key, const siblings::users::Standing& st) const {
    return key.stamp(st.passwordHash + (st.hasRights ? "\nrights" : "\nnone"));
}

std::optional<Answer> Host::Impl::stillStanding(const TokenClaims& who) {
    const std::string id = throttleKey(who.account, who.user);
    const std::shared_ptr<const TokenKey> key = keys.current();
    const auto now = Steady::now();
    std::string stamp;
    bool known = false;
    {
        std::shared_lock lock(standingsLock);
        auto it = standings.find(id);
        if (it != standings.end() && it->second.key == key.get() &&
            now - it->second.checked < std::chrono::seconds(1)) {
            stamp = it->second.stamp;
            known = true;
        }
    }
    if (!known) {
        try {
            if (auto st = siblings::users::standing(who.account, who.user))
                stamp = stampOf(*key, *st);
        } catch (const com::ComError& e) {
            eventlog::reportError("SF_Docket_Svc host: account " + who.account +
                                  " cannot be reached to check a token: " + e.description());
            return errorAnswer(503, "the account database cannot be reached; try again later");
        }
        std::lock_guard lock(standingsLock);
        if (standings.size() > 10000) standings.clear();
        standings[id] = Standing{stamp, key.get(), now};
    }
    if (!stamp.empty() && sodium_memcmp(stamp.data(), who.stamp.data(), stamp.size()) == 0 &&
        stamp.size() == who.stamp.size())
        return std::nullopt;
    return invalidToken(
        "the token is no longer valid (the password or the rights changed); log in again");
}

Answer Host::Impl::call(Request& req, RequestInfo& info) {
    const TokenClaims& who = *info.claims;
    if (auto ended = stillStanding(who)) return std::move(*ended);
    const com::ClassInfo* cls = com::findClass(info.progId);
    if (!cls)
        return errorAnswer(400,
                           "there is no class " + info.progId + " (GET /v1/methods lists them)");
    if (!com::isInstalled(*cls))
        return errorAnswer(400, "the class " + cls->progId + " is not installed");
    const com::MethodInfo* m = cls->iface->find(info.method);
    if (!m)
        return errorAnswer(
            400, cls->progId + " has no method " + info.method + " (GET /v1/methods lists them)");
    if (wire::longestJsonString(req.body) > kMaxCallString)
        return errorAnswer(400, "a call's body holds a string longer than " +
                                    std::to_string(kMaxCallString) +
                                    " bytes, which no argument takes");
    Json body = Json::object();
    try {
        // the document of a large body may take as much again as its text: a few at a time
        std::optional<Turn> turn;
        if (req.body.size() > kTrimAfter) turn.emplace(largeParses);
        if (req.body.find_first_not_of(" \t\r\n") != std::string::npos)
            body = wire::parseJson(req.body);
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
    Json args = body.contains("args") ? std::move(body["args"]) : Json::object();
    if (!args.is_object()) return errorAnswer(400, "\"args\" is a JSON object by parameter name");

    // The token's account is the only one this call may reach.
    const com::ParamInfo* db = nullptr;
    for (const auto& p : m->params)
        if (text::iequals(p.name, "vstrDB")) db = &p;
    if (db) {
        std::string given;
        for (auto it = args.begin(); it != args.end(); ++it) {
            if (!text::iequals(it.key(), db->name)) continue;
            given = it.key();
            if (!it.value().is_string())
                return errorAnswer(
                    400, db->name + " takes a string: the account of this login, " + who.account);
            if (!text::iequals(it.value().get<std::string>(), who.account))
                return errorAnswer(403, "this login is for account " + who.account +
                                            "; vstrDB names another account");
        }
        // the account is the token's, as the registry spells it
        if (!given.empty()) args.erase(given);
        args[db->name] = who.account;
    }

    std::vector<ado::Variant> a;
    try {
        a = wire::argumentsFromJson(*m, args);
    } catch (const UsageError& e) {
        return errorAnswer(400, e.what());
    }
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
    const bool csv = format == wire::Format::Csv;
    auto writer = std::make_shared<wire::CallWriter>(*m, std::move(result), std::move(a), format);
    out.contentType = csv ? kCsv : kJson;
    out.compressible = true;
    if (csv) out.body = "\xEF\xBB\xBF";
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
