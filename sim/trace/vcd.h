// The board's thirteen output pins as a value change dump (IEEE 1364 VCD), the
// format that GTKWave, PulseView and sigrok-cli read. Every pin is a one-bit wire
// named as on the board (L1C ... L4T, LED_B); the file starts with each pin's
// level when recording begins and then lists every edge at its virtual time.
//
// The timescale is 1 us: every tick falls on a whole microsecond, and so does
// every main-loop pass boundary when a pass lasts whole microseconds. (A time
// between two microseconds is written at the microsecond before it.)
//
// Edges are gathered in memory and written in large blocks; flush() writes what
// is gathered, so a caller that flushes now and then loses nothing but the last
// moments if the program is killed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "sim/gpio.h"

namespace zy::sim::trace {

class VcdWriter final : public PinObserver {
public:
    // Creates the file (throws std::runtime_error naming it and the reason when it
    // cannot), writes the header with every pin's level at `now`, the board's
    // present time, and records the pins' edges from then on.
    VcdWriter(const std::filesystem::path& path, Gpio& gpio, TimePoint now);
    ~VcdWriter() override;  // flushes; errors at this point are lost: call close() to see them
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    void on_edge(const PinEdge& edge) override;

    // Writes what is gathered; throws std::runtime_error on a write error.
    void flush();
    // Stops recording, writes the end time and closes the file; throws on error.
    void close(TimePoint end);

    std::uint64_t edges() const { return edges_; }

private:
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    void stamp(std::int64_t us);
    void detach();

    std::filesystem::path path_;
    Gpio* gpio_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string pending_;
    std::int64_t stamped_us_ = -1;
    std::uint64_t edges_ = 0;
};

}  // namespace zy::sim::trace
