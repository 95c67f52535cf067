#include "app/stop_signals.h"

#include <csignal>

namespace zy::app {
namespace {

// Written by the handler, so it lives outside any object.
volatile std::sig_atomic_t stop_signal = 0;
struct sigaction previous_int {};
struct sigaction previous_term {};

extern "C" void note_stop_signal(int signal) { stop_signal = signal; }

}  // namespace

StopSignals::StopSignals() {
    stop_signal = 0;
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_int);
    sigaction(SIGTERM, &action, &previous_term);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
}

int StopSignals::received() const { return stop_signal; }

}  // namespace zy::app
