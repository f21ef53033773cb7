#pragma once
// Slowing down password guessing. Every failed login counts against the user it named (in its
// account) and against the address it came from; past a few free failures each further one
// doubles the time during which that user, or that address, gets no hearing at all, up to a
// cap.
//
// The user's wait holds back the addresses that have failed for that user, and only those: a
// flood of guesses from many addresses must not keep the user out, so an address that has never
// failed for the user is heard (its own address count permitting). Once it fails for the user
// it is held back with the rest; so a guesser gets one try for the user from each address it
// holds, and every further try waits as the user's count says. Fresh addresses are heard for a
// user up to kFreshAddresses failures of theirs within the user's fading time: a guesser with
// more addresses than that holds back every address, as if the user's wait held them all.
//
// A success clears the user's count when every failure came from the address of the success
// (someone mistyping their own password); after guesses from elsewhere it clears that address
// alone for the user, so that the guessers stay held. Counts fade once they have been quiet for
// a while. The tables are bounded: when one is full the entry that failed longest ago goes.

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
    // Failures from addresses that had not failed for the user, within the user's forgetAfter,
    // past which the user's wait holds back every address.
    static constexpr int kFreshAddresses = 100;

    LoginThrottle(ThrottlePolicy perUser, ThrottlePolicy perAddress);

    // How long the caller must still wait before a login for `user` from `address` is heard
    // (zero: go ahead).
    SteadyClock::duration waitFor(const std::string& user, const std::string& address,
                                  SteadyClock::time_point now);
    void failed(const std::string& user, const std::string& address, SteadyClock::time_point now);
    void succeeded(const std::string& user, const std::string& address);

    size_t userEntries() const;
    size_t addressEntries() const;

  private:
    struct Entry {
        int failures = 0;
        SteadyClock::time_point until{};  // no hearing before this
        SteadyClock::time_point last{};   // the latest failure
        std::string from;                 // the address of the first failure (users only)
        bool fromMany = false;            // failures came from more than one address
        int fresh = 0;                    // failures from fresh addresses since freshSince
        SteadyClock::time_point freshSince{};
        std::list<std::string>::iterator order;
    };
    class Table {
      public:
        explicit Table(ThrottlePolicy p) : policy_(p) {}
        const ThrottlePolicy& policy() const { return policy_; }
        SteadyClock::duration waitFor(const std::string& key, SteadyClock::time_point now);
        // Whether `key` has failures that have not faded.
        bool has(const std::string& key, SteadyClock::time_point now);
        Entry* failed(const std::string& key, SteadyClock::time_point now);
        Entry* find(const std::string& key);
        void forget(const std::string& key);
        size_t size() const { return entries_.size(); }

      private:
        ThrottlePolicy policy_;
        std::unordered_map<std::string, Entry> entries_;
        std::list<std::string> order_;  // most recent failure first
    };

    mutable std::mutex mutex_;
    // the pairs of user and address that have failed: which addresses the user's wait holds
    Table users_, addresses_, pairs_;
};

}  // namespace sf::host
