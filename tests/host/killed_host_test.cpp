// A killed host: `sf_docket serve` gets SIGKILL while 16 clients make wage edits through it,
// each client on a report of its own. After a restart every edit a client saw answered true is
// in the database (the last one of each client, or the one it had in flight), none it saw fail
// is, the database passes its own integrity check, and the restarted host serves at once on the
// same port. The soak repeats the kill at random moments (SF_SOAK, SF_SOAK_KILLS).

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "host/host_fixture.h"
#include "siblings/user_admin.h"
#include "support/account.h"
#include "support/integrity.h"

namespace sf::test {
namespace {

using namespace std::chrono_literals;

constexpr int kClients = 16;

// What one client saw: the price of each edit it sent, and how each ended.
struct Seen {
    enum Outcome { True, False, Unknown };
    std::vector<std::pair<int, Outcome>> edits;  // price in cents, outcome
};

class KilledHost : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        account->exec("INSERT INTO SF_Center (ID, Name, PayMode, Price) VALUES ('T1', 't', 0, 1)");
        for (int i = 1; i <= kClients; ++i)
            account->exec(
                "INSERT INTO SF_WkDaily (ID, Date, CenterID, Qty, UseTime, Worker, TaxRate) "
                "VALUES (?, '2026-01-05 00:00:00', 'T1', 1, 1, 'E01', 0)",
                {Variant(int32_t{i})});
        siblings::users::setPassword(db(), "clerk", "pw-clerk");
        key = Environment::get().dir() + "/killed-host-" + db() + ".key";
        host::TokenKey::writeNewFile(key);
        port = freePort();
    }

    Process start() {
        Process p = spawn(
            {"serve", "--listen", "127.0.0.1:" + std::to_string(port), "--threads", "8"}, key);
        httplib::Client c("127.0.0.1", port);
        if (waitForHealth(c, 40) != 200)
            ADD_FAILURE() << "the host did not answer: " << Process::read(p.err);
        return p;
    }

    // Price of report `id` in cents, as stored.
    int storedCents(int id) {
        Variant v = account->scalar("SELECT Price FROM SF_WkDaily WHERE ID = ?", {Variant(id)});
        return v.isNull() ? -1 : static_cast<int>(v.toDecimal().rescaled(2).mantissa());
    }

    std::string key;
    int port = 0;
};

TEST_P(KilledHost, EveryEditSeenDoneIsStoredAndNoneSeenFailed) {
    // once in the suite; the soak (SF_SOAK) kills it SF_SOAK_KILLS times, at random moments
    const char* soak = std::getenv("SF_SOAK");
    const char* many = std::getenv("SF_SOAK_KILLS");
    const int kills = !soak ? 1 : many && std::atoi(many) > 0 ? std::atoi(many) : 1000;
    std::mt19937 rng(static_cast<unsigned>(::getpid()));
    std::optional<Process> host;
    host.emplace(start());
    std::string token;
    {
        httplib::Client c("127.0.0.1", port);
        token = login(c, db(), "clerk", "pw-clerk");
    }
    ASSERT_FALSE(token.empty());
    std::vector<int> nextCents(kClients), leftBefore(kClients, -1);  // -1: never priced
    for (int i = 0; i < kClients; ++i) nextCents[static_cast<size_t>(i)] = 100 * (i + 1);
    long calls = 0;
    int violations = 0;
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE(testing::Message() << "kill " << round + 1);
        // the kill comes after this many answers
        const int due = kills == 1 ? 200 : std::uniform_int_distribution<int>(1, 200)(rng);
        std::vector<Seen> seen(kClients);
        std::atomic<bool> stop{false};
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back([&, i] {
                httplib::Client c("127.0.0.1", port);
                c.set_read_timeout(10, 0);
                const int id = i + 1;
                int& cents = nextCents[static_cast<size_t>(i)];
                for (; !stop; ++cents) {
                    Json body{{"args",
                               {{"vrstDetail",
                                 {{"fields",
                                   {{{"name", "ID"}, {"type", 3}},
                                    {{"name", "PayMode"}, {"type", 3}},
                                    {{"name", "Price"}, {"type", 131}}}},
                                  {"rows",
                                   {{id, 0,
                                     wire::exactNumber(std::to_string(cents / 100) + "." +
                                                       std::to_string(cents % 100 / 10) +
                                                       std::to_string(cents % 10))}}}}}}}};
                    auto r = c.Post("/v1/call/SF_Docket_Svc.SF_DocketE/EditWkPrice", bearer(token),
                                    wire::dumpJson(body), "application/json");
                    Seen::Outcome o = Seen::Unknown;
                    if (r && r->status == 200)
                        o = bodyJson(r)["result"] == true ? Seen::True : Seen::False;
                    seen[static_cast<size_t>(i)].edits.emplace_back(cents, o);
                    if (o != Seen::Unknown) ++answered;
                    if (!r) {  // the host is gone
                        ++cents;
                        break;
                    }
                }
            });
        for (int i = 0; i < 4000 && answered < due; ++i) std::this_thread::sleep_for(1ms);
        const bool answering = answered.load() >= due;
        if (answering) {
            ::kill(host->pid, SIGKILL);
            EXPECT_EQ(host->wait(), 128 + SIGKILL);
        }
        stop = true;
        for (auto& t : clients) t.join();
        ASSERT_TRUE(answering) << "the clients got few answers: " << Process::read(host->err);

        // restarted at once on the same port
        host.reset();
        host.emplace(start());
        int failures = 0;
        for (int i = 0; i < kClients; ++i) {
            const auto& e = seen[static_cast<size_t>(i)].edits;
            ASSERT_FALSE(e.empty()) << "client " << i << " made no call";
            calls += static_cast<long>(e.size());
            // before its first edit of this round, the client's report held what the rounds
            // before left
            int& lastTrue = leftBefore[static_cast<size_t>(i)];
            int inFlight = -1;
            for (const auto& [cents, o] : e) {
                if (o == Seen::True) lastTrue = cents, inFlight = -1;
                if (o == Seen::Unknown) inFlight = cents;
            }
            const int stored = storedCents(i + 1);
            const bool fits = stored == lastTrue || (inFlight >= 0 && stored == inFlight);
            EXPECT_TRUE(fits) << "client " << i << ": stored " << stored << ", last done "
                              << lastTrue << ", in flight " << inFlight;
            failures += !fits;
            lastTrue = stored;
            for (const auto& [cents, o] : e)
                if (o == Seen::False) {
                    EXPECT_NE(stored, cents) << "an edit seen failing is stored";
                    failures += stored == cents;
                }
        }
        failures += integrityViolations(*account);
        violations += failures;
        if (failures) break;
    }
    std::cout << "host kills " << (GetParam() == Backend::Sqlite ? "sqlite" : "postgres") << ": "
              << kills << " kills, " << calls << " calls, " << violations << " violations\n";
    // and it serves calls again
    // the token of before the kill still holds: it is signed with the key file, not kept
    httplib::Client c("127.0.0.1", port);
    auto r = c.Post("/v1/call/SF_Docket_Svc.SF_Docket/WkCenterDateRst", bearer(token),
                    R"({"args": {"vdtmBegin": "2026-01-05", "vdtmEnd": "2026-01-05"}})",
                    "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
}

INSTANTIATE_TEST_SUITE_P(Backends, KilledHost, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
