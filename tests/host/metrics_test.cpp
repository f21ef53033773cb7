// GET /metrics: the counts move as requests are answered over real sockets, on every backend;
// the text passes `promtool check metrics`; who may read it follows --metrics; a call's
// outcome and its time in flight are counted as it goes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "host/host_fixture.h"
#include "host/metrics.h"
#include "platform/com/object.h"
#include "siblings/user_admin.h"
#include "support/account.h"

namespace sf::test {
namespace {

using namespace std::chrono_literals;
using Series = std::map<std::string, double>;

// Checks the metrics text in two ways: a live host is sent requests and its scrapes are compared,
// and a bare host::Metrics object is driven by hand. Both turn the text into a map from series
// name with labels to number, so a key in a test must match the rendered text character for
// character, label order included. The database tests share a fixture that owns the host and
// destroys it before its base class tears down. A call's outcome is recorded when the object
// returned for it is destroyed, so the inner scopes in the later tests matter.
constexpr const char* kDocketLabels = "class=\"SF_Docket_Svc.SF_Docket\"";

// Every sample of a metrics text by its name and labels as written.
Series parse(const std::string& text) {
    // Blank lines and # lines (HELP and TYPE) are skipped. The rest is split at the last space,
    // because a label value may hold spaces itself: a{b="c d"} 2 gives the key a{b="c d"} and the
    // value 2. If a series occurs twice, the later value replaces the earlier.
    Series out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline is still read: end becomes the text's size, and at then
        // lands one past it, which ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        size_t space = line.rfind(' ');
        if (space == std::string::npos) throw std::runtime_error("no value in: " + line);
        out[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return out;
}

// A series that is absent reads as 0, so a counter that first appears after the baseline scrape
// still gives a correct difference. It also means a missing series cannot be told from a zero one
// here; use count() where presence matters.
double value(const Series& s, const std::string& key) {
    auto it = s.find(key);
    return it == s.end() ? 0 : it->second;
}

// promtool's verdict on a metrics text: its exit status and what it printed.
std::pair<int, std::string> promtool(const std::string& text) {
    char path[] = "/tmp/sf-metrics-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // mkstemp is used just to reserve a unique name; the text is written through a stream that
    // opens the file again by path.
    close(fd);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the shell opens the file for reading.
    std::ofstream(path) << text;
    // Standard error is joined to standard output, since popen's pipe carries just the latter and
    // the complaints are wanted in the test's message.
    std::string cmd = std::string("promtool check metrics < ") + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string said;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) said += buf;
    // pclose gives a wait status, not an exit code, so it is decoded below. If the command could
    // not be started or was ended by a signal, the result is -1, which no caller takes for
    // success.
    int status = p ? pclose(p) : -1;
    unlink(path);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

// Wraps the named arguments in the "args" object that a call request carries, as in
// {"args":{"vstrShop":"S1"}}.
std::string callBody(const Json& args) {
    return Json{{"args", args}}.dump();
}

class MetricsTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        // One shop row gives ShopRst something to read, and the two users get passwords of the
        // form pw-clerk so that the tests can log in.
        account->exec("INSERT INTO MF_Shop (ID, Name) VALUES (?, ?)", {str("S1"), str("Shop")});
        for (const char* user : {"clerk", "nobody"})
            siblings::users::setPassword(db(), user, std::string("pw-") + user);
    }
    void TearDown() override {
        // The host must stop before the base fixture is torn down, or it could still be serving
        // while what it works on is taken away. This also covers a test that left early through a
        // failed ASSERT.
        host.reset();
        DbTest::TearDown();
    }
    std::unique_ptr<TestHost> host;
};

std::string scrape(httplib::Client& c) {
    auto r = c.Get("/metrics");
    if (!r || r->status != 200) throw std::runtime_error("GET /metrics failed");
    return r->body;
}

TEST_P(MetricsTest, CountsMoveAsRequestsAreAnswered) {
    host = std::make_unique<TestHost>();
    auto c = host->client();
    auto r0 = c.Get("/metrics");
    ASSERT_TRUE(r0);
    ASSERT_EQ(r0->status, 200);
    EXPECT_EQ(r0->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    // The baseline. Counters are judged by how far they move from here, so whatever they held
    // before, this scrape's own request included, does not matter.
    const Series before = parse(r0->body);

    const std::string token = login(c, db(), "clerk", "pw-clerk");
    ASSERT_FALSE(token.empty());
    int status = 0;
    // A wrong password must give 401 and count as a refused login; the two good logins around it
    // make the "ok" outcome move by 2.
    login(c, db(), "clerk", "wrong", &status);
    EXPECT_EQ(status, 401);
    const std::string nobody = login(c, db(), "nobody", "pw-nobody");
    const std::string shopRst = "/v1/call/SF_Docket_Svc.SF_Docket/ShopRst";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c.Post(shopRst, bearer(token), "{}", "application/json")->status, 200);
    // a method's own failure: the user lacks the right
    auto refused = c.Post("/v1/call/SF_Docket_Svc.SF_Docket/WkCenterDateRst", bearer(nobody),
                          callBody({{"vdtmBegin", "2026-03-01"}, {"vdtmEnd", "2026-03-01"}}),
                          "application/json");
    // The method's own failure still travels as HTTP 200, with the reason in vstrErr. So this
    // request adds to status 200 of the call route, but to outcome "error" of the method.
    ASSERT_EQ(refused->status, 200);
    ASSERT_FALSE(bodyJson(refused)["args"]["vstrErr"].get<std::string>().empty());
    // ShopRst does not accept this argument, so the request ends with 400 before the method is
    // counted: the route's 400 moves by 1 while the method's calls and durations stay at 3.
    EXPECT_EQ(
        c.Post(shopRst, bearer(token), callBody({{"vstrShop", "S1"}}), "application/json")->status,
        400);
    EXPECT_EQ(c.Get("/healthz")->status, 200);
    EXPECT_EQ(c.Get("/healthz")->status, 200);
    EXPECT_EQ(c.Get("/v1/methods")->status, 401);
    EXPECT_EQ(c.Get("/nothing")->status, 404);

    // an answer is counted once it is out, which a request on a new connection may beat (a
    // client opens one after an answer that closed its connection): until the last is in
    const std::string lastOne = "sf_docket_http_requests_total{route=\"none\",status=\"404\"}";
    std::string text = scrape(c);
    // At most 40 rounds of 50 ms, about 2 seconds. If the count never moves the loop just ends,
    // and the table below reports the difference.
    for (int i = 0; i < 40 && value(parse(text), lastOne) == value(before, lastOne); ++i) {
        std::this_thread::sleep_for(50ms);
        text = scrape(c);
    }
    const Series after = parse(text);
    // Difference between the two scrapes for one series, with an absent series taken as 0 on
    // either side.
    auto moved = [&](const std::string& key) { return value(after, key) - value(before, key); };
    const std::string shop = std::string(kDocketLabels) + ",method=\"ShopRst\"";
    const std::string center = std::string(kDocketLabels) + ",method=\"WkCenterDateRst\"";
    // Expected moves, one for each series. The call route's 200 moves by 4: three ShopRst calls
    // and the WkCenterDateRst call that failed in its own terms. The zero rows check that nothing
    // was booked under the wrong outcome.
    const struct {
        std::string key;
        double by;
    } expected[] = {
        {"sf_docket_http_requests_total{route=\"login\",status=\"200\"}", 2},
        {"sf_docket_http_requests_total{route=\"login\",status=\"401\"}", 1},
        {"sf_docket_http_requests_total{route=\"call\",status=\"200\"}", 4},
        {"sf_docket_http_requests_total{route=\"call\",status=\"400\"}", 1},
        {"sf_docket_http_requests_total{route=\"healthz\",status=\"200\"}", 2},
        {"sf_docket_http_requests_total{route=\"methods\",status=\"401\"}", 1},
        {"sf_docket_http_requests_total{route=\"none\",status=\"404\"}", 1},
        {"sf_docket_logins_total{outcome=\"ok\"}", 2},
        {"sf_docket_logins_total{outcome=\"refused\"}", 1},
        {"sf_docket_logins_total{outcome=\"held_back\"}", 0},
        {"sf_docket_calls_total{" + shop + ",outcome=\"ok\"}", 3},
        {"sf_docket_calls_total{" + shop + ",outcome=\"error\"}", 0},
        {"sf_docket_calls_total{" + center + ",outcome=\"error\"}", 1},
        {"sf_docket_calls_total{" + center + ",outcome=\"ok\"}", 0},
        {"sf_docket_call_duration_seconds_count{" + shop + "}", 3},
        {"sf_docket_call_duration_seconds_bucket{" + shop + ",le=\"+Inf\"}", 3},
        {"sf_docket_call_duration_seconds_count{" + center + "}", 1},
    };
    for (const auto& e : expected) EXPECT_EQ(moved(e.key), e.by) << e.key << "\n" << text;
    // the first scrape, and any while the last answer was not in yet
    EXPECT_GE(moved("sf_docket_http_requests_total{route=\"metrics\",status=\"200\"}"), 1);
    // the buckets are cumulative, and the sum is the calls' time
    double last = 0;
    // Each bucket counts the calls that took up to its bound, so going from the smallest bound to
    // +Inf the numbers may stay level but never fall.
    for (const char* le : {"0.001", "0.01", "0.1", "1", "10", "30", "+Inf"}) {
        double n =
            value(after, "sf_docket_call_duration_seconds_bucket{" + shop + ",le=\"" + le + "\"}");
        EXPECT_GE(n, last) << le;
        last = n;
    }
    const double sum = value(after, "sf_docket_call_duration_seconds_sum{" + shop + "}");
    EXPECT_GT(sum, 0);
    EXPECT_LT(sum, 30);
    // Gauges are compared as they stand, not as differences: no call is running now, while the
    // connection that carries the scrape is itself open.
    EXPECT_EQ(value(after, "sf_docket_calls_in_flight"), 0);
    EXPECT_GE(value(after, "sf_docket_http_connections_open"), 1);
    // the calls took database sessions of this backend's data source
    double sessions = 0;
    // The labels differ by backend, so every series starting with this name is added up; rfind
    // with position 0 matches at the start of the key or not at all.
    for (const auto& [key, v] : after)
        if (key.rfind("sf_docket_db_sessions{", 0) == 0) sessions += v;
    EXPECT_GE(sessions, 1) << text;
    // Presence is checked with count(), because value() would return 0 for a missing series as
    // well.
    EXPECT_TRUE(after.count("sf_docket_standby_fallbacks_total{reason=\"unreachable\"}")) << text;

    auto [rc, said] = promtool(text);
    EXPECT_EQ(rc, 0) << said << text;
}

TEST_P(MetricsTest, PromtoolFindsAFaultyText) {
    // the check above can fail: the same tool on a text with a fault
    host = std::make_unique<TestHost>();
    auto c = host->client();
    std::string text = scrape(c);
    size_t help = text.find("# HELP sf_docket_logins_total");
    // Has to stop the test here: insert at npos would throw.
    ASSERT_NE(help, std::string::npos);
    text.insert(help, "sf_docket_logins_total{outcome=\"ok\"} 1\n");  // a sample before its TYPE
    EXPECT_NE(promtool(text).first, 0);
}

TEST_P(MetricsTest, WhoMayReadThemFollowsTheSetting) {
    // Off answers 404, the same status as an unknown path, rather than 401 or 403.
    const struct {
        host::MetricsAccess access;
        int status;
    } cases[] = {{host::MetricsAccess::Off, 404},
                 {host::MetricsAccess::Loopback, 200},
                 {host::MetricsAccess::All, 200}};
    for (const auto& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.access));
        HostSettings s = TestHost::settings();
        s.metrics = k.access;
        // Each case needs a host of its own, since the access setting is passed in at
        // construction.
        host = std::make_unique<TestHost>(std::move(s));
        auto c = host->client();
        auto r = c.Get("/metrics");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << r->body;
        // with a token or without, the same
        std::string token = login(c, db(), "clerk", "pw-clerk");
        EXPECT_EQ(c.Get("/metrics", bearer(token))->status, k.status);
        if (k.status == 200) {
            // Just the served cases are asked this: the path exists there, so a wrong verb gives
            // 405.
            EXPECT_EQ(c.Post("/metrics", "", "text/plain")->status, 405);
        }
        // Ends this host before the next round builds one; a plain assignment would construct the
        // new host while the old one still ran.
        host.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, MetricsTest, testing::ValuesIn(backends()), backendName);

