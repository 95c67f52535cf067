// GATT as the robot's server and the centrals use it: the declaration types and
// the bits of a client characteristic configuration.
#pragma once

#include <cstdint>

namespace zy::sim::ble::gatt {

// Attribute types of the declarations (Core v5.3, Vol 3, Part G, 3.1 and 3.3.1).
inline constexpr std::uint16_t kPrimaryService = 0x2800;
inline constexpr std::uint16_t kCharacteristic = 0x2803;

// Client Characteristic Configuration (Core v5.3, Vol 3, Part G, 3.3.3.3): bit 1
// of the first byte turns indications on.
inline constexpr std::uint8_t kIndicationsBit = 0x02;

}  // namespace zy::sim::ble::gatt
