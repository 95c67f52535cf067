/*
 * Keeps one status line rewritten in place on standard output and prints whole lines above it. A
 * printed line first erases the status line, and a later update() draws it again. Failed writes do
 * not throw where they happen: note() keeps the first error and flush() raises it.
 */
#include "app/progress_line.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "app/command_names.h"
#include "app/duration.h"

namespace zy::app {
namespace {
constexpr auto kInterval = std::chrono::milliseconds(250);
}

ProgressLine::ProgressLine() : enabled_(::isatty(STDOUT_FILENO) == 1), last_wall_(WallClock::now()) {}

void ProgressLine::update(sim::TimePoint now, std::uint8_t command, const char* link) {
    if (!enabled_ || share_ != nullptr) return;
    const auto wall = WallClock::now();
    if (wall - last_wall_ < kInterval) return;
    // The interval check above keeps the divisor at 250 ms or more. 500 ms of virtual time over
    // 250 ms of wall time shows as x2.0.
    const double factor = std::chrono::duration<double>(now - last_virtual_).count() /
                          std::chrono::duration<double>(wall - last_wall_).count();
    last_wall_ = wall;
    last_virtual_ = now;
    note(std::printf("\r\033[K  %s virtual, x%.1f, command %s, %s", format_seconds(now).c_str(), factor,
                     describe_command(command).c_str(), link) >= 0);
    hand_over();
    shown_ = true;
}

void ProgressLine::print(const std::string& line) {
    print_buffered(line);
    hand_over();
}

void ProgressLine::print_buffered(const std::string& line) {
    clear();
    if (share_ != nullptr) share_->step_aside();
    note(std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fputc('\n', stdout) != EOF);
    if (enabled_ || share_ != nullptr) hand_over();
    if (share_ != nullptr) share_->come_back();
}

void ProgressLine::flush() {
    hand_over();
    if (write_error_ != 0)
        throw std::runtime_error(std::string("standard output: cannot write: ") + std::strerror(write_error_));
}

void ProgressLine::hand_over() { note(std::fflush(stdout) == 0); }

// Call this straight after the write it judges, while errno is still that call's. Later failures
// leave the first error in place, and a failure with errno 0 counts as EIO.
void ProgressLine::note(bool written) {
    // A reader that went away (EPIPE, as under `| head`) is no write error: its SIGPIPE ends the run.
    if (!written && write_error_ == 0 && errno != EPIPE) write_error_ = errno != 0 ? errno : EIO;
}

void ProgressLine::clear() {
    if (!shown_) return;
    note(std::printf("\r\033[K") >= 0);
    hand_over();
    shown_ = false;
}

}  // namespace zy::app
