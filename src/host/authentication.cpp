/*
 * Admits requests in two steps: check verifies the bearer token against the current key, and
 * stillStanding then compares the token's claims with the user's standing now. Logins pass through
 * stampForLogin, and both it and stillStanding feed what they read into note, which keeps one
 * entry per user in seen_. An entry's mark, the time before which tokens are over, only moves
 * forward while the entry lives. lock_ guards that table and is never held during a call to the
 * account database, so a slow database does not block the other users' checks.
 */
#include "host/authentication.h"

#include <sodium.h>

#include <mutex>

#include "host/answers.h"
#include "platform/com/object.h"
#include "platform/eventlog/eventlog.h"
#include "platform/text.h"

namespace sf::host {
namespace {

// Users looked up before the table is tidied: entries that end no token any more go.
constexpr size_t kTidyAbove = 10000;

}  // namespace

Authentication::Authentication(KeyRing& keys, std::chrono::seconds tokenLifetime)
    : keys_(keys), tokenLifetime_(tokenLifetime) {}

// Lower case makes "Anna" and "ANNA" share one entry; the newline keeps the pairs ("ab", "c") and
// ("a", "bc") apart.
std::string Authentication::id(const std::string& account, const std::string& user) {
    return text::lower(account) + '\n' + text::lower(user);
}

std::optional<Answer> Authentication::check(const Request& req, RequestInfo& info) {
    std::string token;
    if (auto v = req.single("Authorization")) {
        // Size above 7 means at least one character follows "Bearer "; any other scheme leaves the
        // token empty and gets the same 401 as a missing header.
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
    // Account and user are copied only after verification succeeds, so a refused token never names
    // a user in info.
    info.claims = verifyToken(*keys_.current(), token, WallClock::now());
    if (!info.claims)
        return invalidToken(
            "the token is not valid (expired, or not signed by this host's key); log in again");
    info.account = info.claims->account;
    info.user = info.claims->user;
    return std::nullopt;
}

// The stamp of a user's tokens: their password as stored, and whether they hold any right, so
// that a new password, or the revoke of every right, ends the tokens issued before.
std::string Authentication::stampOf(const TokenKey& key,
                                    const siblings::users::Standing& st) const {
    // Losing the last right changes the stamp although the password hash is the same; losing one
    // of several does not.
    return key.stamp(st.passwordHash + (st.hasRights ? "\nrights" : "\nnone"));
}

namespace {

WallClock::time_point fromMs(int64_t ms) {
    return WallClock::time_point(std::chrono::milliseconds(ms));
}

// Cut to whole milliseconds, the unit in which marks are written to and read from the account
// database.
WallClock::time_point nowMs() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(WallClock::now());
}

}  // namespace

std::pair<WallClock::time_point, bool> Authentication::note(const std::string& id,
                                                            const TokenKey& key, std::string stamp,
                                                            WallClock::time_point recorded,
                                                            Steady::time_point now) {
    std::lock_guard lock(lock_);
    if (seen_.size() > kTidyAbove) {
        // what ends no token that could still be alive goes
        const auto oldest = WallClock::now() - tokenLifetime_;
        // This runs before the reference into the table is taken below, since erasing that entry
        // would leave the reference dangling.
        std::erase_if(seen_, [&](const auto& e) { return e.second.endedBefore < oldest; });
    }
    Seen& s = seen_[id];
    // The later of the mark in memory and the recorded one wins, so a mark that could not be
    // recorded still holds here.
    s.endedBefore = std::max(s.endedBefore, recorded);
    // a different stamp under the same key: what the user's tokens rested on has changed
    const bool changed = s.key == &key && s.stamp != stamp;
    if (changed) s.endedBefore = std::max(s.endedBefore, nowMs());
    s.stamp = std::move(stamp);
    s.key = &key;
    s.checked = now;
    // A new entry has a null key, so a first look never counts as a change. The flag also stays
    // false when the recorded mark is already as late, which saves a needless write.
    return {s.endedBefore, changed && s.endedBefore > recorded};
}

bool Authentication::raise(const std::string& id, WallClock::time_point before) {
    std::lock_guard lock(lock_);
    auto it = seen_.find(id);
    // False for a mark already as late, so repeated use of the same ended token does not write to
    // the database each time.
    if (it == seen_.end() || it->second.endedBefore >= before) return false;
    it->second.endedBefore = before;
    return true;
}

void Authentication::record(const std::string& account, const std::string& user,
                            WallClock::time_point before) {
    try {
        if (!siblings::users::endTokensBefore(
                account, user,
                std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch())
                    .count()))
            eventlog::reportError("SF_Docket_Svc host: account " + account +
                                  " has no table SF_TokenEnd (its schema is older than version "
                                  "3): the ended tokens of user " +
                                  user +
                                  " are known to this host alone, until it restarts; upgrade it "
                                  "with: sf_docket account upgrade " +
                                  account);
    } catch (const com::ComError& e) {
        eventlog::reportError("SF_Docket_Svc host: account " + account +
                              " cannot record the tokens of user " + user +
                              " that have ended: " + e.description());
    }
}

