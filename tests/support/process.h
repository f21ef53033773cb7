#pragma once
// Programs that tests start: run and waited for, or kept as a watchdog that cleans up after the
// test process whatever way it ends.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace sf::test {

// Runs `argv` (argv[0] a path) and waits for it: its exit status, or -1 when it could not run or
// did not exit.
int runProgram(const std::vector<std::string>& argv);

// The NAME=VALUE lines of a file, such as the env file scripts/pg-test-server writes.
std::map<std::string, std::string> readEnvFile(const std::string& path);

// A bash script, in a session of its own (an interrupt of the tests does not reach it), that
// runs once this object ends or the test process dies by a signal, an abort or a timeout: the
// script is expected to start by waiting for the end of its standard input, a pipe whose other
// end only this process holds. The destructor closes that end and waits for the script.
class Watchdog {
  public:
    Watchdog() = default;
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog();
    // Starts `script` with `args` as its $0, $1, ...; the error text when it cannot, else empty.
    std::string start(const std::string& script, const std::vector<std::string>& args);

  private:
    pid_t pid_ = -1;
    int pipe_ = -1;
};

}  // namespace sf::test
