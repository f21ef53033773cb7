// The host over real loopback HTTP on every backend: logins, calls and their refusals, many
// clients at once, and a stop while calls are in flight.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "host/host_fixture.h"
#include "platform/com/object.h"
#include "platform/eventlog/eventlog.h"
#include "platform/text.h"
#include "siblings/user_admin.h"
#include "support/account.h"
#include "wire/output.h"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
constexpr const char* kDocket = "SF_Docket_Svc.SF_Docket";
constexpr const char* kShopRst = "/v1/call/SF_Docket_Svc.SF_Docket/ShopRst";
constexpr const char* kLang = "/v1/call/SF_Docket_Svc.SF_Docket/GetUserLang";

std::string upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

std::string callBody(const Json& args) {
    return Json{{"args", args}}.dump();
}

class HostTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        account->exec("INSERT INTO MF_Shop (ID, Name) VALUES (?, ?), (?, ?)",
                      {str("S1"), str("机加工车间"), str("S2"), str("Assembly, east")});
        for (const char* user : {"clerk", "tw", "nobody"})
            siblings::users::setPassword(db(), user, std::string("pw-") + user);
    }
    void TearDown() override {
        host.reset();
        DbTest::TearDown();
    }
    TestHost& start(HostSettings s = TestHost::settings()) {
        host = std::make_unique<TestHost>(std::move(s));
        return *host;
    }
    std::unique_ptr<TestHost> host;
};

TEST_P(HostTest, LoginAndCallGiveWhatTheCommandLineGives) {
    TestHost& h = start();
    auto c = h.client();
    int status = 0;
    std::string token = login(c, db(), "clerk", "pw-clerk", &status);
    ASSERT_EQ(status, 200);
    auto r = c.Post("/v1/login",
                    Json{{"account", db()}, {"user", "CLERK"}, {"password", "pw-clerk"}}.dump(),
                    "application/json");
    ASSERT_EQ(r->status, 200) << r->body;
    Json answer = bodyJson(r);
    EXPECT_EQ(answer.size(), 2u);
    // the expiry is ISO 8601 UTC, about the token lifetime from now
    std::string expires = answer.at("expires").get<std::string>();
    EXPECT_EQ(expires.size(), 20u) << expires;
    EXPECT_EQ(expires.back(), 'Z');
    EXPECT_EQ(
        expires,
        host::isoUtc(std::chrono::time_point_cast<std::chrono::seconds>(host::WallClock::now()) +
                     h.settings().tokenLifetime))
        << "(unless the second turned just now)";
    // the token names the user as the account stores it, whatever case the login used
    auto claims =
        host::verifyToken(h.key(), answer.at("token").get<std::string>(), host::WallClock::now());
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->user, "clerk");
    EXPECT_EQ(claims->account, db());

    // the same call in-process, printed as `sf_docket call --format json|csv` prints it
    auto direct = call(kDocket, "ShopRst", "clerk", {str(db()), str("")});
    const com::MethodInfo* m = com::findClass(kDocket)->iface->find("ShopRst");
    auto json = c.Post(kShopRst, bearer(token), callBody(Json::object()), "application/json");
    ASSERT_EQ(json->status, 200) << json->body;
    EXPECT_EQ(json->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(json->body, wire::formatCall(*m, direct.result, direct.args, wire::Format::JSON));
    EXPECT_EQ(bodyJson(json)["result"]["rows"].size(), 2u);

    auto headers = bearer(token);
    headers.emplace("Accept", "text/csv");
    auto csv = c.Post(kShopRst, headers, callBody(Json::object()), "application/json");
    ASSERT_EQ(csv->status, 200) << csv->body;
    EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(csv->body, wire::formatCall(*m, direct.result, direct.args, wire::Format::Csv));
    EXPECT_EQ(csv->body, "\xEF\xBB\xBFID,Name\r\nS1,机加工车间\r\nS2,\"Assembly, east\"\r\n");

    // JSON lines when asked for by name and preferred
    for (const char* accept :
         {"application/x-ndjson", "application/json;q=0.5, application/x-ndjson",
          "text/csv;q=0.9, Application/X-NDJSON"}) {
        auto hs = bearer(token);
        hs.emplace("Accept", accept);
        auto got = c.Post(kShopRst, hs, callBody(Json::object()), "application/json");
        ASSERT_EQ(got->status, 200) << got->body;
        EXPECT_EQ(got->get_header_value("Content-Type"), "application/x-ndjson; charset=utf-8")
            << accept;
        EXPECT_EQ(got->body,
                  wire::formatCall(*m, direct.result, direct.args, wire::Format::JsonLines));
    }
    // JSON unless CSV or JSON lines are preferred
    for (const char* accept : {"application/json, text/csv;q=0.5", "*/*", "text/csv;q=0",
                               "application/json", "text/html", "application/x-ndjson;q=0",
                               "application/json, application/x-ndjson;q=0.5", "application/*"}) {
        auto hs = bearer(token);
        hs.emplace("Accept", accept);
        auto got = c.Post(kShopRst, hs, callBody(Json::object()), "application/json");
        EXPECT_EQ(got->get_header_value("Content-Type"), "application/json; charset=utf-8")
            << accept;
    }
}

