#pragma once
// POST /v1/login: a password proven once for a token (token.h).
//
// The body is read on the I/O thread that received it, as is the answer to a login that the
// throttle holds back (login_throttle.h): neither costs more than a few microseconds. The
// password itself is checked on threads of the logins' own, slow by design and tens of MiB
// each, so that a crowd of logins never holds the workers that the host's calls are relieved to.
// A login waits for its turn a few seconds at most, and only so many wait: past either, 503.
//
// Every failed login answers alike and in about the same time, whatever failed: a wrong
// password, an unknown user or account, and an account whose database cannot be reached (the
// last after a password check of its own, and no sooner than failed logins have lately been
// answered, so that a quick answer does not tell that the account exists).

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/authentication.h"
#include "host/login_throttle.h"
#include "host/session.h"
#include "host/token.h"

namespace sf::host {

struct LoginSettings {
    size_t concurrent = 4;  // password checks at once
    ThrottlePolicy perUser, perAddress;
    std::chrono::seconds tokenLifetime{8 * 3600};
};

class Logins {
  public:
    // The longest a login waits for its turn, and how many may wait for each check at once.
    static constexpr std::chrono::seconds kLongestWait{5};
    static constexpr size_t kWaitingPerThread = 16;

    Logins(const LoginSettings& settings, KeyRing& keys, Authentication& authentication);
    ~Logins();
    Logins(const Logins&) = delete;
    Logins& operator=(const Logins&) = delete;

    // Takes a login: `reply` gets its answer, on this thread or on a login thread.
    // `req` and `info` stay as they are until then (RequestInfo names the client and, once the
    // body has been read, the account and user it named).
    void take(Request& req, RequestInfo& info, std::function<void(Answer)> reply);
    // Waits for the logins under way; no login is taken after it.
    void join();

  private:
    Answer check(const std::string& account, const std::string& user, std::string& password,
                 RequestInfo& info);

    const LoginSettings settings_;
    KeyRing& keys_;
    Authentication& authentication_;
    LoginThrottle throttle_;
    std::atomic<size_t> waiting_{0};  // taken and not yet answered by a login thread
    // How long a failed login takes, smoothed (nanoseconds): a login whose database cannot be
    // reached is answered no sooner.
    std::atomic<std::int64_t> failedTakes_{0};
    boost::asio::thread_pool threads_;
};

}  // namespace sf::host
