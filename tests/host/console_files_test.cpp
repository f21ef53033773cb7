// The host serves the web console's compiled-in files: each path with its type, ETag and the
// console's security headers, a 304 for a current copy, nothing else under /console/.

#include <gtest/gtest.h>

#include <string>

#include "host/console_assets.h"
#include "host/host_fixture.h"

namespace sf::test {
namespace {

// Fetches the console's files over HTTP without a token and compares each answer with the
// compiled-in asset that consoleAsset() finds for the same path. Each test starts its own host and
// needs no account. The first covers the known paths, the second the paths and methods that must
// be turned away.
TEST(ConsoleFiles, EachPathIsServedWithItsTypeTagAndSecurityHeaders) {
    TestHost h;
    auto c = h.client();
    // The holds text is a piece of the expected file. It catches two assets swapped in the table,
    // which comparing the body with that same table would miss.
    struct Case {
        std::string path, type, holds;
    } cases[] = {
        {"/", "text/html; charset=utf-8", "<script type=\"module\" src=\"/console/app.js\">"},
        {"/console/app.js", "text/javascript; charset=utf-8", "/v1/login"},
        {"/console/table.js", "text/javascript; charset=utf-8", "export class ResultTable"},
        {"/console/i18n.js", "text/javascript; charset=utf-8", "WkDailyQueryRst"},
        {"/console/style.css", "text/css; charset=utf-8", "table.grid"},
        {"/console/icon.svg", "image/svg+xml", "<svg"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        const host::ConsoleAsset* a = host::consoleAsset(k.path);
        ASSERT_NE(a, nullptr);
        auto r = c.Get(k.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), k.type);
        EXPECT_NE(r->body.find(k.holds), std::string::npos);
        EXPECT_EQ(r->body, std::string(a->body));
        EXPECT_EQ(r->get_header_value("ETag"), std::string(a->etag));
        // no-cache lets a browser keep its copy but makes it ask again before each use, which is
        // where the ETag and the 304 come in.
        EXPECT_EQ(r->get_header_value("Cache-Control"), "no-cache");
        for (const auto& [name, value] : host::kConsoleHeaders) {
            // The count catches a header sent twice, which the value check alone would let pass.
            EXPECT_EQ(r->get_header_value_count(std::string(name)), 1u) << name;
            EXPECT_EQ(r->get_header_value(std::string(name)), std::string(value)) << name;
        }
        // a copy that is still current is not sent again
        auto again = c.Get(k.path, {{"If-None-Match", std::string(a->etag)}});
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 304);
        EXPECT_TRUE(again->body.empty());
        auto stale = c.Get(k.path, {{"If-None-Match", "\"0\""}});
        EXPECT_EQ(stale->status, 200);
    }
    // the files differ, and so do their tags
    EXPECT_NE(host::consoleAsset("/")->etag, host::consoleAsset("/console/app.js")->etag);
}

TEST(ConsoleFiles, OtherPathsAndMethodsAreRefused) {
    TestHost h;
    auto c = h.client();
    // Paths are matched as written: the one with ".." would name a real file if it were
    // normalised, yet it gets 404.
    for (const char* path : {"/console/", "/console/missing.js", "/console/../console/app.js",
                             "/index.html", "/console/app.js/x", "/app.js"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(host::consoleAsset(path), nullptr);
        auto r = c.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        // A missing header reads as empty, so this shows that a 404 does not carry the console's
        // policy.
        EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "");
    }
    auto post = c.Post("/", "x", "text/plain");
    ASSERT_TRUE(post);
    // The path is known and only the method is wrong, hence 405 with the allowed methods instead
    // of 404.
    EXPECT_EQ(post->status, 405);
    EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
}

}  // namespace
}  // namespace sf::test
