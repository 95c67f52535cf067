// The chip image's run by source line, for --coverage and --cpu-report: the
// image's line table, and the profile that watches the emulated core.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sim/core/emulated_firmware.h"
#include "sim/core/execution_profile.h"
#include "sim/core/source_lines.h"
#include "sim/core/source_profile.h"

namespace zy::app {

class ChipProfile {
public:
    // `image` is the chip image's file; throws std::invalid_argument when it
    // is no ELF image.
    ChipProfile(std::span<const std::uint8_t> image, std::uint32_t flash_wait_states);

    // Watches the core of `firmware`, which must not outlive the profile, from now on.
    void watch(sim::core::EmulatedFirmware& firmware);

    const sim::core::SourceLines& lines() const { return lines_; }
    // Empty before watch().
    const std::optional<sim::core::ExecutionProfile>& execution() const { return execution_; }
    // The figures of the run so far, by line and function.
    sim::core::SourceProfile by_source();

private:
    sim::core::SourceLines lines_;
    std::uint32_t flash_wait_states_;
    std::optional<sim::core::ExecutionProfile> execution_;
};

}  // namespace zy::app
