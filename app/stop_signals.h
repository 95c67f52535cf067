// Ctrl-C (SIGINT), SIGTERM, a hang-up (SIGHUP) and a closed standard output
// (SIGPIPE, as under `| head`) ask the run to stop: the handler only notes the
// signal, and the run loop ends at its next round and closes every file.
#pragma once

namespace zy::app {

class StopSignals {
public:
    StopSignals();   // installs the handlers
    ~StopSignals();  // puts the previous handlers back
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal that asked to stop, or 0.
    int received() const;
};

}  // namespace zy::app