TEST_P(HostTest, TheCallRunsForTheTokensUserInTheTokensAccount) {
    TestHost& h = start();
    auto c = h.client();
    struct Case {
        const char* user;
        const char* lang;
    } cases[] = {{"tw", "T"}, {"clerk", ""}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.user);
        std::string token = login(c, db(), k.user, std::string("pw-") + k.user);
        ASSERT_FALSE(token.empty());
        // the caller's identity comes from the token, and vstrDB from its account
        auto r = c.Post(kLang, bearer(token), callBody(Json::object()), "application/json");
        ASSERT_EQ(r->status, 200) << r->body;
        Json j = bodyJson(r);
        EXPECT_EQ(j["result"], true) << r->body;
        EXPECT_EQ(j["args"]["vstrLang"], k.lang) << r->body;
        // naming the token's own account, in any case, is the same call
        r = c.Post(kLang, bearer(token), callBody({{"VSTRDB", text::lower(db())}}),
                   "application/json");
        EXPECT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(bodyJson(r)["args"]["vstrLang"], k.lang) << r->body;
    }
}

TEST_P(HostTest, CallsWithoutAValidTokenOrForAnotherAccountAreRefused) {
    TestHost& h = start();
    auto c = h.client();
    std::string token = login(c, db(), "clerk", "pw-clerk");
    ASSERT_FALSE(token.empty());
    auto other = [&](host::TokenClaims claims, const host::TokenKey& key) {
        return host::issueToken(key, claims);
    };
    const auto inAnHour =
        std::chrono::time_point_cast<std::chrono::seconds>(host::WallClock::now()) + 1h;
    auto foreignKey = TestHost::settings().tokenKey;
    std::string forged = token;
    forged[forged.size() / 3] = forged[forged.size() / 3] == 'x' ? 'y' : 'x';
    struct Case {
        const char* what;
        httplib::Headers headers;
        Json args;
        int status;
        const char* message;
    } cases[] = {
        {"no token", {}, Json::object(), 401, "needs a login"},
        {"another scheme",
         {{"Authorization", "Basic Y2xlcms6cHc="}},
         Json::object(),
         401,
         "needs a login"},
        {"two tokens",
         {{"Authorization", "Bearer " + token}, {"Authorization", "Bearer " + token}},
         Json::object(),
         401,
         "needs a login"},
        {"forged", bearer(forged), Json::object(), 401, "not valid"},
        {"expired", bearer(other({"clerk", db(), inAnHour - 2h, {}}, h.key())), Json::object(), 401,
         "not valid"},
        {"signed by another key", bearer(other({"clerk", db(), inAnHour, {}}, *foreignKey)),
         Json::object(), 401, "not valid"},
        {"another account in vstrDB",
         bearer(token),
         {{"vstrDB", db() + "x"}},
         403,
         "vstrDB names another account"},
        {"another account, however spelt",
         bearer(token),
         {{"VstrDb", "demo"}},
         403,
         "vstrDB names another account"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto fresh = h.client();
        auto r = fresh.Post(kShopRst, k.headers, callBody(k.args), "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << r->body;
        EXPECT_NE(bodyJson(r)["error"].get<std::string>().find(k.message), std::string::npos)
            << r->body;
        if (k.status == 401) {
            EXPECT_EQ(r->get_header_value("WWW-Authenticate").rfind("Bearer realm=", 0), 0u);
        }
    }
    // the methods list needs a login too; the health check does not
    EXPECT_EQ(c.Get("/v1/methods")->status, 401);
    EXPECT_EQ(c.Get("/v1/methods", bearer(token))->status, 200);
    auto health = c.Get("/healthz");
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(bodyJson(health), Json({{"status", "ok"}}));
}

TEST_P(HostTest, FailedLoginsAreRefusedAlike) {
    TestHost& h = start();
    auto c = h.client();
    struct Case {
        const char* what;
        std::string account, user, password;
    } cases[] = {
        {"wrong password", db(), "clerk", "pw-tw"},
        {"empty password", db(), "clerk", ""},
        {"no such user", db(), "ghost", "pw-clerk"},
        {"a user without a password", db(), "reader", ""},
        {"no such account", db() + "_none", "clerk", "pw-clerk"},
        {"a name that is no account", "a\\b", "clerk", "pw-clerk"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        int status = 0;
        EXPECT_EQ(login(c, k.account, k.user, k.password, &status), "");
        EXPECT_EQ(status, 401);
    }
    struct Bad {
        const char* what;
        std::string body;
        const char* message;
    } bad[] = {
        {"not JSON", "account=x", "invalid JSON"},
        {"not an object", "[]", "JSON object"},
        {"a member missing", Json{{"account", db()}, {"user", "clerk"}}.dump(), "\"password\""},
        {"a number for a name", Json{{"account", db()}, {"user", 7}, {"password", "x"}}.dump(),
         "\"user\" takes a string"},
        {"an unknown member",
         Json{{"account", db()}, {"user", "clerk"}, {"password", "x"}, {"role", "admin"}}.dump(),
         "\"role\""},
    };
    for (const auto& k : bad) {
        SCOPED_TRACE(k.what);
        auto r = c.Post("/v1/login", k.body, "application/json");
        EXPECT_EQ(r->status, 400);
        EXPECT_NE(bodyJson(r)["error"].get<std::string>().find(k.message), std::string::npos)
            << r->body;
    }
}

// A failed login tells nothing of why: the same answer, in about the same time, for a wrong
// password, an unknown user and an unknown account.
TEST_P(HostTest, EveryFailedLoginAnswersTheSameInAboutTheSameTime) {
    HostSettings s = TestHost::settings();
    s.userThrottle.freeFailures = s.addressThrottle.freeFailures = 1000;
    TestHost& h = start(std::move(s));
    auto c = h.client();
    struct Case {
        const char* what;
        std::string account, user;
    } cases[] = {
        {"wrong password", db(), "clerk"},
        {"no such user", db(), "ghost"},
        {"no such account", db() + "_none", "clerk"},
        {"the account in other letters, wrong password", upper(db()), "clerk"},
    };
    // the cases take turns, so that other load on the machine falls on each alike; each counts
    // its fastest try
    std::string first;
    std::vector<double> seconds(std::size(cases), 1e9);
    for (int i = 0; i < 5; ++i)
        for (size_t n = 0; n < std::size(cases); ++n) {
            const auto& k = cases[n];
            SCOPED_TRACE(k.what);
            const auto t0 = std::chrono::steady_clock::now();
            auto r =
                c.Post("/v1/login",
                       Json{{"account", k.account}, {"user", k.user}, {"password", "nope"}}.dump(),
                       "application/json");
            seconds[n] = std::min(
                seconds[n],
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            ASSERT_TRUE(r);
            const std::string seen = std::to_string(r->status) + " " +
                                     r->get_header_value("WWW-Authenticate") + " " + r->body;
            if (first.empty()) first = seen;
            EXPECT_EQ(seen, first);
        }
    const auto [lo, hi] = std::minmax_element(seconds.begin(), seconds.end());
    EXPECT_LT(*hi, 2.5 * *lo) << "fastest " << *lo << " s, slowest " << *hi << " s";
}

// A token ends with the password it was issued for, and with the user's last right.
TEST_P(HostTest, ANewPasswordOrTheRevokeOfEveryRightEndsAUsersTokens) {
    TestHost& h = start();
    auto c = h.client();
    const std::string clerk = login(c, db(), "clerk", "pw-clerk");
    const std::string tw = login(c, db(), "tw", "pw-tw");
    ASSERT_FALSE(clerk.empty());
    ASSERT_FALSE(tw.empty());
    auto status = [&](const std::string& token) {
        auto r = c.Post(kLang, bearer(token), "{}", "application/json");
        return r ? r->status : 0;
    };
    EXPECT_EQ(status(clerk), 200);
    siblings::users::setPassword(db(), "clerk", "pw-clerk-2");
    std::this_thread::sleep_for(1100ms);  // the host looks again at most once a second
    auto r = c.Post(kLang, bearer(clerk), "{}", "application/json");
    EXPECT_EQ(r->status, 401) << r->body;
    EXPECT_NE(r->body.find("no longer valid"), std::string::npos) << r->body;
    EXPECT_EQ(c.Get("/v1/methods", bearer(clerk))->status, 401);
    EXPECT_EQ(status(tw), 200);  // another user's token is not touched
    const std::string again = login(c, db(), "clerk", "pw-clerk-2");
    EXPECT_EQ(status(again), 200);

    // revoking some rights leaves the token; revoking the last one ends it
    auto rights = siblings::users::find(db(), "tw")->rights;
    ASSERT_FALSE(rights.empty());
    std::vector<std::string> last{rights.back()};
    rights.pop_back();
    if (!rights.empty()) {
        siblings::users::revoke(db(), "tw", rights);
        std::this_thread::sleep_for(1100ms);
        EXPECT_EQ(status(tw), 200);
    }
    siblings::users::revoke(db(), "tw", last);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(status(tw), 401);
}

// What ended a token may come back (a right given back, the stored password as it was): the
// token stays ended; a new login is good.
TEST_P(HostTest, AnEndedTokenStaysEndedWhateverComesBack) {
    TestHost& h = start();
    auto c = h.client();
    const std::string tw = login(c, db(), "tw", "pw-tw");
    const std::string clerk = login(c, db(), "clerk", "pw-clerk");
    auto status = [&](const std::string& token) {
        auto r = c.Post(kLang, bearer(token), "{}", "application/json");
        return r ? r->status : 0;
    };
    ASSERT_EQ(status(tw), 200);
    ASSERT_EQ(status(clerk), 200);

    const auto rights = siblings::users::find(db(), "tw")->rights;
    siblings::users::revoke(db(), "tw", rights);
    std::this_thread::sleep_for(1100ms);  // the host looks again at most once a second
    EXPECT_EQ(status(tw), 401);
    siblings::users::grant(db(), "tw", rights);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(status(tw), 401);
    EXPECT_EQ(status(login(c, db(), "tw", "pw-tw")), 200);

    // the password set again as it was stored (a copy of the table put back)
    const std::string stored = siblings::users::standing(db(), "clerk")->passwordHash;
    siblings::users::setPassword(db(), "clerk", "pw-clerk-2");
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(status(clerk), 401);
    account->exec("UPDATE SM_User SET PasswordHash = ? WHERE ID = ?", {str(stored), str("clerk")});
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(status(clerk), 401);
    EXPECT_EQ(status(login(c, db(), "clerk", "pw-clerk")), 200);
}

// The marks that end tokens are kept with the account: a host started again with the same key,
// and another host beside it, keep an ended token ended when what ended it comes back. A token
// presented after a change that no host saw (made while none ran) ends for good as well.
TEST_P(HostTest, AnEndedTokenStaysEndedAcrossRestartsAndHosts) {
    const HostSettings settings = TestHost::settings();
    auto status = [](TestHost& h, const std::string& token) {
        auto r = h.client().Post(kLang, bearer(token), "{}", "application/json");
        return r ? r->status : 0;
    };
    std::string tw, clerk;
    const auto rights = siblings::users::find(db(), "tw")->rights;
    {
        TestHost& h = start(settings);
        auto c = h.client();
        tw = login(c, db(), "tw", "pw-tw");
        clerk = login(c, db(), "clerk", "pw-clerk");
        ASSERT_EQ(status(h, tw), 200);
        ASSERT_EQ(status(h, clerk), 200);
        siblings::users::revoke(db(), "tw", rights);
        std::this_thread::sleep_for(1100ms);  // the host looks again at most once a second
        EXPECT_EQ(status(h, tw), 401);
    }
    host.reset();
    siblings::users::grant(db(), "tw", rights);
    EXPECT_EQ(
        account->scalar("SELECT COUNT(*) AS \"N\" FROM SF_TokenEnd WHERE UserID = 'tw'").toInt64(),
        1);
    {
        TestHost& h = start(settings);
        TestHost beside(settings);
        EXPECT_EQ(status(h, tw), 401);
        EXPECT_EQ(status(beside, tw), 401);
        EXPECT_EQ(status(beside, clerk), 200);
    }
    host.reset();

    // while no host runs, the password changes and is then set back as it was stored; a host
    // shown the token between the two ends it for good, for itself and for the next host
    const std::string stored = siblings::users::standing(db(), "clerk")->passwordHash;
    siblings::users::setPassword(db(), "clerk", "pw-clerk-2");
    {
        TestHost& h = start(settings);
        EXPECT_EQ(status(h, clerk), 401);
        account->exec("UPDATE SM_User SET PasswordHash = ? WHERE ID = ?",
                      {str(stored), str("clerk")});
        std::this_thread::sleep_for(1100ms);
        EXPECT_EQ(status(h, clerk), 401);
    }
    host.reset();
    TestHost& h = start(settings);
    EXPECT_EQ(status(h, clerk), 401);
    auto c = h.client();
    EXPECT_EQ(status(h, login(c, db(), "clerk", "pw-clerk")), 200);
    EXPECT_EQ(status(h, login(c, db(), "tw", "pw-tw")), 200);
}

// An account whose schema predates the table of ended tokens still ends them, in the host's
// memory, and the event log asks for the upgrade.
TEST_P(HostTest, AnAccountWithoutTheTableOfEndedTokensKeepsThemInMemory) {
    account->exec("DROP TABLE SF_TokenEnd");
    eventlog::CaptureScope log;
    TestHost& h = start();
    auto c = h.client();
    const std::string tw = login(c, db(), "tw", "pw-tw");
    auto status = [&](const std::string& token) {
        auto r = c.Post(kLang, bearer(token), "{}", "application/json");
        return r ? r->status : 0;
    };
    ASSERT_EQ(status(tw), 200);
    const auto rights = siblings::users::find(db(), "tw")->rights;
    siblings::users::revoke(db(), "tw", rights);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(status(tw), 401);
    siblings::users::grant(db(), "tw", rights);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(status(tw), 401);
    EXPECT_EQ(status(login(c, db(), "tw", "pw-tw")), 200);
    const auto texts = log.texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
        return t.find("has no table SF_TokenEnd") != std::string::npos &&
               t.find("sf_docket account upgrade " + db()) != std::string::npos;
    })) << (texts.empty() ? std::string("(nothing logged)") : texts.back());
}

// 32 guessers, each from an address of its own, go on guessing a user's password: the user,
// from an address that has not failed, still gets in within 2 s, and of the guesses only about
// one an address is heard.
TEST_P(HostTest, AFloodOfGuessesFromManyAddressesDoesNotKeepTheUserOut) {
    TestHost& h = start();
    std::atomic<bool> flooding{true};
    // busy: 503 while more password checks wait than the host lets wait, as under a heavy load
    // in the first wave of 32 at once
    std::atomic<int> heard{0}, held{0}, busy{0}, other{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 32; ++i)
        guessers.emplace_back([&, i] {
            const std::string from = "127.0.0." + std::to_string(10 + i);
            while (flooding) {
                const int st = loginFrom(h.port(), from, db(), "clerk", "guess");
                ++(st == 401 ? heard : st == 429 ? held : st == 503 ? busy : other);
            }
        });
    // until every guesser has had its first guess heard (at the start, 32 password checks at
    // once are ahead of anyone's)
    for (int i = 0; i < 100 && heard < 32; ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(500ms);
    const auto t0 = std::chrono::steady_clock::now();
    const int st = loginFrom(h.port(), "127.0.0.200", db(), "clerk", "pw-clerk");
    const auto took = std::chrono::steady_clock::now() - t0;
    std::this_thread::sleep_for(1500ms);  // and the flood goes on
    flooding = false;
    for (auto& g : guessers) g.join();
    EXPECT_EQ(st, 200);
    EXPECT_LT(took, 2s) << heard << " heard, " << held << " held";
    // one guess from each address, and the user's three free ones, are heard; the rest wait
    EXPECT_LE(heard.load(), 32 + 3 + 4);
    EXPECT_GT(held.load(), 200);
    EXPECT_EQ(other.load(), 0) << busy << " busy";
}

// Behind a trusted proxy each client is held back by its own address, which the proxy adds
// to X-Forwarded-For; any other peer is the address it connects from, whatever it says.
TEST_P(HostTest, ATrustedProxyNamesTheClientAndNoOtherPeerDoes) {
    HostSettings s = TestHost::settings();
    s.userThrottle = {2, 800ms, 5000ms, 60000ms, 100};
    s.trustedProxies = {"127.0.0.1", "127.0.1.0/24"};
    TestHost& h = start(std::move(s));
    // the client wrote the first entry itself; the proxy added the second
    const std::string guesser = "X-Forwarded-For: 198.51.100.1\r\nX-Forwarded-For: 203.0.113.7\r\n";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(loginFrom(h.port(), "127.0.0.1", db(), "clerk", "guess", guesser), 401) << i;
    EXPECT_EQ(loginFrom(h.port(), "127.0.0.1", db(), "clerk", "pw-clerk", guesser), 429);
    // another client behind the proxy, through a second proxy of the trusted network
    EXPECT_EQ(loginFrom(h.port(), "127.0.0.1", db(), "clerk", "pw-clerk",
                        "X-Forwarded-For: 203.0.113.8, 127.0.1.5\r\n"),
              200);
    // a peer that is no trusted proxy
    EXPECT_EQ(loginFrom(h.port(), "127.0.0.9", db(), "clerk", "guess"), 401);
    EXPECT_EQ(loginFrom(h.port(), "127.0.0.9", db(), "clerk", "pw-clerk",
                        "X-Forwarded-For: 203.0.113.9\r\n"),
              429);
    const auto log = h.accessLog();
    auto logged = [&](const std::string& address) {
        return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.find(" " + address + " POST /v1/login") != std::string::npos;
        });
    };
    EXPECT_TRUE(logged("203.0.113.7"));
    EXPECT_TRUE(logged("203.0.113.8"));
    EXPECT_TRUE(logged("127.0.0.9"));
    EXPECT_FALSE(logged("198.51.100.1"));
    EXPECT_FALSE(logged("203.0.113.9"));
    EXPECT_FALSE(logged("127.0.0.1"));

    HostSettings bad = TestHost::settings();
    bad.trustedProxies = {"proxy.example"};
    EXPECT_THROW(host::Host{bad}, std::runtime_error);
}

