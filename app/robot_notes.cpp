/*
 * Turns changes in the robot's command, link and advertising into timed lines for the caller's
 * printer. look() samples the board and keeps, for each value, the moment it last changed; tell()
 * compares those samples with what was told before and prints the differences. The BLE listener
 * raises only a flag, which after_pass() turns into one look however many events a pass delivered.
 */
#include "app/robot_notes.h"

#include <algorithm>
#include <vector>

#include "app/command_names.h"
#include "app/duration.h"

namespace zy::app {

const char* describe_link(sim::LinkState link) {
    switch (link) {
    case sim::LinkState::Starting: return "BLE stack starting";
    // Advertising that is due shows as advertising already: the stack's next events start it.
    case sim::LinkState::AdvertisingFast:
    case sim::LinkState::AdvertisingFastDue: return "advertising (fast)";
    case sim::LinkState::AdvertisingSlow:
    case sim::LinkState::AdvertisingSlowDue: return "advertising (slow)";
    case sim::LinkState::Connected: return "a central is connected";
    // Both states share this text; tell() adds a note of its own when advertising is over.
    case sim::LinkState::Idle:
    case sim::LinkState::AdvertisingOver: break;
    }
    return "not advertising";
}

RobotNotes::RobotNotes(sim::Board& board)
    : board_(board),
      command_{board.robot_state().command, board.now()},
      link_{describe_link(sim::link_state(board.ble())), board.now()},
      advertising_over_{sim::link_state(board.ble()) == sim::LinkState::AdvertisingOver, board.now()},
      told_command_(command_.value),
      told_link_(link_.value) {
    board_.ble().set_event_listener([this](const sim::ble::DeliveredEvent&) { events_came_ = true; });
}

// The listener captures `this`; left in place, the next BLE event would write to a destroyed
// object.
RobotNotes::~RobotNotes() { board_.ble().set_event_listener(nullptr); }

void RobotNotes::look() {
    const sim::TimePoint now = board_.now();
    const sim::LinkState link = sim::link_state(board_.ble());
    command_.look(board_.robot_field<&sim::RobotState::command>(), now);
    // Texts compare as pointers: one per text.
    link_.look(describe_link(link), now);
    advertising_over_.look(link == sim::LinkState::AdvertisingOver, now);
}

void RobotNotes::tell(const std::function<void(const std::string&)>& print) {
    struct Note {
        sim::TimePoint time;
        std::string text;
    };
    std::vector<Note> notes;
    if (command_.value != told_command_) {
        told_command_ = command_.value;
        notes.push_back({command_.since, "command " + describe_command(told_command_)});
    }
    if (link_.value != told_link_) {
        told_link_ = link_.value;
        notes.push_back({link_.since, told_link_});
    }
    // Only the change from false to true makes a note. The told value then follows the state both
    // ways, so a second end is told again.
    if (advertising_over_.value && !told_advertising_over_)
        notes.push_back({advertising_over_.since,
                         "advertising stopped: the robot accepts no connection until it is power-cycled "
                         "(the console's or a scenario's step power-cycle)"});
    told_advertising_over_ = advertising_over_.value;
    // Notes are gathered as command, link, advertising; the stable sort keeps that order for equal
    // times.
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.time < b.time; });
    for (const Note& note : notes) print("zy-sim: " + format_seconds(note.time) + ": " + note.text);
}

}  // namespace zy::app
