#include "sim/firmware_state.h"

#include <algorithm>
#include <vector>

namespace zy::sim {
namespace {

std::vector<std::byte> capture() {
    std::vector<std::byte> bytes;
    for (const FirmwareRegion& region : firmware_regions())
        bytes.insert(bytes.end(), region.data, region.data + region.size);
    return bytes;
}

// Dynamic initialisation runs after the firmware's constant initialisation and
// before main, so this sees the values of a reset.
const std::vector<std::byte> initial_values = capture();

}  // namespace

void restore_firmware_state() {
    const std::byte* source = initial_values.data();
    for (const FirmwareRegion& region : firmware_regions()) {
        std::copy_n(source, region.size, region.data);
        source += region.size;
    }
}

}  // namespace zy::sim