// An IPv6 client counts by its /64: another address of the same network is no fresh address.
TEST_P(HostTest, AnIpv6ClientsGuessesCountForItsWholeNetwork) {
    HostSettings s = TestHost::settings();
    s.userThrottle = {2, 800ms, 5000ms, 60000ms, 100};
    s.trustedProxies = {"127.0.0.1"};
    TestHost& h = start(std::move(s));
    auto from = [](const std::string& address) { return "X-Forwarded-For: " + address + "\r\n"; };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(loginFrom(h.port(), "127.0.0.1", db(), "clerk", "guess",
                            from("2001:db8:1:2::" + std::to_string(10 + i))),
                  401)
            << i;
    EXPECT_EQ(
        loginFrom(h.port(), "127.0.0.1", db(), "clerk", "pw-clerk", from("2001:db8:1:2:ffff::99")),
        429);
    EXPECT_EQ(loginFrom(h.port(), "127.0.0.1", db(), "clerk", "pw-clerk", from("2001:db8:1:3::10")),
              200);
    const auto log = h.accessLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find(" 2001:db8:1:2:ffff::99 POST /v1/login ") != std::string::npos;
    }));
}

// A login to an account whose PostgreSQL server is down tells nothing by its speed: it takes
// as long as a failed login at least.
TEST_P(HostTest, ALoginToAnAccountWhoseServerIsDownIsNoQuickerThanAFailedOne) {
    HostSettings s = TestHost::settings();
    s.userThrottle.freeFailures = s.addressThrottle.freeFailures = 1000;
    TestHost& h = start(std::move(s));
    const std::string down = db() + "_down";
    Environment::get().setAccountKey(down,
                                     "postgres://127.0.0.1:" + std::to_string(closedLoopbackPort()),
                                     pgUser(), pgPassword());
    auto c = h.client();
    double failed = 1e9, unreachable = 1e9;
    for (int i = 0; i < 5; ++i)
        for (auto [name, seconds, expected] :
             {std::tuple{db(), &failed, 401}, std::tuple{down, &unreachable, 503}}) {
            const auto t0 = std::chrono::steady_clock::now();
            int status = 0;
            login(c, name, "clerk", "pw-clerk-wrong", &status);
            *seconds = std::min(
                *seconds,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            EXPECT_EQ(status, expected) << name;
        }
    Environment::get().removeAccountKey(down);
    EXPECT_GE(unreachable, 0.8 * failed)
        << "unreachable " << unreachable << " s, failed " << failed << " s";
}

// Logins wait for their password checks on threads of their own: a crowd of them leaves the
// workers free for the calls that need one (here: calls with large bodies).
TEST_P(HostTest, ACrowdOfLoginsDoesNotHoldTheWorkers) {
    HostSettings s = TestHost::settings();
    s.threads = 2;
    s.concurrentLogins = 1;
    TestHost& h = start(std::move(s));
    auto c = h.client();
    const std::string token = login(c, db(), "clerk", "pw-clerk");
    ASSERT_FALSE(token.empty());
    std::vector<std::future<int>> logins;
    for (int i = 0; i < 10; ++i)
        logins.push_back(std::async(std::launch::async, [&h, i, this] {
            return loginFrom(h.port(), "127.0.0." + std::to_string(10 + i), db(), "clerk",
                             "pw-clerk");
        }));
    std::this_thread::sleep_for(200ms);
    const std::string large = "{\"args\": {}}" + std::string(host::kTrimAfter + 1, ' ');
    const auto t0 = std::chrono::steady_clock::now();
    auto r = c.Post(kLang, bearer(token), large, "application/json");
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_LT(took, 400ms);
    // each login is checked, or (on a machine loaded enough that its turn takes over 5 s) told
    // to come again
    for (auto& f : logins) {
        const int status = f.get();
        EXPECT_TRUE(status == 200 || status == 503) << status;
    }
}

// A new key file ends every token at once, without a restart.
TEST_P(HostTest, ANewKeyFileEndsEveryToken) {
    const std::string path = Environment::get().dir() + "/host-" + db() + ".key";
    std::filesystem::remove(path);
    host::TokenKey::writeNewFile(path);
    HostSettings s = TestHost::settings();
    s.tokenKey = std::make_shared<const host::TokenKey>(host::TokenKey::fromFile(path));
    s.tokenKeyFile = path;
    TestHost& h = start(std::move(s));
    auto c = h.client();
    const std::string token = login(c, db(), "clerk", "pw-clerk");
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(c.Get("/v1/methods", bearer(token))->status, 200);
    std::filesystem::remove(path);
    host::TokenKey::writeNewFile(path);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(c.Get("/v1/methods", bearer(token))->status, 401);
    const std::string fresh = login(c, db(), "clerk", "pw-clerk");
    EXPECT_EQ(c.Get("/v1/methods", bearer(fresh))->status, 200);
}

// The account of a login is the registry's, whatever letters the login used; vstrDB can only
// name it.
TEST_P(HostTest, TheTokensAccountIsTheStoredOneAndVstrDbOnlyNamesIt) {
    TestHost& h = start();
    auto c = h.client();
    const std::string shouted = upper(db());
    int status = 0;
    const std::string token = login(c, shouted, "CLERK", "pw-clerk", &status);
    ASSERT_EQ(status, 200);
    auto claims = host::verifyToken(h.key(), token, host::WallClock::now());
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->account, db());
    EXPECT_EQ(claims->user, "clerk");
    for (const Json& value : {Json(nullptr), Json(7), Json::array(), Json(true)}) {
        auto r = c.Post(kShopRst, bearer(token), callBody({{"vstrDB", value}}), "application/json");
        EXPECT_EQ(r->status, 400) << value.dump() << " " << r->body;
        EXPECT_NE(r->body.find("vstrDB takes a string"), std::string::npos) << r->body;
    }
    auto r = c.Post(kShopRst, bearer(token), callBody({{"vstrDB", shouted}}), "application/json");
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(bodyJson(r)["result"]["rows"].size(), 2u) << r->body;
}

