// The board's thirteen output pins as a value change dump (IEEE 1364 VCD), the
// format that GTKWave, PulseView and sigrok-cli read. Every pin is a one-bit wire
// named as on the board (L1C ... L4T, LED_B); the file starts with each pin's
// level when recording begins and then lists every edge at its virtual time.
// The twelve servo pins also appear by leg and joint (legs.leg0.coxa ...),
// sharing the pins' identifiers. The header's date is the moment that virtual
// time 0 stands for (the btsnoop log's origin), never the wall clock: the same
// run gives the same file.
//
// The timescale is 1 us: every tick falls on a whole microsecond, and so does
// every main-loop pass boundary when a pass lasts whole microseconds. (A time
// between two microseconds is written at the microsecond before it.)
//
// The writer only forms the text: edges are gathered in memory and handed to
// the sink in large blocks; flush() hands over what is gathered, so a caller
// that flushes now and then loses nothing but the last moments if the program
// is killed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/gpio.h"
#include "sim/trace/sink.h"

namespace zy::sim::trace {

class VcdWriter final : public PinObserver {
public:
    // Hands the header with every pin's level at `now`, the board's present time,
    // to `sink` at once, and records the pins' edges from then on. `version`
    // names the program that writes the file ("zy-sim 0.1.0").
    VcdWriter(Sink sink, Gpio& gpio, TimePoint now, std::string_view version);
    ~VcdWriter() override;  // hands over what is left; errors at this point are lost: call close() to see them
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    void on_edge(const PinEdge& edge) override;

    // Hands over what is gathered; rethrows what the sink threw, here or since
    // the last flush.
    void flush();
    // Stops recording and hands over the end time; throws as flush() does.
    void close(TimePoint end);

    std::uint64_t edges() const { return edges_; }

private:
    void stamp(std::int64_t us);
    void detach();
    // Hands over what is gathered. Edges arrive inside the board's tick: the
    // sink's error waits for the next flush().
    void hand_over() noexcept;

    DeferredErrorSink out_;
    Gpio* gpio_;
    std::string pending_;
    std::int64_t stamped_us_ = -1;
    std::uint64_t edges_ = 0;
};

}  // namespace zy::sim::trace
