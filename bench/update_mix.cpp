// update_mix: calls per second of the mix the reliability suite runs (wage edits, wage pricing,
// process price updates and a report, on overlapping rows), with 1 and with many clients.
//
//   update_mix [--backend sqlite|postgres] [--clients 1,16] [--seconds 10]
//
// Each client thread calls through the class table as a COM client does; every call must
// succeed (a failure is counted and printed). PostgreSQL is the server that the test variables
// name (SF_TEST_PG_HOST, SF_TEST_PG_PORT, SF_TEST_PG_USER, SF_TEST_PG_PASSWORD), as in the tests.

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "reliability/wage_workload.h"
#include "support/account.h"

namespace {

using namespace sf::test;

struct Run {
    long long calls = 0, failures = 0;
    double seconds = 0;
};

Run drive(Account& account, int clients, double seconds) {
    std::atomic<long long> calls{0}, failures{0};
    std::atomic<int> nextEdit{2}, nextProc{1};
    const auto started = std::chrono::steady_clock::now();
    const auto until = started + std::chrono::duration<double>(seconds);
    auto client = [&](int seed) {
        std::mt19937 rng(static_cast<unsigned>(seed));
        while (std::chrono::steady_clock::now() < until) {
            CallResult r;
            switch (rng() % 4) {
                case 0:
                    r = editCall(account, nextEdit.fetch_add(2));
                    break;
                case 1:
                    r = priceCall(account);
                    break;
                case 2:
                    r = processPriceCall(account,
                                         sf::ado::Decimal(nextProc.fetch_add(1) % 1000 + 1000, 3));
                    break;
                default:
                    r = call("SF_Docket_Svc.SF_Docket", "WkSingleDetailRst", "reader",
                             {Variant(day(2026, 1, 1)), Variant(day(2026, 1, 31)), str("T1"),
                              str(""), str(""), str(account.name()), str("")});
            }
            ++calls;
            if (!r.ok()) ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) threads.emplace_back(client, i + 1);
    for (auto& t : threads) t.join();
    Run out;
    out.calls = calls;
    out.failures = failures;
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"calls per second of the update mix, with 1 and many clients"};
    std::string backend = "sqlite", clientList = "1,16";
    double seconds = 10;
    app.add_option("--backend", backend, "sqlite (default) or postgres")
        ->check(CLI::IsMember({"sqlite", "postgres"}));
    app.add_option("--clients", clientList, "client counts, comma-separated (default 1,16)");
    app.add_option("--seconds", seconds, "seconds per run (default 10)");
    CLI11_PARSE(app, argc, argv);

    auto account = Account::create(backend == "postgres" ? Backend::Postgres : Backend::Sqlite);
    seedWorkload(*account);
    int status = 0;
    std::istringstream list(clientList);
    for (std::string item; std::getline(list, item, ',');) {
        const int clients = std::stoi(item);
        Run r = drive(*account, clients, seconds);
        std::printf("update_mix %-8s %2d clients, %.1f s: %lld calls, %.0f calls/s, %lld failed\n",
                    backend.c_str(), clients, r.seconds, r.calls,
                    static_cast<double>(r.calls) / r.seconds, r.failures);
        if (r.failures) status = 1;
    }
    return status;
}
