// The page's WebSocket on real loopback sockets: the hello, state frames
// against the board they were taken from, the page's requests carried out as
// ATT writes by its own central, bad input refused with nothing else changed,
// and browsers that read slowly or not at all, which must not hold up the board.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_names.h"
#include "app/options.h"
#include "robot.h"
#include "sim/robot_state.h"
#include "sim/servo_wiring.h"
#include "tests/support/web_fixture.h"

namespace zy::web::testing {
namespace {

const json kConnect = {{"type", "connect"}};
const json kDisconnect = {{"type", "disconnect"}};

json command(int code) { return {{"type", "command"}, {"code", code}}; }

void expect_result(const json& reply, const char* request, bool ok) {
    EXPECT_EQ(reply["type"], "result") << reply;
    EXPECT_EQ(reply["request"], request) << reply;
    EXPECT_EQ(reply["ok"], ok) << reply;
}

class WebSocketTest : public WebTest {};

struct JointAngle {
    std::uint8_t joint;
    int ticks;
    double degrees;
};

// The pulse window in joint angles, as the kinematics' three conversions give it.
TEST(JointDegrees, TheWindowsEndsAndMiddleAreTheKinematicsAngles) {
    const JointAngle cases[] = {
        {0, 20, 15.0},  {0, 30, 45.0}, {0, 40, 75.0},  // coxa: (angle + 45) / 3 ticks
        {1, 20, 63.0},  {1, 30, 33.0}, {1, 40, 3.0},   // femur: (angle - 123) / -3 ticks
        {2, 20, 10.0},  {2, 30, 40.0}, {2, 40, 70.0},  // tibia: (angle + 50) / 3 ticks
        {1, -1, 126.0},                                // an unreachable foot's target
    };
    for (const JointAngle& c : cases) {
        EXPECT_DOUBLE_EQ(sim::joint_degrees(c.joint, c.ticks), c.degrees);
        EXPECT_DOUBLE_EQ(sim::joint_ticks(c.joint, c.degrees), c.ticks);
    }
}

// The cells of each row of the protocol document's table under `header`
// ("| code | name |"), as written there.
std::vector<std::vector<std::string>> protocol_table(std::string_view header) {
    std::ifstream in(ZY_WEB_PROTOCOL_DOC);
    EXPECT_TRUE(in) << "cannot open " << ZY_WEB_PROTOCOL_DOC;
    std::vector<std::vector<std::string>> rows;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        line.erase(0, line.find_first_not_of(' '));
        if (line == header) {
            inside = true;
            std::getline(in, line);  // |---|---|
        } else if (inside && line.starts_with("| ")) {
            std::vector<std::string> cells;
            std::istringstream row(line.substr(1));
            for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell.substr(1, cell.size() - 2));
            rows.push_back(cells);
        } else if (inside) {
            break;
        }
    }
    EXPECT_FALSE(rows.empty()) << ZY_WEB_PROTOCOL_DOC << " has no table under " << header;
    return rows;
}

