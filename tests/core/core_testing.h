// The chip image for the emulated-core tests: zy_m0_sim.elf from the m0
// preset's build. Without it the tests skip, unless ZY_REQUIRE_M0_IMAGE is set
// (the m0 stage of CI, which builds it first), where they fail.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/elf_image.h"

namespace zy::sim::testing {

inline std::string chip_image_path() {
    if (const char* path = std::getenv("ZY_M0_SIM_ELF")) return path;
    return ZY_DEFAULT_M0_SIM_ELF;
}

inline std::optional<std::vector<std::uint8_t>> read_chip_image() {
    std::ifstream file(chip_image_path(), std::ios::binary);
    if (!file) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Loads the image, or skips (fails under ZY_REQUIRE_M0_IMAGE) the test.
// NOLINTBEGIN(bugprone-macro-parentheses): `bytes` names the variable it declares.
#define ZY_LOAD_CHIP_IMAGE(bytes)                                                    \
    const auto bytes##_file = ::zy::sim::testing::read_chip_image();                 \
    if (!bytes##_file) {                                                             \
        if (std::getenv("ZY_REQUIRE_M0_IMAGE"))                                      \
            FAIL() << "no chip image at " << ::zy::sim::testing::chip_image_path();  \
        GTEST_SKIP() << "no chip image at " << ::zy::sim::testing::chip_image_path() \
                     << ": cmake --preset m0 && cmake --build --preset m0";          \
    }                                                                                \
    const std::vector<std::uint8_t>& bytes = *bytes##_file
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace zy::sim::testing
