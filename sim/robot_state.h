// The robot's state as the firmware holds it, read between board runs: what
// traces record, what the page's frames show, and what tests compare before
// and after a central's action.
//
// kRobotFields lists every field once, with where the firmware keeps it. The
// readers of both runners, the course comparison, the state trace and the
// page's frames are all built from it: a new field is a member and a line there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "robot.h"
#include "sim/gpio.h"

namespace zy::sim {

struct RobotState {
    using Joints = std::array<std::array<std::uint8_t, JOINT_COUNT>, LEG_COUNT>;
    using Targets = std::array<std::array<std::int8_t, JOINT_COUNT>, LEG_COUNT>;
    using LegParameters = std::array<std::array<std::int8_t, LEG_PARAMETER_COUNT>, LEG_COUNT>;

    std::uint8_t command;
    std::uint8_t angle;
    std::uint8_t joint;
    std::uint16_t roll_timer;
    Joints servo;
    Targets target;
    LegParameters legs;
    std::uint8_t demo_counter;
    std::uint16_t control_timer;
    std::uint16_t servo_timer;
    bool led;
    std::uint8_t battery;

    // The host build's firmware, read from its variables.
    static RobotState read(const Gpio& gpio);

    // The same course of the robot: equal in every field of its course (all but
    // the pass counters and the battery level, which move on every pass).
    bool same_course(const RobotState& other) const;
    bool operator==(const RobotState&) const = default;
};

// Where a field's value comes from: a firmware variable of that name, its
// bytes as they are, or the level of an output pin.
struct Variable {
    const char* name;
};
struct PinLevel {
    PinId pin;
};

enum class InCourse : bool { No, Yes };  // a change of the field is a change of the robot's course
enum class OnPage : bool { No, Yes };    // the page's state frames carry the field

template <typename T, typename From>
struct RobotField {
    using Value = T;
    using Source = From;
    const char* name;  // its key in the state trace and the page's frames
    T RobotState::*member;
    From source;
    InCourse course;
    OnPage on_page;
};

// (Spelt out for compilers without deduction for aggregates.)
template <typename T, typename From>
RobotField(const char*, T RobotState::*, From, InCourse, OnPage) -> RobotField<T, From>;

// In the order of the trace's keys.
inline constexpr std::tuple kRobotFields{
    RobotField{"command", &RobotState::command, Variable{"RobotCMD"}, InCourse::Yes, OnPage::Yes},
    RobotField{"angle", &RobotState::angle, Variable{"ANGLE_CMD"}, InCourse::Yes, OnPage::Yes},
    RobotField{"joint", &RobotState::joint, Variable{"JOINT_CMD"}, InCourse::Yes, OnPage::Yes},
    RobotField{"roll_timer", &RobotState::roll_timer, Variable{"RollTimer"}, InCourse::Yes, OnPage::No},
    RobotField{"servo", &RobotState::servo, Variable{"Servo_Position"}, InCourse::Yes, OnPage::Yes},
    RobotField{"target", &RobotState::target, Variable{"Servo_NewPosition"}, InCourse::Yes, OnPage::Yes},
    RobotField{"legs", &RobotState::legs, Variable{"Leg_Parameter"}, InCourse::Yes, OnPage::No},
    RobotField{"demo_counter", &RobotState::demo_counter, Variable{"Demo_Counter"}, InCourse::Yes, OnPage::No},
    RobotField{"control_timer", &RobotState::control_timer, Variable{"Control_Timer"}, InCourse::No, OnPage::No},
    RobotField{"servo_timer", &RobotState::servo_timer, Variable{"Servo_Timer"}, InCourse::No, OnPage::No},
    RobotField{"led", &RobotState::led, PinLevel{PIN_LED_B}, InCourse::Yes, OnPage::Yes},
    RobotField{"battery", &RobotState::battery, Variable{"BatteryLevel"}, InCourse::No, OnPage::Yes},
};

// Calls `visit(field)` for every field, in table order.
template <typename Visit>
constexpr void for_each_robot_field(Visit&& visit) {
    std::apply([&](const auto&... field) { (visit(field), ...); }, kRobotFields);
}

template <typename Field>
inline constexpr bool kFromVariable = std::is_same_v<typename Field::Source, Variable>;

// A firmware variable behind a field: what a runner looks up in its firmware.
struct StateVariable {
    const char* name;
    std::size_t size;  // bytes, the field's own
};

// The fields' variables, in table order.
inline constexpr auto kStateVariables = [] {
    constexpr std::size_t count = std::apply(
        [](const auto&... field) { return (std::size_t{kFromVariable<std::remove_cvref_t<decltype(field)>>} + ...); },
        kRobotFields);
    std::array<StateVariable, count> variables{};
    std::size_t next = 0;
    for_each_robot_field([&](const auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        if constexpr (kFromVariable<Field>) variables[next++] = {field.source.name, sizeof(typename Field::Value)};
    });
    return variables;
}();

// Where `Member`'s variable stands in kStateVariables.
template <auto Member>
constexpr std::size_t state_variable_index() {
    std::size_t index = 0;
    std::size_t found = kStateVariables.size();
    for_each_robot_field([&](const auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        if constexpr (kFromVariable<Field>) {
            if constexpr (std::is_same_v<decltype(field.member), decltype(Member)>)
                if (field.member == Member) found = index;
            ++index;
        }
    });
    return found;
}

// The state of a firmware wherever its variables live: `read(index, bytes)`
// fills `bytes` with those of kStateVariables[index]; pins are read from `gpio`.
template <typename ReadVariable>
RobotState read_robot_state(const Gpio& gpio, ReadVariable&& read) {
    RobotState state{};
    std::size_t index = 0;
    for_each_robot_field([&](const auto& field) {
        auto& value = state.*field.member;
        if constexpr (kFromVariable<std::remove_cvref_t<decltype(field)>>) {
            read(index++, std::as_writable_bytes(std::span(&value, 1)));
        } else {
            value = gpio.level(field.source.pin);
        }
    });
    return state;
}

// One field alone, `read` as for read_robot_state: what a look at every pass can afford.
template <auto Member, typename ReadVariable>
auto read_robot_field(ReadVariable&& read) {
    constexpr std::size_t index = state_variable_index<Member>();
    static_assert(index < kStateVariables.size(), "a field of kRobotFields that the firmware holds in a variable");
    std::remove_cvref_t<decltype(std::declval<const RobotState&>().*Member)> value{};
    read(index, std::as_writable_bytes(std::span(&value, 1)));
    return value;
}

// The host build's firmware: the bytes of its variable kStateVariables[index].
void read_host_variable(std::size_t index, std::span<std::byte> bytes);

}  // namespace zy::sim
