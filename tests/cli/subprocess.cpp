/*
 * Runs a program to its end and hands back its exit status and output. The three standard streams
 * are files in a scratch directory rather than pipes, so a child that prints a lot cannot block
 * while the parent waits for it. docket puts the binary's path in front of the arguments and
 * leaves the rest to runProcess, which reads both outputs after the child has ended and then
 * removes the directory.
 */
#include "cli/subprocess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/account.h"

namespace sf::test {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string freshDir(const std::string& prefix) {
    static std::atomic<int> n{0};
    // In process 4711 a first call with the prefix proc gives proc4711_1.
    std::string dir = Environment::get().dir() + "/" + prefix + std::to_string(::getpid()) + "_" +
                      std::to_string(++n);
    std::filesystem::create_directories(dir);
    return dir;
}

Outcome runProcess(const std::vector<std::string>& argv,
                   const std::map<std::string, std::optional<std::string>>& env,
                   const std::string& input) {
    const std::string dir = freshDir("proc");
    const std::string in = dir + "/stdin", out = dir + "/stdout", err = dir + "/stderr";
    // The temporary stream closes here, so the input is on disk before the child opens it.
    std::ofstream(in, std::ios::binary) << input;

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Changed after the fork, so the parent's environment stays as it was.
        for (const auto& [k, v] : env) {
            if (v)
                ::setenv(k.c_str(), v->c_str(), 1);
            else
                ::unsetenv(k.c_str());
        }
        int fi = ::open(in.c_str(), O_RDONLY);
        int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit skips the exit handlers and stream buffers copied from the parent. 126 means a
        // stream file did not open, 127 below that execv failed.
        if (fi < 0 || fo < 0 || fe < 0) ::_exit(126);
        ::dup2(fi, 0);
        ::dup2(fo, 1);
        ::dup2(fe, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    Outcome r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::filesystem::remove_all(dir);
    return r;
}

Outcome docket(const std::vector<std::string>& args,
               const std::map<std::string, std::optional<std::string>>& env,
               const std::string& input) {
    std::vector<std::string> argv{SF_DOCKET_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, env, input);
}

}  // namespace sf::test
