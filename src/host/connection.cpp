/*
 * Carries HTTP traffic over non-blocking sockets, plain or TLS, and shares the connections among a
 * fixed set of worker threads. A Connection buffers input and output, and turns every would-block
 * into a poll bounded by the request's deadlines; a failed read or write sets a flag that makes
 * later ones fail at once. The Scheduler queues jobs for its workers, while one further thread
 * watches parked idle connections through epoll and queues each again when input arrives, or
 * closes it when its time is up. Ownership moves along with the connection: worker, parked table,
 * queue, worker. Shutdown depends on order: the parking thread ends first, then the queue closes,
 * then the workers finish what is left.
 */
#include "host/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sf::host {
namespace {

constexpr size_t kInputBuffer = 16 * 1024;
// Responses are gathered up to this size and sent in one go; larger ones go out as they come.
constexpr size_t kOutputBuffer = 64 * 1024;
// Chunked framing on top of the body: size lines and line ends.
constexpr size_t kFramingAllowance = 64 * 1024;
// A graceful close reads and drops at most this much, for at most this long.
constexpr size_t kDrainBytes = 1024 * 1024;
constexpr Millis kDrainTime{1000};

// Set only while accepted() runs a job on the calling thread, so refusing() answers for that job
// without affecting other threads.
thread_local bool tlRefusing = false;

// An address of another family leaves ip empty and port as it was.
void addressOf(const sockaddr_storage& sa, std::string& ip, int& port) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(sa);
        ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
        port = ntohs(a.sin_port);
    } else if (sa.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(sa);
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
            // an IPv4 client of a dual-stack socket is named as IPv4, so that it is one client
            ::inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], buf, sizeof buf);
        } else {
            ::inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
        }
        port = ntohs(a.sin6_port);
    }
    ip = buf;
}

// Rounds down to whole milliseconds and gives 0 once the deadline has passed, so poll() then only
// looks and returns. The cap of 1 << 30 ms, about 12 days, keeps a far deadline such as
// time_point::max() within the int that poll() takes.
int remainingMs(Steady::time_point deadline) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Steady::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

// ---- Connection --------------------------------------------------------------------------------

Connection::Connection(int fd, const ConnectionLimits& limits, std::atomic<size_t>& open)
    : fd_(fd), limits_(limits), open_(open), in_(new char[kInputBuffer]) {
    // The read and write loops rely on EAGAIN to get to waitFor(); on a blocking socket a silent
    // peer would hold the thread past every deadline.
    int flags = ::fcntl(fd_, F_GETFL, 0);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    int one = 1;
    // Responses leave in one write each, so nothing gains from waiting for more to send.
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        addressOf(sa, peerIp_, peerPort_);
    len = sizeof sa;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        addressOf(sa, localIp_, localPort_);
}

// Sends what is still buffered, so destroying a connection can wait for a slow peer. The counter
// is only decremented here and never raised by the constructor, so whoever creates the connection
// must have counted it.
Connection::~Connection() {
    if (!writeFailed_) flush();
    if (ssl_) {
        // Sends close_notify without waiting for the peer's. It is skipped after a failure,
        // because OpenSSL does not allow SSL_shutdown after a fatal error on the session.
        if (!writeFailed_ && !readFailed_) SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    ::close(fd_);
    open_.fetch_sub(1, std::memory_order_relaxed);
}

bool Connection::acceptTls(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
        // Both flags are set so that the destructor neither flushes nor sends close_notify on a
        // session that was never established.
        readFailed_ = writeFailed_ = true;
        return false;
    }
    // With partial writes SSL_write may return after one record, which lets sendRaw() count
    // progress and start a fresh wait for the rest.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_accept_state(ssl_);
    // One deadline covers the whole handshake, however many round trips it takes.
    const auto deadline = Steady::now() + limits_.headerTimeout;
    for (;;) {
        int r = SSL_do_handshake(ssl_);
        if (r == 1) return true;
        int e = SSL_get_error(ssl_, r);
        bool ok = false;
        if (e == SSL_ERROR_WANT_READ)
            ok = waitFor(Wait::Read, deadline, false);
        else if (e == SSL_ERROR_WANT_WRITE)
            ok = waitFor(Wait::Write, deadline, false);
        if (!ok) {
            // OpenSSL keeps its error queue per thread. An entry left behind would make
            // SSL_get_error misjudge the next connection this worker handles.
            ERR_clear_error();
            readFailed_ = writeFailed_ = true;
            return false;
        }
    }
}

