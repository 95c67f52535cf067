/*
 * Moves a MuJoCo model of the robot by pin edges alone. The constructor loads the model, maps pins
 * and joints to MuJoCo's indexes, sets the robot on the floor and then starts observing the pins.
 * Edges wait in pending_ until advance_to hands them to the pulse decoders; step() turns the
 * decoded commands into motor torques and integrates one fixed stride. The read-out methods look
 * straight into MuJoCo's data, so they show what the last step left there.
 */
#include "sim/physics/physics.h"

#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace zy::sim::physics {
namespace {

constexpr std::uint8_t kNoServo = 0xFF;
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;
constexpr const char* kModelFile = "zy.xml";

// MuJoCo writes its warnings to a log file unless told otherwise; the model
// counts them instead (warnings()).
void keep_warning(const char*) {}

double seconds(Cycles d) { return std::chrono::duration<double>(d).count(); }

// +1 where a joint's angle grows with its ticks, -1 where it shrinks (the femur).
double tick_direction(Joint joint) { return joint_angle(joint, 1.0) > joint_angle(joint, 0.0) ? 1.0 : -1.0; }

struct ModelDeleter {
    void operator()(mjModel* m) const { mj_deleteModel(m); }
};
struct DataDeleter {
    void operator()(mjData* d) const { mj_deleteData(d); }
};

std::unique_ptr<mjModel, ModelDeleter> load(const std::string& xml) {
    auto vfs = std::make_unique<mjVFS>();
    mj_defaultVFS(vfs.get());
    if (mj_makeEmptyFileVFS(vfs.get(), kModelFile, static_cast<int>(xml.size())) != 0)
        throw std::runtime_error("physics: no room for the model in MuJoCo's file system");
    const int index = mj_findFileVFS(vfs.get(), kModelFile);
    std::memcpy(vfs->filedata[index], xml.data(), xml.size());
    char error[1000] = "";
    std::unique_ptr<mjModel, ModelDeleter> model(mj_loadXML(kModelFile, vfs.get(), error, sizeof error));
    mj_deleteVFS(vfs.get());
    if (!model) throw std::runtime_error(std::string("physics: MuJoCo refuses the robot's model: ") + error);
    return model;
}

int id_of(const mjModel* m, mjtObj type, const std::string& name) {
    const int id = mj_name2id(m, type, name.c_str());
    if (id < 0) throw std::runtime_error("physics: the model has no " + name);
    return id;
}

}  // namespace

struct Physics::Mujoco {
    std::unique_ptr<mjModel, ModelDeleter> model;
    std::unique_ptr<mjData, DataDeleter> data;
    // Positions and velocities need separate addresses because the body's free joint comes first
    // with 7 position values but 6 velocities: the first hinge sits at 7 in qpos and at 6 in qvel.
    std::array<std::array<int, JOINT_COUNT>, LEG_COUNT> qpos{};  // each joint's address in qpos
    std::array<std::array<int, JOINT_COUNT>, LEG_COUNT> dof{};   // and in qvel
    std::array<std::array<int, JOINT_COUNT>, LEG_COUNT> actuator{};
    std::array<int, LEG_COUNT> foot{};
    int floor = 0;
    int body_geom = 0;
};