TEST_P(HostTest, BadCallsGet400NamingTheProblemAndAMethodsFailureIsA200) {
    TestHost& h = start();
    auto c = h.client();
    std::string token = login(c, db(), "clerk", "pw-clerk");
    struct Case {
        const char* what;
        std::string path, body;
        const char* message;
    } cases[] = {
        {"malformed JSON", kShopRst, "{\"args\": {", "invalid JSON"},
        {"a body that is no object", kShopRst, "[1]", "JSON object {\"args\""},
        {"args that are no object", kShopRst, "{\"args\": [1]}", "\"args\" is a JSON object"},
        {"another member", kShopRst, "{\"args\": {}, \"user\": \"admin\"}", "\"user\""},
        {"an unknown class", "/v1/call/SF_Docket_Svc.Nothing/ShopRst", "{}",
         "no class SF_Docket_Svc.Nothing"},
        {"an unknown method", "/v1/call/SF_Docket_Svc.SF_Docket/Nothing", "{}",
         "has no method Nothing"},
        {"an unknown argument", kShopRst, callBody({{"vstrShop", "S1"}}), "vstrShop"},
        {"a value of the wrong type", "/v1/call/SF_Docket_Svc.SF_Docket/WkCenterDateRst",
         callBody({{"vdtmBegin", 5}, {"vdtmEnd", "2026-03-01"}, {"vstrCenterID", ""}}),
         "vdtmBegin"},
        {"a missing argument", "/v1/call/SF_Docket_Svc.SF_Docket/WkCenterDateRst",
         callBody({{"vdtmBegin", "2026-03-01"}, {"vstrCenterID", ""}}), "vdtmEnd"},
        {"not a date", "/v1/call/SF_Docket_Svc.SF_Docket/WkCenterDateRst",
         callBody({{"vdtmBegin", "2026-02-30"}, {"vdtmEnd", "2026-03-01"}, {"vstrCenterID", ""}}),
         "2026-02-30"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto r = c.Post(k.path, bearer(token), k.body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << r->body;
        EXPECT_NE(bodyJson(r)["error"].get<std::string>().find(k.message), std::string::npos)
            << r->body;
    }
    // a 400 after the body was read leaves the connection usable
    EXPECT_EQ(c.Post(kShopRst, bearer(token), "{}", "application/json")->status, 200);

    // the method refuses a user without the right: its own failure, answered as a result
    std::string nobody = login(c, db(), "nobody", "pw-nobody");
    auto r = c.Post(
        "/v1/call/SF_Docket_Svc.SF_Docket/WkCenterDateRst", bearer(nobody),
        callBody({{"vdtmBegin", "2026-03-01"}, {"vdtmEnd", "2026-03-01"}, {"vstrCenterID", ""}}),
        "application/json");
    ASSERT_EQ(r->status, 200) << r->body;
    Json j = bodyJson(r);
    EXPECT_TRUE(j["result"].is_null()) << r->body;
    EXPECT_FALSE(j["args"]["vstrErr"].get<std::string>().empty()) << r->body;
}

TEST_P(HostTest, TheAccessLogNamesEachCallButNoSecret) {
    TestHost& h = start();
    auto c = h.client();
    std::string token = login(c, db(), "clerk", "pw-clerk");
    int status = 0;
    login(c, db(), "clerk", "secret-guess", &status);
    c.Post(kShopRst, bearer(token), callBody(Json::object()), "application/json");
    c.Post(kShopRst, callBody(Json::object()), "application/json");
    h.stop();
    auto lines = h.accessLog();
    ASSERT_EQ(lines.size(), 4u);
    struct Want {
        std::string has;
    } want[] = {
        {"127.0.0.1 POST /v1/login account=" + db() + " user=clerk status=200 ms="},
        {"127.0.0.1 POST /v1/login account=" + db() + " user=clerk status=401 ms="},
        {"127.0.0.1 POST SF_Docket_Svc.SF_Docket.ShopRst account=" + db() +
         " user=clerk status=200 ms="},
        {"127.0.0.1 POST SF_Docket_Svc.SF_Docket.ShopRst account=- user=- status=401 ms="},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(want[i].has), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].back(), '\n');
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\n'), 1);
        for (const std::string& secret :
             {std::string("pw-clerk"), std::string("secret-guess"), token, token.substr(0, 20)})
            EXPECT_EQ(lines[i].find(secret), std::string::npos) << lines[i];
    }
}

