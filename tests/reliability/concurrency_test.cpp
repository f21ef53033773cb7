// Concurrency: 16 clients issue overlapping wage edits, pricings, process price updates and
// reports. Every call ends with its result and a clear text; no update is lost or half-stored:
// the final state is the state of one successful call (the last in commit order), never that of
// a failed one, and every report a client read showed one whole state.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "reliability/wage_workload.h"

namespace sf::test {
namespace {

class ConcurrencyTest : public DbTest {};

TEST_P(ConcurrencyTest, OverlappingCallsSerialise) {
    seedWorkload(*account);
    const int seconds = std::getenv("SF_SOAK") ? 180 : 4;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::atomic<int> nextEdit{2}, nextProc{1};
    std::mutex m;
    std::set<int> okEdits, failedEdits;
    std::set<std::string> okProcPrices{"0.8"}, failedProcPrices;
    std::atomic<int> calls{0}, failures{0}, emptyTexts{0}, tornReads{0};

    auto client = [&](int seed) {
        std::mt19937 rng(static_cast<unsigned>(seed));
        while (std::chrono::steady_clock::now() < until) {
            int op = static_cast<int>(rng() % 4);
            CallResult r;
            int k = 0;
            std::string q;
            switch (op) {
                case 0:
                    k = nextEdit.fetch_add(2);
                    r = editCall(*account, k);
                    break;
                case 1:
                    r = priceCall(*account);
                    break;
                case 2:
                    q = ado::Decimal(nextProc.fetch_add(1) % 1000 + 1000, 3).toCanonicalString();
                    r = processPriceCall(*account, *ado::Decimal::parse(q));
                    break;
                default: {
                    r = call("SF_Docket_Svc.SF_Docket", "WkSingleDetailRst", "reader",
                             {Variant(day(2026, 1, 1)), Variant(day(2026, 1, 31)), str("T1"),
                              str(""), str(""), str(account->name()), str("")});
                    // a report shows one committed state: every row of a centre has one price
                    if (auto rs = r.recordset()) {
                        std::set<std::string> prices;
                        for (auto& row : rowsOf(rs, {"Price"})) prices.insert(row);
                        if (prices.size() > 1) ++tornReads;
                    }
                }
            }
            ++calls;
            std::lock_guard lock(m);
            if (!r.ok()) {
                ++failures;
                if (r.err().empty()) ++emptyTexts;
                if (op == 0) failedEdits.insert(k);
                if (op == 2) failedProcPrices.insert(q);
            } else {
                if (op == 0) okEdits.insert(k);
                if (op == 2) okProcPrices.insert(q);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) threads.emplace_back(client, i + 1);
    for (auto& t : threads) t.join();

    // updates of the same rows wait for each other: none fails because another ran beside it
    EXPECT_EQ(failures.load(), 0) << "of " << calls.load() << " calls";
    EXPECT_EQ(emptyTexts.load(), 0) << "a failed call came back without a text";
    EXPECT_EQ(tornReads.load(), 0);
    auto rows = readRows(*account);
    expectWageInvariants(rows);
    std::string procPrice =
        account->scalar("SELECT Price AS \"P\" FROM SF_Process WHERE RouteID = 'R1'")
            .toDecimal()
            .toCanonicalString();
    EXPECT_TRUE(okProcPrices.count(procPrice)) << "process price " << procPrice << " was never set";
    EXPECT_FALSE(failedProcPrices.count(procPrice));
    bool matched = false;
    for (int k : okEdits) matched = matched || isEditState(rows, k);
    for (const auto& q : okProcPrices)
        matched = matched || isPricedState(rows, *ado::Decimal::parse(q));
    bool initial = !rows.empty() && rows.front().payMode == -1 && okEdits.empty();
    EXPECT_TRUE(matched || initial) << "the final wages are no successful call's";
    for (int k : failedEdits)
        EXPECT_FALSE(isEditState(rows, k)) << "failed edit " << k << " is stored";
    std::cout << "concurrency " << (GetParam() == Backend::Sqlite ? "sqlite" : "postgres") << ": "
              << seconds << " s, " << calls << " calls, " << failures << " failures, "
              << okEdits.size() << " edits stored\n";
}

INSTANTIATE_TEST_SUITE_P(Backends, ConcurrencyTest, testing::ValuesIn(backends()), backendName);

}  // namespace
}  // namespace sf::test
