/*
 * Rounds a body pose to fixed steps and lays it out as an ordered JSON object, which add_body puts
 * into the caller's line together with the feet's contacts.
 */
#include "app/body_json.h"

#include <cmath>

namespace zy::app {
namespace {

double rounded(double value, double scale) {
    const double r = std::round(value * scale) / scale;
    // At a scale of 1e6, -0.0000002 rounds to -0.0, which compares equal to 0 and so leaves as
    // 0.0.
    return r == 0 ? 0.0 : r;  // no "-0.0"
}

}  // namespace

nlohmann::ordered_json body_json(const sim::physics::BodyPose& pose) {
    constexpr double kMicrometres = 1e6;
    constexpr double kMillidegrees = 1e3;
    return {{"x", rounded(pose.x, kMicrometres)},          {"y", rounded(pose.y, kMicrometres)},
            {"z", rounded(pose.z, kMicrometres)},          {"roll", rounded(pose.roll, kMillidegrees)},
            {"pitch", rounded(pose.pitch, kMillidegrees)}, {"yaw", rounded(pose.yaw, kMillidegrees)}};
}

void add_body(nlohmann::ordered_json& line, const sim::physics::BodyView& view) {
    line["body"] = body_json(view.body);
    line["contacts"] = view.contacts;
}

}  // namespace zy::app
