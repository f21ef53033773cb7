// sf_docket: the shop-floor component of the ERP from the command line (cli/), and its HTTP host
// (host/); the one place that knows both.

#include <cstring>

#include "cli/app.h"
#include "host/serve.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "serve") == 0)
        return sf::host::serveCommand(argc - 1, argv + 1);
    return sf::cli::run(argc, argv);
}
