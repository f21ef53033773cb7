#pragma once
// The host's counters, served at GET /metrics in the Prometheus text format (version 0.0.4).
//
//   sf_docket_http_requests_total{route, status}       answered requests (route "none": no such
//                                                      path, or a request the engine refused)
//   sf_docket_logins_total{outcome}                    ok, refused (wrong account, user or
//                                                      password), held_back (429), malformed
//                                                      (400, 413), unavailable (503)
//   sf_docket_calls_total{class, method, outcome}      ok; error: the method's vstrErr is set;
//                                                      failed: dispatch refused the arguments or
//                                                      the call failed outside the method
//   sf_docket_call_duration_seconds{class, method}     histogram of the calls' run times (the
//                                                      method alone, not parsing or writing)
//   sf_docket_calls_in_flight                          calls running now
//   sf_docket_http_connections_open                    open connections, idle ones included
//   sf_docket_db_sessions{data_source, state}          database sessions, in_use and idle
//   sf_docket_standby_fallbacks_total{reason}          reports sent to the primary instead of
//                                                      the account's standby: unreachable, behind,
//                                                      not_streaming
//
// Counting costs a few relaxed atomic additions per request and per call, on counters made when
// the host starts (one set per route and status, one per method of the interface tables): no
// lock and no allocation on the way of a request. Reading them takes the database pool's lock
// once, for its session counts.
//
// Who may read them is a setting of its own (--metrics): off, loopback (the default: peers on
// 127.0.0.0/8 and ::1 only, as a scraper on the same machine) or all. Anyone else gets the 404
// of a path that is not there. There is no token: a scraper cannot log in with an ERP password,
// and nothing here names a user, an account or an argument.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/session.h"
#include "platform/ado/variant.h"
#include "platform/com/object.h"

namespace sf::host {

enum class MetricsAccess { Off, Loopback, All };

// "off", "loopback", "all"; nullopt for anything else.
std::optional<MetricsAccess> parseMetricsAccess(std::string_view text);
// Whether a peer (its address as text) may read the metrics.
bool metricsServed(MetricsAccess access, std::string_view peer);

class Metrics {
  public:
    // `routes`: the name of each route number of RequestInfo::route; `login` names the login's.
    Metrics(std::vector<std::string> routes, std::string_view login,
            const std::vector<const com::ClassInfo*>& classes);
    ~Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // An answered request.
    void answered(int route, int status) noexcept;

    struct MethodStats;
    // A call while it runs: counted in flight, timed, and its outcome counted when it goes
    // (failed when it goes by an exception; else by `args`' vstrErr, read then).
    class Call {
      public:
        Call(Metrics& metrics, MethodStats* stats, const std::vector<ado::Variant>& args) noexcept;
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

      private:
        Metrics& metrics_;
        MethodStats* stats_;
        const std::vector<ado::Variant>& args_;
        Steady::time_point start_;
        int exceptions_;
    };
    Call call(const com::MethodInfo& m, const std::vector<ado::Variant>& args) noexcept;

    // The text of every metric; `openConnections` as the host counts them.
    std::string render(size_t openConnections) const;
    // render() as an answer.
    Answer answer(size_t openConnections) const;

  private:
    static constexpr int kStatuses = 600;
    std::vector<std::string> routes_;
    int login_ = -1;
    std::unique_ptr<std::atomic<std::uint64_t>[]> requests_;  // routes x statuses
    std::array<std::atomic<std::uint64_t>, 6> logins_{};
    std::atomic<std::int64_t> inFlight_{0};
    std::vector<std::unique_ptr<MethodStats>> methods_;
    std::unordered_map<const com::MethodInfo*, MethodStats*> byMethod_;  // made once, then read
};

}  // namespace sf::host
