/*
 * Walks a record's inputs with one cursor, position_, which moves only forward. next() and due()
 * look at the input there without consuming it, so their caller has to call take(); expect()
 * compares and takes in one step, and a mismatch ends in diverged(), which throws.
 */
#include "app/replay.h"

#include "app/duration.h"

namespace zy::app {

Replay::Replay(const RunRecord& record) : record_(record) {}

// With Reached inputs at 5 ms and 9 ms and `now` at 7 ms, the first is skipped and the second
// returned, as it is still ahead.
const RecordedInput* Replay::next(sim::TimePoint now) {
    while (position_ < record_.inputs.size() && record_.inputs[position_].kind == InputKind::Reached &&
           record_.inputs[position_].time <= now)
        ++position_;
    return position_ < record_.inputs.size() ? &record_.inputs[position_] : nullptr;
}

// An input whose time has already passed still counts as due, whereas expect() demands the exact
// moment.
const RecordedInput* Replay::due(InputKind kind, sim::TimePoint now) {
    const RecordedInput* input = next(now);
    return input && input->kind == kind && input->time <= now ? input : nullptr;
}

void Replay::expect(InputKind kind, std::string_view data, sim::TimePoint now) {
    const RecordedInput* input = next(now);
    if (input && input->kind == kind && input->data == data && input->time == now) {
        take();
        return;
    }
    // A cut record ends before the run did; the replay stops where the board would pass its last input.
    if (!input && record_.cut) return;
    std::string what = "the run took " + std::string(input_kind_name(kind));
    if (!data.empty()) what += " '" + std::string(data) + "'";
    if (input)
        what += ", where the record has " + std::string(input_kind_name(input->kind)) + " at " +
                format_seconds(input->time);
    else
        what += ", where the record has no more inputs";
    diverged(what, now);
}

// The position is counted from one.
void Replay::diverged(const std::string& what, sim::TimePoint now) const {
    throw ExitError(ExitCode::RecordMismatch, "replay: at " + format_seconds(now) + " " + what +
                                                  ": the replay has left the recorded run's course (input " +
                                                  std::to_string(position_ + 1) + " of " +
                                                  std::to_string(record_.inputs.size()) + ")");
}

}  // namespace zy::app
