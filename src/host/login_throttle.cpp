/*
 * Keeps failure counts per user and per address in two bounded tables and turns them into waiting
 * times. A caller asks waitFor before a login is tried, then reports the result through failed or
 * succeeded. One mutex covers both tables, so a failure reaches them as one step. Each table pairs
 * a hash map with a recency list, and an entry holds the iterator of its own list node.
 */
#include "host/login_throttle.h"

#include <algorithm>

namespace sf::host {

LoginThrottle::LoginThrottle(ThrottlePolicy perUser, ThrottlePolicy perAddress)
    : users_(perUser), addresses_(perAddress) {}

SteadyClock::duration LoginThrottle::Table::waitFor(const std::string& key,
                                                    SteadyClock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return SteadyClock::duration::zero();
    // Both conditions must hold: if forgetAfter were shorter than a running wait, the quiet time
    // alone would end that wait early.
    if (now - it->second.last >= policy_.forgetAfter && now >= it->second.until) {
        order_.erase(it->second.order);
        entries_.erase(it);
        return SteadyClock::duration::zero();
    }
    // During the free failures `until` is still the clock's epoch, so the difference is negative
    // and becomes zero.
    return std::max(SteadyClock::duration::zero(), it->second.until - now);
}

void LoginThrottle::Table::failed(const std::string& key, SteadyClock::time_point now) {
    auto it = entries_.find(key);
    if (it != entries_.end() && now - it->second.last >= policy_.forgetAfter &&
        now >= it->second.until) {
        order_.erase(it->second.order);
        entries_.erase(it);
        it = entries_.end();
    }
    if (it == entries_.end()) {
        // Without this return the loop below would call back() on an empty list.
        if (policy_.maxEntries == 0) return;
        while (entries_.size() >= policy_.maxEntries) {
            // The map entry goes first because its key is read from the list node that pop_back
            // destroys.
            entries_.erase(order_.back());
            order_.pop_back();
        }
        order_.push_front(key);
        it = entries_.emplace(key, Entry{}).first;
        it->second.order = order_.begin();
    } else {
        // splice moves the node without invalidating the iterator stored in the entry.
        order_.splice(order_.begin(), order_, it->second.order);
    }
    Entry& e = it->second;
    ++e.failures;
    e.last = now;
    int counted = e.failures - policy_.freeFailures;
    if (counted > 0) {
        // firstWait * 2^(counted-1), without overflowing on a long run of failures
        auto wait = std::chrono::duration_cast<SteadyClock::duration>(policy_.firstWait);
        auto cap = std::chrono::duration_cast<SteadyClock::duration>(policy_.maxWait);
        // With the default policy the 4th failure waits 1 s, the 5th 2 s and the 12th 256 s; the
        // 13th reaches 512 s and is cut to 300 s.
        for (int i = 1; i < counted && wait < cap && wait.count() > 0; ++i) wait *= 2;
        e.until = now + std::min(wait, cap);
    }
}

void LoginThrottle::Table::forget(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    order_.erase(it->second.order);
    entries_.erase(it);
}

SteadyClock::duration LoginThrottle::waitFor(const std::string& user, const std::string& address,
                                             SteadyClock::time_point now) {
    std::lock_guard lock(mutex_);
    return std::max(users_.waitFor(user, now), addresses_.waitFor(address, now));
}

void LoginThrottle::failed(const std::string& user, const std::string& address,
                           SteadyClock::time_point now) {
    std::lock_guard lock(mutex_);
    users_.failed(user, now);
    addresses_.failed(address, now);
}

void LoginThrottle::succeeded(const std::string& user) {
    std::lock_guard lock(mutex_);
    users_.forget(user);
}

size_t LoginThrottle::userEntries() const {
    std::lock_guard lock(mutex_);
    return users_.size();
}

size_t LoginThrottle::addressEntries() const {
    std::lock_guard lock(mutex_);
    return addresses_.size();
}

}  // namespace sf::host
