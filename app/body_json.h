// The body's pose and the feet's contacts as JSON, as the trace and the gait
// report write them: "body":{"x","y","z" in metres, "roll","pitch","yaw" in
// degrees}, "contacts":[four booleans, leg 0 first].
#pragma once

#include <nlohmann/json.hpp>

#include "sim/physics/physics.h"

namespace zy::app {

// Micrometres and thousandths of a degree: finer than the model means anything.
nlohmann::ordered_json body_json(const sim::physics::BodyPose& pose);

void add_body(nlohmann::ordered_json& line, const sim::physics::BodyView& view);

}  // namespace zy::app
