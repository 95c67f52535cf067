// The robot's body as the physics model sees it: the legs' geometry from the
// kinematics' own constants, the masses of a small twelve-servo robot, the
// servo wiring, and the conversion of a servo's pulse width into its joint
// angle (the inverse of the kinematics' angle-to-tick conversion).
//
// Frames. Body x and y are the axes along which Body_ShiftX and Body_ShiftY
// move the body, z is up; the origin is the body's centre at the height of the
// leg mounts. Each leg's coxa axis stands at a corner (leg 0 at +x +y, 1 at +x
// -y, 2 at -x +y, 3 at -x -y, as the shift signs of the kinematics place them);
// every coxa turns anticlockwise seen from above as its ticks grow, from a zero
// direction per leg (+x, -y, +y, -x). The femur angle is its elevation above the
// horizontal, the tibia angle the knee's inner angle between femur and tibia.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "robot.h"
#include "sim/servo_wiring.h"

namespace zy::sim::physics {

// The kinematics fixes no length unit; a millimetre gives a robot of the size
// that 9 g micro servos make.
inline constexpr double kMetresPerUnit = 0.001;

enum class Joint : std::uint8_t { Coxa, Femur, Tibia };

using LegTicks = std::array<double, JOINT_COUNT>;
using PoseTicks = std::array<LegTicks, LEG_COUNT>;

// The joint angle, in radians of the model's joint, that a pulse of `ticks`
// (50 us each, fractions allowed) asks for.
double joint_angle(Joint joint, double ticks);
// The inverse: the pulse width in ticks that a joint angle corresponds to.
double joint_ticks(Joint joint, double angle);
inline constexpr double kUsPerTick = 50.0;

// Where leg `leg`'s coxa axis stands on the body, in metres (z 0).
std::array<double, 2> coxa_mount(int leg);
// The body's box, half sizes in metres, centred on the coxa mounts: the frame
// around the four coxa servos, the controller and battery.
inline constexpr std::array<double, 3> kBodyHalfSize{0.035, 0.035, 0.010};
// The direction, anticlockwise from body +x in radians, of a coxa at angle 0.
double coxa_zero_direction(int leg);

// Mass figures, chosen once for a small 3D-printed body with twelve 9 g micro
// servos (docs/physics.md gives their sources).
struct MassFigures {
    double body = 0.094;   // frame 35 g, 4 coxa servos 36 g, controller 8 g, 1S LiPo 15 g
    double hip = 0.012;    // femur servo 9 g and its bracket 3 g
    double thigh = 0.012;  // tibia servo 9 g and the printed femur 3 g
    double shank = 0.004;  // printed tibia with its rubber foot
};

inline constexpr double kFootRadius = 0.003;  // metres
inline constexpr double kFootFriction = 0.9;  // rubber on a wooden floor

// The floor under the feet.
struct FloorFigures {
    double friction = kFootFriction;  // of the feet on it (both of a contact's geoms take it)
    // A slope, degrees, rising along the body's starting +x: the model tilts
    // gravity rather than the plane, so that the body starts on it as on the flat.
    double slope_degrees = 0;
};

// Servo figures of a 9 g micro servo at 4.8 V.
struct ServoFigures {
    double stall_torque = 0.18;            // N m (1.8 kg cm)
    double seconds_per_60_degrees = 0.12;  // no-load speed
    double deadband_us = 5.0;              // each side of the target (a 10 us band)
    double full_drive_us = 80.0;           // error beyond the deadband at which the drive saturates (4.8 degrees)
    double rotor_inertia = 1e-4;           // kg m^2, the motor's rotor seen through the gears
    double gear_friction = 0.003;          // N m, what turns an unpowered servo's output
    double travel_degrees = 60.0;          // each side of the 1.5 ms centre, 0.5 .. 2.5 ms
};

// The MJCF text of the robot on a floor, its stride `step_seconds`.
std::string robot_mjcf(double step_seconds, const MassFigures& mass = {}, const ServoFigures& servo = {},
                       const FloorFigures& floor = {});

// Names in that model.
std::string joint_name(int leg, Joint joint);
std::string foot_name(int leg);
inline constexpr const char* kBodyName = "body";
inline constexpr const char* kFloorName = "floor";

}  // namespace zy::sim::physics
