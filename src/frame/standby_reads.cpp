#include "frame/standby_reads.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "db/dialect.h"
#include "platform/ado/connection.h"
#include "platform/ado/recordset.h"
#include "platform/com/transaction.h"
#include "platform/eventlog/eventlog.h"

namespace sf::frame {
namespace {

using Clock = std::chrono::steady_clock;

int& standbyDepth() noexcept {
    thread_local int depth = 0;
    return depth;
}

constexpr auto kLookInterval = std::chrono::seconds(1);
constexpr auto kLogInterval = std::chrono::minutes(1);
// How long the primary's positions are kept: the oldest one tells how far behind a standby that
// has replayed none of them is at least.
constexpr auto kSampleKeep = std::chrono::minutes(10);
constexpr double kUnknownLag = std::numeric_limits<double>::infinity();

enum class Verdict { Fit, Unreachable, NotStreaming, Behind };

// A position the primary had written up to, and when it was read.
struct Sample {
    Clock::time_point at;
    std::uint64_t lsn;
};

// What was last seen of a standby, by its connection string.
struct StandbyState {
    std::optional<Clock::time_point> looked, logged;
    Verdict verdict = Verdict::Unreachable;
    double lag = 0;  // seconds behind the primary at most
    std::deque<Sample> samples;
};

std::mutex& standbyMutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, StandbyState>& standbyStates() {
    static std::unordered_map<std::string, StandbyState> states;
    return states;
}

std::atomic<std::uint64_t> fallbacksUnreachable{0}, fallbacksBehind{0}, fallbacksNotStreaming{0};

// Whether `interval` has passed since `last` (or it never was); if so, `last` becomes now.
bool due(std::optional<Clock::time_point>& last, Clock::time_point now, Clock::duration interval) {
    if (last && now - *last < interval) return false;
    last = now;
    return true;
}

// A WAL position as PostgreSQL writes it ("16/B374D848"); nullopt for anything else.
std::optional<std::uint64_t> parseLsn(const std::string& text) {
    unsigned long high = 0, low = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%lx/%lx%n", &high, &low, &used) != 2 ||
        static_cast<size_t>(used) != text.size() || high > 0xFFFFFFFFul || low > 0xFFFFFFFFul)
        return std::nullopt;
    return static_cast<std::uint64_t>(high) << 32 | low;
}

// The first row of a query on a fresh connection to `cnn`.
ado::RecordsetPtr firstRow(const std::string& cnn, const ado::Statement& statement) {
    ado::Connection c;
    c.open(cnn);
    auto rs = std::make_shared<ado::Recordset>();
    rs->open(statement, c);
    rs->moveFirst();
    rs->detach();
    return rs;
}

// How far the primary had written, read now; nullopt when it cannot be read (the standby is then
// judged by what it received alone).
std::optional<std::uint64_t> primaryPosition(const std::string& primaryCnn) {
    try {
        auto rs = firstRow(primaryCnn, db::primaryWalPosition());
        return parseLsn(rs->value(size_t{0}).toString());
    } catch (...) {
        return std::nullopt;
    }
}

// Looks at the standby and records its verdict and lag in `state` (under the mutex).
void look(const StandbyChoice& choice, const std::string& key) {
    const auto sampled = Clock::now();  // the primary's position is at least as new as this
    const std::optional<std::uint64_t> primary = primaryPosition(choice.primaryCnn);
    Verdict verdict = Verdict::Fit;
    double lag = 0;
    bool inRecovery = false;
    std::optional<std::uint64_t> received, replayed;
    std::optional<double> replayAge;
    try {
        auto rs = firstRow(choice.standbyCnn, db::standbyWalPosition());
        inRecovery = rs->value("Standby").toInt64() != 0;
        if (inRecovery && rs->value("Streaming").toInt64() == 0) verdict = Verdict::NotStreaming;
        received = parseLsn(rs->value("Received").toString());
        replayed = parseLsn(rs->value("Replayed").toString());
        if (!rs->value("ReplayAge").isNull()) replayAge = rs->value("ReplayAge").toDouble();
    } catch (...) {
        verdict = Verdict::Unreachable;
    }
    std::lock_guard lock(standbyMutex());
    StandbyState& s = standbyStates()[key];
    const auto now = Clock::now();
    if (verdict == Verdict::Fit && inRecovery) {
        if (!primary || !replayed) {
            // nothing to compare with: what it received and has not yet replayed
            lag = received && replayed && *received <= *replayed ? 0 : replayAge.value_or(0);
        } else if (*replayed >= *primary) {
            lag = 0;
        } else {
            // it holds all that the primary held when its newest position below the replayed
            // one was read, and every transaction up to the last one it replayed
            lag = kUnknownLag;
            for (auto it = s.samples.rbegin(); it != s.samples.rend(); ++it)
                if (it->lsn <= *replayed) {
                    lag = std::chrono::duration<double>(now - it->at).count();
                    break;
                }
            if (replayAge && *replayAge < lag) lag = *replayAge;
        }
        if (lag > choice.maxLag) verdict = Verdict::Behind;
    }
    if (primary) s.samples.push_back({sampled, *primary});
    while (!s.samples.empty() && now - s.samples.front().at > kSampleKeep) s.samples.pop_front();
    s.verdict = verdict;
    s.lag = lag;
}

// The event-log text of a report sent to the primary.
std::string fallbackText(const StandbyChoice& choice, Verdict verdict, double lag) {
    std::string why;
    switch (verdict) {
        case Verdict::Unreachable:
            why = " cannot be reached";
            break;
        case Verdict::NotStreaming:
            why = " is not streaming from its primary";
            break;
        default: {
            char behind[48] = "";
            if (lag != kUnknownLag) std::snprintf(behind, sizeof behind, " %.1f s", lag);
            why = std::string(" is") + behind + " behind (ReadMaxLag " +
                  std::to_string(static_cast<long>(choice.maxLag)) + " s)";
        }
    }
    return "SF_Docket_Svc: reports of account " + choice.account +
           " read from the primary: its standby " + choice.readServer + why;
}

}  // namespace