TEST_P(HostTest, ManyClientsAtOnceAreEachAnsweredCorrectly) {
    HostSettings s = TestHost::settings();
    s.threads = 4;  // fewer workers than clients
    TestHost& h = start(std::move(s));
    std::string clerk, tw;
    {
        auto c = h.client();
        clerk = login(c, db(), "clerk", "pw-clerk");
        tw = login(c, db(), "tw", "pw-tw");
    }
    ASSERT_FALSE(clerk.empty());
    ASSERT_FALSE(tw.empty());
    constexpr int kClients = 16, kCalls = 20;
    std::atomic<int> right{0};
    std::mutex m;
    std::vector<std::string> wrong;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            auto c = h.client();
            for (int k = 0; k < kCalls; ++k) {
                // alternate users and calls, so that an answer for another caller would show
                const bool asTw = (i + k) % 2 == 0;
                auto r = (k % 3 == 0)
                             ? c.Post(kShopRst, bearer(asTw ? tw : clerk), "{}", "application/json")
                             : c.Post(kLang, bearer(asTw ? tw : clerk), "{}", "application/json");
                std::string problem;
                if (!r) {
                    problem = "no answer: " + httplib::to_string(r.error());
                } else if (r->status != 200) {
                    problem = std::to_string(r->status) + " " + r->body;
                } else {
                    Json j = bodyJson(r);
                    bool ok = k % 3 == 0 ? j["result"]["rows"].size() == 2 &&
                                               j["result"]["rows"][0][1] == "机加工车间"
                                         : j["args"]["vstrLang"] == (asTw ? "T" : "");
                    if (!ok) problem = r->body;
                }
                if (problem.empty()) {
                    ++right;
                } else {
                    std::lock_guard lock(m);
                    wrong.push_back(problem);
                }
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(right.load(), kClients * kCalls);
    for (size_t i = 0; i < std::min<size_t>(wrong.size(), 5); ++i) ADD_FAILURE() << wrong[i];
}

// Slow clients cost the host a socket each, never a worker: with 120 connections sending their
// heads or bodies a byte at a time, health checks and real calls still answer at once.
TEST_P(HostTest, ClientsThatTrickleTheirRequestsDoNotHoldUpOthers) {
    HostSettings s = TestHost::settings();
    s.threads = 4;
    TestHost& h = start(std::move(s));
    std::string token;
    {
        auto c = h.client();
        token = login(c, db(), "clerk", "pw-clerk");
    }
    ASSERT_FALSE(token.empty());
    std::vector<std::unique_ptr<RawSocket>> slow;
    for (int i = 0; i < 120; ++i) {
        slow.push_back(std::make_unique<RawSocket>(h.port()));
        slow.back()->send(
            i % 2 ? "GET /healthz HTTP/1.1\r\nHost: t\r\nX-Slow: "
                  : "POST /v1/login HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n{");
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done.load()) {
            for (auto& sock : slow) sock->send("x");
            std::this_thread::sleep_for(200ms);
        }
    });
    std::vector<double> waits;
    for (int k = 0; k < 10; ++k) {
        auto c = h.client();
        auto t0 = std::chrono::steady_clock::now();
        auto health = c.Get("/healthz");
        auto call = c.Post(kShopRst, bearer(token), "{}", "application/json");
        waits.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!health || !call) {
            ADD_FAILURE() << "no answer within the client's timeout";
            break;
        }
        EXPECT_EQ(health->status, 200);
        EXPECT_EQ(call->status, 200) << call->body;
        EXPECT_EQ(bodyJson(call)["result"]["rows"].size(), 2u);
        std::this_thread::sleep_for(100ms);
    }
    done = true;
    trickle.join();
    for (double w : waits) EXPECT_LT(w, 1.0);
    // the slow ones are still being read, not refused
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(slow[i]->receive(10ms).closed);
}

