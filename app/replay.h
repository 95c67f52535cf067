// A record's inputs as a replay (--replay) takes them: in order, each at its
// moment. The record is in memory whole, so a replay may as well start afresh
// from the same record and run to any moment again (a debugger's step back).
#pragma once

#include <cstddef>
#include <string>

#include "app/exit_codes.h"
#include "app/run_record.h"
#include "sim/virtual_time.h"

namespace zy::app {

class Replay {
public:
    // `record` must outlive the replay.
    explicit Replay(const RunRecord& record);

    const RunRecord& record() const { return record_; }

    // The next input not yet taken, or none at the record's end. Reached inputs
    // at or before `now` are passed over: they only tell how far a run got.
    const RecordedInput* next(sim::TimePoint now);
    // The next input when it is of `kind` and due at `now`.
    const RecordedInput* due(InputKind kind, sim::TimePoint now);
    void take() { ++position_; }

    // The run took an input of its own (a scenario's step, a power cycle, the
    // console's opening or the end of its input): the record must have it next,
    // at this moment. Throws ExitError(ExitCode::RecordMismatch) when it has not.
    void expect(InputKind kind, std::string_view data, sim::TimePoint now);
    // The replay went another way than the recorded run: what it met, and where.
    [[noreturn]] void diverged(const std::string& what, sim::TimePoint now) const;

private:
    const RunRecord& record_;
    std::size_t position_ = 0;
};

}  // namespace zy::app
