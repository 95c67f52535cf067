// The BLE layers' names for the board's little-endian helpers (sim/bytes.h).
#pragma once

#include "sim/bytes.h"

namespace zy::sim::ble {

using sim::append;
using sim::Bytes;
using sim::get_le16;
using sim::put_le16;

}  // namespace zy::sim::ble