// A class of the test's own whose one method waits until the test lets it go, so that calls
// are in flight for as long as the test needs.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    bool open = false;
};
Gate gate;

class HostTestGate {
  public:
    bool Pass(const std::string& vstrDB, std::string& vstrErr) {
        std::unique_lock lock(gate.m);
        ++gate.inside;
        gate.cv.notify_all();
        gate.cv.wait(lock, [] { return gate.open; });
        vstrErr = "passed for " + com::GetObjectContext()->callerIdentity() + " in " + vstrDB;
        return true;
    }
};

void registerGate() {
    static bool done = [] {
        auto iface = std::make_shared<com::InterfaceInfo>();
        iface->name = "_HostTestGate";
        iface->iid = "{00000000-0000-0000-0000-000000000011}";
        iface->methods.push_back(
            com::declare(1, "Pass", &HostTestGate::Pass, {"vstrDB", "vstrErr"}));
        com::ClassInfo c;
        c.progId = "HostTest.Gate";
        c.clsid = "{00000000-0000-0000-0000-000000000012}";
        c.className = "HostTestGate";
        c.iface = iface;
        c.factory = [] { return std::static_pointer_cast<void>(std::make_shared<HostTestGate>()); };
        com::registerClass(std::move(c));
        return true;
    }();
    (void)done;
}