TEST_F(WebSocketTest, HelloDescribesTheRobotAsTheProtocolDocumentSays) {
    const auto commands = protocol_table("| code | name |");
    const auto channels = protocol_table("| channel | leg | joint | pin |");
    ASSERT_EQ(commands.size(), 12u);
    ASSERT_EQ(channels.size(), 12u);
    run_with([&] {
        WsClient browser(port());
        const json hello = browser.read();
        EXPECT_EQ(hello["type"], "hello");
        EXPECT_EQ(hello["version"], app::kWebProtocolVersion);
        ASSERT_EQ(hello["commands"].size(), commands.size());
        for (std::size_t i = 0; i < commands.size(); ++i) {
            SCOPED_TRACE("command row " + commands[i][0]);
            EXPECT_EQ(hello["commands"][i], json({{"code", std::stoi(commands[i][0])}, {"name", commands[i][1]}}));
        }
        ASSERT_EQ(hello["channels"].size(), channels.size());
        for (std::size_t i = 0; i < channels.size(); ++i) {
            SCOPED_TRACE("channel row " + channels[i][0]);
            EXPECT_EQ(std::stoul(channels[i][0]), i);
            EXPECT_EQ(hello["channels"][i],
                      json({{"leg", std::stoi(channels[i][1])}, {"joint", channels[i][2]}, {"pin", channels[i][3]}}));
        }
        EXPECT_EQ(hello["joints"], json({"coxa", "femur", "tibia"}));
        EXPECT_EQ(hello["legs"], 4);
        const json& geometry = hello["geometry"];
        EXPECT_DOUBLE_EQ(geometry["femur_length"].get<double>(), 17.335);
        EXPECT_DOUBLE_EQ(geometry["tibia_length"].get<double>(), 46.987);
        EXPECT_DOUBLE_EQ(geometry["mount_offset"].get<double>(), 7.644);
        EXPECT_EQ(geometry["angle_offset_deg"], json({-45.0, 123.0, -50.0}));
        EXPECT_EQ(geometry["degrees_per_tick"], json({3.0, -3.0, 3.0}));
        EXPECT_EQ(hello["ranges"], json({{"angle", {20, 40}}, {"joint", {0, 2}}}));
        EXPECT_EQ(hello["program"], app::version_line());
        // The physics model's body, in the geometry's units.
        const json& body = hello["body"];
        EXPECT_EQ(body["metres_per_unit"], 0.001);
        EXPECT_EQ(body["mounts"], json({{30.0, 30.0}, {30.0, -30.0}, {-30.0, 30.0}, {-30.0, -30.0}}));
        EXPECT_EQ(body["half_size"], json({35.0, 35.0, 10.0}));
        EXPECT_EQ(body["foot_radius"], 3.0);
    });
}

TEST_F(WebSocketTest, StateFramesShowTheBoardAtTheStopTheyWereTakenAt) {
    // The robot at every stop of the board, by pass.
    std::map<std::uint64_t, std::pair<sim::TimePoint, sim::RobotState>> stops;
    std::vector<json> frames;
    run_with(
        [&] {
            WsClient browser(port());
            browser.read();
            expect_result(browser.ask(kConnect), "connect", true);
            expect_result(browser.ask(command(CMD_DEMO4)), "command", true);  // walk: the servos move
            for (int i = 0; i < 40; ++i) frames.push_back(browser.next_state());
        },
        [&] {
            stops[board_.passes()] = {board_.now(), sim::RobotState::read(board_.gpio())};
        });
    ASSERT_EQ(frames.size(), 40u);
    EXPECT_GT(frames.back()["speed"].get<double>(), 0.0) << "the speed is measured once the board has run";
    std::uint64_t last_pass = 0;
    for (const json& frame : frames) {
        SCOPED_TRACE(frame.dump());
        const auto pass = frame["pass"].get<std::uint64_t>();
        EXPECT_GE(pass, last_pass);
        last_pass = pass;
        const auto stop = stops.find(pass);
        ASSERT_NE(stop, stops.end());
        const auto& [time, robot] = stop->second;
        EXPECT_EQ(frame["time_us"], sim::to_us(time));
        EXPECT_EQ(frame["command"], robot.command);
        EXPECT_EQ(frame["command_name"], app::command_name(robot.command));
        EXPECT_EQ(frame["angle"], robot.angle);
        EXPECT_EQ(frame["joint"], robot.joint);
        EXPECT_EQ(frame["servo"], json(robot.servo));
        EXPECT_EQ(frame["target"], json(robot.target));
        EXPECT_EQ(frame["led"], robot.led ? 1 : 0);
        EXPECT_EQ(frame["battery"], robot.battery);
        EXPECT_EQ(frame["link"], "connected");
        EXPECT_EQ(frame["central"], "connected");
        // 0 until the page server has seen the board at two moments of wall time.
        EXPECT_GE(frame["speed"].get<double>(), 0.0);
        for (int leg = 0; leg < LEG_COUNT; ++leg)
            for (int joint = 0; joint < JOINT_COUNT; ++joint) {
                EXPECT_DOUBLE_EQ(frame["servo_deg"][leg][joint].get<double>(),
                                 sim::joint_degrees(static_cast<std::size_t>(joint), robot.servo[leg][joint]));
                EXPECT_DOUBLE_EQ(frame["target_deg"][leg][joint].get<double>(),
                                 sim::joint_degrees(static_cast<std::size_t>(joint), robot.target[leg][joint]));
            }
    }
}

