// Bytes as test output prints them: "0a 1b 2c".
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zy::test {

std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace zy::test