Physics::Physics(Gpio& gpio, TimePoint start, const PhysicsOptions& options)
    : gpio_(gpio),
      options_(options),
      mjcf_(robot_mjcf(seconds(options.step), options.mass, options.servo, options.floor)),
      mujoco_(std::make_unique<Mujoco>()),
      drive_{options.servo},
      time_(start) {
    // A zero step would never move time_, and advance_to would loop without end.
    if (options.step <= Cycles{0}) throw std::invalid_argument("physics: the step must be longer than nothing");
    mju_user_warning = keep_warning;
    mujoco_->model = load(mjcf_);
    mujoco_->data.reset(mj_makeData(mujoco_->model.get()));
    const mjModel* m = mujoco_->model.get();
    pin_servo_.fill(kNoServo);
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        for (int j = 0; j < JOINT_COUNT; ++j) {
            const int joint = id_of(m, mjOBJ_JOINT, joint_name(leg, static_cast<Joint>(j)));
            mujoco_->qpos[leg][j] = m->jnt_qposadr[joint];
            mujoco_->dof[leg][j] = m->jnt_dofadr[joint];
            // The motors carry no names to look up, so this must match the order in which
            // robot_mjcf writes them: leg 2's femur is 2 * 3 + 1 = 7.
            mujoco_->actuator[leg][j] = leg * JOINT_COUNT + j;  // declared in this order
            pin_servo_[kServoPins[leg][j]] = static_cast<std::uint8_t>(leg * JOINT_COUNT + j);
            limp_[leg][j] = true;
        }
        mujoco_->foot[leg] = id_of(m, mjOBJ_GEOM, foot_name(leg));
    }
    mujoco_->floor = id_of(m, mjOBJ_GEOM, kFloorName);
    mujoco_->body_geom = m->body_geomadr[id_of(m, mjOBJ_BODY, kBodyName)];
    place_on_floor(options.initial_pose);
    // Registered last, because a throw above skips the destructor and would leave gpio_ with an
    // observer that no longer exists.
    gpio_.add_observer(*this);
}

Physics::~Physics() { gpio_.remove_observer(*this); }

// The body level at the origin, the joints in `pose`, lowered until the lowest
// foot just touches the floor.
void Physics::place_on_floor(const PoseTicks& pose) {
    const mjModel* m = mujoco_->model.get();
    mjData* d = mujoco_->data.get();
    mj_resetData(m, d);
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int j = 0; j < JOINT_COUNT; ++j)
            d->qpos[mujoco_->qpos[leg][j]] = joint_angle(static_cast<Joint>(j), pose[leg][j]);
    d->qpos[2] = 0;
    mj_kinematics(m, d);
    double lowest = 0;
    for (const int foot : mujoco_->foot) lowest = std::min(lowest, d->geom_xpos[3 * foot + 2]);
    // The feet were measured with the body at height 0: a lowest centre at -0.050 m gives a height
    // of 0.053 m, which puts that centre one radius, 0.003 m, above the floor.
    d->qpos[2] = kFootRadius - lowest;
    // Recomputes contacts and geom positions at the new height, so that they can be read before
    // the first step.
    mj_forward(m, d);
    start_xy_ = {d->qpos[0], d->qpos[1]};
}

void Physics::on_edge(const PinEdge& edge) {
    if (pin_servo_[edge.pin] != kNoServo) pending_.push_back(edge);
}

void Physics::advance_to(TimePoint now) {
    std::size_t taken = 0;
    // Whole steps only: with 1000 us steps from 0 and now at 2500 us, the body stops at 2000 us
    // and the rest waits for a later call.
    while (time_ + options_.step <= now) {
        // An edge inside a step counts from the next one: during the step from 1000 to 2000 us, an
        // edge at 1500 us stays pending and is decoded at 2000 us.
        for (; taken < pending_.size() && pending_[taken].time <= time_; ++taken) {
            const std::uint8_t servo = pin_servo_[pending_[taken].pin];
            decoders_[servo / JOINT_COUNT][servo % JOINT_COUNT].on_edge(pending_[taken].time, pending_[taken].level);
        }
        step();
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
}

void Physics::step() {
    const mjModel* m = mujoco_->model.get();
    mjData* d = mujoco_->data.get();
    for (int leg = 0; leg < LEG_COUNT; ++leg) {
        for (int j = 0; j < JOINT_COUNT; ++j) {
            const auto joint = static_cast<Joint>(j);
            const std::optional<double> command = decoders_[leg][j].command_ticks(time_);
            // Without a command the torque stays 0 instead of holding the last target; that 0 must
            // still be written below, as ctrl keeps its value between steps.
            limp_[leg][j] = !command;
            double torque = 0;
            if (command) {
                const double direction = tick_direction(joint);
                // The direction turns the pulse error into the sense of the joint's angle, to
                // match qvel: a femur at 30 ticks commanded to 32 is off by 2 * 50 = 100 us,
                // passed on as -100.
                const double error_us = (*command - joint_position_ticks(leg, joint)) * kUsPerTick * direction;
                torque = drive_.torque(error_us, d->qvel[mujoco_->dof[leg][j]]);
            }
            d->ctrl[mujoco_->actuator[leg][j]] = torque;
        }
    }
    // Integration comes last inside mj_step: qpos is then the new state, while contacts and geom
    // positions still belong to the step's start.
    mj_step(m, d);
    time_ += options_.step;
    ++steps_;
}

BodyPose Physics::body() const {
    const mjtNum* q = mujoco_->data->qpos;
    const double w = q[3], x = q[4], y = q[5], z = q[6];
    BodyPose pose;
    pose.x = q[0] - start_xy_[0];
    pose.y = q[1] - start_xy_[1];
    pose.z = q[2];
    pose.roll = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)) * kDegreesPerRadian;
    // Rounding can push the sine just past 1, where asin would give NaN.
    pose.pitch = std::asin(std::clamp(2 * (w * y - z * x), -1.0, 1.0)) * kDegreesPerRadian;
    pose.yaw = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z)) * kDegreesPerRadian;
    return pose;
}

