/*
 * Answers a login with a token or a refusal, in two stages. The first runs on the caller's thread:
 * it parses the body, asks the throttle for a wait, and either replies at once or posts the
 * password check to a thread pool that only logins use. The second runs on that pool: it
 * authenticates the user, tells the throttle how it went and, on success, signs a token with the
 * current key. An atomic count of logins taken but not yet finished bounds the queue, and each
 * login gives its place back just before its reply.
 */
#include "host/logins.h"

#include <sodium.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/asio/post.hpp>
#include <thread>

#include "host/answers.h"
#include "platform/com/object.h"
#include "platform/eventlog/eventlog.h"
#include "platform/text.h"
#include "siblings/user_admin.h"
#include "wire/json_mapping.h"

namespace sf::host {
namespace {

using wire::Json;

// Lower case makes every spelling of a name share one count, so changing the case does not start a
// new one.
std::string throttleKey(const std::string& account, const std::string& user) {
    return text::lower(account) + '\n' + text::lower(user);
}

// The address a login counts against: an IPv6 client by its /64, the network that one
// subscriber or host is given (so that it cannot take a fresh address for every guess); an IPv4
// address mapped into IPv6 as itself.
std::string throttleAddress(const std::string& peer) {
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(peer, ec);
    // Plain IPv4 addresses and text that does not parse are used as they came.
    if (ec || !a.is_v6()) return peer;
    const auto v6 = a.to_v6();
    // All mapped addresses lie in the same /64, so without this case every IPv4 client arriving
    // this way would share one count.
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    // canonical() clears the host bits, so all addresses of a /64 give the same text.
    return boost::asio::ip::make_network_v6(v6, 64).canonical().to_string();
}

// A string that leaves no copy behind once it has been used.
struct Wipe {
    std::string& s;
    // sodium_memzero is not optimised away, as a plain memset of memory that is not read again may
    // be. The length is the string's length at destruction, and the string must outlive this
    // object.
    ~Wipe() { sodium_memzero(s.data(), s.size()); }
};

// The three members of a login, or the refusal (400).
std::optional<Answer> readLogin(const std::string& text, std::string (&fields)[3]) {
    Json body;
    try {
        body = wire::parseJson(text);
    } catch (const UsageError& e) {
        return errorAnswer(400, e.what());
    }
    if (!body.is_object())
        return errorAnswer(400, "a login is a JSON object {\"account\", \"user\", \"password\"}");
    const char* names[3] = {"account", "user", "password"};
    // A refusal ends the loop but does not return yet, so that the password inside the document is
    // overwritten on this path too.
    std::optional<Answer> refused;
    bool seen[3] = {false, false, false};
    for (auto it = body.begin(); it != body.end() && !refused; ++it) {
        int i = 0;
        while (i < 3 && it.key() != names[i]) ++i;
        if (i == 3)
            refused = errorAnswer(400, "a login has no member " + wire::dumpJson(Json(it.key())) +
                                           " (it takes \"account\", \"user\" and \"password\")");
        else if (!it.value().is_string())
            refused = errorAnswer(400, std::string("\"") + names[i] + "\" takes a string");
        else
            fields[i] = it.value().get<std::string>(), seen[i] = true;
    }
    // the password leaves no copy behind in the document
    if (auto it = body.find("password"); it != body.end())
        if (auto* p = it->get_ptr<std::string*>()) sodium_memzero(p->data(), p->size());
    if (refused) return refused;
    // Presence is tracked apart from the value: an empty string passes here, a missing member does
    // not.
    for (int i = 0; i < 3; ++i)
        if (!seen[i]) return errorAnswer(400, std::string("a login needs \"") + names[i] + "\"");
    return std::nullopt;
}

}  // namespace

// The pool has at least one thread even if settings ask for zero, since a pool of none would never
// run a posted login; take() applies the same minimum to its limit.
Logins::Logins(const LoginSettings& settings, KeyRing& keys, Authentication& authentication)
    : settings_(settings),
      keys_(keys),
      authentication_(authentication),
      throttle_(settings.perUser, settings.perAddress),
      threads_(std::max<size_t>(settings.concurrent, 1)) {}

Logins::~Logins() {
    // Posted logins use the throttle, the keys and the counters through this, so they must finish
    // before the members go.
    join();
}

void Logins::join() {
    threads_.join();
}

void Logins::take(Request& req, RequestInfo& info, std::function<void(Answer)> reply) {
    // Shared with the posted handler, so that copying or moving the handler does not duplicate the
    // password.
    auto fields = std::make_shared<std::array<std::string, 3>>();
    std::string parsed[3];
    std::optional<Answer> refused = readLogin(req.body, parsed);
    sodium_memzero(req.body.data(), req.body.size());
    for (int i = 0; i < 3; ++i) (*fields)[i] = std::move(parsed[i]);
    Wipe wipeParsed{parsed[2]};
    if (refused) return reply(std::move(*refused));
    // The names as typed; check() replaces them with the registry's spelling once the login
    // succeeds.
    info.account = (*fields)[0];
    info.user = (*fields)[1];

    const std::string key = throttleKey(info.account, info.user);
    if (auto wait = throttle_.waitFor(key, throttleAddress(info.peer), Steady::now());
        wait > Steady::duration::zero()) {
        sodium_memzero((*fields)[2].data(), (*fields)[2].size());
        // The cast drops the fraction and the 1 makes up for it, so the client is never told to
        // return early: 1.2 s becomes 2, and 3 s becomes 4.
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count() + 1;
        Answer a = errorAnswer(429,
                               "too many failed logins for this user or from this address; try "
                               "again in " +
                                   std::to_string(secs) + " s");
        a.headers.emplace_back("Retry-After", std::to_string(secs));
        return reply(std::move(a));
    }
    const size_t threads = std::max<size_t>(settings_.concurrent, 1);
    // Adding first and comparing the old value claims a place in one step, so two threads cannot
    // both take the last one. The count includes logins being checked: with 4 threads there are 64
    // places, and the 65th login is turned away.
    if (waiting_.fetch_add(1) >= threads * kWaitingPerThread) {
        waiting_.fetch_sub(1);
        sodium_memzero((*fields)[2].data(), (*fields)[2].size());
        return reply(busyAnswer("the host is checking as many logins as it may; try again"));
    }
    const auto taken = Steady::now();
    boost::asio::post(threads_, [this, fields, &info, taken, reply = std::move(reply)] {
        Answer out;
        {
            // The inner block ends before the reply, so the password is overwritten before the
            // answer goes out, also after an exception.
            Wipe wipe{(*fields)[2]};
            try {
                // A login that has queued too long is turned away without the costly check, which
                // lets a backlog drain quickly.
                out = Steady::now() - taken > kLongestWait
                          ? busyAnswer("the host is checking as many logins as it may; try again")
                          : check((*fields)[0], (*fields)[1], (*fields)[2], info);
            } catch (const std::exception& e) {
                // Caught here so that the place in the queue is still given back and the client
                // still gets an answer.
                eventlog::reportError("SF_Docket_Svc host: a login failed: " +
                                      std::string(e.what()));
                out = errorAnswer(
                    500, "the host failed to answer this request; the event log has the details");
            }
        }
        waiting_.fetch_sub(1);
        reply(std::move(out));
    });
}

Answer Logins::check(const std::string& account, const std::string& user, std::string& password,
                     RequestInfo& info) {
    const std::string key = throttleKey(account, user);
    // Both the smoothed failure time and the sleep after a database error count from here: if
    // failures lately took 200 ms and the database fails after 50 ms, the answer waits another 150
    // ms.
    const auto started = Steady::now();
    std::optional<siblings::users::Identity> who;
    std::optional<siblings::users::Standing> standing;
    try {
        who = siblings::users::authenticate(account, user, password);
        if (who) standing = siblings::users::standing(who->account, who->user);
    } catch (const com::ComError& e) {
        eventlog::reportError("SF_Docket_Svc host: a login to account " + account +
                              " cannot reach its database: " + e.description());
        // as long as a failed login takes
        std::this_thread::sleep_until(started + std::chrono::nanoseconds(failedTakes_.load()));
        // The throttle is not told, so an outage neither adds to a count nor clears one.
        return errorAnswer(503, "the account database cannot be reached; try again later");
    }
    // An identity whose names are too long for a token, or whose user is empty, is refused like a
    // wrong password and counts as a failure.
    if (!who || !standing || who->user.empty() || who->user.size() > kMaxTokenName ||
        who->account.size() > kMaxTokenName) {
        const std::int64_t took =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - started).count();
        const std::int64_t before = failedTakes_.load();
        // The first sample is taken whole; later ones move the figure by an eighth of the
        // difference: 200 ms followed by 280 ms gives 210 ms.
        failedTakes_.store(before ? before + (took - before) / 8 : took);
        throttle_.failed(key, throttleAddress(info.peer), Steady::now());
        Answer a = errorAnswer(401, "the account, user or password is wrong");
        a.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"sf_docket\"");
        return a;
    }
    // The key comes from the names as typed, the same one take() asked about, so it finds the
    // counts that earlier failures left.
    throttle_.succeeded(key, throttleAddress(info.peer));
    info.account = who->account;
    info.user = who->user;
    // One key serves both the stamp and the signature, even if the ring's current key changes in
    // between.
    const std::shared_ptr<const TokenKey> signer = keys_.current();
    TokenClaims c;
    c.user = who->user;
    c.account = who->account;  // as the registry spells it, whatever the login said
    std::tie(c.stamp, c.issued) =
        authentication_.stampForLogin(*signer, who->account, who->user, *standing);
    c.expires = std::chrono::time_point_cast<std::chrono::seconds>(WallClock::now()) +
                settings_.tokenLifetime;
    return jsonAnswer(200, wire::dumpJson(Json{{"token", issueToken(*signer, c)},
                                               {"expires", isoUtc(c.expires)}}) +
                               "\n");
}

}  // namespace sf::host