// ---- without sockets ---------------------------------------------------------------------------

TEST(MetricsAccess, LoopbackMeansTheLoopbackAddressesOnly) {
    using host::MetricsAccess;
    // The whole 127.x.x.x range counts, as do ::1 and the IPv4-mapped form of a loopback address.
    // Private and link-local addresses do not. The peer is judged as an address, so the name
    // "localhost" and an empty peer are refused.
    const struct {
        const char* peer;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},        {"127.8.9.10", true}, {"::1", true},
        {"::ffff:127.0.0.1", true}, {"10.0.0.7", false},  {"192.168.1.2", false},
        {"::ffff:10.0.0.7", false}, {"fe80::1", false},   {"", false},
        {"localhost", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.peer);
        EXPECT_EQ(host::metricsServed(MetricsAccess::Loopback, k.peer), k.loopback);
        EXPECT_TRUE(host::metricsServed(MetricsAccess::All, k.peer));
        EXPECT_FALSE(host::metricsServed(MetricsAccess::Off, k.peer));
    }
    EXPECT_EQ(host::parseMetricsAccess("loopback"), MetricsAccess::Loopback);
    EXPECT_EQ(host::parseMetricsAccess("off"), MetricsAccess::Off);
    EXPECT_EQ(host::parseMetricsAccess("all"), MetricsAccess::All);
    // An unknown word yields no value instead of falling back to some setting, so the caller can
    // reject it.
    EXPECT_FALSE(host::parseMetricsAccess("yes"));
}

