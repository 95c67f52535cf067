// The robot's course as JSON lines: one line whenever its course has changed
// since the last line (a field of sim::kRobotFields that is part of it: the
// command, a servo position, the LED, ...), with the pass number, the virtual
// time and every field of that moment, in the table's order and under its names.
// Nothing in it depends on the wall clock, so the same run gives the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/output_file.h"
#include "sim/physics/physics.h"
#include "sim/robot_state.h"
#include "sim/virtual_time.h"

namespace zy::app {

class StateTrace {
public:
    explicit StateTrace(const std::filesystem::path& path) : file_(path, "trace") {}

    // Looks at the state after `pass` dispatcher passes, at `time`. With the
    // body on a floor, a foot that lands or lifts makes a line too, and every
    // line ends with the body's pose and the feet's contacts.
    void sample(std::uint64_t pass, sim::TimePoint time, const sim::RobotState& state,
                const sim::physics::BodyView* body = nullptr);
    void flush() { file_.flush(); }
    // The robot starts again (a power cycle): its next state is written whatever it is, as a new run's first.
    void start_afresh() { last_.reset(); }

private:
    OutputFile file_;
    std::optional<sim::RobotState> last_;
    std::array<bool, LEG_COUNT> last_contacts_{};
};

}  // namespace zy::app
