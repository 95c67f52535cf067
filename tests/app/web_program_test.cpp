// zy-sim --http as users run it: the banner, the page from --web-root, state
// frames that agree with the run's own --trace, and the options' errors.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "io/unique_fd.h"
#include "robot.h"
#include "tests/support/program.h"
#include "tests/support/web_client.h"

namespace zy::web::testing {
namespace {

namespace fs = std::filesystem;
using app::testing::eventually;
using app::testing::Process;
using app::testing::read_file;
using io::UniqueFd;

// Starts zy-sim as a child process, finds its web server and talks to it over HTTP, a WebSocket or
// bare sockets. Where the tests pass --http port 0, the real port is known only from the banner,
// so page_address() or page_port() has to come before any request. The tests then stop the program
// with SIGINT and wait for it; a trace is read only after that, when it is complete. Tests of
// refused options and of a taken port send no signal, since there the program has to end by
// itself. The crowding tests open plain sockets in three steps: connect_started(),
// wait_connected(), then status_line_of_get().
class ZySimHttp : public ::testing::Test {
protected:
    // The test's name and the process id keep tests that run side by side out of each other's
    // folder. Process ids come round again, so what an earlier process may have left under the
    // same name is removed first.
    ZySimHttp()
        : dir_(fs::path(::testing::TempDir()) /
               ("zy_sim_http_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "web");
        // Written without a newline at the end, since a test compares the served page with this
        // exact text.
        std::ofstream(dir_ / "web/index.html") << "<!doctype html><title>zy</title>";
    }
    ~ZySimHttp() override { fs::remove_all(dir_); }

    // Takes the arguments by value, so that it can put the program's path in front of its own
    // copy.
    std::vector<std::string> zy_sim(std::vector<std::string> args) const {
        args.insert(args.begin(), ZY_SIM_PATH);
        return args;
    }

    struct PageAddress {
        std::string host;
        std::uint16_t port = 0;
    };
    // The banner's "browser page at http://HOST:PORT/" on standard error, for a
    // HOST that the regex `host` matches.
    static PageAddress page_address(Process& zy, const std::string& host = R"(127\.0\.0\.1)") {
        // The host is group 1 and the port group 2, so a `host` regex may use only non-capturing
        // groups, (?:...). The "/\n" at the end matches only when the whole line has arrived;
        // without it a port such as 40123 could be read as 401.
        const std::regex banner("zy-sim: browser page at http://(" + host + "):([0-9]+)/\n");
        std::smatch match;
        // `match` keeps iterators into this string, so it lives outside the lambda and is not
        // changed after the search that succeeded.
        std::string out;
        EXPECT_TRUE(eventually([&] {
            out = zy.err_so_far();
            return std::regex_search(out, match, banner);
        })) << out;
        // No banner in time gives port 0, which the callers check before they connect.
        if (match.empty()) return {};
        return {match[1].str(), static_cast<std::uint16_t>(std::stoi(match[2].str()))};
    }
    static std::uint16_t page_port(Process& zy) { return page_address(zy).port; }

    fs::path dir_;
};

TEST_F(ZySimHttp, ServesThePageFromTheWebRootItIsGiven) {
    Process zy(zy_sim({"--http", "0", "--hci", "off", "--web-root", (dir_ / "web").string()}), dir_, "zy");
    const std::uint16_t port = page_port(zy);
    ASSERT_NE(port, 0);
    const HttpAnswer page = http_get(port, "/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.body, "<!doctype html><title>zy</title>");
    // A name that is not in the web root gets an answer of its own and not the index page.
    EXPECT_EQ(http_get(port, "/missing.js").status, 404u);
    zy.signal(SIGINT);
    // 128 plus 2, the number of SIGINT.
    EXPECT_EQ(zy.wait().exit_code, 130);
}

// The trace has a line whenever the robot's course changes; a frame shows the
// robot as the last line at or before its pass does.
TEST_F(ZySimHttp, StateFramesAgreeWithTheTraceOfTheSameRun) {
    Process zy(zy_sim({"--http", "0", "--hci", "off", "--trace", "trace.jsonl"}), dir_, "zy");
    const std::uint16_t port = page_port(zy);
    ASSERT_NE(port, 0);
    // Declared outside the block below, since the frames are compared after the browser has gone
    // and the program has ended.
    std::vector<json> frames;
    {
        WsClient browser(port);
        // The server speaks first: its hello is taken off before the first question is asked.
        EXPECT_EQ(browser.read()["type"], "hello");
        EXPECT_EQ(browser.ask({{"type", "connect"}})["ok"], true);
        EXPECT_EQ(browser.ask({{"type", "command"}, {"code", CMD_DEMO4}})["ok"], true);  // walk: servos move
        for (int i = 0; i < 45; ++i) frames.push_back(browser.next_state());
    }
    zy.signal(SIGINT);
    // The trace is read only after the program has ended, so its last lines are there too.
    ASSERT_EQ(zy.wait().exit_code, 130);

    std::vector<json> trace;
    std::istringstream lines(read_file(dir_ / "trace.jsonl"));
    for (std::string line; std::getline(lines, line);) trace.push_back(json::parse(line));
    ASSERT_FALSE(trace.empty());
    int walking = 0;
    for (const json& frame : frames) {
        SCOPED_TRACE(frame.dump());
        const auto pass = frame["pass"].get<std::uint64_t>();
        // Searches from the end, so the first hit is the last line at or before the frame's pass.
        // With lines at passes 10, 40 and 90, a frame of pass 60 is compared with the line of pass
        // 40.
        const auto line = std::find_if(trace.rbegin(), trace.rend(), [&](const json& l) { return l["pass"] <= pass; });
        ASSERT_NE(line, trace.rend());
        // A frame is taken between passes or inside the next one, whose time
        // may have moved on before it is counted: at most one pass later.
        if ((*line)["pass"] == pass) {
            // The times can be compared only when both belong to the same pass; an older line was
            // written at its own, earlier time.
            const auto late = frame["time_us"].get<std::int64_t>() - (*line)["time_us"].get<std::int64_t>();
            EXPECT_GE(late, 0);
            EXPECT_LE(late, 50) << "one pass of 50 us";
        }
        // These fields must be equal even when the line is from an earlier pass, since a change in
        // between would have written a new line.
        for (const char* field : {"command", "angle", "joint", "servo", "target", "led"})
            EXPECT_EQ(frame[field], (*line)[field]) << field;
        if (frame["command"] == CMD_DEMO4) ++walking;
    }
    // The command was answered before the first frame was taken, so all 45 show the walk. This
    // also makes sure that the comparison above was not made on a robot standing still.
    EXPECT_EQ(walking, 45);
}

// With the body on a floor, a frame carries its pose, the feet's contacts as the
// trace does and the legs' joint angles in the body; without it, none of them.
TEST_F(ZySimHttp, FramesCarryTheBodyOnlyWithPhysics) {
    for (const bool physics : {false, true}) {
        SCOPED_TRACE(physics ? "--physics" : "no physics");
        std::vector<std::string> args{"--http", "0", "--hci", "off", "--trace", "trace.jsonl"};
        if (physics) args.emplace_back("--physics");
        Process zy(zy_sim(args), dir_, "zy");
        const std::uint16_t port = page_port(zy);
        ASSERT_NE(port, 0);
        // Outlives the browser's block, because it is compared after the program has ended.
        json frame;
        {
            WsClient browser(port);
            EXPECT_EQ(browser.read()["type"], "hello");
            frame = browser.next_state();
        }
        zy.signal(SIGINT);
        ASSERT_EQ(zy.wait().exit_code, 130);
        // Checks both directions: the field is there with physics and missing without.
        ASSERT_EQ(frame.contains("body"), physics) << frame.dump();
        ASSERT_EQ(frame.contains("contacts"), physics) << frame.dump();
        ASSERT_EQ(frame.contains("legs_deg"), physics) << frame.dump();
        EXPECT_EQ(frame["pace"], json({{"paused", false}, {"speed", 1.0}})) << "the run lets the page set its pace";
        // What follows reads the body's fields, which the run without physics does not have.
        if (!physics) continue;
        // The legs as the body holds them: near the servos' positions while standing.
        for (int leg = 0; leg < 4; ++leg)
            for (int joint = 0; joint < 3; ++joint)
                EXPECT_NEAR(frame["legs_deg"][leg][joint].get<double>(), frame["servo_deg"][leg][joint].get<double>(),
                            3.0)
                    << "leg " << leg << " joint " << joint;
        EXPECT_GT(frame["body"]["z"].get<double>(), 0.03) << "the body stands above the floor";
        EXPECT_EQ(frame["contacts"].size(), 4u);
        std::istringstream lines(read_file(dir_ / "trace.jsonl"));
        std::string first;
        // One line is enough here, as only the shape of its body is compared.
        std::getline(lines, first);
        // The size of a JSON object is its number of fields; their names are not compared.
        EXPECT_EQ(json::parse(first)["body"].size(), frame["body"].size()) << "the trace's body has the same fields";
    }
}

// `error_says` is a part of the text expected on standard error, long enough in several cases to
// show which option is blamed.
struct BadOptions {
    std::vector<std::string> args;
    const char* error_says;
};

TEST_F(ZySimHttp, RefusesBadHttpOptionsAsUsageErrors) {
    const BadOptions cases[] = {
        {{"--http", "web"}, "--http"},
        {{"--http", "127.0.0.1:70000"}, "--http"},
        {{"--http", "99999"}, "--http: HTTP endpoint '99999': the port must be"},
        {{"--hci", "99999"}, "--hci: HCI endpoint '99999': the port must be"},
        {{"--http-allow-origin", "http://localhost:5173"},
         "--http-allow-origin: lets a page use --http's server; it needs --http"},
        {{"--http", "0", "--http-allow-origin", "localhost:5173"}, "'localhost:5173' is no origin"},
        {{"--http", "0", "--http-allow-origin", "http://localhost:5173/app"}, "is no origin"},
        {{"--http", "0", "--web-root", "/nonexistent/zy/web"}, "no folder"},
        {{"--web-root", "."}, "needs --http"},
    };
    for (const BadOptions& c : cases) {
        SCOPED_TRACE(c.args[1]);
        // No signal is sent: the program has to end by itself on a bad option, before it starts to
        // serve.
        const auto finished = Process(zy_sim(c.args), dir_, "bad").wait();
        // A usage error ends with 2, while a port that is already taken ends with 3.
        EXPECT_EQ(finished.exit_code, 2);
        EXPECT_NE(finished.err.find(c.error_says), std::string::npos) << finished.err;
    }
}

struct HttpPlace {
    const char* http;
    const char* banner;  // a regex of the page's address
    bool warned;         // open to the network
};

TEST_F(ZySimHttp, ListensAtANameOrAnAddressAndWarnsOfTheNetwork) {
    // "localhost" may resolve to the IPv4 or the IPv6 loopback address, so its regex allows both.
    // The group is non-capturing, which leaves the port as group 2 in page_address().
    const HttpPlace cases[] = {
        {"127.0.0.1:0", R"(127\.0\.0\.1)", false},
        {"localhost:0", R"((?:127\.0\.0\.1|\[::1\]))", false},
        {"0.0.0.0:0", R"(0\.0\.0\.0)", true},
    };
    for (const HttpPlace& c : cases) {
        SCOPED_TRACE(c.http);
        Process zy(zy_sim({"--http", c.http, "--hci", "off"}), dir_, "zy");
        const PageAddress page = page_address(zy, c.banner);
        ASSERT_NE(page.port, 0);
        // Taken once, after the banner was seen, so the warning has to be written no later than
        // the banner to be found for certain.
        const std::string err = zy.err_so_far();
        EXPECT_EQ(err.find("warning: the HTTP port " + page.host + " is open to the network") != std::string::npos,
                  c.warned)
            << err;
        // http_get() is told only the port and not the address, so a server on the IPv6 loopback
        // is not asked.
        if (page.host != "[::1]") {
            EXPECT_EQ(http_get(page.port, "/").status, 200u);
        }
        zy.signal(SIGINT);
        EXPECT_EQ(zy.wait().exit_code, 130);
    }
}

TEST_F(ZySimHttp, AnOriginGivenToAllowOriginOpensTheWebSocketAndNoOtherDoes) {
    Process zy(zy_sim({"--http", "0", "--hci", "off", "--http-allow-origin", "http://LocalHost:5173",
                       "--http-allow-origin", "https://robot.example"}),
               dir_, "zy");
    const std::uint16_t port = page_port(zy);
    ASSERT_NE(port, 0);
    // The first origin was given to the program as LocalHost and is sent here in lower case: the
    // case of the host must not matter.
    for (const char* origin : {"http://localhost:5173", "https://robot.example"}) {
        WsClient browser(port, 0, {.host = std::nullopt, .origin = origin});
        EXPECT_EQ(browser.read()["type"], "hello") << origin;
    }
    // A bare stream in place of WsClient, because the test needs the HTTP answer that turns the
    // upgrade down.
    asio::io_context io;
    beast::websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(loopback(port));
    // Differs from an allowed origin in the port alone, 5174 and not 5173, which makes it another
    // origin.
    const HttpAnswer refused = ws_upgrade(io, ws, port, {.host = std::nullopt, .origin = "http://localhost:5174"});
    EXPECT_EQ(refused.status, 403u);
    // The refusal names the option that would let the page in.
    EXPECT_NE(refused.body.find("--http-allow-origin"), std::string::npos) << refused.body;
    zy.signal(SIGINT);
    EXPECT_EQ(zy.wait().exit_code, 130);
}

TEST_F(ZySimHttp, APortInUseEndsTheRunWithItsReason) {
    Process first(zy_sim({"--http", "0", "--hci", "off"}), dir_, "first");
    const std::uint16_t port = page_port(first);
    ASSERT_NE(port, 0);
    // Asks for the very port that the first program holds. With --hci off in both, the HTTP port
    // is the only one they can clash over.
    const auto second = Process(zy_sim({"--http", std::to_string(port), "--hci", "off"}), dir_, "second").wait();
    EXPECT_EQ(second.exit_code, 3);
    EXPECT_NE(second.err.find("HTTP server at 127.0.0.1:" + std::to_string(port)), std::string::npos) << second.err;
    first.signal(SIGINT);
    first.wait();
}

// A socket's connect started without waiting, to 127.0.0.1:port.
UniqueFd connect_started(std::uint16_t port) {
    // Non-blocking, so connect() returns at once and many handshakes can be under way together.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const tcp::endpoint to = loopback(port);
    const int started = ::connect(fd.get(), to.data(), static_cast<socklen_t>(to.size()));
    // On the loopback a connect may be done at once (0); otherwise EINPROGRESS says that it goes
    // on in the background.
    EXPECT_TRUE(started == 0 || errno == EINPROGRESS) << std::strerror(errno);
    return fd;
}

// Until each socket's connect has ended one way or the other (or a generous limit).
void wait_connected(const std::vector<UniqueFd>& sockets) {
    // Holds only the descriptor numbers; `sockets` still owns them and keeps them open during the
    // wait.
    std::vector<pollfd> waiting;
    waiting.reserve(sockets.size());
    // A socket becomes writable when its connect succeeds. poll() reports errors and hang-ups
    // without being asked, so a failed connect ends the wait as well, and callers have to check
    // the outcome themselves.
    for (const UniqueFd& fd : sockets) waiting.push_back({fd.get(), POLLOUT, 0});
    EXPECT_TRUE(eventually([&] {
        ::poll(waiting.data(), waiting.size(), 10);
        // poll() fills in revents anew on each call, but a finished connect is reported again each
        // time, so the sockets need not finish in the same round.
        return std::all_of(waiting.begin(), waiting.end(), [](const pollfd& p) { return p.revents != 0; });
    }));
}

// A whole GET of / on a connected socket, and its status line.
std::string status_line_of_get(int fd, std::uint16_t port) {
    // The socket was opened non-blocking; without this, recv() would return at once, before the
    // answer is there.
    const int blocking = ::fcntl(fd, F_GETFL) & ~O_NONBLOCK;
    ::fcntl(fd, F_SETFL, blocking);
    // Limits each recv(), so a server that stays silent fails the test and does not hang it.
    const timeval limit{kReadTimeout.count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // "Connection: close" has the server close after its answer, which ends the reading loop
    // below.
    const std::string request = "GET / HTTP/1.1\r\nHost: " + own_host(port) + "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection already closed by the server into an error here; a SIGPIPE
    // would end the whole test program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
    std::string answer;
    char buffer[4096];
    // Stops at the server's close (0) and at an error or timeout (-1), and keeps what came before,
    // so a status line followed by a reset still counts.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    // If no line end came, find() gives npos and the whole text is returned, empty if nothing was
    // received.
    return answer.substr(0, answer.find("\r\n"));
}

TEST_F(ZySimHttp, FiftyBrowsersConnectingAtOnceToARunAsFastAsItCanAllGetInAtTheFirstTry) {
    constexpr std::size_t kBurst = 50;
    Process zy(zy_sim({"--fast", "--http", "0", "--hci", "off"}), dir_, "zy");
    const std::uint16_t port = page_port(zy);
    ASSERT_NE(port, 0);
    std::vector<UniqueFd> browsers;
    // All connects are started before the first is waited for, so that they reach the server's
    // queue together.
    for (std::size_t i = 0; i < kBurst; ++i) browsers.push_back(connect_started(port));
    wait_connected(browsers);
    for (std::size_t i = 0; i < kBurst; ++i) {
        SCOPED_TRACE(i);
        // Starts as -1, so a getsockopt() that fails does not pass for a connect without error.
        int error = -1;
        socklen_t size = sizeof error;
        ::getsockopt(browsers[i].get(), SOL_SOCKET, SO_ERROR, &error, &size);
        EXPECT_EQ(error, 0);
        tcp_info info{};
        size = sizeof info;
        ::getsockopt(browsers[i].get(), IPPROTO_TCP, TCP_INFO, &info, &size);
        // A SYN dropped by a full queue is sent again a second later.
        EXPECT_EQ(info.tcpi_total_retrans, 0u) << "its SYN was sent again";
    }
    // Asked only after the checks above, since this ends each connection.
    for (std::size_t i = 0; i < kBurst; ++i) EXPECT_EQ(status_line_of_get(browsers[i].get(), port), "HTTP/1.1 200 OK");
    zy.signal(SIGINT);
    zy.wait();
}

// With few descriptors to spare, the page's server stops at its limit: one
// more browser is told 503, an HCI host still attaches, and once the browsers
// go the page is served again.
TEST_F(ZySimHttp, OutOfDescriptorsTheServersRefuseClearlyAndServeAgainWhenClientsGo) {
    constexpr int kDescriptors = 64;
    constexpr std::size_t kBrowsers = 40;
    // The limit is set in the shell and kept across exec, so it binds zy-sim and not the test.
    // "$0" is the program's path and "$@" its arguments. exec also keeps the process id, so the
    // SIGINT at the end reaches zy-sim itself and not a shell around it.
    std::vector<std::string> argv{"sh", "-c", "ulimit -n " + std::to_string(kDescriptors) + " && exec \"$0\" \"$@\""};
    for (const std::string& arg : zy_sim({"--http", "0", "--hci", "0"})) argv.push_back(arg);
    Process zy(argv, dir_, "zy");
    const std::uint16_t port = page_port(zy);
    ASSERT_NE(port, 0);
    // Refers into `err`, so both stand outside the lambda. The space after the port in the regex
    // makes sure that its last digit has arrived.
    std::smatch hci;
    std::string err;
    ASSERT_TRUE(eventually([&] {
        err = zy.err_so_far();
        return std::regex_search(err, hci, std::regex("BLE hosts attach at 127\\.0\\.0\\.1:([0-9]+) "));
    })) << err;
    const auto hci_port = static_cast<std::uint16_t>(std::stoi(hci[1].str()));

    std::vector<UniqueFd> idle;  // connections that send nothing: each holds a place
    for (std::size_t i = 0; i < kBrowsers; ++i) idle.push_back(connect_started(port));
    wait_connected(idle);
    // Past the limit they are answered 503 when they ask, or let go unasked.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::vector<UniqueFd> one_more;
    one_more.push_back(connect_started(port));
    wait_connected(one_more);
    const std::string refused = status_line_of_get(one_more[0].get(), port);
    EXPECT_EQ(refused, "HTTP/1.1 503 Service Unavailable") << zy.err_so_far();

    std::vector<UniqueFd> host;
    // Connects while the browsers still hold their places, so it succeeds only if they have not
    // used up the descriptors that a host needs.
    host.push_back(connect_started(hci_port));
    wait_connected(host);
    const std::uint8_t reset[] = {0x01, 0x03, 0x0C, 0x00};
    ASSERT_EQ(::send(host[0].get(), reset, sizeof reset, MSG_NOSIGNAL), 4);
    std::vector<pollfd> answer{{host[0].get(), POLLIN, 0}};
    // Waits up to 20 seconds for the answer, so that the recv() below does not block for ever on a
    // host that is not served.
    EXPECT_EQ(::poll(answer.data(), 1, 20'000), 1);
    std::uint8_t complete[7] = {};
    EXPECT_EQ(::recv(host[0].get(), complete, sizeof complete, 0), 7) << "the HCI host is served";
    EXPECT_EQ(complete[0], 0x04);  // an event

    // Closes the idle connections, which gives their places back.
    idle.clear();
    std::string status;
    // The server needs a moment to notice the closed connections, so a 503 is still possible at
    // first. Each try uses a new connection and closes it at its end, so the tries do not fill the
    // places themselves.
    EXPECT_TRUE(eventually([&] {
        std::vector<UniqueFd> browser;
        browser.push_back(connect_started(port));
        wait_connected(browser);
        status = status_line_of_get(browser[0].get(), port);
        return status == "HTTP/1.1 200 OK";
    })) << status;
    zy.signal(SIGINT);
    zy.wait();
}

}  // namespace
}  // namespace zy::web::testing
