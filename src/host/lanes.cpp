#include "host/lanes.h"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/eventlog/eventlog.h"

namespace sf::host {
namespace {

using Steady = std::chrono::steady_clock;

std::int64_t ticks() {
    return Steady::now().time_since_epoch().count();
}

std::int64_t ticksOf(Steady::duration d) {
    return d.count();
}

// Runs `run`; a failure that escapes a handler is reported and ends that handler's work only,
// never the thread (and with it the process). False when it failed.
template <class F>
bool guarded(F&& run) {
    try {
        run();
        return true;
    } catch (const std::exception& e) {
        eventlog::reportError(std::string("SF_Docket_Svc host: an I/O thread's handler failed: ") +
                              e.what());
    } catch (...) {
        eventlog::reportError("SF_Docket_Svc host: an I/O thread's handler failed");
    }
    return false;
}

}  // namespace

thread_local Lanes::Lane* Lanes::current_ = nullptr;

Lanes::Lanes(size_t count) {
    count = std::max<size_t>(count, 1);
    for (size_t i = 0; i < count; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->keep = std::make_unique<
            boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
            boost::asio::make_work_guard(lane->io));
        lanes_.push_back(std::move(lane));
    }
    try {
        for (auto& lane : lanes_)
            lane->relief = std::thread([this, l = lane.get()] { relieve(*l); });
        watchdog_ = std::thread([this] { watch(); });
    } catch (...) {
        // a thread that cannot be started: the ones that were end before the lanes go
        end();
        throw;
    }
}

Lanes::~Lanes() {
    end();
}

boost::asio::io_context& Lanes::next() {
    return lanes_[next_.fetch_add(1, std::memory_order_relaxed) % lanes_.size()]->io;
}

bool Lanes::runHere(const std::function<void()>& call) {
    Lane* lane = current_;
    if (!lane) return false;
    const std::int64_t now = ticks();
    lane->callSince.store(now);
    lastCall_.store(now);
    if (watchAsleep_.load()) {
        std::lock_guard lock(watchM_);
        watchCv_.notify_one();
    }
    struct Leave {
        Lane* lane;
        ~Leave() { lane->callSince.store(0); }
    } leave{lane};
    call();
    return true;
}

void Lanes::run() {
    auto runLane = [](Lane* l) {
        current_ = l;
        while (!guarded([&] { l->io.run(); })) {
        }
        current_ = nullptr;
    };
    std::vector<std::thread> others;
    try {
        for (size_t i = 1; i < lanes_.size(); ++i) others.emplace_back(runLane, lanes_[i].get());
    } catch (...) {
        // a lane whose thread cannot be started: the threads that were end before the failure
        // leaves (a thread still running when its std::thread goes ends the process)
        for (auto& lane : lanes_) lane->io.stop();
        for (auto& t : others) t.join();
        end();
        throw;
    }
    runLane(lanes_.front().get());
    for (auto& t : others) t.join();
    end();
}

void Lanes::release() {
    for (auto& lane : lanes_) lane->keep.reset();
}

void Lanes::relieve(Lane& lane) {
    std::unique_lock lock(lane.m);
    for (;;) {
        lane.cv.wait(lock, [&] { return lane.relieving || lane.quit; });
        if (lane.quit) return;
        const std::int64_t since = lane.reliefFor;
        lock.unlock();
        // beside the lane's thread, for as long as the call it was woken for lasts (not the
        // calls after it, which may be short: a long one wakes it again)
        while (lane.callSince.load() == since && !lane.io.stopped())
            guarded([&] { lane.io.run_one_for(std::chrono::milliseconds(1)); });
        lock.lock();
        lane.relieving = false;
    }
}

void Lanes::watch() {
    const std::int64_t after = ticksOf(kRelieveAfter);
    const std::int64_t idle = ticksOf(std::chrono::seconds(1));
    std::unique_lock lock(watchM_);
    while (!watchQuit_) {
        bool inCall = false;
        const std::int64_t now = ticks();
        for (auto& lane : lanes_) {
            const std::int64_t since = lane->callSince.load();
            if (since == 0) continue;
            inCall = true;
            if (now - since <= after) continue;
            std::lock_guard laneLock(lane->m);
            if (!lane->relieving) {
                lane->relieving = true;
                lane->reliefFor = since;
                lane->cv.notify_one();
            }
        }
        if (!inCall && now - lastCall_.load() > idle) {
            // no call for a second: sleep until the next one starts (runHere stores its start
            // before it looks whether the watchdog sleeps, and the watchdog says it sleeps before
            // it looks at the last start, so one of the two always sees the other)
            watchAsleep_.store(true);
            watchCv_.wait(lock, [&] { return watchQuit_ || ticks() - lastCall_.load() <= idle; });
            watchAsleep_.store(false);
            continue;
        }
        watchCv_.wait_for(lock, kWatchEvery, [&] { return watchQuit_; });
    }
}

void Lanes::end() {
    if (ended_) return;
    ended_ = true;
    for (auto& lane : lanes_) {
        {
            std::lock_guard lock(lane->m);
            lane->quit = true;
        }
        lane->cv.notify_one();
    }
    for (auto& lane : lanes_)
        if (lane->relief.joinable()) lane->relief.join();
    {
        std::lock_guard lock(watchM_);
        watchQuit_ = true;
    }
    watchCv_.notify_one();
    if (watchdog_.joinable()) watchdog_.join();
}

}  // namespace sf::host
