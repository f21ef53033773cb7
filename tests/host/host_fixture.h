#pragma once
// A host running in this process on a free loopback port, with a key of its own and its access
// log kept in memory, and plain sockets for requests that a well-behaved client would not send.

#include <httplib.h>

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/server.h"
#include "wire/json_mapping.h"

namespace sf::test {

using host::HostSettings;
using Json = wire::Json;

class TestHost {
  public:
    // Settings for tests: a fresh random key, a few workers, the access log kept here.
    static HostSettings settings();
    explicit TestHost(HostSettings s = settings());
    ~TestHost();

    int port() const { return port_; }
    const host::TokenKey& key() const { return *key_; }
    // Stops the host and waits until run() has returned.
    void stop();
    bool stopped() const { return stopped_; }
    std::vector<std::string> accessLog() const;

    httplib::Client client() const;

  private:
    struct Log {
        mutable std::mutex m;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
    std::shared_ptr<const host::TokenKey> key_;
    std::unique_ptr<host::Host> host_;
    std::thread runner_;
    int port_ = 0;
    bool stopped_ = false;
};

// A response as it came over a plain socket: the whole text until the host closed the
// connection or `wait` passed.
struct RawResponse {
    std::string text;
    bool closed = false;  // the host closed the connection
    int status() const;   // from the status line, 0 when there is none
};
RawResponse rawExchange(int port, const std::string& bytes,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
// The same from another loopback address.
RawResponse rawExchangeFrom(const char* from, int port, const std::string& bytes,
                            std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

// A connected plain socket, closed on destruction.
class RawSocket {
  public:
    // `from`: the loopback address to connect from (127.0.0.1 when null)
    explicit RawSocket(int port, const char* from = nullptr);
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    void send(const std::string& bytes);
    // Reads until the host closes or `wait` passes.
    RawResponse receive(std::chrono::milliseconds wait);
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// `sf_docket` run as a process, its standard output and error in files; one that a failed check
// left running is killed with the test.
struct Process {
    pid_t pid = -1;
    std::string out, err;  // files that hold its standard output and error
    Process(pid_t p, std::string o, std::string e);
    Process(Process&& o) noexcept;
    ~Process();
    // Waits for its end: the exit status, or 128 + the signal that ended it.
    int wait();
    static std::string read(const std::string& path);
};

// Starts sf_docket with `args`; SF_DOCKET_TOKEN_KEY is `keyVariable` (unset when empty), and
// `openFiles` (when not 0) the most files the process may have open (ulimit -n).
Process spawn(const std::vector<std::string>& args, const std::string& keyVariable = "",
              unsigned openFiles = 0);

// A loopback port that nothing listens on now, for a host process to bind.
int freePort();
// Asks /healthz until it answers 200, at most `attempts` times 50 ms apart; the last status
// (0 when nothing answered).
int waitForHealth(httplib::Client& c, int attempts = 100);

// POST /v1/login from the loopback address `from`, with `headers` (lines ending in CRLF) added;
// the status, 0 when nothing answered.
int loginFrom(int port, const std::string& from, const std::string& account,
              const std::string& user, const std::string& password,
              const std::string& headers = "");

httplib::Headers bearer(const std::string& token);
// POST /v1/login; the token, or "" with the status in `status`.
std::string login(httplib::Client& c, const std::string& account, const std::string& user,
                  const std::string& password, int* status = nullptr);
Json bodyJson(const httplib::Result& r);

}  // namespace sf::test
