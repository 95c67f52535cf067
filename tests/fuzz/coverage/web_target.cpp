// The page's WebSocket messages into the remote's handling, against a whole
// firmware on one board: the input is messages, one a line. Each is answered by
// exactly one JSON object, a result for the request it names or an error; the
// robot's variables stay in their window after each, and the board still runs.
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/web_remote.h"
#include "robot_invariants.h"
#include "sim/board.h"

namespace {

using nlohmann::json;

// A message is handled at the next pass; this lets the robot act on it.
constexpr std::uint64_t kPassesAfterMessage = 4;
// More than a page's rate of messages in one input teaches nothing more.
constexpr std::size_t kMaxMessages = 64;

[[noreturn]] void violated(const std::string& what) {
    std::fprintf(stderr, "web target: invariant violated: %s\n", what.c_str());
    std::abort();
}

class Fixture {
public:
    Fixture() : remote_(io_, zy::io::HttpEndpoint{{"127.0.0.1", 0}, {}}, zy::io::StaticFiles("/nonexistent"), board_) {
        remote_.set_power_cycle_hook([this] { board_.power_cycle(); });
    }

    zy::app::WebRemote& remote() { return remote_; }
    zy::sim::Board& board() { return board_; }

private:
    zy::sim::Board board_;
    boost::asio::io_context io_;
    zy::app::WebRemote remote_;
};

void check_answer(std::string_view message, const std::string& answer) {
    const json reply = json::parse(answer, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) violated("an answer that is no JSON object: " + answer);
    const auto type = reply.find("type");
    if (type == reply.end() || !type->is_string()) violated("an answer with no type: " + answer);
    if (*type == "error") {
        if (!reply["message"].is_string()) violated("an error with no message: " + answer);
        return;
    }
    if (*type != "result") violated("an answer that is neither result nor error: " + answer);
    const json request = json::parse(message, nullptr, false);
    if (!request.is_object() || request.value("type", json()) != reply["request"])
        violated("a result for another request than " + std::string(message) + ": " + answer);
    if (!reply["ok"].is_boolean() || (reply["ok"] == false && !reply["error"].is_string()))
        violated("a result without its outcome: " + answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    zy::app::WebRemote& remote = fixture.remote();
    zy::sim::Board& board = fixture.board();

    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t messages = 0; !input.empty() && messages < kMaxMessages; ++messages) {
        const std::size_t end = input.find('\n');
        const std::string_view message = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        check_answer(message, remote.answer(message));
        const std::uint64_t before = board.passes();
        board.run_passes(kPassesAfterMessage);
        if (board.passes() == before) violated("the board no longer runs");
        if (auto broken = zy::fuzz::broken_robot_invariant()) violated(*broken);
        remote.board_stopped();
    }
    return 0;
}
