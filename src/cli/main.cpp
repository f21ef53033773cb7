// sf_docket: the command line of the shop-floor component.

#include "cli/app.h"

int main(int argc, char** argv) {
    return sf::cli::run(argc, argv);
}
