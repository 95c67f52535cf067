#include "app/stop_signals.h"

#include <array>
#include <csignal>
#include <cstddef>

namespace zy::app {
namespace {

constexpr std::array<int, 4> kStopSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Written by the handler, so it lives outside any object.
volatile std::sig_atomic_t stop_signal = 0;
std::array<struct sigaction, kStopSignals.size()> previous{};

// The first signal is the one the run reports; a SIGPIPE that follows from
// writing on after a SIGHUP, say, does not replace it.
extern "C" void note_stop_signal(int signal) {
    if (stop_signal == 0) stop_signal = signal;
}

}  // namespace

StopSignals::StopSignals() {
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) sigaction(kStopSignals[i], &action, &previous[i]);
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) sigaction(kStopSignals[i], &previous[i], nullptr);
}

int StopSignals::received() const { return stop_signal; }

}  // namespace zy::app
