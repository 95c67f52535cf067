// The stop that a signal asks for (Ctrl-C, SIGTERM, ...): noted by the handler,
// read by the run loop and by a write that the signal interrupted, which gives
// up rather than wait on a reader that may never come.
#pragma once

namespace zy::io {

// Async-signal-safe; the first signal is kept, later ones do not replace it.
void note_stop_signal(int signal) noexcept;
// The signal that asked to stop, or 0.
int stop_signal() noexcept;
void clear_stop_signal() noexcept;

}  // namespace zy::io