// Shuts the gate (the calls of Pass wait at it) or opens it.
void setGate(bool open) {
    {
        std::lock_guard lock(gate.m);
        if (!open) gate.inside = 0;
        gate.open = open;
    }
    gate.cv.notify_all();
}

// `n` calls of Pass, each on a connection of its own; they are all waiting at the shut gate
// when this returns, or the test has failed.
std::vector<std::future<httplib::Result>> callsAtTheGate(TestHost& h, const std::string& token,
                                                         int n) {
    std::vector<std::future<httplib::Result>> calls;
    for (int i = 0; i < n; ++i)
        calls.push_back(std::async(std::launch::async, [&h, token] {
            auto c = h.client();
            return c.Post("/v1/call/HostTest.Gate/Pass", bearer(token), "{}", "application/json");
        }));
    std::unique_lock lock(gate.m);
    if (!gate.cv.wait_for(lock, 10s, [n] { return gate.inside == n; }))
        ADD_FAILURE() << gate.inside << " of the " << n << " calls reached the gate";
    return calls;
}

// Opens the gate: every call waiting there answers 200 as the clerk of `account`.
std::vector<httplib::Result> openTheGate(std::vector<std::future<httplib::Result>>& calls,
                                         const std::string& account) {
    setGate(true);
    std::vector<httplib::Result> answers;
    for (auto& f : calls) {
        answers.push_back(f.get());
        const auto& r = answers.back();
        if (!r) {
            ADD_FAILURE() << httplib::to_string(r.error());
            continue;
        }
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(bodyJson(r)["args"]["vstrErr"], "passed for clerk in " + account) << r->body;
    }
    return answers;
}

