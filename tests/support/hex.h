// Bytes as test output prints them: "0a 1b 2c".
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "sim/hex.h"

namespace zy::test {

inline std::string hex(std::span<const std::uint8_t> bytes) { return sim::hex_bytes(bytes, " "); }

}  // namespace zy::test
