// The BLE configuration records of a chip image against the board's: the
// board's BLE stack serves the table, advertising, address and security from
// its own copy of the records (the firmware's platform/ble_config), so an image
// runs on it only if its records are the same, field by field, with every
// pointer naming the same record or the same offset in the same value store.
#pragma once

#include "sim/core/cortex_m0.h"
#include "sim/core/elf_image.h"

namespace zy::sim::core {

// Throws std::invalid_argument naming the first record and field that differ.
// The board's records must hold their initial values.
void check_ble_records(const ElfImage& image, const CortexM0& core);

}  // namespace zy::sim::core
