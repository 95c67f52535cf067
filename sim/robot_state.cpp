/*
 * Copies the firmware's variables straight from the host program's memory into a RobotState, and
 * compares two such states. The first read looks up every entry of kStateVariables by name among
 * firmware_regions() and keeps the addresses; later reads only copy bytes from them.
 */
#include "sim/robot_state.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/firmware_state.h"

namespace zy::sim {
namespace {

using HostVariables = std::array<const std::byte*, kStateVariables.size()>;

// Each variable among the firmware's own, checked for the field's size once.
HostVariables locate_host_variables() {
    HostVariables located{};
    const std::span<const FirmwareRegion> regions = firmware_regions();
    for (std::size_t i = 0; i < kStateVariables.size(); ++i) {
        const StateVariable& wanted = kStateVariables[i];
        const auto region = std::find_if(regions.begin(), regions.end(), [&](const FirmwareRegion& r) {
            return std::strcmp(r.name, wanted.name) == 0;
        });
        if (region == regions.end())
            throw std::logic_error(std::string("robot state: the firmware has no variable ") + wanted.name);
        // Later copies take their length from the field, so a larger field would read past the
        // variable and a smaller one would drop bytes.
        if (region->size != wanted.size)
            throw std::logic_error(std::string("robot state: the firmware's ") + wanted.name + " is " +
                                   std::to_string(region->size) + " bytes, its field " + std::to_string(wanted.size));
        located[i] = region->data;
    }
    return located;
}

const HostVariables& host_variables() {
    // If the lookup throws, the static stays uninitialised and the next call tries again.
    static const HostVariables variables = locate_host_variables();
    return variables;
}

}  // namespace

// `index` must be below kStateVariables.size(), and `bytes` no longer than that entry's size.
void read_host_variable(std::size_t index, std::span<std::byte> bytes) {
    std::memcpy(bytes.data(), host_variables()[index], bytes.size());
}

// The whole state on every pass (a trace): the copies inline, with their sizes known.
RobotState RobotState::read(const Gpio& gpio) {
    const HostVariables& variables = host_variables();
    return read_robot_state(gpio, [&variables](std::size_t index, std::span<std::byte> bytes) {
        std::memcpy(bytes.data(), variables[index], bytes.size());
    });
}

bool RobotState::same_course(const RobotState& other) const {
    bool same = true;
    for_each_robot_field([&](const auto& field) {
        // After the first difference `same` stays false and the && skips the remaining
        // comparisons.
        if (field.course == InCourse::Yes) same = same && this->*field.member == other.*field.member;
    });
    return same;
}

}  // namespace zy::sim