// Waits until the earlier of the overall deadline and one step from now. With a step of 5 s and 2
// s left to the deadline, it gives up after 2 s. An error or hang-up on the socket also counts as
// ready, and the read or write that follows then reports it. Only running out of time sets
// timedOut_.
bool Connection::waitFor(Wait what, Steady::time_point deadline, bool reading) {
    const Millis step = reading ? limits_.readTimeout : limits_.writeTimeout;
    const auto until = std::min(deadline, Steady::now() + step);
    for (;;) {
        pollfd p{fd_, static_cast<short>(what == Wait::Read ? POLLIN : POLLOUT), 0};
        int r = ::poll(&p, 1, remainingMs(until));
        if (r > 0) return true;
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) timedOut_ = true;
        return false;
    }
}

// Must be called before each request on a kept-alive connection. It leaves the input buffer alone,
// since bytes of the next request may already be there, and it keeps the failure flags, since a
// broken connection stays broken.
void Connection::beginRequest() {
    inHead_ = true;
    head_.clear();
    if (head_.capacity() > 16 * 1024) head_.shrink_to_fit();
    headBytes_ = headLines_ = bodyBytes_ = 0;
    // Cleared so that the line end of an earlier request cannot count towards the empty line that
    // ends this head.
    last_ = beforeLast_ = 0;
    requestStart_ = Steady::now();
    headDeadline_ = requestStart_ + limits_.headerTimeout;
    requestDeadline_ = requestStart_ + limits_.requestTimeout;
    timedOut_ = headTooLarge_ = bodyTooLarge_ = false;
}

bool Connection::hasBufferedInput() const {
    // OpenSSL may hold decrypted bytes that have already left the socket; poll() would not report
    // them, so they are asked for separately.
    return inPos_ < inEnd_ || (ssl_ && SSL_pending(ssl_) > 0);
}

// Unlike waitFor(), this leaves timedOut_ alone, so an idle wait that runs out is not recorded as
// a request timeout. True can also mean that the peer has closed, which the next read finds out.
bool Connection::waitReadable(Millis wait) const {
    if (hasBufferedInput()) return true;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

bool Connection::is_readable() const {
    return hasBufferedInput() || waitReadable(limits_.readTimeout);
}

bool Connection::is_writable() const {
    return !writeFailed_;
}

// Refills the empty input buffer. Returns the byte count, 0 when the peer has ended its stream, or
// -1 on failure or timeout. It overwrites the buffer from the start, so it may be called only once
// everything in it has been consumed.
ssize_t Connection::fill() {
    // whatever the response has said so far (a 100 Continue) goes out before waiting for input
    if (!out_.empty() && !flush()) return -1;
    // While the head is being read the tighter of the two deadlines applies; after that only the
    // one for the whole request does.
    const auto deadline = inHead_ ? std::min(headDeadline_, requestDeadline_) : requestDeadline_;
    // a client that keeps sending a little never falls silent, but its time still runs out
    if (Steady::now() >= deadline) {
        timedOut_ = true;
        readFailed_ = true;
        return -1;
    }
    for (;;) {
        ssize_t n;
        if (ssl_) {
            int r = SSL_read(ssl_, in_.get(), static_cast<int>(kInputBuffer));
            if (r > 0) {
                n = r;
            } else {
                int e = SSL_get_error(ssl_, r);
                if (e == SSL_ERROR_ZERO_RETURN) return 0;
                // A TLS read may have to wait for the socket to become writable, for example
                // during a key update, so the direction comes from OpenSSL and not from the
                // operation.
                Wait w;
                if (e == SSL_ERROR_WANT_READ)
                    w = Wait::Read;
                else if (e == SSL_ERROR_WANT_WRITE)
                    w = Wait::Write;
                else {
                    ERR_clear_error();
                    readFailed_ = true;
                    // a peer that just goes away without close_notify has ended the stream
                    return e == SSL_ERROR_SYSCALL && errno == 0 ? 0 : -1;
                }
                if (!waitFor(w, deadline, true)) {
                    readFailed_ = true;
                    return -1;
                }
                continue;
            }
        } else {
            n = ::recv(fd_, in_.get(), kInputBuffer, 0);
            if (n == 0) return 0;
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    readFailed_ = true;
                    return -1;
                }
                // Part of a request is in and the rest is awaited: acknowledge at once. A client
                // that writes its head and body apart with Nagle's algorithm on would otherwise
                // hold the body back until the delayed ACK, some 40 ms.
                if (headBytes_ > 0 || !inHead_) {
                    int one = 1;
                    ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
                }
                if (!waitFor(Wait::Read, deadline, true)) {
                    readFailed_ = true;
                    return -1;
                }
                continue;
            }
        }
        inPos_ = 0;
        inEnd_ = static_cast<size_t>(n);
        return n;
    }
}

