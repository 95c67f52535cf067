// A 32-bit address or register as the core's messages print it: 0x0000abcd.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zy::sim::core {

inline std::string hex_word(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

}  // namespace zy::sim::core
