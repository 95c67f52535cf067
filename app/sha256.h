// SHA-256 (FIPS 180-4), for the identity of the files a run depends on: the
// same digest that sha256sum prints.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zy::app {

// The digest in lower-case hex, 64 characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace zy::app
