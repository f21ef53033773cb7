// The README's examples of using sf_docket and of its host run as they stand: the blocks are taken
// from the README itself, so that the two cannot drift apart, and run with bash in a scratch folder
// that holds the build, against the test's PostgreSQL server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "cli/subprocess.h"
#include "db/account.h"
#include "platform/settings/settings.h"
#include "support/account.h"

namespace sf::test {
namespace {

namespace fs = std::filesystem;

// The indented blocks of the section under `heading`, unindented, in order.
std::vector<std::string> exampleBlocks(const std::string& readme, const std::string& heading) {
    std::istringstream in(readme);
    std::string line, block;
    std::vector<std::string> blocks;
    bool inSection = false, inBlock = false;
    while (std::getline(in, line)) {
        if (!inSection) {
            inSection = line == heading;
            continue;
        }
        if (line.rfind("## ", 0) == 0) break;
        const bool indented = line.rfind("    ", 0) == 0;
        if (indented) {
            inBlock = true;
            block += line.substr(4) + "\n";
        } else if (inBlock && !line.empty()) {
            blocks.push_back(block);
            block.clear();
            inBlock = false;
        } else if (inBlock) {
            block += "\n";
        }
    }
    if (inBlock) blocks.push_back(block);
    return blocks;
}

void dropShops() {
    for (const char* name : {"shop2", "shop3"})
        db::dropPostgresAccount(pgDataSource(), pgUser(), pgPassword(), name);
}

TEST(ReadmeOnPostgres, TheExamplesOfUsingSfDocketRunAsShown) {
    std::ifstream in(std::string(SF_SOURCE_DIR) + "/README.md");
    std::stringstream readme;
    readme << in.rdbuf();
    const std::vector<std::string> usingBlocks = exampleBlocks(readme.str(), "## Using sf_docket");
    ASSERT_GE(usingBlocks.size(), 2u);
    // The first block gets a server and names it as this test does, with the test's own server:
    // DB_SERVER, DB_LOGIN and db-password.txt.
    const std::string& server = usingBlocks[0];
    for (const char* text :
         {"scripts/pg-test-server start ", "export DB_SERVER=", " DB_LOGIN=", ">db-password.txt"})
        EXPECT_NE(server.find(text), std::string::npos) << text << "\n" << server;
    const std::string& uses = usingBlocks[1];
    ASSERT_NE(uses.find("sf_docket account create shop1"), std::string::npos) << uses;
    // the host's examples go on in the same shell, on a port that is free now
    const std::vector<std::string> hostBlocks = exampleBlocks(readme.str(), "## Host");
    ASSERT_FALSE(hostBlocks.empty());
    std::string host = hostBlocks[0];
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
    const std::string hostPort = pgDataSource().substr(std::string("postgres://").size());
    Outcome r = runProcess(
        {"/bin/bash", "-c", "set -euo pipefail\ncd '" + dir + "'\n" + block},
        {{"DB_SERVER", hostPort}, {"DB_LOGIN", pgUser()}, {"SF_DOCKET_REGISTRY", std::nullopt}});
    dropShops();
    ASSERT_EQ(r.status, 0) << r.err << "\n" << r.out;
    for (const char* text :
         {"account shop1 created: ", "account shop2 created: database shop2",
          "account shop3 moved to database shop3", "password of lee set",
          "account shop3 (database shop3 on postgres://", "at schema version",
          "rights: SF0201,SF0202,SF10", "{\"result\":true,", "\"interface\": \"_SF_DocketE\"",
          "token key written to var/shop/token.key", "{\"status\":\"ok\"}",
          "{\"result\":{\"fields\":[{\"name\":\"CenterID\"", "Content-Encoding: gzip",
          "\xEF\xBB\xBF"
          "CenterID,"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    EXPECT_EQ(r.out.find(pgPassword()), std::string::npos);
}

// The README's table of settings has a row for every setting the program reads, and no other.
TEST(Readme, TheTableOfSettingsHoldsEverySetting) {
    std::ifstream in(std::string(SF_SOURCE_DIR) + "/README.md");
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("| `SF_DOCKET_", 0) == 0)
            rows.push_back(line.substr(3, line.find('`', 3) - 3));
    std::vector<std::string> names;
    for (const settings::Setting& s : settings::all()) names.push_back(s.name);
    EXPECT_EQ(rows, names);
}

}  // namespace
}  // namespace sf::test
