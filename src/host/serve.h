#pragma once
// `sf_docket serve`: the host from the command line.

namespace sf::host {

// argv[0] is "serve". Returns the exit status: 0 after a stop by SIGTERM or SIGINT (the calls in
// flight finished), 2 when the host cannot start, with one line on standard error.
int serveCommand(int argc, char** argv);

}  // namespace sf::host
