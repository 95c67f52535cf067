#include "app/state_trace.h"

#include <nlohmann/json.hpp>

#include "app/duration.h"

namespace zy::app {

void StateTrace::sample(std::uint64_t pass, sim::TimePoint time, const sim::RobotState& s) {
    if (last_ && last_->same_course(s)) return;
    last_ = s;
    const nlohmann::ordered_json line = {
        {"pass", pass},
        {"time_us", sim::to_us(time)},
        {"command", s.command},
        {"angle", s.angle},
        {"joint", s.joint},
        {"roll_timer", s.roll_timer},
        {"servo", s.servo},
        {"target", s.target},
        {"legs", s.legs},
        {"demo_counter", s.demo_counter},
        {"control_timer", s.control_timer},
        {"servo_timer", s.servo_timer},
        {"led", s.led ? 1 : 0},
        {"battery", s.battery},
    };
    file_.write_line(line.dump());
}

}  // namespace zy::app
