// The page's server with more than one page, and more than it serves: the
// page's central lets the robot go when its last page closes, and a browser
// beyond the client limit is told so with a 503 until a place frees.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/web_fixture.h"

namespace zy::web::testing {
namespace {

const json kConnect = {{"type", "connect"}};

class LastPageTest : public WebTest {};

TEST_F(LastPageTest, ThePagesCentralLetsTheRobotGoWhenTheLastPageClosesAndNotBefore) {
    run_with([&] {
        auto first = std::make_unique<WsClient>(port());
        auto second = std::make_unique<WsClient>(port());
        first->read();
        second->read();
        ASSERT_EQ(first->ask(kConnect)["ok"], true);
        second->read_state_until([](const json& f) { return f["central"] == "connected"; });
        first.reset();
        // One page is still open: the central stays, and the robot with it.
        for (int frames = 0; frames < 10; ++frames) {
            const json frame = second->next_state();
            EXPECT_EQ(frame["central"], "connected") << frame;
            EXPECT_EQ(frame["link"], "connected") << frame;
        }
        second.reset();
        // A page that opens later finds the robot advertising, free for any central.
        WsClient later(port());
        later.read();
        const json frame = later.next_state();
        EXPECT_EQ(frame["central"], "disconnected") << frame;
        EXPECT_EQ(frame["link"], "advertising") << frame;
    });
}

class ClientLimitTest : public WebTest {
protected:
    static constexpr std::size_t kLimit = 3;
    ClientLimitTest() : WebTest({}, 0, {}, kLimit) { write_file("web/index.html", "<!doctype html>"); }
};

TEST_F(ClientLimitTest, OneBeyondTheLimitIsAnswered503WithTheReasonAndGetsInOnceOneHasGone) {
    EXPECT_EQ(remote_.server().max_clients(), kLimit);
    run_with([&] {
        std::vector<std::unique_ptr<WsClient>> browsers;
        for (std::size_t i = 0; i < kLimit; ++i) browsers.push_back(std::make_unique<WsClient>(port()));
        for (auto& browser : browsers) browser->read();

        const HttpAnswer page = http_get(port(), "/index.html");
        EXPECT_EQ(page.status, 503u);
        EXPECT_EQ(page.content_type, "text/plain; charset=utf-8");
        EXPECT_EQ(page.body, "too many clients: at most 3 at once; try again when one has gone\n");
        asio::io_context io;
        beast::websocket::stream<tcp::socket> ws(io);
        ws.next_layer().connect(loopback(port()));
        EXPECT_EQ(ws_upgrade(io, ws, port(), {}).status, 503u);

        browsers.pop_back();
        std::optional<unsigned> status;
        for (int tries = 0; tries < 200 && status != 200u; ++tries) status = http_get(port(), "/index.html").status;
        EXPECT_EQ(status, 200u) << "a place has freed";
        WsClient next(port());
        EXPECT_EQ(next.read()["type"], "hello");
    });
}

}  // namespace
}  // namespace zy::web::testing
