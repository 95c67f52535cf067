// Who may reach the page's server, on real loopback sockets: every request
// must name the server in its Host (a name rebound to this machine's address
// must not reach it), and the WebSocket, like any request but a read, must
// come from the server's own page, from an origin the user allowed, or from
// no page at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/web_fixture.h"

namespace zy::web::testing {
namespace {

constexpr const char* kAllowed = "http://localhost:5173";

class WhoMayReachTheServer : public WebTest {
protected:
    WhoMayReachTheServer() : WebTest({}, 0, {kAllowed}) { write_file("web/index.html", "<!doctype html>"); }
};

enum class Ask : std::uint8_t { Get, Post, WebSocket };

struct Reach {
    const char* what;
    Ask ask;
    const char* host;    // nullptr: the server's own, 127.0.0.1:PORT; "" none; "PORT" stands for its port
    const char* origin;  // nullptr: none
    unsigned status;
    const char* body_says;  // for a refusal
};

// "PORT" in a header as the server's own port, "OTHER" as another one.
std::string with_port(std::string text, std::uint16_t port) {
    for (const auto& [mark, value] : {std::pair<std::string, std::uint16_t>{"PORT", port},
                                      std::pair<std::string, std::uint16_t>{"OTHER", port == 1 ? 2 : port - 1}})
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
            text.replace(at, mark.size(), std::to_string(value));
    return text;
}

TEST_F(WhoMayReachTheServer, OnlyRequestsThatNameTheServerFromItsOwnPageOrAnAllowedOneAreTaken) {
    const Reach cases[] = {
        // Host: the server's address, or a loopback name, with its port.
        {"its address", Ask::Get, "127.0.0.1:PORT", nullptr, 200, ""},
        {"localhost", Ask::Get, "localhost:PORT", nullptr, 200, ""},
        {"names in any case", Ask::Get, "LocalHost:PORT", nullptr, 200, ""},
        {"IPv6 loopback", Ask::Get, "[::1]:PORT", nullptr, 200, ""},
        {"a rebound name", Ask::Get, "rebound.example:PORT", nullptr, 421, "is not this server"},
        {"a name that starts as the address", Ask::Get, "127.0.0.1.rebound.example:PORT", nullptr, 421,
         "is not this server"},
        {"another port", Ask::Get, "127.0.0.1:OTHER", nullptr, 421, "is not this server"},
        {"no port: 80", Ask::Get, "127.0.0.1", nullptr, 421, "is not this server"},
        {"no Host", Ask::Get, "", nullptr, 400, "no Host"},
        {"no host and port", Ask::Get, "[::1", nullptr, 400, "is no host and port"},
        {"a rebound name, for the WebSocket", Ask::WebSocket, "rebound.example:PORT", "http://rebound.example:PORT",
         421, "is not this server"},
        // Origin: none, the server's own page, or one allowed.
        {"no Origin: no browser", Ask::WebSocket, nullptr, nullptr, 101, ""},
        {"its own page", Ask::WebSocket, nullptr, "http://127.0.0.1:PORT", 101, ""},
        {"its own page by a loopback name", Ask::WebSocket, nullptr, "http://localhost:PORT", 101, ""},
        {"its own page over IPv6 loopback", Ask::WebSocket, "[::1]:PORT", "http://[::1]:PORT", 101, ""},
        {"scheme and name in any case", Ask::WebSocket, nullptr, "HTTP://LOCALHOST:PORT", 101, ""},
        {"an allowed origin", Ask::WebSocket, nullptr, kAllowed, 101, ""},
        {"a page on another local port", Ask::WebSocket, nullptr, "http://127.0.0.1:OTHER", 403, "may not drive"},
        {"another site", Ask::WebSocket, nullptr, "http://rebound.example:PORT", 403, "may not drive"},
        {"https is not its page", Ask::WebSocket, nullptr, "https://127.0.0.1:PORT", 403, "may not drive"},
        {"the allowed host on another port", Ask::WebSocket, nullptr, "http://localhost:5174", 403, "may not drive"},
        {"a sandboxed page or a file", Ask::WebSocket, nullptr, "null", 403, "may not drive"},
        {"an origin with a path", Ask::WebSocket, nullptr, "http://127.0.0.1:PORT/ws", 403, "may not drive"},
        // Anything but a read is held to the Origin too; a read is not (another
        // site cannot read the answer, and it changes nothing).
        {"a post from another site", Ask::Post, nullptr, "http://rebound.example", 403, "may not drive"},
        {"a post from its own page", Ask::Post, nullptr, "http://127.0.0.1:PORT", 405, "only GET and HEAD"},
        {"a read from another site", Ask::Get, nullptr, "http://rebound.example", 200, ""},
    };
    run_with([&] {
        for (const Reach& c : cases) {
            SCOPED_TRACE(c.what);
            RequestHeaders headers;
            if (c.host) headers.host = with_port(c.host, port());
            if (c.origin) headers.origin = with_port(c.origin, port());
            HttpAnswer answer;
            if (c.ask == Ask::WebSocket) {
                asio::io_context io;
                beast::websocket::stream<tcp::socket> ws(io);
                ws.next_layer().connect(loopback(port()));
                set_read_timeout(ws.next_layer());
                answer = ws_upgrade(io, ws, port(), headers);
                if (answer.status == 101) {
                    beast::flat_buffer hello;
                    ws.read(hello);
                    EXPECT_EQ(json::parse(beast::buffers_to_string(hello.data()))["type"], "hello");
                }
            } else {
                answer = http_request(port(), c.ask == Ask::Get ? http::verb::get : http::verb::post, "/", headers);
            }
            EXPECT_EQ(answer.status, c.status) << answer.body;
            if (c.status >= 400) {
                EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
                EXPECT_NE(answer.body.find(c.body_says), std::string::npos) << answer.body;
            }
        }
    });
}

}  // namespace
}  // namespace zy::web::testing
