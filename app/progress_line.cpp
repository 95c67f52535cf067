#include "app/progress_line.h"

#include <unistd.h>

#include <cstdio>

#include "app/command_names.h"
#include "app/duration.h"

namespace zy::app {
namespace {
constexpr auto kInterval = std::chrono::milliseconds(250);
}

ProgressLine::ProgressLine() : enabled_(::isatty(STDOUT_FILENO) == 1), last_wall_(WallClock::now()) {}

void ProgressLine::update(sim::TimePoint now, std::uint8_t command, const char* link) {
    if (!enabled_) return;
    const auto wall = WallClock::now();
    if (wall - last_wall_ < kInterval) return;
    const double factor = std::chrono::duration<double>(now - last_virtual_).count() /
                          std::chrono::duration<double>(wall - last_wall_).count();
    last_wall_ = wall;
    last_virtual_ = now;
    std::printf("\r\033[K  %s virtual, x%.1f, command %s, %s", format_seconds(now).c_str(), factor,
                describe_command(command).c_str(), link);
    std::fflush(stdout);
    shown_ = true;
}

void ProgressLine::print(const std::string& line) {
    print_buffered(line);
    flush();
}

void ProgressLine::print_buffered(const std::string& line) {
    clear();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    if (enabled_) flush();
}

void ProgressLine::flush() { std::fflush(stdout); }

void ProgressLine::clear() {
    if (!shown_) return;
    std::printf("\r\033[K");
    std::fflush(stdout);
    shown_ = false;
}

}  // namespace zy::app
