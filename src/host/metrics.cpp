/*
 * Counts requests, logins and method calls in atomics and renders them in the Prometheus text
 * format. The constructor builds the route table and the per-method records once; recording then
 * only looks them up and adds to counters, so it takes no lock. A Call object spans one method
 * call: its constructor notes the start, and its destructor files the duration and outcome.
 * Rendering reads the counters one by one while calls go on, so figures from different families
 * may differ by calls that ended in between. Database sessions and standby fallbacks are not kept
 * here but fetched at each scrape.
 */
#include "host/metrics.h"

#include <boost/asio/ip/address.hpp>
#include <cstdio>
#include <exception>

#include "frame/share_svc.h"
#include "platform/ado/provider.h"
#include "platform/text.h"

namespace sf::host {
namespace {

// Upper bounds of the call-duration buckets, in seconds: from a lookup answered from a warm
// session to a report over a year of a large account.
constexpr std::array<double, 14> kBounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                         0.25,  0.5,    1,     2.5,  5,     10,   30};
// The values index both kOutcomeNames and MethodStats::outcomes; kOutcomes is their number and
// must stay last.
enum Outcome { Ok, Error, Failed, kOutcomes };
constexpr const char* kOutcomeNames[kOutcomes] = {"ok", "error", "failed"};
enum LoginOutcome {
    LoginOk,
    LoginRefused,
    LoginHeldBack,
    LoginMalformed,
    LoginUnavailable,
    LoginOther
};
// In the order of LoginOutcome: render() finds the name of a counter by its index alone.
constexpr const char* kLoginNames[] = {"ok",        "refused",     "held_back",
                                       "malformed", "unavailable", "other"};

// Relaxed order is enough because no other data is published through these counters; each addition
// is still atomic, so none is lost.
constexpr auto kRelaxed = std::memory_order_relaxed;

// A label value: backslash, double quote and line feed escaped.
std::string label(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (char c : v) {
        // The backslash goes in front and the character itself follows below. A line feed needs
        // its own case, since a raw one would end the sample's line.
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

void header(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// A bucket's bound as written in kBounds ("0.0025", "30"); a sum in seconds to the nanosecond.
std::string bound(double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
}
std::string seconds(std::uint64_t nanoseconds) {
    char buf[40];
    // Nine decimals keep every nanosecond: 1234567890 becomes 1.234567890.
    std::snprintf(buf, sizeof buf, "%.9f", static_cast<double>(nanoseconds) / 1e9);
    return buf;
}

}  // namespace

// The atomics make this type impossible to move, so methods_ owns each record through a pointer,
// and the plain pointers in byMethod_ stay valid as methods_ grows.
struct Metrics::MethodStats {
    std::string labels;  // class="...",method="..."
    // At -1 the method has no such argument, and its calls count as ok or failed only.
    int errIndex = -1;   // the in/out vstrErr among the arguments
    std::array<std::atomic<std::uint64_t>, kOutcomes> outcomes{};
    // Each call is counted in one bucket only; render() adds them up into the cumulative figures
    // that a histogram shows. 14 bounds make 15 buckets.
    std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> buckets{};  // the last: +Inf
    std::atomic<std::uint64_t> nanoseconds{0};
};

// The match is exact and minds case; other text, the empty one included, gives nullopt for the
// caller to handle.
std::optional<MetricsAccess> parseMetricsAccess(std::string_view text) {
    if (text == "off") return MetricsAccess::Off;
    if (text == "loopback") return MetricsAccess::Loopback;
    if (text == "all") return MetricsAccess::All;
    return std::nullopt;
}

bool metricsServed(MetricsAccess access, std::string_view peer) {
    if (access == MetricsAccess::All) return true;
    if (access == MetricsAccess::Off) return false;
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(std::string(peer), ec);
    // A peer that cannot be parsed is refused under Loopback.
    if (ec) return false;
    // An IPv4 client on an IPv6 socket shows up as a mapped address, which the IPv6 loopback test
    // does not recognise, so it is unwrapped first.
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6())
            .is_loopback();
    return a.is_loopback();
}

// requests_ is a flat table with a row per route and kStatuses columns, zeroed by make_unique. Its
// size is read from routes_, the parameter having been moved from, so routes_ must be declared
// before requests_.
Metrics::Metrics(std::vector<std::string> routes, std::string_view login,
                 const std::vector<const com::ClassInfo*>& classes)
    : routes_(std::move(routes)),
      requests_(std::make_unique<std::atomic<std::uint64_t>[]>(routes_.size() * kStatuses)) {
    for (size_t i = 0; i < routes_.size(); ++i)
        if (routes_[i] == login) login_ = static_cast<int>(i);
    for (const auto* c : classes) {
        for (const auto& m : c->iface->methods) {
            auto s = std::make_unique<MethodStats>();
            // Escaped and joined once here, so that a scrape only copies the text.
            s->labels = "class=\"" + label(c->progId) + "\",method=\"" + label(m.name) + "\"";
            for (size_t i = 0; i < m.params.size(); ++i)
                if (m.params[i].dir == com::Dir::InOut &&
                    text::iequals(m.params[i].name, "vstrErr"))
                    s->errIndex = static_cast<int>(i);
            // The key is the address of the MethodInfo, so call() must be given the very object
            // found in the class's interface; a copy would not be found.
            byMethod_.emplace(&m, s.get());
            methods_.push_back(std::move(s));
        }
    }
}

// Defined here, where MethodStats is complete, because destroying the owning pointers needs the
// full type.
Metrics::~Metrics() = default;

void Metrics::answered(int route, int status) noexcept {
    // Values out of range fall back to 0 instead of indexing past the table; status 0 is rendered
    // as "other".
    if (route < 0 || static_cast<size_t>(route) >= routes_.size()) route = 0;
    if (status < 0 || status >= kStatuses) status = 0;
    requests_[static_cast<size_t>(route) * kStatuses + static_cast<size_t>(status)].fetch_add(
        1, kRelaxed);
    if (route != login_) return;
    LoginOutcome o = LoginOther;
    switch (status) {
        case 200:
            o = LoginOk;
            break;
        case 401:
            o = LoginRefused;
            break;
        case 429:
            o = LoginHeldBack;
            break;
        case 400:
        case 411:
        case 413:
        case 415:
            o = LoginMalformed;
            break;
        case 503:
            o = LoginUnavailable;
            break;
        default:
            break;
    }
    logins_[o].fetch_add(1, kRelaxed);
}

Metrics::Call Metrics::call(const com::MethodInfo& m,
                            const std::vector<ado::Variant>& args) noexcept {
    // An unknown method yields a Call without a record: it still counts as in flight but leaves no
    // duration or outcome. The Call is built directly in the caller's variable, so its destructor
    // runs once.
    auto it = byMethod_.find(&m);
    return Call(*this, it == byMethod_.end() ? nullptr : it->second, args);
}

Metrics::Call::Call(Metrics& metrics, MethodStats* stats,
                    const std::vector<ado::Variant>& args) noexcept
    : metrics_(metrics),
      stats_(stats),
      args_(args),
      start_(Steady::now()),
      exceptions_(std::uncaught_exceptions()) {
    metrics_.inFlight_.fetch_add(1, kRelaxed);
}

Metrics::Call::~Call() {
    metrics_.inFlight_.fetch_sub(1, kRelaxed);
    if (!stats_) return;
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start_);
    const double seconds = std::chrono::duration<double>(took).count();
    // Bounds are inclusive: exactly 0.001 s falls in the first bucket, 0.03 s in the one for 0.05,
    // and 31 s passes every bound and lands in the last.
    size_t b = 0;
    while (b < kBounds.size() && seconds > kBounds[b]) ++b;
    stats_->buckets[b].fetch_add(1, kRelaxed);
    stats_->nanoseconds.fetch_add(static_cast<std::uint64_t>(took.count()), kRelaxed);
    Outcome o = Ok;
    // Compared with the number at the start rather than with zero: a call made while another
    // exception is already unwinding starts at 1 and has failed only if the number has risen.
    if (std::uncaught_exceptions() > exceptions_) {
        o = Failed;
    } else if (stats_->errIndex >= 0 && static_cast<size_t>(stats_->errIndex) < args_.size()) {
        // Read only now, since the method may set vstrErr at any point up to its return. An
        // argument that holds no string, or an empty one, leaves the call ok.
        const std::string* err = args_[static_cast<size_t>(stats_->errIndex)].get<std::string>();
        if (err && !err->empty()) o = Error;
    }
    stats_->outcomes[o].fetch_add(1, kRelaxed);
}

std::string Metrics::render(size_t openConnections) const {
    std::string out;
    out.reserve(16384);
    header(out, "sf_docket_http_requests_total", "counter",
           "Requests answered, by route and status.");
    // Only combinations that have occurred are written, which keeps the large, sparse table out of
    // the text.
    for (size_t r = 0; r < routes_.size(); ++r)
        for (int s = 0; s < kStatuses; ++s)
            if (auto n = requests_[r * kStatuses + static_cast<size_t>(s)].load(kRelaxed)) {
                out += "sf_docket_http_requests_total{route=\"" + label(routes_[r]) +
                       "\",status=\"" + (s ? std::to_string(s) : std::string("other")) + "\"} " +
                       std::to_string(n) + "\n";
            }

    header(out, "sf_docket_logins_total", "counter", "Logins answered, by outcome.");
    // Unlike the requests, every outcome is written even at zero, so each series exists from the
    // first scrape.
    for (size_t i = 0; i < logins_.size(); ++i)
        out += std::string("sf_docket_logins_total{outcome=\"") + kLoginNames[i] + "\"} " +
               std::to_string(logins_[i].load(kRelaxed)) + "\n";

    // One pass over the methods for both families: what a scrape sees of a method is one
    // reading of its buckets, so that its count is its +Inf bucket.
    std::string calls, durations;
    for (const auto& m : methods_) {
        std::array<std::uint64_t, kBounds.size() + 1> b{};
        std::uint64_t count = 0;
        for (size_t i = 0; i < b.size(); ++i) count += b[i] = m->buckets[i].load(kRelaxed);
        // A method that has not been called yet adds no lines.
        if (count == 0) continue;
        for (int o = 0; o < kOutcomes; ++o)
            calls += "sf_docket_calls_total{" + m->labels + ",outcome=\"" + kOutcomeNames[o] +
                     "\"} " + std::to_string(m->outcomes[static_cast<size_t>(o)].load(kRelaxed)) +
                     "\n";
        // Bucket counts of 2, 0 and 3 come out as 2, 2 and 5; the last line equals count, as both
        // come from the same reading in b.
        std::uint64_t cumulative = 0;
        for (size_t i = 0; i < b.size(); ++i) {
            cumulative += b[i];
            durations += "sf_docket_call_duration_seconds_bucket{" + m->labels + ",le=\"" +
                         (i < kBounds.size() ? bound(kBounds[i]) : std::string("+Inf")) + "\"} " +
                         std::to_string(cumulative) + "\n";
        }
        durations += "sf_docket_call_duration_seconds_sum{" + m->labels + "} " +
                     seconds(m->nanoseconds.load(kRelaxed)) + "\n";
        durations += "sf_docket_call_duration_seconds_count{" + m->labels + "} " +
                     std::to_string(count) + "\n";
    }
    header(out, "sf_docket_calls_total", "counter",
           "Calls run, by class, method and outcome (error: vstrErr set; failed: raised).");
    // Gathered in the same loop as the durations but appended separately, because the format wants
    // all lines of a family together under its header.
    out += calls;
    header(out, "sf_docket_call_duration_seconds", "histogram",
           "Time the methods took to run, by class and method.");
    out += durations;

    header(out, "sf_docket_calls_in_flight", "gauge", "Calls running now.");
    out += "sf_docket_calls_in_flight " + std::to_string(inFlight_.load(kRelaxed)) + "\n";
    header(out, "sf_docket_http_connections_open", "gauge",
           "Open connections, idle ones included.");
    out += "sf_docket_http_connections_open " + std::to_string(openConnections) + "\n";

    header(out, "sf_docket_db_sessions", "gauge",
           "Database sessions of the pool, by data source and state.");
    // Each data source gives two samples, one per state, so their sum is its total of sessions in
    // use and idle.
    for (const auto& c : ado::SessionPool::instance().counts()) {
        const std::string src = label(c.dataSource);
        out += "sf_docket_db_sessions{data_source=\"" + src + "\",state=\"in_use\"} " +
               std::to_string(c.inUse) + "\n";
        out += "sf_docket_db_sessions{data_source=\"" + src + "\",state=\"idle\"} " +
               std::to_string(c.idle) + "\n";
    }

    // Read once, so that the three reasons come from the same call.
    const frame::StandbyFallbacks f = frame::standbyFallbacks();
    header(out, "sf_docket_standby_fallbacks_total", "counter",
           "Reports sent to the primary instead of the account's standby, by reason.");
    out += "sf_docket_standby_fallbacks_total{reason=\"unreachable\"} " +
           std::to_string(f.unreachable) + "\n";
    out +=
        "sf_docket_standby_fallbacks_total{reason=\"behind\"} " + std::to_string(f.behind) + "\n";
    out += "sf_docket_standby_fallbacks_total{reason=\"not_streaming\"} " +
           std::to_string(f.notStreaming) + "\n";
    return out;
}

Answer Metrics::answer(size_t openConnections) const {
    Answer a;
    a.contentType = "text/plain; version=0.0.4; charset=utf-8";
    a.body = render(openConnections);
    a.compressible = true;
    // Keeps caches from storing the answer, so a scrape does not get old figures from one.
    a.headers.emplace_back("Cache-Control", "no-store");
    return a;
}

}  // namespace sf::host
