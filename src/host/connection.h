#pragma once
// The connections of the host and the threads that serve them.
//
// cpp-httplib parses requests and writes responses; how connections wait is decided here. The
// library itself gives each connection a worker thread for as long as it stays open, so a few
// idle keep-alive clients could hold every worker while active ones queue behind them. Here a
// worker serves a connection only while it has a request to answer: between requests the
// connection waits in an epoll set (the parker), costing a socket and a buffer but no thread,
// and goes back to the worker queue when its next request arrives. A worker lingers on a
// connection for a moment after answering (a keep-alive client usually sends its next request
// at once) unless other work is waiting. Idle connections are closed after the keep-alive
// timeout, connections that send nothing after the header timeout, and the number of open
// connections is bounded: beyond it a new connection gets a 503 and is closed.
//
// A Connection is also the httplib::Stream a request is read from, and it enforces the limits
// the library lacks: the size of the request head (request line and header lines) and the
// number of header lines, the time the head may take, the time a whole request may take, the
// bytes a body may take on the wire, and per-read and per-write inactivity timeouts.

#include <openssl/ssl.h>
#include <sys/types.h>

#include <httplib.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sf::host {

using Millis = std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

struct ConnectionLimits {
    size_t maxHeadBytes = 64 * 1024;  // request line and header lines together
    size_t maxHeaderLines = 100;
    size_t maxBodyBytes = 16 * 1024 * 1024;  // the body as the handler sees it
    Millis headerTimeout{10000};             // from the request's start to the end of its head
    Millis requestTimeout{60000};            // from its start to the end of its body
    Millis readTimeout{10000};               // the longest silence while a request is read
    Millis writeTimeout{10000};              // the longest stall while a response is written
};

class Connection final : public httplib::Stream {
  public:
    // Takes over the socket (made non-blocking here); `open` counts the connections that live.
    Connection(int fd, const ConnectionLimits& limits, std::atomic<size_t>& open);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // TLS: the server side of the handshake, within the header timeout. False when it fails.
    bool acceptTls(SSL_CTX* ctx);

    // httplib::Stream
    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

    // Starts the limits and clocks of the next request.
    void beginRequest();
    // Sends what the response left in the output buffer. False when the peer cannot take it.
    bool flush();
    // Input that can be read without waiting.
    bool hasBufferedInput() const;
    // Waits up to `wait` for input (or the peer closing); true when there is some.
    bool waitReadable(Millis wait) const;
    // Closes for a peer that may still be sending: half-closes, then reads and drops what
    // comes for a moment, so that the response is not lost to a reset.
    void closeGracefully();

    // The request head as it came, before the library decoded anything in it.
    const std::string& rawHead() const { return head_; }
    bool secured() const { return ssl_ != nullptr; }
    bool readFailed() const { return readFailed_; }
    bool timedOut() const { return timedOut_; }
    bool headTooLarge() const { return headTooLarge_; }
    bool bodyTooLarge() const { return bodyTooLarge_; }
    Steady::time_point requestStart() const { return requestStart_; }
    const std::string& peerAddress() const { return peerIp_; }
    size_t served = 0;  // requests answered on this connection

  private:
    enum class Wait { Read, Write };
    ssize_t fill();
    bool waitFor(Wait what, Steady::time_point deadline, bool reading);
    ssize_t sendRaw(const char* p, size_t n, Steady::time_point deadline);

    int fd_;
    SSL* ssl_ = nullptr;
    const ConnectionLimits& limits_;
    std::atomic<size_t>& open_;
    std::string peerIp_, localIp_;
    int peerPort_ = -1, localPort_ = -1;

    std::unique_ptr<char[]> in_;
    size_t inPos_ = 0, inEnd_ = 0;
    std::string out_;

    bool inHead_ = true;
    std::string head_;
    size_t headBytes_ = 0, headLines_ = 0, bodyBytes_ = 0;
    char last_ = 0, beforeLast_ = 0;
    Steady::time_point requestStart_{}, headDeadline_{}, requestDeadline_{};
    bool readFailed_ = false, writeFailed_ = false, timedOut_ = false, headTooLarge_ = false,
         bodyTooLarge_ = false;
};

// The worker threads and the parker.
class Scheduler {
  public:
    using Serve = std::function<void(std::unique_ptr<Connection>)>;

    Scheduler(size_t threads, size_t maxConnections);
    ~Scheduler();

    // Starts the threads; `serve` runs on a worker for every connection with work.
    void start(Serve serve);

    // A job of the accept loop (it serves one new connection). Beyond the connection limit the
    // job runs at once on the calling thread with refusing() true, and must refuse.
    void accepted(std::function<void()> job);
    static bool refusing();

    // Serve `c` on a worker as soon as one is free.
    void submit(std::unique_ptr<Connection> c);
    // Let `c` wait without a thread until it is readable or `deadline` passes (then it closes).
    void park(std::unique_ptr<Connection> c, Steady::time_point deadline);

    // Work is waiting for a worker.
    bool pressure() const { return queued_.load(std::memory_order_relaxed) > 0; }
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }
    std::atomic<size_t>& openConnections() { return open_; }
    size_t parked() const;

    // From now on nothing parks and no new connection is taken; answers say so (any thread).
    void beginStop();
    // Stops: closes the parked connections, lets the workers finish every job already queued
    // or running (they close their connections afterwards), and joins the threads.
    void drain();

  private:
    struct Job {
        std::function<void()> fn;
        Connection* conn = nullptr;
    };
    void push(Job job);
    void work();
    void parkLoop();
    void wakeParker();

    size_t threadCount_, maxConnections_;
    Serve serve_;
    std::atomic<size_t> open_{0};
    std::atomic<size_t> queued_{0};
    std::atomic<bool> stopping_{false};

    std::mutex jobsMutex_;
    std::condition_variable jobsReady_;
    std::deque<Job> jobs_;
    bool jobsClosed_ = false;
    std::vector<std::thread> workers_;

    int epoll_ = -1, wake_ = -1;
    mutable std::mutex parkMutex_;
    struct Parked {
        std::unique_ptr<Connection> conn;
        Steady::time_point deadline;
    };
    std::unordered_map<uint64_t, Parked> parked_;
    std::set<std::pair<Steady::time_point, uint64_t>> deadlines_;
    uint64_t nextId_ = 1;
    bool parkerDone_ = false;
    std::thread parker_;
    bool drained_ = false;
};

}  // namespace sf::host
