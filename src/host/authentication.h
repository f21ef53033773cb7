#pragma once
// Who a request is for: the bearer token it carries, checked against the host's key, and
// whether what the token rests on still stands: the user's password as stored, and whether the
// user holds any right. What a user's tokens rest on is looked up at most once a second per user.
//
// A token that has ended stays ended. Once the host sees what a user's tokens rest on change
// (a new password, the revoke of the last right, a right given back, the user gone or made
// again), every token of that user issued before it saw the change is over, whatever comes
// later: a right given back does not bring back the tokens that its revoke ended. A token whose
// stamp is not the user's stamp now proves a change since its issue, seen or not: every token
// issued up to it is over too. The host records these marks in the account database
// (SF_TokenEnd) and reads them with the user's standing, so that they hold across a restart and
// for every host of the account; a change made and undone within the second between two looks,
// with no token of the time presented between, goes unseen.

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "host/session.h"
#include "host/token.h"
#include "siblings/user_admin.h"

namespace sf::host {

class Authentication {
  public:
    // `tokenLifetime`: how long the tokens this host issues live.
    Authentication(KeyRing& keys, std::chrono::seconds tokenLifetime);

    // Checks the request's "Authorization: Bearer" token: nullopt with info.claims, info.account
    // and info.user set, or the refusal (401).
    std::optional<Answer> check(const Request& req, RequestInfo& info);
    // nullopt while what the token rests on stands as when it was issued; else the refusal (401,
    // or 503 when the account database cannot be reached).
    std::optional<Answer> stillStanding(const TokenClaims& who);
    // The stamp of a token issued now to a user whose standing a login has just read, and the
    // time of its issue (which no earlier change of the user's standing can end).
    std::pair<std::string, WallClock::time_point> stampForLogin(
        const TokenKey& key, const std::string& account, const std::string& user,
        const siblings::users::Standing& st);

  private:
    struct Seen {
        std::string stamp;  // empty: the user is not there
        const TokenKey* key = nullptr;
        Steady::time_point checked{};
        WallClock::time_point endedBefore{};  // tokens issued before this are over
    };
    static std::string id(const std::string& account, const std::string& user);
    std::string stampOf(const TokenKey& key, const siblings::users::Standing& st) const;
    // Notes what the user's tokens rest on now, and the time before which the account database
    // says they are over; returns the time before which their tokens are over, and whether this
    // look found them changed (a mark to record).
    std::pair<WallClock::time_point, bool> note(const std::string& id, const TokenKey& key,
                                                std::string stamp, WallClock::time_point recorded,
                                                Steady::time_point now);
    // Raises the user's mark to `before`; true when that moved it.
    bool raise(const std::string& id, WallClock::time_point before);
    // Records the user's mark in the account database. A failure is logged: the mark still
    // holds in this host's memory.
    static void record(const std::string& account, const std::string& user,
                       WallClock::time_point before);

    KeyRing& keys_;
    const std::chrono::seconds tokenLifetime_;
    std::shared_mutex lock_;  // read by every call, written once a second a user
    std::unordered_map<std::string, Seen> seen_;
};

}  // namespace sf::host
