#include "app/standard_streams.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "app/command_names.h"
#include "app/duration.h"

namespace zy::app {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(250);
constexpr int kDefaultColumns = 80;

// A terminal that can take "\r" and the erase-line sequence.
bool able_terminal(int fd) {
    const char* term = std::getenv("TERM");
    return ::isatty(fd) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

}  // namespace

int terminal_columns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        int value = 0;
        const char* end = columns + std::strlen(columns);
        if (const auto [last, error] = std::from_chars(columns, end, value);
            error == std::errc{} && last == end && value > 0)
            return value;
    }
    return kDefaultColumns;
}

StandardStreams::StandardStreams(bool quiet)
    : quiet_(quiet),
      progress_enabled_(!quiet && able_terminal(STDERR_FILENO)),
      results_on_terminal_(::isatty(STDOUT_FILENO) == 1),
      last_wall_(WallClock::now()) {}

void StandardStreams::update_progress(sim::TimePoint now, std::uint8_t command, const char* link) {
    if (!progress_enabled_ || share_ != nullptr) return;
    const auto wall = WallClock::now();
    if (wall - last_wall_ < kInterval) return;
    // In the background of the terminal the line would write over the shell's.
    if (const pid_t foreground = ::tcgetpgrp(STDERR_FILENO); foreground != -1 && foreground != ::getpgrp()) return;
    const double factor = std::chrono::duration<double>(now - last_virtual_).count() /
                          std::chrono::duration<double>(wall - last_wall_).count();
    last_wall_ = wall;
    last_virtual_ = now;
    char text[256];
    const int length = std::snprintf(text, sizeof text, "  %s virtual, x%.1f, command %s, %s",
                                     format_seconds(now).c_str(), factor, describe_command(command).c_str(), link);
    if (length < 0) return;
    // One column short of the width: a line that fills it would wrap on some terminals.
    const auto room = static_cast<std::size_t>(std::max(terminal_columns() - 1, 0));
    const std::string_view line(text, std::min({static_cast<std::size_t>(length), sizeof text - 1, room}));
    std::fprintf(stderr, "\r\033[K%.*s", static_cast<int>(line.size()), line.data());
    progress_shown_ = true;
}

void StandardStreams::print(const std::string& line) {
    if (!quiet_) show_on_stderr(line);
}

void StandardStreams::print_error(const std::string& line) { show_on_stderr(line); }

void StandardStreams::show_on_stderr(const std::string& line) {
    clear_progress();
    // The console's line editor steps aside while a line is printed.
    if (share_ != nullptr) share_->step_aside();
    // Standard error has no buffer and nowhere to report its own errors.
    std::fprintf(stderr, "%s\n", line.c_str());
    if (share_ != nullptr) share_->come_back();
}

void StandardStreams::print_result(std::string_view line) {
    if (share_ != nullptr) share_->step_aside();
    if (results_on_terminal_) clear_progress();
    note(std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fputc('\n', stdout) != EOF);
    if (results_on_terminal_) hand_over();
    if (share_ != nullptr) share_->come_back();
}

void StandardStreams::flush() {
    hand_over();
    if (write_error_ != 0)
        throw std::runtime_error(std::string("standard output: cannot write: ") + std::strerror(write_error_));
}

void StandardStreams::hand_over() { note(std::fflush(stdout) == 0); }

void StandardStreams::note(bool written) {
    // A reader that went away (EPIPE, as under `| head`) is no write error: its SIGPIPE ends the run.
    if (!written && write_error_ == 0 && errno != EPIPE) write_error_ = errno != 0 ? errno : EIO;
}

void StandardStreams::clear_progress() {
    if (!progress_shown_) return;
    std::fputs("\r\033[K", stderr);
    progress_shown_ = false;
}

}  // namespace zy::app
