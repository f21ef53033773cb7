#pragma once
// The host's I/O threads, each with an Asio context of its own (a lane), which also run the
// calls of their connections.
//
// Handing a call from the thread that read it to a worker, and its answer back, costs two
// thread wake-ups per request; on a virtual machine a wake-up costs tens of microseconds of
// CPU and more of latency, more than a short call itself on a warm PostgreSQL session. So a
// lane's own thread runs a call in place (`runHere`). What keeps a long call from holding up
// the other connections of its lane is the relief: a watchdog looks every couple of
// milliseconds at the lanes whose thread is inside a call, and once that call has run longer
// than `kRelieveAfter`, the lane's relief thread starts running the lane's context beside it.
// A relief thread never runs a call itself (`runHere` is false there): the calls it reads go to
// the worker pool, as they did before. When the long call ends, the relief thread goes back to
// sleep. So a connection waits behind another's call for a few milliseconds at most.
//
// A lane's context is run by two threads at times, so everything on it is on a strand: each
// connection's socket, the listening socket.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sf::host {

class Lanes {
  public:
    static constexpr std::chrono::milliseconds kRelieveAfter{4};
    static constexpr std::chrono::milliseconds kWatchEvery{2};

    explicit Lanes(size_t count);
    ~Lanes();
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;

    size_t size() const { return lanes_.size(); }
    boost::asio::io_context& first() { return lanes_.front()->io; }
    // The context for the next connection, in turn.
    boost::asio::io_context& next();

    // Runs `call` on this thread when it is a lane's own thread, and says whether it did; on any
    // other thread (a relief thread, a worker) it does nothing and says no. (Pass a large
    // callable as std::ref.)
    bool runHere(const std::function<void()>& call);

    // Runs every lane until its context runs out of work (each is kept running until
    // `release` is called), this thread running the first; then ends the relief threads.
    void run();
    // Lets the contexts end once their connections have.
    void release();

  private:
    struct Lane {
        boost::asio::io_context io{2};
        std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
            keep;
        // when its thread went into the call it runs, in steady-clock ticks; 0: in none
        std::atomic<std::int64_t> callSince{0};
        std::mutex m;
        std::condition_variable cv;
        bool relieving = false;      // the relief thread runs the context (or has been told to)
        std::int64_t reliefFor = 0;  // the start of the call it runs beside
        bool quit = false;
        std::thread relief;
    };
    void relieve(Lane& lane);
    void watch();
    void end();

    static thread_local Lane* current_;  // the lane whose own thread this is

    std::vector<std::unique_ptr<Lane>> lanes_;
    std::atomic<size_t> next_{0};

    // The watchdog looks while calls run and sleeps when none has for a second.
    std::thread watchdog_;
    std::mutex watchM_;
    std::condition_variable watchCv_;
    std::atomic<bool> watchAsleep_{false};
    std::atomic<std::int64_t> lastCall_{0};
    bool watchQuit_ = false;
    bool ended_ = false;
};

}  // namespace sf::host
