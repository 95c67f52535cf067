#include "sim/physics/robot_model.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "ik_geometry.h"

namespace zy::sim::physics {
namespace {

// Half the distance between two coxa axes along x and along y.
constexpr double kMountHalfSpan = 0.030;
// A 9 g servo's case, half sizes, carried at the femur joint and at the knee.
constexpr std::array<double, 3> kServoCaseHalfSize{0.0115, 0.006, 0.011};
constexpr double kLinkRadius = 0.002;

constexpr double kCentreTicks = 30.0;  // 1.5 ms

double metres(double units) { return units * kMetresPerUnit; }

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string triple(double x, double y, double z) { return number(x) + " " + number(y) + " " + number(z); }

// A joint's limits: the servo's travel either side of its 1.5 ms centre.
std::string joint_range(Joint joint, const ServoFigures& servo) {
    const double half_ticks =
        servo.travel_degrees / std::abs(kTickConversions[static_cast<std::size_t>(joint)].degrees_per_tick);
    const double a = joint_angle(joint, kCentreTicks - half_ticks);
    const double b = joint_angle(joint, kCentreTicks + half_ticks);
    return number(std::min(a, b)) + " " + number(std::max(a, b));
}

std::string joint_xml(int leg, Joint joint, const char* axis, const ServoFigures& servo) {
    return "<joint name=\"" + joint_name(leg, joint) + "\" type=\"hinge\" axis=\"" + axis +
           "\" limited=\"true\" range=\"" + joint_range(joint, servo) + "\" armature=\"" + number(servo.rotor_inertia) +
           "\" frictionloss=\"" + number(servo.gear_friction) + "\"/>";
}

std::string servo_case(double x, double mass) {
    return "<geom type=\"box\" class=\"part\" pos=\"" + triple(x, 0, 0) + "\" size=\"" +
           triple(kServoCaseHalfSize[0], kServoCaseHalfSize[1], kServoCaseHalfSize[2]) + "\" mass=\"" + number(mass) +
           "\"/>";
}

std::string link(double length, double mass) {
    return "<geom type=\"capsule\" class=\"part\" fromto=\"" + triple(0, 0, 0) + " " + triple(length, 0, 0) +
           "\" size=\"" + number(kLinkRadius) + "\" mass=\"" + number(mass) + "\"/>";
}

// One leg: coxa about +z, femur and knee about -y (positive lifts the link's
// far end), the tibia drawn from the knee back along the femur so that its
// joint angle is the knee's inner angle.
std::string leg_xml(int leg, const MassFigures& mass, const ServoFigures& servo) {
    constexpr double kServoShare = 0.75;  // of a hip or thigh: its servo's 9 g of 12
    const auto [x, y] = coxa_mount(leg);
    const double r = metres(IK_MOUNT_OFFSET);
    const double a = metres(IK_FEMUR_LENGTH);
    const double b = metres(IK_TIBIA_LENGTH);
    const std::string n = std::to_string(leg);
    std::string xml;
    xml += "<body name=\"hip" + n + "\" pos=\"" + triple(x, y, 0) + "\" euler=\"0 0 " +
           number(coxa_zero_direction(leg)) + "\">";
    xml += joint_xml(leg, Joint::Coxa, "0 0 1", servo);
    xml += link(r, mass.hip * (1 - kServoShare)) + servo_case(r, mass.hip * kServoShare);
    xml += "<body name=\"thigh" + n + "\" pos=\"" + triple(r, 0, 0) + "\">";
    xml += joint_xml(leg, Joint::Femur, "0 -1 0", servo);
    xml += link(a, mass.thigh * (1 - kServoShare)) + servo_case(a, mass.thigh * kServoShare);
    xml += "<body name=\"shank" + n + "\" pos=\"" + triple(a, 0, 0) + "\">";
    xml += joint_xml(leg, Joint::Tibia, "0 -1 0", servo);
    xml += link(-b, mass.shank);
    xml += "<geom name=\"" + foot_name(leg) + "\" type=\"sphere\" class=\"foot\" pos=\"" + triple(-b, 0, 0) +
           "\" size=\"" + number(kFootRadius) + "\" mass=\"0.0005\"/>";
    xml += "</body></body></body>";
    return xml;
}

}  // namespace

double joint_angle(Joint joint, double ticks) {
    return sim::joint_degrees(static_cast<std::size_t>(joint), ticks) / IK_DEGREES_PER_RADIAN;
}

double joint_ticks(Joint joint, double angle) {
    return sim::joint_ticks(static_cast<std::size_t>(joint), angle * IK_DEGREES_PER_RADIAN);
}

std::array<double, 2> coxa_mount(int leg) {
    return {Leg_ParameterSign3[leg] * kMountHalfSpan, Leg_ParameterSign4[leg] * kMountHalfSpan};
}

// A leg's own frame has its first axis along the shift sign of x and its second
// along that of y; the coxa angle runs from the first to the second on legs 0
// and 3 and the other way round on legs 1 and 2, which is anticlockwise in
// every case. Zero lies on the axis the angle starts from.
double coxa_zero_direction(int leg) {
    const bool swapped = leg == 1 || leg == 2;
    const double first = Leg_ParameterSign3[leg] > 0 ? 0.0 : std::numbers::pi;
    const double second = Leg_ParameterSign4[leg] > 0 ? std::numbers::pi / 2 : -std::numbers::pi / 2;
    return swapped ? second : first;
}

std::string joint_name(int leg, Joint joint) {
    return std::string(sim::kJointNames[static_cast<std::size_t>(joint)]) + std::to_string(leg);
}

std::string foot_name(int leg) { return "foot" + std::to_string(leg); }

namespace {

// Gravity on a floor that rises by `slope_degrees` along +x.
std::string gravity(double slope_degrees) {
    constexpr double kGravity = 9.81;
    if (slope_degrees == 0) return "0 0 -9.81";
    const double slope = slope_degrees * std::numbers::pi / 180;
    return triple(-kGravity * std::sin(slope), 0, -kGravity * std::cos(slope));
}

}  // namespace

std::string robot_mjcf(double step_seconds, const MassFigures& mass, const ServoFigures& servo,
                       const FloorFigures& floor) {
    const std::string friction = number(floor.friction) + " 0.005 0.0001";
    std::string xml = "<mujoco model=\"zy\">";
    xml += "<compiler angle=\"radian\" inertiafromgeom=\"true\"/>";
    xml += "<option timestep=\"" + number(step_seconds) + "\" gravity=\"" + gravity(floor.slope_degrees) + "\"/>";
    xml += "<size njmax=\"200\" nconmax=\"50\"/>";
    // Only the feet and the body touch the floor; the legs pass through each other.
    xml += "<default><default class=\"part\"><geom contype=\"0\" conaffinity=\"0\"/></default>";
    xml += "<default class=\"foot\"><geom contype=\"1\" conaffinity=\"0\" condim=\"3\" friction=\"" + friction +
           "\"/></default></default>";
    xml += "<worldbody>";
    xml += "<geom name=\"" + std::string(kFloorName) +
           "\" type=\"plane\" size=\"5 5 0.1\" contype=\"0\" conaffinity=\"1\" friction=\"" + friction + "\"/>";
    xml += "<body name=\"" + std::string(kBodyName) + "\"><freejoint name=\"free\"/>";
    xml += "<geom type=\"box\" contype=\"1\" conaffinity=\"0\" size=\"" +
           triple(kBodyHalfSize[0], kBodyHalfSize[1], kBodyHalfSize[2]) + "\" mass=\"" + number(mass.body) + "\"/>";
    for (int leg = 0; leg < LEG_COUNT; ++leg) xml += leg_xml(leg, mass, servo);
    xml += "</body></worldbody>";
    xml += "<actuator>";
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (const Joint joint : {Joint::Coxa, Joint::Femur, Joint::Tibia})
            xml += "<motor joint=\"" + joint_name(leg, joint) + "\" ctrllimited=\"true\" ctrlrange=\"" +
                   number(-servo.stall_torque) + " " + number(servo.stall_torque) + "\"/>";
    xml += "</actuator></mujoco>";
    return xml;
}

}  // namespace zy::sim::physics
