#pragma once
// Runs the command line as a subprocess, as a person or a script does, to see its exit status
// and what it prints.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sf::test {

struct Outcome {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] a path) with the environment of this process changed by `env` (a value
// of nullopt removes the variable) and `input` on standard input.
Outcome runProcess(const std::vector<std::string>& argv,
                   const std::map<std::string, std::optional<std::string>>& env = {},
                   const std::string& input = "");

// sf_docket with these arguments.
Outcome docket(const std::vector<std::string>& args,
               const std::map<std::string, std::optional<std::string>>& env = {},
               const std::string& input = "");

// A fresh directory below the test environment's one.
std::string freshDir(const std::string& prefix);

}  // namespace sf::test
