// The README's examples of using sf_docket and of its host run as they stand: the blocks are taken
// from the README itself, so that the two cannot drift apart, and run with bash in a scratch folder
// that holds the build, against the test's PostgreSQL server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/subprocess.h"
#include "db/account.h"
#include "support/account.h"

namespace sf::test {
namespace {

namespace fs = std::filesystem;

// The first indented block after `heading`, unindented.
std::string exampleBlock(const std::string& readme, const std::string& heading) {
    std::istringstream in(readme);
    std::string line, block;
    bool inSection = false, inBlock = false;
    while (std::getline(in, line)) {
        if (!inSection) {
            inSection = line == heading;
            continue;
        }
        const bool indented = line.rfind("    ", 0) == 0;
        if (indented) {
            inBlock = true;
            block += line.substr(4) + "\n";
        } else if (inBlock && !line.empty()) {
            break;
        } else if (inBlock) {
            block += "\n";
        }
    }
    return block;
}

void dropShops() {
    for (const char* name : {"shop2", "shop3"})
        db::dropPostgresAccount(pgDataSource(), pgUser(), pgPassword(), name);
}

TEST(ReadmeOnPostgres, TheExamplesOfUsingSfDocketRunAsShown) {
    std::ifstream in(std::string(SF_SOURCE_DIR) + "/README.md");
    std::stringstream readme;
    readme << in.rdbuf();
    const std::string uses = exampleBlock(readme.str(), "## Using sf_docket");
    ASSERT_NE(uses.find("sf_docket account create shop1"), std::string::npos) << uses;
    // the host's examples go on in the same shell, on a port that is free now
    std::string host = exampleBlock(readme.str(), "## Host");
    ASSERT_NE(host.find("sf_docket serve --listen 127.0.0.1:8080"), std::string::npos) << host;
    const std::string port = std::to_string(closedLoopbackPort());
    for (size_t at = host.find("8080"); at != std::string::npos; at = host.find("8080", at))
        host.replace(at, 4, port);
    const std::string block = uses + "\n" + host;

    const std::string dir = freshDir("readme");
    fs::create_directory_symlink(SF_BUILD_DIR, dir + "/build");
    {
        std::ofstream pw(dir + "/db-password.txt");
        pw << pgPassword() << "\n";
    }
    dropShops();
    const std::string server = pgDataSource().substr(std::string("postgres://").size());
    Outcome r = runProcess(
        {"/bin/bash", "-c", "set -euo pipefail\ncd '" + dir + "'\n" + block},
        {{"DB_SERVER", server}, {"DB_LOGIN", pgUser()}, {"SF_DOCKET_REGISTRY", std::nullopt}});
    dropShops();
    ASSERT_EQ(r.status, 0) << r.err << "\n" << r.out;
    for (const char* text :
         {"account shop1 created: ", "account shop2 created: database shop2",
          "account shop3 moved to database shop3", "password of lee set",
          "account shop3 (database shop3 on postgres://", "at schema version",
          "rights: SF0201,SF0202,SF10", "{\"result\":true,", "\"interface\": \"_SF_DocketE\"",
          "token key written to var/shop/token.key", "{\"status\":\"ok\"}",
          "{\"result\":{\"fields\":[{\"name\":\"CenterID\"",
          "\xEF\xBB\xBF"
          "CenterID,"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    EXPECT_EQ(r.out.find(pgPassword()), std::string::npos);
}

}  // namespace
}  // namespace sf::test
