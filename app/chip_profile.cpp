/*
 * Ties the emulated core's execution to the image's source lines: watch() installs the observer,
 * and by_source() turns what it gathered into figures.
 */
#include "app/chip_profile.h"

namespace zy::app {

ChipProfile::ChipProfile(std::span<const std::uint8_t> image, std::uint32_t flash_wait_states)
    : lines_(image), flash_wait_states_(flash_wait_states) {}

void ChipProfile::watch(sim::core::EmulatedFirmware& firmware) {
    execution_.emplace(firmware.core(), flash_wait_states_,
                       [&firmware](std::uint64_t cycle) { return firmware.waited_before(cycle); });
    // The core gets the address of the profile held here, so this object must stay in place while
    // the core runs.
    firmware.core().set_observer(&*execution_);
}

sim::core::SourceProfile ChipProfile::by_source() {
    if (!execution_) return {};
    execution_->settle();
    return sim::core::profile_by_source(lines_, *execution_);
}

}  // namespace zy::app
