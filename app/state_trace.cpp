/*
 * Compares each sampled state with the last one written and turns a change into one ordered JSON
 * object.
 */
#include "app/state_trace.h"

#include <nlohmann/json.hpp>

#include "app/body_json.h"
#include "app/duration.h"
#include "app/robot_json.h"

namespace zy::app {

void StateTrace::sample(std::uint64_t pass, sim::TimePoint time, const sim::RobotState& s,
                        const sim::physics::BodyView* body) {
    // A pose that moves with the same contacts writes nothing. With `last_` empty the line is
    // written, whatever `last_contacts_` still holds.
    if (last_ && last_->same_course(s) && (!body || body->contacts == last_contacts_)) return;
    last_ = s;
    nlohmann::ordered_json line = {{"pass", pass}, {"time_us", sim::to_us(time)}};
    sim::for_each_robot_field([&](const auto& field) { line[field.name] = robot_field_json(s.*field.member); });
    if (body) {
        add_body(line, *body);
        last_contacts_ = body->contacts;
    }
    file_.write_line(line.dump());
}

}  // namespace zy::app