std::array<bool, LEG_COUNT> Physics::contacts() const {
    std::array<bool, LEG_COUNT> on{};
    const mjData* d = mujoco_->data.get();
    for (int c = 0; c < d->ncon; ++c) {
        const mjContact& contact = d->contact[c];
        const int other = contact.geom1 == mujoco_->floor ? contact.geom2 : contact.geom1;
        for (int leg = 0; leg < LEG_COUNT; ++leg)
            if (other == mujoco_->foot[leg]) on[leg] = true;
    }
    return on;
}

bool Physics::body_touches_floor() const {
    const mjData* d = mujoco_->data.get();
    // The model's collision masks let its geoms touch nothing but the floor, so a contact that
    // involves the body's box is one with the floor.
    for (int c = 0; c < d->ncon; ++c)
        if (d->contact[c].geom1 == mujoco_->body_geom || d->contact[c].geom2 == mujoco_->body_geom) return true;
    return false;
}

double Physics::tilt() const {
    const mjtNum* q = mujoco_->data->qpos;
    // Yaw drops out: a roll of 90 degrees has q[4] = 0.7071, so up is 1 - 2 * 0.5 = 0 and the tilt
    // 90.
    const double up = 1 - 2 * (q[4] * q[4] + q[5] * q[5]);  // the body's z axis, its world z component
    return std::acos(std::clamp(up, -1.0, 1.0)) * kDegreesPerRadian;
}

double Physics::travel() const {
    const BodyPose pose = body();
    return std::hypot(pose.x, pose.y);
}

std::array<Point, LEG_COUNT> Physics::feet() const {
    std::array<Point, LEG_COUNT> points{};
    const mjData* d = mujoco_->data.get();
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int k = 0; k < 3; ++k) points[leg][k] = d->geom_xpos[3 * mujoco_->foot[leg] + k];
    return points;
}

double Physics::joint_position_ticks(int leg, Joint joint) const {
    return joint_ticks(joint, mujoco_->data->qpos[mujoco_->qpos[leg][static_cast<int>(joint)]]);
}

bool Physics::limp(int leg, Joint joint) const { return limp_[leg][static_cast<int>(joint)]; }

double Physics::mass() const { return mujoco_->model->body_subtreemass[0]; }

double Physics::servo_power() const {
    const mjData* d = mujoco_->data.get();
    double watts = 0;
    // Magnitudes are taken per joint, so that braking does not cancel driving: 0.1 N m and -0.1 N
    // m, both at 2 rad/s, add up to 0.4 W.
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int j = 0; j < JOINT_COUNT; ++j)
            watts += std::abs(d->ctrl[mujoco_->actuator[leg][j]] * d->qvel[mujoco_->dof[leg][j]]);
    return watts;
}

int Physics::warnings() const {
    int count = 0;
    for (const mjWarningStat& warning : mujoco_->data->warning) count += warning.number;
    return count;
}

}  // namespace zy::sim::physics