TEST_F(WebSocketTest, TheStandPoseIsShownInDegreesAsTheKinematicsReadsTicks) {
    run_with([&] {
        WsClient browser(port());
        browser.read();
        // Stand: {30, 40, 40} ticks are coxa 45, femur 3 and tibia 70 degrees.
        const json frame = browser.read_state_until([](const json& f) { return f["command"] == CMD_STAND; });
        EXPECT_EQ(frame["servo"], json::array({{30, 40, 40}, {30, 40, 40}, {30, 40, 40}, {30, 40, 40}}));
        EXPECT_EQ(frame["servo_deg"],
                  json::array({{45.0, 3.0, 70.0}, {45.0, 3.0, 70.0}, {45.0, 3.0, 70.0}, {45.0, 3.0, 70.0}}));
        EXPECT_EQ(frame["central"], "disconnected");
        EXPECT_EQ(frame["link"], "advertising");
    });
}

TEST_F(WebSocketTest, ACommandReachesTheFirmwareAsAttWritesOfThePagesCentral) {
    // Open to the end of the test: the last page to close would take the central, and the robot stands.
    std::optional<WsClient> keeper;
    run_with([&] {
        keeper.emplace(port());
        WsClient browser(port());
        browser.read();
        expect_result(browser.ask(kConnect), "connect", true);
        // Connected, nothing written yet: the firmware holds LED_B low.
        EXPECT_EQ(browser.read_state_until([](const json& f) { return f["central"] == "connected"; })["led"], 0);
        expect_result(browser.ask({{"type", "command"}, {"code", CMD_SET_JOINT}, {"angle", 20}, {"joint", 0}}),
                      "command", true);
        // The write requests went through the firmware's BLE callback: the LED is high again.
        const json frame = browser.read_state_until([](const json& f) { return f["servo"][3][0] == 20; });
        EXPECT_EQ(frame["command"], CMD_SET_JOINT);
        EXPECT_EQ(frame["angle"], 20);
        EXPECT_EQ(frame["joint"], 0);
        EXPECT_EQ(frame["led"], 1);
        EXPECT_EQ(frame["servo"], json::array({{20, 40, 40}, {20, 40, 40}, {20, 40, 40}, {20, 40, 40}}));
        // Within a frame or two of 20 ms, every coxa pulse is 1.0 ms.
        const json pulses = browser.read_state_until([](const json& f) { return f["pulse_us"][0] == 1000; });
        EXPECT_EQ(pulses["pulse_us"], json({1000, 2000, 2000, 1000, 2000, 2000, 1000, 2000, 2000, 1000, 2000, 2000}));
    });
    EXPECT_EQ(RobotCMD, CMD_SET_JOINT);
    EXPECT_EQ(ANGLE_CMD, 20);
    EXPECT_EQ(JOINT_CMD, 0);
}

