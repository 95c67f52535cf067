// What zy-sim tells of the robot as it runs: a new command, a change of its
// link, the end of its advertising. Each note carries the virtual time of the
// pass at which the change showed, however seldom the notes are told; a change
// undone before they are told goes untold.
//
// All of these change only while the BLE stack delivers an event (the firmware
// sets its command in its event callback; the stack's GAP state moves with its
// events), so the robot is looked at after each pass in which events came, and
// a pass without any costs a flag.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/board.h"
#include "sim/link_state.h"

namespace zy::app {

// The text zy-sim shows for a state of the link, the same for states it does not tell apart.
const char* describe_link(sim::LinkState link);

class RobotNotes {
public:
    // What the robot does at the start is told by the banner, not here. Takes the
    // board's BLE event listener.
    explicit RobotNotes(sim::Board& board);
    ~RobotNotes();
    RobotNotes(const RobotNotes&) = delete;
    RobotNotes& operator=(const RobotNotes&) = delete;

    // After every pass: looks at the robot if events came since the last look.
    void after_pass() {
        if (!events_came_) return;
        events_came_ = false;
        look();
    }
    // Looks at the robot: wherever the board stops, events or not.
    void look();
    // Hands `print` every note on what has changed since the last time, earliest first.
    void tell(const std::function<void(const std::string&)>& print);

    // What the notes have told so far.
    std::uint8_t command() const { return told_command_; }
    const char* link() const { return told_link_; }

private:
    template <typename T>
    struct Seen {
        T value;
        sim::TimePoint since;
        void look(T now_value, sim::TimePoint now) {
            if (now_value == value) return;
            value = now_value;
            since = now;
        }
    };

    sim::Board& board_;
    bool events_came_ = false;
    Seen<std::uint8_t> command_;
    Seen<const char*> link_;
    Seen<bool> advertising_over_;
    std::uint8_t told_command_;
    const char* told_link_;
    bool told_advertising_over_ = false;
};

}  // namespace zy::app
