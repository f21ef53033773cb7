#pragma once
// Slowing down password guessing. Every failed login counts against the user it named (in its
// account) and against the address it came from; past a few free failures each further one
// doubles the time during which that user, or that address, gets no hearing at all, up to a
// cap. A success clears the user's count; an address's count fades once it has been quiet for
// a while. Both tables are bounded: when one is full the entry that failed longest ago goes.

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sf::host {

using SteadyClock = std::chrono::steady_clock;

struct ThrottlePolicy {
    int freeFailures = 3;                           // failures before any wait
    std::chrono::milliseconds firstWait{1000};      // the wait after the first counted failure
    std::chrono::milliseconds maxWait{300000};      // the longest wait
    std::chrono::milliseconds forgetAfter{900000};  // quiet time after which failures fade
    size_t maxEntries = 10000;
};

class LoginThrottle {
  public:
    LoginThrottle(ThrottlePolicy perUser, ThrottlePolicy perAddress);

    // How long the caller must still wait before a login for `user` from `address` is heard
    // (zero: go ahead).
    SteadyClock::duration waitFor(const std::string& user, const std::string& address,
                                  SteadyClock::time_point now);
    void failed(const std::string& user, const std::string& address, SteadyClock::time_point now);
    void succeeded(const std::string& user);

    size_t userEntries() const;
    size_t addressEntries() const;

  private:
    struct Entry {
        int failures = 0;
        SteadyClock::time_point until{};  // no hearing before this
        SteadyClock::time_point last{};   // the latest failure
        std::list<std::string>::iterator order;
    };
    class Table {
      public:
        explicit Table(ThrottlePolicy p) : policy_(p) {}
        SteadyClock::duration waitFor(const std::string& key, SteadyClock::time_point now);
        void failed(const std::string& key, SteadyClock::time_point now);
        void forget(const std::string& key);
        size_t size() const { return entries_.size(); }

      private:
        ThrottlePolicy policy_;
        std::unordered_map<std::string, Entry> entries_;
        std::list<std::string> order_;  // most recent failure first
    };

    mutable std::mutex mutex_;
    Table users_, addresses_;
};

}  // namespace sf::host
