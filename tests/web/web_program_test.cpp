// zy-sim --http as users run it: the banner, the page from --web-root, state
// frames that agree with the run's own --trace, and the options' errors.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "robot.h"
#include "tests/support/program.h"
#include "tests/web/web_client.h"

namespace zy::web::testing {
namespace {

namespace fs = std::filesystem;
using app::testing::eventually;
using app::testing::Process;
using app::testing::read_file;

// Runs the real zy-sim binary as a child process and checks it from outside: by its HTTP and
// WebSocket answers, its standard error, its trace file and its exit code. Each test gets its own
// folder, which is the child's working directory and holds its captured output. A test that talks
// to the server starts the process, waits for the banner to learn the port, acts as the browser
// and then sends SIGINT. Files that the run writes are compared only after wait() has returned.
class ZySimHttp : public ::testing::Test {
protected:
    ZySimHttp()
        : dir_(fs::path(::testing::TempDir()) /
               ("zy_sim_http_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()))) {
        // The name holds only the test's name and the process id, so a folder left by an earlier
        // run with the same id could still be there.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "web");
        std::ofstream(dir_ / "web/index.html") << "<!doctype html><title>zy</title>";
    }
    ~ZySimHttp() override { fs::remove_all(dir_); }

    std::vector<std::string> zy_sim(std::vector<std::string> args) const {
        // The program's path becomes argv[0], which Process looks up and starts; `args` is a copy,
        // so the caller's list stays as it was.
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
        const std::regex banner("zy-sim: browser page at http://(" + host + "):([0-9]+)/\n");
        std::smatch match;
        // The match holds iterators into this string, so it lives outside the lambda and is not
        // read again once the search has succeeded.
        std::string out;
        // The child prints the banner at a time of its own, so its error file is polled. A timeout
        // is not fatal here: the result then has port 0, which callers must check before they
        // connect.
        EXPECT_TRUE(eventually([&] {
            out = zy.err_so_far();
            return std::regex_search(out, match, banner);
        })) << out;
        if (match.empty()) return {};
        return {match[1].str(), static_cast<std::uint16_t>(std::stoi(match[2].str()))};
    }
    static std::uint16_t page_port(Process& zy) { return page_address(zy).port; }

    fs::path dir_;
};

TEST_F(ZySimHttp, ServesThePageFromTheWebRootItIsGiven) {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide; the
    // banner tells which one it was.
    Process zy(zy_sim({"--http", "0", "--hci", "off", "--web-root", (dir_ / "web").string()}), dir_, "zy");
    const std::uint16_t port = page_port(zy);
    ASSERT_NE(port, 0);
    const HttpAnswer page = http_get(port, "/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.body, "<!doctype html><title>zy</title>");
    EXPECT_EQ(http_get(port, "/missing.js").status, 404u);
    zy.signal(SIGINT);
    // 130 is 128 + 2, the shell's code for SIGINT. Finished gives the same number whether the
    // program exits with 130 or the signal ends it.
    EXPECT_EQ(zy.wait().exit_code, 130);
}

// The trace has a line whenever the robot's course changes; a frame shows the
// robot as the last line at or before its pass does.
TEST_F(ZySimHttp, StateFramesAgreeWithTheTraceOfTheSameRun) {
    Process zy(zy_sim({"--http", "0", "--hci", "off", "--trace", "trace.jsonl"}), dir_, "zy");
    const std::uint16_t port = page_port(zy);
    ASSERT_NE(port, 0);
    std::vector<json> frames;
    {
        // The block closes the browser before the signal is sent.
        WsClient browser(port);
        EXPECT_EQ(browser.read()["type"], "hello");
        EXPECT_EQ(browser.ask({{"type", "connect"}})["ok"], true);
        // ask() skips state frames until the reply comes, so the 45 frames collected next were all
        // read after the command had been accepted.
        EXPECT_EQ(browser.ask({{"type", "command"}, {"code", CMD_DEMO4}})["ok"], true);  // walk: servos move
        for (int i = 0; i < 45; ++i) frames.push_back(browser.next_state());
    }
    zy.signal(SIGINT);
    // Waiting comes before reading the trace: once the process has ended, no line can still be
    // half written.
    ASSERT_EQ(zy.wait().exit_code, 130);

    std::vector<json> trace;
    std::istringstream lines(read_file(dir_ / "trace.jsonl"));
    for (std::string line; std::getline(lines, line);) trace.push_back(json::parse(line));
    ASSERT_FALSE(trace.empty());
    int walking = 0;
    for (const json& frame : frames) {
        SCOPED_TRACE(frame.dump());
        const auto pass = frame["pass"].get<std::uint64_t>();
        // Searching from the back finds the last line not later than the frame. With lines at
        // passes 10, 40 and 90, a frame at pass 60 is held against the line at 40.
        const auto line = std::find_if(trace.rbegin(), trace.rend(), [&](const json& l) { return l["pass"] <= pass; });
        ASSERT_NE(line, trace.rend());
        // Times can be compared only when the passes are equal; an older line carries the earlier
        // time of its own pass.
        if ((*line)["pass"] == pass) {
            EXPECT_EQ(frame["time_us"], (*line)["time_us"]);
        }
        for (const char* field : {"command", "angle", "joint", "servo", "target", "led"})
            EXPECT_EQ(frame[field], (*line)[field]) << field;
        if (frame["command"] == CMD_DEMO4) ++walking;
    }
    EXPECT_EQ(walking, 45);
}

// With the body on a floor, a frame carries its pose, the feet's contacts as the
// trace does and the legs' joint angles in the body; without it, none of them.
TEST_F(ZySimHttp, FramesCarryTheBodyOnlyWithPhysics) {
    // Both rounds use the same file names. Process truncates the output files at the start, so the
    // second round cannot pick up the first one's banner and port.
    for (const bool physics : {false, true}) {
        SCOPED_TRACE(physics ? "--physics" : "no physics");
        std::vector<std::string> args{"--http", "0", "--hci", "off", "--trace", "trace.jsonl"};
        if (physics) args.emplace_back("--physics");
        Process zy(zy_sim(args), dir_, "zy");
        const std::uint16_t port = page_port(zy);
        ASSERT_NE(port, 0);
        json frame;
        {
            WsClient browser(port);
            EXPECT_EQ(browser.read()["type"], "hello");
            frame = browser.next_state();
        }
        zy.signal(SIGINT);
        ASSERT_EQ(zy.wait().exit_code, 130);
        ASSERT_EQ(frame.contains("body"), physics) << frame.dump();
        ASSERT_EQ(frame.contains("contacts"), physics) << frame.dump();
        ASSERT_EQ(frame.contains("legs_deg"), physics) << frame.dump();
        EXPECT_EQ(frame["pace"], json({{"paused", false}, {"speed", 1.0}})) << "the run lets the page set its pace";
        // The checks below index fields that a frame has only with physics.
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
        std::getline(lines, first);
        // For a JSON object, size() is its number of keys.
        EXPECT_EQ(json::parse(first)["body"].size(), frame["body"].size()) << "the trace's body has the same fields";
    }
}

struct BadOptions {
    std::vector<std::string> args;
    const char* error_says;
};

TEST_F(ZySimHttp, RefusesBadHttpOptionsAsUsageErrors) {
    // Each case needs at least two arguments, because args[1] labels its failures.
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
        // No signal is needed, as a refused option ends the program by itself. wait() has no time
        // limit, so a case that was accepted and kept serving would block here.
        const auto finished = Process(zy_sim(c.args), dir_, "bad").wait();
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
        const std::string err = zy.err_so_far();
        EXPECT_EQ(err.find("warning: the HTTP port " + page.host + " is open to the network") != std::string::npos,
                  c.warned)
            << err;
        if (page.host != "[::1]") {
            EXPECT_EQ(http_get(page.port, "/").status, 200u);
        }
        zy.signal(SIGINT);
        EXPECT_EQ(zy.wait().exit_code, 130);
    }
}

TEST_F(ZySimHttp, AnOriginGivenToAllowOriginOpensTheWebSocketAndNoOtherDoes) {
    // The option is given twice and both origins must work. The first is written LocalHost but
    // requested as localhost, so the host's case must not matter.
    Process zy(zy_sim({"--http", "0", "--hci", "off", "--http-allow-origin", "http://LocalHost:5173",
                       "--http-allow-origin", "https://robot.example"}),
               dir_, "zy");
    const std::uint16_t port = page_port(zy);
    ASSERT_NE(port, 0);
    for (const char* origin : {"http://localhost:5173", "https://robot.example"}) {
        WsClient browser(port, 0, {.host = std::nullopt, .origin = origin});
        EXPECT_EQ(browser.read()["type"], "hello") << origin;
    }
    // WsClient throws on any answer but 101, so the refusal is fetched with ws_upgrade on a bare
    // stream, which returns the status and body.
    asio::io_context io;
    beast::websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(loopback(port));
    // Differs from an allowed origin only in its port, 5174 against 5173, which is enough to make
    // it another origin.
    const HttpAnswer refused = ws_upgrade(io, ws, port, {.host = std::nullopt, .origin = "http://localhost:5174"});
    EXPECT_EQ(refused.status, 403u);
    EXPECT_NE(refused.body.find("--http-allow-origin"), std::string::npos) << refused.body;
    zy.signal(SIGINT);
    EXPECT_EQ(zy.wait().exit_code, 130);
}

TEST_F(ZySimHttp, APortInUseEndsTheRunWithItsReason) {
    Process first(zy_sim({"--http", "0", "--hci", "off"}), dir_, "first");
    const std::uint16_t port = page_port(first);
    ASSERT_NE(port, 0);
    // The first process still holds the port while the second one tries to listen on it and ends
    // by itself, with 3 rather than the 2 of a usage error.
    const auto second = Process(zy_sim({"--http", std::to_string(port), "--hci", "off"}), dir_, "second").wait();
    EXPECT_EQ(second.exit_code, 3);
    EXPECT_NE(second.err.find("HTTP server at 127.0.0.1:" + std::to_string(port)), std::string::npos) << second.err;
    first.signal(SIGINT);
    first.wait();
}

}  // namespace
}  // namespace zy::web::testing