std::pair<std::string, WallClock::time_point> Authentication::stampForLogin(
    const TokenKey& key, const std::string& account, const std::string& user,
    const siblings::users::Standing& st) {
    std::string stamp = stampOf(key, st);
    const auto [endedBefore, changed] =
        note(id(account, user), key, stamp, fromMs(st.tokensEndedBefore), Steady::now());
    if (changed) record(account, user, endedBefore);
    // The issue time is never below the mark, because stillStanding refuses a token issued before
    // it: with a mark of 5000 ms and a clock at 4990, the token is issued at 5000.
    return {std::move(stamp), std::max<WallClock::time_point>(nowMs(), endedBefore)};
}

std::optional<Answer> Authentication::stillStanding(const TokenClaims& who) {
    const std::string user = id(who.account, who.user);
    // Held for the whole method, so the key stays alive while its address is compared and its
    // stamp is computed.
    const std::shared_ptr<const TokenKey> key = keys_.current();
    const auto now = Steady::now();
    std::string stamp;
    WallClock::time_point endedBefore{};
    bool known = false;
    {
        std::shared_lock lock(lock_);
        auto it = seen_.find(user);
        // An entry made under another key is looked up again, as its stamp cannot be compared with
        // one made under this key.
        if (it != seen_.end() && it->second.key == key.get() &&
            now - it->second.checked < std::chrono::seconds(1)) {
            stamp = it->second.stamp;
            endedBefore = it->second.endedBefore;
            known = true;
        }
    }
    if (!known) {
        WallClock::time_point recorded{};
        try {
            // For a user who is not there the stamp stays empty, which note stores and the
            // comparison below refuses.
            if (auto st = siblings::users::standing(who.account, who.user)) {
                stamp = stampOf(*key, *st);
                recorded = fromMs(st->tokensEndedBefore);
            }
        } catch (const com::ComError& e) {
            eventlog::reportError("SF_Docket_Svc host: account " + who.account +
                                  " cannot be reached to check a token: " + e.description());
            return errorAnswer(503, "the account database cannot be reached; try again later");
        }
        bool changed = false;
        // now was taken before the database was read, so the one-second age counts the time of the
        // lookup too.
        std::tie(endedBefore, changed) = note(user, *key, stamp, recorded, now);
        if (changed) record(who.account, who.user, endedBefore);
    }
    // sodium_memcmp compares equal lengths in constant time, hence the size check first.
    const bool sameStamp = !stamp.empty() && stamp.size() == who.stamp.size() &&
                           sodium_memcmp(stamp.data(), who.stamp.data(), stamp.size()) == 0;
    if (sameStamp && who.issued >= endedBefore) return std::nullopt;
    // A token issued under another stamp than the user's now: what it rested on changed since,
    // so it, and every token issued before it, is over for good.
    const auto through = who.issued + std::chrono::milliseconds(1);
    // The mark must lie above the issue time to end the token itself: issued at 5000 ms, it sets
    // 5001, and a token issued at 5001 is not ended by it.
    if (!sameStamp && through > endedBefore && raise(user, through))
        record(who.account, who.user, through);
    return invalidToken(
        "the token is no longer valid (the password or the rights changed); log in again");
}

}  // namespace sf::host