// Calls run on their connection's I/O thread; a call that does not end must not hold up the
// other connections of that thread: health checks, other calls and new connections are
// answered while every I/O thread is inside a call that waits, and more such calls than I/O
// threads all get their answers.
TEST_P(HostTest, CallsThatDoNotEndDoNotHoldUpTheOtherConnectionsOfTheirThread) {
    registerGate();
    setGate(false);
    HostSettings s = TestHost::settings();
    s.ioThreads = 2;
    s.threads = 4;
    TestHost& h = start(std::move(s));
    std::string token;
    auto c = h.client();  // kept open: it shares a thread with some of the waiting calls
    token = login(c, db(), "clerk", "pw-clerk");
    ASSERT_FALSE(token.empty());
    // connections are dealt to the threads in turn: four calls hold both and wait beside them
    auto calls = callsAtTheGate(h, token, 4);
    for (int k = 0; k < 6; ++k) {
        auto fresh = h.client();
        for (httplib::Client* client : {&c, &fresh}) {
            const auto t0 = std::chrono::steady_clock::now();
            auto health = client->Get("/healthz");
            auto call = client->Post(kShopRst, bearer(token), "{}", "application/json");
            const auto took = std::chrono::steady_clock::now() - t0;
            ASSERT_TRUE(health && call) << "no answer within the client's timeout";
            EXPECT_EQ(health->status, 200);
            EXPECT_EQ(call->status, 200) << call->body;
            EXPECT_EQ(bodyJson(call)["result"]["rows"].size(), 2u);
            EXPECT_LT(took, 500ms);
        }
    }
    openTheGate(calls, db());
}

TEST_P(HostTest, AStopLetsTheCallsInFlightFinish) {
    registerGate();
    setGate(false);
    TestHost& h = start();
    std::string token;
    {
        auto c = h.client();
        token = login(c, db(), "clerk", "pw-clerk");
    }
    auto calls = callsAtTheGate(h, token, 3);
    // an idle keep-alive connection does not hold the stop up
    auto idle = h.client();
    ASSERT_EQ(idle.Get("/healthz")->status, 200);

    std::thread stopper([&] { h.stop(); });
    // stopping: no new connection is taken while the calls are still running
    const auto until = std::chrono::steady_clock::now() + 5s;
    bool refused = false;
    while (!refused && std::chrono::steady_clock::now() < until) {
        httplib::Client late("127.0.0.1", h.port());
        late.set_connection_timeout(0, 200000);
        auto r = late.Get("/healthz");
        refused = !r;
        if (!refused) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(refused);
    EXPECT_FALSE(h.stopped());
    for (const auto& r : openTheGate(calls, db())) {
        if (r) {
            EXPECT_EQ(r->get_header_value("Connection"), "close");
        }
    }
    stopper.join();
    EXPECT_TRUE(h.stopped());
}

TEST_P(HostTest, WrongPasswordsAreSlowedDownPerUserAndPerAddress) {
    HostSettings s = TestHost::settings();
    s.userThrottle = {2, 400ms, 5000ms, 60000ms, 100};
    s.addressThrottle = {5, 400ms, 5000ms, 60000ms, 100};
    TestHost& h = start(std::move(s));
    auto c = h.client();
    int status = 0;
    // two free failures, then the third starts a wait of 400 ms
    for (int i = 0; i < 3; ++i) {
        login(c, db(), "clerk", "guess", &status);
        EXPECT_EQ(status, 401) << i;
    }
    auto r = c.Post("/v1/login",
                    Json{{"account", db()}, {"user", "clerk"}, {"password", "pw-clerk"}}.dump(),
                    "application/json");
    // held back: even the right password is not heard now
    EXPECT_EQ(r->status, 429);
    EXPECT_EQ(r->get_header_value("Retry-After"), "1");
    // another user of the same address is heard (the address has failed only three times)
    EXPECT_FALSE(login(c, db(), "tw", "pw-tw").empty());
    std::this_thread::sleep_for(450ms);
    EXPECT_FALSE(login(c, db(), "clerk", "pw-clerk").empty());
    // the success cleared the user: the next failures are free again
    login(c, db(), "clerk", "guess", &status);
    EXPECT_EQ(status, 401);

    // the address: five free failures in all, whatever the users; then every user waits
    login(c, db(), "ghost1", "guess", &status);
    EXPECT_EQ(status, 401);
    login(c, db(), "ghost2", "guess", &status);  // the address's sixth failure
    EXPECT_EQ(status, 401);
    login(c, db(), "tw", "pw-tw", &status);
    EXPECT_EQ(status, 429);
}

INSTANTIATE_TEST_SUITE_P(Backends, HostTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
