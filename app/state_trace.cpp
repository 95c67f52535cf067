/*
 * Writes robot states as JSON lines, dropping a sample when neither its course nor the feet's
 * contacts differ from the last written line.
 */
#include "app/state_trace.h"

#include <nlohmann/json.hpp>

#include "app/body_json.h"
#include "app/duration.h"

namespace zy::app {

void StateTrace::sample(std::uint64_t pass, sim::TimePoint time, const sim::RobotState& s,
                        const sim::physics::BodyView* body) {
    // last_ moves only with a written line, so a sample is compared with that line and not with
    // the sample before it. Without a body, contacts play no part.
    if (last_ && last_->same_course(s) && (!body || body->contacts == last_contacts_)) return;
    last_ = s;
    nlohmann::ordered_json line = {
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
    if (body) {
        add_body(line, *body);
        last_contacts_ = body->contacts;
    }
    file_.write_line(line.dump());
}

}  // namespace zy::app