// Hands out at most what is buffered and refills only when nothing is left, so a short count is
// normal. Going over a size limit sets readFailed_ as well, which ends reading on this connection
// for good.
ssize_t Connection::read(char* ptr, size_t size) {
    if (readFailed_) return -1;
    if (size == 0) return 0;
    if (inPos_ == inEnd_) {
        ssize_t n = fill();
        if (n <= 0) return n;
    }
    size_t n = std::min(size, inEnd_ - inPos_);
    const char* src = in_.get() + inPos_;
    if (inHead_) {
        // The head is read a byte at a time; it ends with the empty line after the request line
        // and the header lines, and nothing past that end is handed out as part of it.
        size_t i = 0;
        while (i < n) {
            char c = src[i++];
            ++headBytes_;
            head_.push_back(c);
            if (c == '\n') {
                ++headLines_;
                // With CR LF CR LF, the last LF arrives when last_ is CR and beforeLast_ is the LF
                // before it. A CR LF at the very start does not match, because beforeLast_ is
                // still 0 then.
                if (last_ == '\r' && beforeLast_ == '\n') {
                    inHead_ = false;
                    break;
                }
            }
            beforeLast_ = last_;
            last_ = c;
        }
        // Cuts the count to the end of the head, so body bytes in the same buffer stay there for
        // the next read, which counts them as body.
        n = i;
        // the request line and the final empty line are lines too
        if (headBytes_ > limits_.maxHeadBytes || headLines_ > limits_.maxHeaderLines + 2) {
            headTooLarge_ = true;
            readFailed_ = true;
            return -1;
        }
    } else {
        bodyBytes_ += n;
        // Counts raw bytes, chunk size lines included, so the allowance keeps a chunked body just
        // within the limit from being refused for its framing.
        if (bodyBytes_ > limits_.maxBodyBytes + kFramingAllowance) {
            bodyTooLarge_ = true;
            readFailed_ = true;
            return -1;
        }
    }
    std::memcpy(ptr, src, n);
    inPos_ += n;
    return static_cast<ssize_t>(n);
}

// Sends all n bytes or fails; after -1 an unknown part may already have gone out, so the callers
// give up the connection. They pass time_point::max() as the deadline, which leaves the write
// timeout for each single wait as the only limit: a large response may take long as long as the
// peer keeps reading.
ssize_t Connection::sendRaw(const char* p, size_t n, Steady::time_point deadline) {
    size_t done = 0;
    while (done < n) {
        if (ssl_) {
            // After a want-read or want-write result OpenSSL expects the same data again. The
            // retry meets this because done has not moved.
            int r =
                SSL_write(ssl_, p + done, static_cast<int>(std::min<size_t>(n - done, 1 << 30)));
            if (r > 0) {
                done += static_cast<size_t>(r);
                continue;
            }
            int e = SSL_get_error(ssl_, r);
            Wait w;
            if (e == SSL_ERROR_WANT_WRITE)
                w = Wait::Write;
            else if (e == SSL_ERROR_WANT_READ)
                w = Wait::Read;
            else {
                ERR_clear_error();
                return -1;
            }
            if (!waitFor(w, deadline, false)) return -1;
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE
            // would by default end the process.
            ssize_t r = ::send(fd_, p + done, n - done, MSG_NOSIGNAL);
            if (r > 0) {
                done += static_cast<size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitFor(Wait::Write, deadline, false)) return -1;
                continue;
            }
            return -1;
        }
    }
    return static_cast<ssize_t>(done);
}