TEST_F(WebSocketTest, EachChannelsPulseIsItsOwnServosPosition) {
    // Twelve different positions, written straight into the firmware's array
    // while the robot idles, so that every channel is told apart.
    std::atomic<bool> idling{false};
    std::atomic<std::int64_t> set_at_us{-1};
    run_with(
        [&] {
            WsClient browser(port());
            const json hello = browser.read();
            expect_result(browser.ask(kConnect), "connect", true);
            expect_result(browser.ask(command(CMD_IDLE)), "command", true);
            idling = true;
            // Two whole 20 ms frames after the positions were set.
            const json frame = browser.read_state_until(
                [&](const json& f) { return set_at_us >= 0 && f["time_us"].get<std::int64_t>() > set_at_us + 45'000; });
            for (std::size_t channel = 0; channel < 12; ++channel) {
                const json& c = hello["channels"][channel];
                const int leg = c["leg"];
                const int joint = c["joint"] == "coxa" ? 0 : c["joint"] == "femur" ? 1 : 2;
                SCOPED_TRACE(c.dump());
                EXPECT_EQ(frame["servo"][leg][joint], 21 + channel);
                EXPECT_EQ(frame["pulse_us"][channel], (21 + channel) * 50);
            }
        },
        [&] {
            if (!idling || set_at_us >= 0) return;
            for (int leg = 0; leg < LEG_COUNT; ++leg)
                for (int joint = 0; joint < JOINT_COUNT; ++joint)
                    Servo_Position[leg][joint] = static_cast<std::uint8_t>(21 + leg * JOINT_COUNT + joint);
            set_at_us = sim::to_us(board_.now());
        });
}

TEST_F(WebSocketTest, ThePagesCentralConnectsAndDisconnectsAndTheRobotAdvertisesMeanwhile) {
    run_with([&] {
        WsClient browser(port());
        browser.read();
        expect_result(browser.ask(command(CMD_DEMO4)), "command", false);  // not connected yet
        expect_result(browser.ask(kDisconnect), "disconnect", false);
        expect_result(browser.ask(kConnect), "connect", true);
        json frame = browser.next_state();
        EXPECT_EQ(frame["link"], "connected");
        EXPECT_EQ(frame["central"], "connected");
        expect_result(browser.ask(kConnect), "connect", false);  // already
        expect_result(browser.ask(command(CMD_DEMO4)), "command", true);
        EXPECT_EQ(browser.read_state_until([](const json& f) { return f["command"] == CMD_DEMO4; })["command_name"],
                  "walk (demo 4)");
        expect_result(browser.ask(kDisconnect), "disconnect", true);
        // Disconnected: the stand pose, and advertising again.
        frame = browser.read_state_until([](const json& f) { return f["central"] == "disconnected"; });
        EXPECT_EQ(frame["link"], "advertising");
        EXPECT_EQ(frame["command"], CMD_STAND);
        expect_result(browser.ask(kConnect), "connect", true);
    });
}

TEST_F(WebSocketTest, PowerCycleCallsTheHookItIsGivenAndFailsWithoutOne) {
    int cycles = 0;
    run_with([&] {
        WsClient browser(port());
        browser.read();
        const json reply = browser.ask({{"type", "power-cycle"}});
        expect_result(reply, "power-cycle", false);
        EXPECT_TRUE(reply.contains("error"));
    });
    remote_.set_power_cycle_hook([&] { ++cycles; });
    run_with([&] {
        WsClient browser(port());
        browser.read();
        expect_result(browser.ask({{"type", "power-cycle"}}), "power-cycle", true);
    });
    EXPECT_EQ(cycles, 1);
}

// Pause, resume, step and speed reach the hooks as the requests they are; a
// frame carries the pace that the hook reads.
TEST_F(WebSocketTest, PaceRequestsCallTheHooksAndFramesShowThePace) {
    run_with([&] {
        WsClient browser(port());
        browser.read();
        const json reply = browser.ask({{"type", "pause"}});
        expect_result(reply, "pause", false);
        EXPECT_NE(reply["error"].get<std::string>().find("cannot pause"), std::string::npos) << reply;
        EXPECT_FALSE(browser.next_state().contains("pace"));
    });
    std::vector<app::PaceRequest> requests;
    app::Pace pace{.paused = false, .speed = 1.0};
    remote_.set_pace_hooks(
        [&](const app::PaceRequest& request) {
            requests.push_back(request);
            if (request.kind == app::PaceRequest::Kind::Pause) pace.paused = true;
            if (request.kind == app::PaceRequest::Kind::Speed) pace.speed = request.speed;
        },
        [&] { return pace; });
    run_with([&] {
        WsClient browser(port());
        browser.read();
        expect_result(browser.ask({{"type", "speed"}, {"speed", 0.25}}), "speed", true);
        expect_result(browser.ask({{"type", "speed"}, {"speed", 0}}), "speed", true);
        expect_result(browser.ask({{"type", "step"}}), "step", true);
        expect_result(browser.ask({{"type", "resume"}}), "resume", true);
        expect_result(browser.ask({{"type", "pause"}}), "pause", true);
        const json frame = browser.read_state_until([](const json& f) { return f["pace"]["paused"] == true; });
        EXPECT_EQ(frame["pace"], json({{"paused", true}, {"speed", 0.0}}));
        // Speeds the pacer cannot keep, and no speed at all, are refused before the hook.
        for (const json& speed : {json(-1), json(2e6), json(1e-7), json("fast"), json(nullptr)}) {
            json request = {{"type", "speed"}};
            if (!speed.is_null()) request["speed"] = speed;
            const json refused = browser.ask(request);
            EXPECT_EQ(refused["type"], "error") << refused;
            EXPECT_NE(refused["message"].get<std::string>().find("\"speed\" must be 0"), std::string::npos) << refused;
        }
    });
    using Kind = app::PaceRequest::Kind;
    ASSERT_EQ(requests.size(), 5u);
    const Kind kinds[] = {Kind::Speed, Kind::Speed, Kind::Step, Kind::Resume, Kind::Pause};
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].kind, kinds[i]) << i;
    EXPECT_EQ(requests[0].speed, 0.25);
    EXPECT_EQ(requests[1].speed, 0.0);
}

