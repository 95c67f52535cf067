// The small image images/tick_probe.S on the emulated core, for the core's
// tests: the board side of the probe (its port edges, and what each gate
// does) and a fixture that loads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sim/core/cortex_m0.h"
#include "sim/core/elf_image.h"

namespace zy::sim::core {

constexpr std::uint64_t kWrap = 100;  // the probe's reload of 99

struct Edge {
    std::uint32_t before, after;
    std::uint64_t cycle;
};

// The board side of the probe: its port edges, and what each gate does.
class ProbeBoard final : public CoreBoard {
public:
    void on_port_levels(std::uint8_t port, std::uint32_t before, std::uint32_t after, std::uint64_t cycle) override {
        EXPECT_EQ(port, 0u);
        edges.push_back({before, after, cycle});
    }
    std::uint32_t call_gate(std::uint8_t number, std::span<const std::uint32_t, 4> /*arguments*/) override {
        gate(number);
        return 0;
    }
    bool gate_stays_outside_image(std::uint8_t number) const override { return number == served_in_hook; }
    std::function<void(std::uint8_t)> gate;
    int served_in_hook = -1;  // the gate the core may serve without a stop
    std::vector<Edge> edges;
};

// Thrown by a gate to end the run the probe's main loop would go on with.
struct StopRun {};

class TickProbe : public ::testing::Test {
protected:
    void load(const std::vector<std::uint8_t>& bytes, CoreOptions options = {}) {
        image_.emplace(bytes);
        core_.emplace(*image_, board_, options);
        ticks_at_reset_ = counter();
    }
    // The probe has no start-up to clear its counter: counted from power-on RAM.
    std::uint32_t ticks() const { return counter() - ticks_at_reset_; }

    std::optional<ElfImage> image_;
    ProbeBoard board_;
    std::optional<CortexM0> core_;

private:
    std::uint32_t counter() const { return core_->read_value<std::uint32_t>(image_->require("probe_ticks").address); }
    std::uint32_t ticks_at_reset_ = 0;
};

}  // namespace zy::sim::core
