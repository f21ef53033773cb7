#pragma once
// The command line sf_docket: account, user, call and methods.

namespace sf::cli {

// Parses the command line and runs the command; returns the exit status (0 done, 2 refused or
// failed, with one line on standard error).
int run(int argc, char** argv);

}  // namespace sf::cli
