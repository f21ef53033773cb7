/*
 * Starts child programs with posix_spawn, this process's environment and a null-terminated pointer
 * array built over a private copy of the arguments. One path waits for the child at once; the
 * watchdog instead keeps the child's pid and the write end of its input pipe until destruction.
 * Both collect the child through the same wait helper.
 */
#include "support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

extern char** environ;

namespace sf::test {
namespace {

// The pointers refer into argv's own strings, so argv must stay alive and unchanged until the
// spawn returns.
std::vector<char*> pointers(std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    return args;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int runProgram(const std::vector<std::string>& argv) {
    std::vector<std::string> copy = argv;
    std::vector<char*> args = pointers(copy);
    pid_t pid;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return waitFor(pid);
}

std::map<std::string, std::string> readEnvFile(const std::string& path) {
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (auto eq = line.find('='); eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    return env;
}

std::string Watchdog::start(const std::string& script, const std::vector<std::string>& args) {
    int fds[2];
    // Close-on-exec keeps the write end out of the script and of programs started later; a leaked
    // copy would hold back the end of input. The dup2 onto descriptor 0 clears the flag for the
    // read end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<std::string> argv = {"/bin/bash", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> ptrs = pointers(argv);
    const int rc = ::posix_spawn(&pid_, ptrs[0], &actions, &attr, ptrs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    pipe_ = fds[1];
    if (rc != 0) {
        pid_ = -1;
        return std::strerror(rc);
    }
    return {};
}

Watchdog::~Watchdog() {
    // Closing comes first: the script waits for end of input, so waiting before closing would
    // deadlock.
    if (pipe_ >= 0) ::close(pipe_);
    if (pid_ > 0) waitFor(pid_);
}

}  // namespace sf::test
