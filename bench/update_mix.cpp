// update_mix: calls per second of the mix the reliability suite runs (wage edits, wage pricing,
// process price updates and a report, on overlapping rows), with 1 and with many clients.
//
//   update_mix [--backend sqlite|postgres] [--clients 1,16] [--seconds 10] [--own]
//
// With --own, each client edits reports of its own instead: wage edits of its ten reports and
// wage pricing of its worker's, alternately, so that no two clients write the same rows (the
// writers of disjoint reports run side by side).
//
// Each client thread calls through the class table as a COM client does; every call must
// succeed (a failure is counted and printed). PostgreSQL is the server that the test variables
// name (SF_TEST_PG_HOST, SF_TEST_PG_PORT, SF_TEST_PG_USER, SF_TEST_PG_PASSWORD), as in the tests.

#include <CLI/CLI.hpp>
#include <algorithm>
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

std::string ownWorker(int client);

// Ten reports of their own for each of `clients` clients (worker Cnn), beside the workload's.
constexpr int kOwnReports = 10;
void seedOwnReports(Account& account, int clients) {
    for (int c = 0; c < clients; ++c)
        for (int j = 0; j < kOwnReports; ++j)
            account.exec(
                "INSERT INTO SF_WkDaily (ID, Date, CenterID, WkBillID, Qty, UseTime, Worker, "
                "TaxRate) VALUES (?, ?, ?, 1, ?, 2.5, ?, 17)",
                {Variant(int32_t{1000 + c * kOwnReports + j}), Variant(day(2026, 1, 1 + j)),
                 str(j % 2 ? "P1" : "T1"), Variant(int32_t{10 + j}), str(ownWorker(c))});
}

std::string ownWorker(int client) {
    char w[16];
    std::snprintf(w, sizeof w, "C%02d", client);
    return w;
}

RecordsetPtr ownEdit(int client, int k) {
    auto rs = std::make_shared<sf::ado::Recordset>();
    rs->appendField("ID", sf::ado::adInteger);
    rs->appendField("PayMode", sf::ado::adInteger);
    rs->appendField("Price", sf::ado::adCurrency);
    rs->open();
    for (int j = 0; j < kOwnReports; ++j)
        rs->addNew({0, 1, 2}, {Variant(int32_t{1000 + client * kOwnReports + j}),
                               Variant(int32_t{editPayMode(k)}),
                               Variant(sf::ado::Currency::fromDecimal(editPrice(k)))});
    rs->moveFirst();
    return rs;
}

Run driveOwn(Account& account, int clients, double seconds) {
    std::atomic<long long> calls{0}, failures{0};
    const auto started = std::chrono::steady_clock::now();
    const auto until = started + std::chrono::duration<double>(seconds);
    auto client = [&](int c) {
        for (int k = 1; std::chrono::steady_clock::now() < until; ++k) {
            CallResult r = k % 2 ? call("SF_Docket_Svc.SF_DocketE", "EditWkPrice", "clerk",
                                        {Variant(ownEdit(c, k)), str(account.name()), str("")})
                                 : call("SF_Docket_Svc.SF_DocketE", "SetWkPrice", "clerk",
                                        {Variant(day(2026, 1, 1)), Variant(day(2026, 1, 31)),
                                         str(""), str(ownWorker(c)), str(account.name()), str("")});
            ++calls;
            if (!r.ok()) {
                ++failures;
                std::fprintf(stderr, "failed: %s\n", r.err().c_str());
            }
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) threads.emplace_back(client, i);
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
    bool own = false;
    app.add_flag("--own", own, "each client edits reports of its own");
    CLI11_PARSE(app, argc, argv);

    auto account = Account::create(backend == "postgres" ? Backend::Postgres : Backend::Sqlite);
    seedWorkload(*account);
    int status = 0;
    std::istringstream list(clientList);
    if (own) {
        int most = 0;
        for (std::string item; std::getline(list, item, ',');)
            most = std::max(most, std::stoi(item));
        seedOwnReports(*account, most);
        list.clear();
        list.str(clientList);
    }
    for (std::string item; std::getline(list, item, ',');) {
        const int clients = std::stoi(item);
        Run r = own ? driveOwn(*account, clients, seconds) : drive(*account, clients, seconds);
        std::printf(
            "update_mix %-8s %s %2d clients, %.1f s: %lld calls, %.0f calls/s, %lld failed\n",
            backend.c_str(), own ? "own   " : "shared", clients, r.seconds, r.calls,
            static_cast<double>(r.calls) / r.seconds, r.failures);
        if (r.failures) status = 1;
    }
    return status;
}
