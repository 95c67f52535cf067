#include "app/stop_signals.h"

#include <array>
#include <csignal>
#include <cstddef>

#include "io/stop_request.h"

namespace zy::app {
namespace {

constexpr std::array<int, 4> kStopSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::array<struct sigaction, kStopSignals.size()> previous{};

// The first signal is the one the run reports; a SIGPIPE that follows from
// writing on after a SIGHUP, say, does not replace it.
extern "C" void on_stop_signal(int signal) { io::note_stop_signal(signal); }

}  // namespace

StopSignals::StopSignals() {
    io::clear_stop_signal();
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) sigaction(kStopSignals[i], &action, &previous[i]);
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) sigaction(kStopSignals[i], &previous[i], nullptr);
}

int StopSignals::received() const { return io::stop_signal(); }

}  // namespace zy::app
