// The firmware's static initial values, captured when the program is loaded,
// before any firmware code runs, and put back on request: every board (and every
// firmware unit test) starts from the state of a reset.
#pragma once

#include <cstddef>
#include <span>

namespace zy::sim {

struct FirmwareRegion {
    std::byte* data;
    std::size_t size;
    const char* name;
};

// Every writable variable of the firmware image (generated from its object code).
std::span<const FirmwareRegion> firmware_regions();

// Puts back the values that every firmware variable held at load time.
void restore_firmware_state();

}  // namespace zy::sim
