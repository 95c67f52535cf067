// What every firmware routine test shares: a fresh reset state and a clean
// recording platform per test, readable copies of the robot's arrays, and
// snapshots that tell which firmware variables a call changed.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "functions.h"
#include "ik.h"
#include "robot.h"
#include "sim/firmware_state.h"

namespace zy::unit {

using Routine = void (*)();
using Names = std::set<std::string>;  // of firmware variables

// [leg][joint column] as plain integers, so that failures print as numbers.
using JointTable = std::array<std::array<int, JOINT_COUNT>, LEG_COUNT>;
using LegRow = std::array<int, LEG_PARAMETER_COUNT>;
using LegTable = std::array<LegRow, LEG_COUNT>;

// The same row on every leg.
constexpr JointTable pose(std::array<int, JOINT_COUNT> row) { return {row, row, row, row}; }
constexpr LegTable all_legs(LegRow row) { return {row, row, row, row}; }

inline constexpr LegRow kRestRow = {8, 8, 0, 0, 0, 44, 0};
inline constexpr JointTable kStandPose = pose({30, 40, 40});

inline JointTable positions() {
    JointTable table{};
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int joint = 0; joint < JOINT_COUNT; ++joint) table[leg][joint] = Servo_Position[leg][joint];
    return table;
}

inline JointTable targets() {
    JointTable table{};
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int joint = 0; joint < JOINT_COUNT; ++joint) table[leg][joint] = Servo_NewPosition[leg][joint];
    return table;
}

inline LegTable leg_parameters() {
    LegTable table{};
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int column = 0; column < LEG_PARAMETER_COUNT; ++column) table[leg][column] = Leg_Parameter[leg][column];
    return table;
}

inline void set_positions(const JointTable& table) {
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int joint = 0; joint < JOINT_COUNT; ++joint)
            Servo_Position[leg][joint] = static_cast<std::uint8_t>(table[leg][joint]);
}

inline void set_targets(const JointTable& table) {
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int joint = 0; joint < JOINT_COUNT; ++joint)
            Servo_NewPosition[leg][joint] = static_cast<std::int8_t>(table[leg][joint]);
}

inline void set_leg_parameters(const LegTable& table) {
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int column = 0; column < LEG_PARAMETER_COUNT; ++column)
            Leg_Parameter[leg][column] = static_cast<std::int8_t>(table[leg][column]);
}

inline void run(Routine routine, long passes) {
    for (long pass = 0; pass < passes; ++pass) routine();
}

// The bytes of every firmware variable at one moment.
class FirmwareSnapshot {
public:
    FirmwareSnapshot() {
        for (const sim::FirmwareRegion& region : sim::firmware_regions()) {
            const volatile std::byte* data = region.data;
            std::vector<std::byte>& copy = bytes_.emplace_back(region.size);
            for (std::size_t i = 0; i < region.size; ++i) copy[i] = data[i];
        }
    }

    // Names of the variables whose bytes differ between the two snapshots.
    Names differences(const FirmwareSnapshot& other) const {
        Names names;
        const auto regions = sim::firmware_regions();
        for (std::size_t i = 0; i < regions.size(); ++i)
            if (other.bytes_[i] != bytes_[i]) names.insert(regions[i].name);
        return names;
    }

    // Names of the variables that changed since the snapshot was taken.
    Names changed() const { return differences(FirmwareSnapshot{}); }

private:
    std::vector<std::vector<std::byte>> bytes_;
};

// The targets the kinematics gives for the current Leg_Parameter, leaving the
// stored targets as they were.
inline JointTable kinematics_targets() {
    const JointTable stored = targets();
    IK_Calc();
    const JointTable computed = targets();
    set_targets(stored);
    return computed;
}

// Names each instance of a parameterised test after its case's `name`.
struct CaseName {
    template <class TestInfo>
    std::string operator()(const TestInfo& test) const {
        return test.param.name;
    }
};

class FirmwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::restore_firmware_state();
        reset_fake_platform();
    }
};

}  // namespace zy::unit
