// The part's memory map, as the emulated core maps it and the image loader
// holds an image against it.
#pragma once

#include <cstdint>

namespace zy::sim::core {

inline constexpr std::uint32_t kFlashBase = 0x00000000;
inline constexpr std::uint32_t kFlashSize = 256 * 1024;
inline constexpr std::uint32_t kRamBase = 0x20000000;
inline constexpr std::uint32_t kRamSize = 32 * 1024;
inline constexpr std::uint32_t kPortBlockBase = 0x40040000;
inline constexpr std::uint32_t kPortStride = 0x100;
inline constexpr std::uint8_t kPortCount = 5;
inline constexpr std::uint32_t kSystemControlBase = 0xE000E000;
inline constexpr std::uint32_t kSysTickBase = 0xE000E010;

// Whether `size` bytes from `address` lie in the part's flash, or in its RAM
// (a range of no bytes may sit at either's end).
constexpr bool in_flash(std::uint64_t address, std::uint64_t size) {
    return address >= kFlashBase && address + size <= std::uint64_t{kFlashBase} + kFlashSize;
}
constexpr bool in_ram(std::uint64_t address, std::uint64_t size) {
    return address >= kRamBase && address + size <= std::uint64_t{kRamBase} + kRamSize;
}
constexpr bool in_flash_or_ram(std::uint64_t address, std::uint64_t size) {
    return in_flash(address, size) || in_ram(address, size);
}

}  // namespace zy::sim::core