// A method of one string in/out parameter vstrErr, for counting calls without running one.
struct OneMethod {
    com::ClassInfo cls;
    std::shared_ptr<com::InterfaceInfo> iface = std::make_shared<com::InterfaceInfo>();
    OneMethod() {
        com::MethodInfo m;
        m.slot = 1;
        m.name = "Run";
        m.params = {{"vstrErr", com::VType::String, com::Dir::InOut}};
        iface->name = "_Test";
        iface->methods.push_back(m);
        cls.progId = "Test.Class";
        cls.className = "Class";
        cls.iface = iface;
    }
    // Pass this reference, not a copy, to Metrics::call: the test below shows that an equal copy
    // is treated as a method outside the tables.
    const com::MethodInfo& method() const { return iface->methods[0]; }
};

TEST(MetricsCalls, OutcomeAndTimeInFlightAreCountedAsTheCallGoes) {
    OneMethod one;
    host::Metrics metrics({"none"}, "login", {&one.cls});
    // Renders afresh for each reading, so a sample shows the state at that moment. The argument of
    // render is the number of open connections, which does not matter here.
    auto sample = [&](const std::string& key) { return value(parse(metrics.render(0)), key); };
    const std::string labels = "class=\"Test.Class\",method=\"Run\"";
    std::vector<ado::Variant> args{ado::Variant(std::string())};
    {
        // The returned object stands for the running call: it is in flight from here until the
        // object is destroyed at the end of the scope.
        auto first = metrics.call(one.method(), args);
        auto second = metrics.call(one.method(), args);
        EXPECT_EQ(sample("sf_docket_calls_in_flight"), 2);
        // Gives both calls a known least duration: two calls of at least 2 ms each make the 0.004
        // s that the sum is checked against below.
        std::this_thread::sleep_for(2ms);
        args[0] = ado::Variant(std::string("-1-failed-Run"));  // `second` goes with vstrErr set
    }
    EXPECT_EQ(sample("sf_docket_calls_in_flight"), 0);
    // both read vstrErr when they went: set by then
    EXPECT_EQ(sample("sf_docket_calls_total{" + labels + ",outcome=\"error\"}"), 2);
    // Emptied again, so the next call ends as "ok" and the one after it can only fail through its
    // exception.
    args[0] = ado::Variant(std::string());
    { auto ok = metrics.call(one.method(), args); }
    EXPECT_EQ(sample("sf_docket_calls_total{" + labels + ",outcome=\"ok\"}"), 1);
    try {
        auto failing = metrics.call(one.method(), args);
        // Unwinding destroys the call object, which must then book "failed" although vstrErr is
        // empty.
        throw std::runtime_error("raised inside the call");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(sample("sf_docket_calls_total{" + labels + ",outcome=\"failed\"}"), 1);
    // Every outcome is timed: two errors, one ok and one failed make 4.
    EXPECT_EQ(sample("sf_docket_call_duration_seconds_count{" + labels + "}"), 4);
    EXPECT_GE(sample("sf_docket_call_duration_seconds_sum{" + labels + "}"), 0.004);
    EXPECT_EQ(sample("sf_docket_calls_in_flight"), 0);
    // a method that is not in the tables is in flight, and counted nowhere else
    com::MethodInfo stranger = one.method();
    {
        auto c = metrics.call(stranger, args);
        EXPECT_EQ(sample("sf_docket_calls_in_flight"), 1);
    }
    EXPECT_EQ(sample("sf_docket_call_duration_seconds_count{" + labels + "}"), 4);
    // label values are escaped as the format wants them
    OneMethod odd;
    odd.cls.progId = "Odd\"Class\\\n";
    host::Metrics m2({"none"}, "login", {&odd.cls});
    { auto c = m2.call(odd.method(), args); }
    EXPECT_NE(m2.render(0).find("class=\"Odd\\\"Class\\\\\\n\""), std::string::npos)
        << m2.render(0);
    EXPECT_EQ(promtool(m2.render(0)).first, 0) << promtool(m2.render(0)).second;
}

TEST(MetricsRequests, StatusesAndRoutesOutsideTheTablesAreCountedAsOthers) {
    // Routes are given by index into this list: 0 is "none" and 1 is "login", the route whose
    // answers also count as login outcomes.
    host::Metrics metrics({"none", "login"}, "login", {});
    // On the login route 429 is booked as "held_back" and 503 as "unavailable".
    metrics.answered(1, 429);
    metrics.answered(1, 503);
    metrics.answered(7, 200);   // no such route: "none"
    metrics.answered(0, 1000);  // no such status: "other"
    // The 3 handed to render comes back as the open-connections gauge, checked at the end.
    const Series s = parse(metrics.render(3));
    EXPECT_EQ(value(s, "sf_docket_logins_total{outcome=\"held_back\"}"), 1);
    EXPECT_EQ(value(s, "sf_docket_logins_total{outcome=\"unavailable\"}"), 1);
    EXPECT_EQ(value(s, "sf_docket_http_requests_total{route=\"none\",status=\"200\"}"), 1);
    EXPECT_EQ(value(s, "sf_docket_http_requests_total{route=\"none\",status=\"other\"}"), 1);
    EXPECT_EQ(value(s, "sf_docket_http_connections_open"), 3);
}

}  // namespace
}  // namespace sf::test
