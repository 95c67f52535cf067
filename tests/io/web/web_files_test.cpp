// The page's static files over real HTTP: the types they go out as, and the
// requests that must find nothing, whichever way they try to leave the root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/io/folder_swap.h"
#include "tests/support/web_fixture.h"

namespace zy::web::testing {
namespace {

class StaticFilesTest : public WebTest {
protected:
    StaticFilesTest() {
        write_file("web/index.html", "<!doctype html><title>zy</title>");
        write_file("web/js/app.mjs", "export const a = 1;");
        write_file("web/js/old.js", "var b = 2;");
        write_file("web/style.css", "body{}");
        write_file("web/robot.json", "{}");
        write_file("web/img/logo.png", std::string("\x89PNG\r\n\x1a\n", 8));
        write_file("web/img/leg.svg", "<svg/>");
        write_file("web/notes.xyz", "not served");
        write_file("web/.hidden.html", "hidden");
        write_file("outside.html", "outside the root");
        fs::create_symlink(root_ / "outside.html", root_ / "web/escape.html");
        fs::create_symlink(root_, root_ / "web/up");
        fs::create_symlink("../outside.html", root_ / "web/climb.html");
        fs::create_symlink("js/app.mjs", root_ / "web/alias.mjs");
        fs::create_symlink("../js/app.mjs", root_ / "web/js/back.mjs");
        fs::create_symlink("js", root_ / "web/scripts");
        fs::create_symlink(root_ / "web/js/app.mjs", root_ / "web/absolute.mjs");
    }
};

struct Served {
    const char* target;
    const char* type;
    const char* body;
};

TEST_F(StaticFilesTest, ServesEachFileWithTheTypeOfItsEnding) {
    const Served cases[] = {
        {"/", "text/html; charset=utf-8", "<!doctype html><title>zy</title>"},
        {"/index.html", "text/html; charset=utf-8", "<!doctype html><title>zy</title>"},
        {"/js/app.mjs", "text/javascript; charset=utf-8", "export const a = 1;"},
        {"/js/app.mjs?v=2#top", "text/javascript; charset=utf-8", "export const a = 1;"},
        {"/js//old.js", "text/javascript; charset=utf-8", "var b = 2;"},
        {"/%6As/old.js", "text/javascript; charset=utf-8", "var b = 2;"},
        {"/style.css", "text/css; charset=utf-8", "body{}"},
        {"/robot.json", "application/json", "{}"},
        {"/img/logo.png", "image/png", "\x89PNG\r\n\x1a\n"},
        {"/img/leg.svg", "image/svg+xml", "<svg/>"},
        // Relative links that stay beneath the root, to a file and to a folder.
        {"/alias.mjs", "text/javascript; charset=utf-8", "export const a = 1;"},
        {"/js/back.mjs", "text/javascript; charset=utf-8", "export const a = 1;"},
        {"/scripts/old.js", "text/javascript; charset=utf-8", "var b = 2;"},
    };
    run_with([&] {
        for (const Served& c : cases) {
            SCOPED_TRACE(c.target);
            const HttpAnswer answer = http_get(port(), c.target);
            EXPECT_EQ(answer.status, 200u);
            EXPECT_EQ(answer.content_type, c.type);
            EXPECT_EQ(answer.body, c.body);
        }
    });
}

TEST_F(StaticFilesTest, FindsNothingOutsideTheRootOrOfAnUnservedKind) {
    const char* const targets[] = {
        "/missing.html",
        "/../outside.html",
        "/js/../../outside.html",
        "/%2e%2e/outside.html",
        "/%2E%2E%2Foutside.html",
        "/escape.html",      // a symbolic link out of the root
        "/up/outside.html",  // a folder link out of the root
        "/climb.html",       // a relative link that climbs out
        "/absolute.mjs",     // an absolute link, even one that points inside
        "/js",               // a folder
        "/js/",              // a folder without an index
        "/.hidden.html",
        "/notes.xyz",  // no type it is served as
        "/bad%zz.html",
        "/trailing%2",
        "/index.html%00.png",
        "/js\\app.mjs",
        "index.html",  // not a path
    };
    run_with([&] {
        for (const char* target : targets) {
            SCOPED_TRACE(target);
            EXPECT_EQ(http_get(port(), target).status, 404u);
        }
    });
}

TEST_F(StaticFilesTest, AFolderSwappedForALinkOutsideWhileRequestsRunNeverServesTheFileOutside) {
    // A server that looks at the path before it opens it serves the file outside now and then.
    io::testing::SwapOutcome outcome;
    run_with([&] {
        outcome = io::testing::read_while_swapping(root_ / "web", root_ / "elsewhere", 3000,
                                                   [&]() -> std::optional<std::string> {
                                                       const HttpAnswer answer = http_get(port(), "/race/f.txt");
                                                       if (answer.status == 200) return answer.body;
                                                       EXPECT_EQ(answer.status, 404u);
                                                       return std::nullopt;
                                                   });
    });
    EXPECT_EQ(outcome.outside, 0);
    // Both sides of the swap were met: the race ran.
    EXPECT_GT(outcome.inside, 0);
    EXPECT_GT(outcome.refused, 0);
}

TEST_F(StaticFilesTest, HeadGivesTheLengthWithoutTheBodyAndOtherMethodsAreRefused) {
    run_with([&] {
        const HttpAnswer head = http_request(port(), http::verb::head, "/style.css");
        EXPECT_EQ(head.status, 200u);
        EXPECT_EQ(head.content_length, "6");
        EXPECT_EQ(head.body, "");
        EXPECT_EQ(http_request(port(), http::verb::post, "/index.html").status, 405u);
        EXPECT_EQ(http_request(port(), http::verb::put, "/index.html").status, 405u);
    });
}

TEST_F(StaticFilesTest, SeveralBrowsersAtOnceEachGetThePageAndTheRobot) {
    run_with([&] {
        std::vector<std::unique_ptr<WsClient>> browsers;
        browsers.reserve(4);
        for (int i = 0; i < 4; ++i) browsers.push_back(std::make_unique<WsClient>(port()));
        for (auto& browser : browsers) {
            EXPECT_EQ(http_get(port(), "/").status, 200u);
            EXPECT_EQ(browser->read()["type"], "hello");
            EXPECT_EQ(browser->next_state()["type"], "state");
        }
    });
}

TEST_F(StaticFilesTest, AWebSocketElsewhereThanSlashWsIsNotFound) {
    run_with([&] {
        asio::io_context io;
        beast::websocket::stream<tcp::socket> ws(io);
        ws.next_layer().connect(loopback(port()));
        set_read_timeout(ws.next_layer());
        beast::error_code error;
        ws.handshake("127.0.0.1", "/socket", error);
        EXPECT_EQ(error, beast::websocket::error::upgrade_declined);
    });
}

}  // namespace
}  // namespace zy::web::testing
