#include "io/stop_request.h"

#include <csignal>

namespace zy::io {
namespace {

// Written by a signal handler, so it lives outside any object.
volatile std::sig_atomic_t noted_signal = 0;

}  // namespace

void note_stop_signal(int signal) noexcept {
    if (noted_signal == 0) noted_signal = signal;
}

int stop_signal() noexcept { return noted_signal; }

void clear_stop_signal() noexcept { noted_signal = 0; }

}  // namespace zy::io