// Success may only mean that the bytes were buffered; a send error then shows up at a later write
// or flush. With 60 KB held, a 10 KB write would make 70 KB, so the 60 KB are sent and the 10 KB
// kept. A 100 KB write first sends what is held, to keep the order, and then goes out directly.
ssize_t Connection::write(const char* ptr, size_t size) {
    if (writeFailed_) return -1;
    if (out_.size() + size <= kOutputBuffer) {
        out_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    if (!flush()) return -1;
    if (size <= kOutputBuffer) {
        out_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    if (sendRaw(ptr, size, Steady::time_point::max()) < 0) {
        writeFailed_ = true;
        return -1;
    }
    return static_cast<ssize_t>(size);
}

bool Connection::flush() {
    if (writeFailed_) return false;
    if (out_.empty()) return true;
    bool ok = sendRaw(out_.data(), out_.size(), Steady::time_point::max()) >= 0;
    // Emptied even after a failure: part of it may have been sent, and sending it again would
    // repeat bytes.
    out_.clear();
    if (out_.capacity() > 4 * kOutputBuffer) out_.shrink_to_fit();
    if (!ok) writeFailed_ = true;
    return ok;
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = peerIp_;
    port = peerPort_;
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const {
    ip = localIp_;
    port = localPort_;
}

// Ends the sending side first and then reads on for a while. Closing a TCP socket with unread
// input makes the kernel send a reset, which can destroy a response the client has not read yet,
// such as a refusal sent before its body had arrived.
void Connection::closeGracefully() {
    if (!flush()) return;
    if (ssl_) {
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
    ::shutdown(fd_, SHUT_WR);
    const auto until = Steady::now() + kDrainTime;
    size_t dropped = 0;
    char buf[4096];
    while (dropped < kDrainBytes) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, remainingMs(until));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        dropped += static_cast<size_t>(n);
    }
    readFailed_ = writeFailed_ = true;  // nothing more goes either way, not even close_notify
}

// ---- Scheduler ---------------------------------------------------------------------------------

Scheduler::Scheduler(size_t threads, size_t maxConnections)
    : threadCount_(std::max<size_t>(threads, 1)),
      maxConnections_(std::max<size_t>(maxConnections, 1)) {
    // The eventfd lets beginStop() wake the parking thread out of epoll_wait at once.
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) throw std::runtime_error("cannot create the connection poller");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;  // ids of parked connections start at 1
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
}

Scheduler::~Scheduler() {
    drain();
    ::close(epoll_);
    ::close(wake_);
}

void Scheduler::start(Serve serve) {
    // Stored before the threads start, so the workers can read it without a lock.
    serve_ = std::move(serve);
    for (size_t i = 0; i < threadCount_; ++i) workers_.emplace_back([this] { work(); });
    parker_ = std::thread([this] { parkLoop(); });
}

bool Scheduler::refusing() {
    return tlRefusing;
}

// At the limit, or while stopping, the job runs at once on the caller's thread with refusing()
// true, so it must check that and be brief. It takes no worker and is not counted as open here.
void Scheduler::accepted(std::function<void()> job) {
    if (open_.load(std::memory_order_relaxed) >= maxConnections_ || stopping()) {
        tlRefusing = true;
        job();
        tlRefusing = false;
        return;
    }
    // Counted when queued, not when a worker takes it, so connections still waiting for a worker
    // use up the limit too.
    open_.fetch_add(1, std::memory_order_relaxed);
    push(Job{std::move(job), nullptr});
}

void Scheduler::submit(std::unique_ptr<Connection> c) {
    // The queue holds a raw pointer and owns it from here on: work() wraps it again, and push() or
    // drain() deletes it if no worker takes it.
    push(Job{nullptr, c.release()});
}

void Scheduler::push(Job job) {
    {
        std::lock_guard lock(jobsMutex_);
        if (jobsClosed_) {
            // only after every worker has gone: nothing would ever serve it
            delete job.conn;
            return;
        }
        jobs_.push_back(std::move(job));
        queued_.fetch_add(1, std::memory_order_relaxed);
    }
    jobsReady_.notify_one();
}

void Scheduler::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(jobsMutex_);
            jobsReady_.wait(lock, [&] { return !jobs_.empty() || jobsClosed_; });
            // Leaves only when the queue is closed and empty, so jobs queued before the close are
            // still run.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            queued_.fetch_sub(1, std::memory_order_relaxed);
        }
        if (job.conn)
            serve_(std::unique_ptr<Connection>(job.conn));
        else
            job.fn();
    }
}

