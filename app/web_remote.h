// The robot as the browser page sees it (docs/web-protocol.md): a hello that
// describes the robot, state frames taken from the board at its stops, and the
// page's requests carried out through an in-process central of the page's own,
// as ATT Write Requests to the command characteristics, never by setting the
// firmware's variables. It owns the HTTP server that the page comes from. When
// the last page closes its central lets the robot go, so that the robot
// advertises to others again. A replay of a record (--replay) makes it without
// its server and hands it the page's requests that the record holds.
#pragma once

#include <boost/asio/io_context.hpp>
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/central_actions.h"
#include "app/run_record.h"
#include "io/http_server.h"
#include "sim/board.h"
#include "sim/link_state.h"
#include "sim/physics/physics.h"
#include "sim/pulse_meter.h"
#include "sim/robot_state.h"

namespace zy::app {

inline constexpr std::string_view kWebProtocolVersion = "1";

// How the run goes as the page sees it and sets it: the simulation keeps it.
struct Pace {
    bool paused = false;
    double speed = 1.0;  // virtual seconds per wall second; 0: as fast as the machine allows
};

// What the page may ask of the run: pause or resume the board, run it one servo
// frame and hold it, or set its speed.
struct PaceRequest {
    enum class Kind { Pause, Resume, Step, Speed };
    Kind kind;
    double speed = 0;  // Kind::Speed
};

// One step: a frame of the firmware's servo pulses.
inline constexpr sim::Cycles kStepFrame = std::chrono::milliseconds(20);

// What a state frame shows, gathered at one stop of the board.
struct StateSnapshot {
    std::uint64_t pass;
    sim::TimePoint time;
    double speed;  // virtual seconds per wall second, as measured lately
    sim::RobotState robot;
    std::array<std::uint32_t, LEG_COUNT * JOINT_COUNT> pulse_us;  // per channel, 0: no complete pulse yet
    sim::LinkState link;
    bool central_connected;
    std::optional<sim::physics::BodyView> body;  // with --physics
    // The legs' joint angles in the body, in the kinematics' degrees [leg][joint] (with --physics).
    std::optional<std::array<std::array<double, JOINT_COUNT>, LEG_COUNT>> legs_deg;
    std::optional<Pace> pace;  // when the run lets the page set it
};

// The one place where a state frame is put together.
std::string state_frame(const StateSnapshot& snapshot);
// The board's part of a snapshot, as it stands at a stop: the pass, the time,
// the robot, the pulses `pulses` measured, the link, and with `physics` the
// body. The rest (speed, central, pace) is the caller's.
StateSnapshot board_snapshot(sim::Board& board, const sim::PulseMeter& pulses, const sim::physics::Physics* physics);
std::string hello_frame();

class WebRemote final : public io::WebSocketApp {
public:
    // The page's own central, apart from any other on the robot's radio.
    static constexpr sim::ble::BdAddr kCentralAddress{0x02, 0x00, 0x00, 0x00, 0x5A, 0xC0};

    // Listens at once (std::runtime_error when it cannot). `io` and `board` must
    // outlive the remote.
    WebRemote(boost::asio::io_context& io, const io::HttpEndpoint& endpoint, io::StaticFiles files, sim::Board& board,
              io::WsLimits limits = {}, std::size_t max_clients = io::kMaxHttpClients);
    // The page's requests alone, with no server: a replay hands them in through
    // answer() and last_client_left().
    explicit WebRemote(sim::Board& board);

    // With a server only.
    std::string url() const { return server_->url(); }
    const io::HttpServer& server() const { return *server_; }

    // Each request and the last page's going are written to `recorder` (it must
    // outlive the remote) before they are carried out.
    void record_to(RecordWriter* recorder) { recorder_ = recorder; }

    // The board has stopped at a yield point: the clients due a state frame get one.
    void board_stopped();

    // The connection interval of the page's central (--connection-interval); none: at once.
    void set_connection_interval(std::optional<sim::Cycles> interval) { central_.set_connection_interval(interval); }
    // What a "power-cycle" request calls; until it is set, the request fails.
    void set_power_cycle_hook(std::function<void()> hook) { power_cycle_ = std::move(hook); }
    // The body on the floor whose pose and contacts the frames carry (it must outlive the remote).
    void show_body_of(const sim::physics::Physics& physics) { physics_ = &physics; }
    // What "pause", "resume", "step" and "speed" requests call, and where frames
    // read the pace; until they are set, those requests fail.
    void set_pace_hooks(std::function<void(const PaceRequest&)> change, std::function<Pace()> read) {
        change_pace_ = std::move(change);
        read_pace_ = std::move(read);
    }

    // WebSocketApp
    std::string greeting() override { return hello_frame(); }
    std::string answer(std::string_view message) override;
    std::string refusal(std::string_view reason) override;
    void last_client_left() override;

    StateSnapshot snapshot();

private:
    std::string command(const nlohmann::json& request);
    std::string connect();
    std::string disconnect();
    std::string power_cycle();
    std::string pace(const std::string& name, const nlohmann::json& request);
    double measured_speed(std::chrono::steady_clock::time_point now);

    sim::Board& board_;
    CentralActions central_;
    sim::PulseMeter pulses_;
    std::function<void()> power_cycle_;
    std::function<void(const PaceRequest&)> change_pace_;
    std::function<Pace()> read_pace_;
    const sim::physics::Physics* physics_ = nullptr;
    // Wall and virtual time at recent frames, for the speed.
    std::deque<std::pair<std::chrono::steady_clock::time_point, sim::TimePoint>> pace_;
    RecordWriter* recorder_ = nullptr;
    std::optional<io::HttpServer> server_;  // last: its clients call into the rest
};

}  // namespace zy::app