ReadsFromStandby::ReadsFromStandby() noexcept {
    ++standbyDepth();
}

ReadsFromStandby::~ReadsFromStandby() {
    --standbyDepth();
}

bool readsFromStandby() noexcept {
    return standbyDepth() > 0 && com::currentTransaction() == nullptr;
}

bool standbyFit(const StandbyChoice& choice) {
    const std::string& key = choice.standbyCnn;
    bool looking = false;
    {
        std::lock_guard lock(standbyMutex());
        looking = due(standbyStates()[key].looked, Clock::now(), kLookInterval);
    }
    if (looking) look(choice, key);
    Verdict verdict;
    double lag;
    bool log = false;
    {
        std::lock_guard lock(standbyMutex());
        StandbyState& s = standbyStates()[key];
        verdict = s.verdict;
        lag = s.lag;
        // a verdict made against a laxer ReadMaxLag (another caller's key, read earlier)
        if (verdict == Verdict::Fit && lag > choice.maxLag) verdict = Verdict::Behind;
        if (verdict == Verdict::Behind && lag <= choice.maxLag) verdict = Verdict::Fit;
        if (verdict != Verdict::Fit) log = due(s.logged, Clock::now(), kLogInterval);
    }
    switch (verdict) {
        case Verdict::Fit:
            return true;
        case Verdict::Unreachable:
            fallbacksUnreachable.fetch_add(1, std::memory_order_relaxed);
            break;
        case Verdict::NotStreaming:
            fallbacksNotStreaming.fetch_add(1, std::memory_order_relaxed);
            break;
        case Verdict::Behind:
            fallbacksBehind.fetch_add(1, std::memory_order_relaxed);
            break;
    }
    if (log) eventlog::reportError(fallbackText(choice, verdict, lag));
    return false;
}

StandbyFallbacks standbyFallbacks() noexcept {
    return {fallbacksUnreachable.load(std::memory_order_relaxed),
            fallbacksBehind.load(std::memory_order_relaxed),
            fallbacksNotStreaming.load(std::memory_order_relaxed)};
}

}  // namespace sf::frame