// Takes an idle connection and closes it if it cannot be parked. The caller must first make sure
// that hasBufferedInput() is false: epoll sees only the socket, so a request already in the buffer
// would lie there until the deadline.
void Scheduler::park(std::unique_ptr<Connection> c, Steady::time_point deadline) {
    std::lock_guard lock(parkMutex_);
    if (parkerDone_ || stopping()) return;  // closes it
    uint64_t id = nextId_++;
    epoll_event ev{};
    // One-shot, so a connection is reported at most once before the parking thread removes it.
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = id;
    // Input may be reported before the entry below exists. The parking thread then waits for
    // parkMutex_, which is held until both tables are filled, so it cannot miss the entry.
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->socket(), &ev) != 0) return;
    deadlines_.emplace(deadline, id);
    parked_.emplace(id, Parked{std::move(c), deadline});
}

size_t Scheduler::parked() const {
    std::lock_guard lock(parkMutex_);
    return parked_.size();
}

void Scheduler::wakeParker() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

void Scheduler::parkLoop() {
    epoll_event events[64];
    for (;;) {
        // Wakes at least once a second, which also bounds how late it notices a connection parked
        // with an earlier deadline than the one it is sleeping towards.
        int timeout = 1000;
        {
            std::lock_guard lock(parkMutex_);
            if (!deadlines_.empty())
                timeout = std::min(timeout, remainingMs(deadlines_.begin()->first) + 1);
        }
        int n = ::epoll_wait(epoll_, events, 64, timeout);
        if (n < 0 && errno != EINTR) break;
        std::vector<std::unique_ptr<Connection>> ready, expired;
        {
            std::lock_guard lock(parkMutex_);
            // After an interrupted wait n is -1, so this loop is skipped and only the deadlines
            // are looked at.
            for (int i = 0; i < n; ++i) {
                uint64_t id = events[i].data.u64;
                if (id == 0) {
                    uint64_t count;
                    [[maybe_unused]] ssize_t r = ::read(wake_, &count, sizeof count);
                    continue;
                }
                auto it = parked_.find(id);
                if (it == parked_.end()) continue;
                ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.conn->socket(), nullptr);
                // The id tells apart connections that share a deadline, so exactly this entry is
                // removed.
                deadlines_.erase({it->second.deadline, id});
                ready.push_back(std::move(it->second.conn));
                parked_.erase(it);
            }
            const auto now = Steady::now();
            // Runs after the events have been taken out, so a connection whose input arrived just
            // as its time ran out is served and not closed.
            while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
                auto it = parked_.find(deadlines_.begin()->second);
                deadlines_.erase(deadlines_.begin());
                if (it == parked_.end()) continue;
                expired.push_back(std::move(it->second.conn));
                parked_.erase(it);
            }
            if (stopping()) {
                // Set under the same lock that park() takes: a connection is either already in the
                // table and swept up here, or park() sees the flag and closes it. None can be left
                // behind.
                parkerDone_ = true;
                for (auto& [id, p] : parked_) expired.push_back(std::move(p.conn));
                parked_.clear();
                deadlines_.clear();
            }
        }
        // Done without parkMutex_, because submitting takes the queue's lock and closing may flush
        // to a slow peer; workers calling park() would have to wait for either.
        for (auto& c : ready) submit(std::move(c));
        expired.clear();  // closes them
        if (parkerDone_) return;
    }
}

void Scheduler::beginStop() {
    // The flag is set before the wake-up, so the parking thread finds it when it looks.
    stopping_.store(true, std::memory_order_release);
    wakeParker();
}

// Stops everything and returns when the threads have ended; a second call, such as the
// destructor's, does nothing. The parking thread is joined before the queue closes, because its
// last round may still submit connections whose requests have arrived.
void Scheduler::drain() {
    if (drained_) return;
    drained_ = true;
    beginStop();
    if (parker_.joinable()) parker_.join();
    {
        std::lock_guard lock(jobsMutex_);
        jobsClosed_ = true;
    }
    jobsReady_.notify_all();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    // jobs that nothing ran (only when the threads never started)
    std::lock_guard lock(jobsMutex_);
    // Only the connections need deleting, as the queue holds them as raw pointers; the functions
    // go with the jobs.
    for (auto& j : jobs_) delete j.conn;
    jobs_.clear();
}

}  // namespace sf::host
