/*
 * Counts failed logins in three tables under one mutex: by user, by address, and by the two
 * joined. A query starts from the address's wait; a longer user's wait replaces it only if this
 * pair has failed before or the user has used up its fresh addresses. A failure goes to all three
 * tables, while a success only removes entries. Each table pairs a map with a list ordered by
 * latest failure, and every map entry holds its list iterator, so the two must change together.
 * The caller passes the time in.
 */
#include "host/login_throttle.h"

#include <algorithm>
#include <limits>

namespace sf::host {

namespace {

// A pair's table: as many entries as the users' and the addresses' together, and no wait of
// its own (the pair only says which addresses the user's wait holds).
ThrottlePolicy pairPolicy(const ThrottlePolicy& perUser, const ThrottlePolicy& perAddress) {
    ThrottlePolicy p = perUser;
    // No count can exceed the largest int, so failed() never sets a wait for a pair.
    p.freeFailures = std::numeric_limits<int>::max();
    // A pair lasts at least as long as the longest wait its own failure can set on the user: with
    // the defaults, 900 s against 300 s.
    p.forgetAfter = std::max(perUser.forgetAfter, perUser.maxWait);
    p.maxEntries = perUser.maxEntries + perAddress.maxEntries;
    return p;
}

std::string pairKey(const std::string& user, const std::string& address) {
    return user + '\0' + address;
}

}  // namespace

LoginThrottle::LoginThrottle(ThrottlePolicy perUser, ThrottlePolicy perAddress)
    : users_(perUser), addresses_(perAddress), pairs_(pairPolicy(perUser, perAddress)) {}

SteadyClock::duration LoginThrottle::Table::waitFor(const std::string& key,
                                                    SteadyClock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return SteadyClock::duration::zero();
    // Both conditions are needed: if maxWait exceeds forgetAfter, a long wait is still served in
    // full before the entry goes.
    if (now - it->second.last >= policy_.forgetAfter && now >= it->second.until) {
        order_.erase(it->second.order);
        entries_.erase(it);
        return SteadyClock::duration::zero();
    }
    // An entry without a wait has until at the clock's epoch, and a served wait lies in the past;
    // the clamp turns both into zero.
    return std::max(SteadyClock::duration::zero(), it->second.until - now);
}

bool LoginThrottle::Table::has(const std::string& key, SteadyClock::time_point now) {
    waitFor(key, now);  // drops a faded entry
    return entries_.count(key) != 0;
}

LoginThrottle::Entry* LoginThrottle::Table::find(const std::string& key) {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

LoginThrottle::Entry* LoginThrottle::Table::failed(const std::string& key,
                                                   SteadyClock::time_point now) {
    auto it = entries_.find(key);
    // A faded entry is replaced rather than reused, so that failures, from, fromMany and fresh all
    // start over.
    if (it != entries_.end() && now - it->second.last >= policy_.forgetAfter &&
        now >= it->second.until) {
        order_.erase(it->second.order);
        entries_.erase(it);
        it = entries_.end();
    }
    if (it == entries_.end()) {
        if (policy_.maxEntries == 0) return nullptr;
        while (entries_.size() >= policy_.maxEntries) {
            // The map entry goes first, because its key is read from the list node that pop_back
            // destroys.
            entries_.erase(order_.back());
            order_.pop_back();
        }
        order_.push_front(key);
        it = entries_.emplace(key, Entry{}).first;
        it->second.order = order_.begin();
    } else {
        // Splicing moves the node without invalidating the iterator stored in the entry.
        order_.splice(order_.begin(), order_, it->second.order);
    }
    Entry& e = it->second;
    ++e.failures;
    e.last = now;
    // With the defaults failures 1 to 3 set no wait, the 4th sets 1 s, the 5th 2 s, the 12th 256
    // s, and the 13th would be 512 s but is cut to 300 s.
    int counted = e.failures - policy_.freeFailures;
    if (counted > 0) {
        // firstWait * 2^(counted-1), without overflowing on a long run of failures
        auto wait = std::chrono::duration_cast<SteadyClock::duration>(policy_.firstWait);
        auto cap = std::chrono::duration_cast<SteadyClock::duration>(policy_.maxWait);
        for (int i = 1; i < counted && wait < cap && wait.count() > 0; ++i) wait *= 2;
        e.until = now + std::min(wait, cap);
    }
    return &e;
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
    SteadyClock::duration wait = addresses_.waitFor(address, now);
    // the user's wait is for the addresses that have failed for the user
    const SteadyClock::duration userWait = users_.waitFor(user, now);
    if (userWait <= wait) return wait;
    if (pairs_.has(pairKey(user, address), now)) return userWait;
    // a fresh address, unless the user has had too many of them
    const Entry* e = users_.find(user);
    if (e && e->fresh >= kFreshAddresses && now - e->freshSince < users_.policy().forgetAfter)
        return userWait;
    return wait;
}

void LoginThrottle::failed(const std::string& user, const std::string& address,
                           SteadyClock::time_point now) {
    std::lock_guard lock(mutex_);
    const std::string pair = pairKey(user, address);
    // Must be asked before pairs_.failed below records the pair, or no address would ever look
    // fresh.
    const bool fresh = !pairs_.has(pair, now);
    if (Entry* e = users_.failed(user, now)) {
        if (e->failures == 1)
            e->from = address;
        else if (e->from != address)
            e->fromMany = true;
        if (fresh) {
            if (e->fresh == 0 || now - e->freshSince >= users_.policy().forgetAfter)
                e->fresh = 0, e->freshSince = now;
            ++e->fresh;
        }
    }
    addresses_.failed(address, now);
    pairs_.failed(pair, now);
}

void LoginThrottle::succeeded(const std::string& user, const std::string& address) {
    std::lock_guard lock(mutex_);
    // The address's own count stays, so one good login does not wipe out its failures against
    // other users.
    pairs_.forget(pairKey(user, address));
    const Entry* e = users_.find(user);
    if (e && !e->fromMany && e->from == address) users_.forget(user);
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