struct BadInput {
    const char* what;
    std::string message;  // sent as text, unless binary
    const char* error_says;
    bool binary = false;
};

TEST_F(WebSocketTest, BadInputIsRefusedWithAReasonAndChangesNothing) {
    const BadInput cases[] = {
        {"malformed", R"({"type":"command","code":)", "malformed JSON"},
        {"empty", "", "malformed JSON"},
        {"not an object", "[1,2]", "JSON object"},
        {"no type", R"({"code":8})", "\"type\""},
        {"type not a string", R"({"type":8})", "\"type\""},
        {"unknown type", R"({"type":"dance"})", "unknown message type \"dance\""},
        {"no field", R"({"type":"command"})", "needs \"code\", \"angle\" or \"joint\""},
        {"code as text", R"({"type":"command","code":"8"})", "\"code\" must be a whole number"},
        {"code negative", R"({"type":"command","code":-1})", "\"code\" must be a whole number"},
        {"code above a byte", R"({"type":"command","code":256})", "\"code\" must be a whole number"},
        {"code a fraction", R"({"type":"command","code":2.5})", "\"code\" must be a whole number"},
        {"no such command", R"({"type":"command","code":12})", "holds still"},
        {"angle too small", R"({"type":"command","code":3,"angle":19})", "robot ignores it"},
        {"angle too large", R"({"type":"command","angle":41})", "robot ignores it"},
        {"no such joint", R"({"type":"command","joint":3})", "sets nothing"},
        {"force not a flag", R"({"type":"command","angle":41,"force":1})", "\"force\""},
        {"huge", R"({"type":"command","pad":")" + std::string(5000, 'x') + R"("})", "too big"},
        {"binary", std::string("\x01\x02\x03", 3), "binary", true},
    };
    // Open to the end of the test: the last page to close would take the central, and the robot stands.
    std::optional<WsClient> other;
    run_with([&] {
        WsClient browser(port());
        other.emplace(port());
        browser.read();
        other->read();
        expect_result(browser.ask(kConnect), "connect", true);
        expect_result(browser.ask({{"type", "command"}, {"code", CMD_IDLE}, {"angle", 30}, {"joint", 1}}), "command",
                      true);
        const json before = browser.read_state_until([](const json& f) { return f["command"] == CMD_IDLE; });
        for (const BadInput& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.binary)
                browser.send_binary(c.message);
            else
                browser.send_text(c.message);
            const json reply = browser.read_reply();
            EXPECT_EQ(reply["type"], "error") << reply;
            EXPECT_NE(reply["message"].get<std::string>().find(c.error_says), std::string::npos) << reply;
        }
        // The robot took none of it, and the other browser goes on as before.
        const json after = browser.next_state();
        for (const char* field : {"command", "angle", "joint", "servo", "target", "central"})
            EXPECT_EQ(after[field], before[field]) << field;
        const auto later = after["pass"].get<std::uint64_t>();
        EXPECT_EQ(other->read_state_until([&](const json& f) { return f["pass"] >= later; })["command"], CMD_IDLE);
        expect_result(other->ask(kConnect), "connect", false);  // the page's one central is still connected
    });
    EXPECT_EQ(RobotCMD, CMD_IDLE);
    EXPECT_EQ(ANGLE_CMD, 30);
    EXPECT_EQ(JOINT_CMD, 1);
}

TEST_F(WebSocketTest, ForceSendsWhatTheRobotIgnores) {
    run_with([&] {
        WsClient browser(port());
        browser.read();
        expect_result(browser.ask(kConnect), "connect", true);
        expect_result(browser.ask({{"type", "command"}, {"code", CMD_SET_JOINT}, {"angle", 25}, {"joint", 2}}),
                      "command", true);
        browser.read_state_until([](const json& f) { return f["servo"][0][2] == 25; });
        expect_result(browser.ask({{"type", "command"}, {"angle", 41}, {"force", true}}), "command", true);
        const json frame = browser.read_state_until([](const json& f) { return f["angle"] == 41; });
        // The dispatcher ignores an angle outside 20..40: the tibias stay.
        EXPECT_EQ(frame["servo"][0][2], 25);
        expect_result(browser.ask({{"type", "command"}, {"code", 200}, {"force", true}}), "command", true);
        EXPECT_EQ(browser.read_state_until([](const json& f) { return f["command"] == 200; })["command_name"], "");
    });
}

TEST_F(WebSocketTest, AFloodIsCutDownToTheRateAndSaidSo) {
    constexpr int kSent = 400;
    run_with([&] {
        WsClient browser(port());
        browser.read();
        expect_result(browser.ask(kConnect), "connect", true);
        expect_result(browser.ask(command(CMD_IDLE)), "command", true);
        for (int i = 0; i < kSent; ++i) browser.send(kConnect);
        int answered = 0;
        bool told = false;
        // Answers to the messages taken (already connected: each fails), then the notice.
        while (!told) {
            const json reply = browser.read_reply();
            if (reply["type"] == "error") {
                EXPECT_NE(reply["message"].get<std::string>().find("too many messages"), std::string::npos) << reply;
                told = true;
            } else {
                expect_result(reply, "connect", false);
                ++answered;
            }
        }
        EXPECT_LT(answered, kSent);
        EXPECT_GE(answered, 50);
        // The browser is heard again once it slows down (past the answers to
        // what was still taken while the flood was read).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        browser.send(command(CMD_FOLD));
        json reply = browser.read_reply();
        while (reply["request"] == "connect") {
            ++answered;
            reply = browser.read_reply();
        }
        expect_result(reply, "command", true);
        EXPECT_LT(answered, kSent);
        EXPECT_EQ(browser.read_state_until([](const json& f) { return f["command"] == CMD_FOLD; })["central"],
                  "connected");
    });
}

class StalledBrowserTest : public WebTest {
protected:
    // A state frame at every stop of the board, so that a browser that reads
    // nothing fills its connection within moments.
    StalledBrowserTest() : WebTest(io::WsLimits{.state_interval = std::chrono::milliseconds(0)}) {}
};

TEST_F(StalledBrowserTest, ABrowserThatNeverReadsHoldsUpNothingAndHoldsLittle) {
    constexpr std::uint64_t kReplaced = 300;
    std::atomic<bool> enough{false};
    std::size_t most_held = 0;
    sim::TimePoint stalled_since = sim::kNever;
    run_with(
        [&] {
            WsClient stalled(port(), 4096);
            WsClient reading(port());
            reading.read();
            while (!enough) reading.next_state();
        },
        [&] {
            const io::HttpServer& server = remote_.server();
            most_held = std::max(most_held, server.most_frames_held());
            if (server.states_replaced() > 0 && stalled_since == sim::kNever) stalled_since = board_.now();
            // Well past the moment its frames began to be replaced, the board still runs.
            if (server.states_replaced() > kReplaced && board_.now() - stalled_since > std::chrono::seconds(1))
                enough = true;
        });
    EXPECT_TRUE(enough);
    EXPECT_LE(most_held, 3u);  // the frame being written, a waiting state frame, at most one answer
}

}  // namespace
}  // namespace zy::web::testing
