// The images for the emulated-core tests, from the m0 preset's build: the
// firmware's zy_m0.elf (the image for the part, whose BLE operations the core
// serves at their entry points), zy_m0_sim.elf (the same firmware with call
// gates) and the small zy_m0_tick_probe.elf. Without them
// the tests skip, unless ZY_REQUIRE_M0_IMAGE is set (the m0 stage of CI, which
// builds them first), where they fail.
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
    if (const char* path = std::getenv("ZY_M0_ELF")) return path;
    return ZY_DEFAULT_M0_ELF;
}

inline std::string gate_image_path() { return ZY_DEFAULT_M0_SIM_ELF; }

inline std::string tick_probe_path() { return ZY_DEFAULT_M0_TICK_PROBE_ELF; }

// `text` as one word of a shell command line, whatever it holds (a checkout's
// path may have spaces).
inline std::string shell_word(const std::string& text) {
    std::string word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

inline std::optional<std::vector<std::uint8_t>> read_image(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Loads the image at `path` into `bytes`, or skips (fails under
// ZY_REQUIRE_M0_IMAGE) the test.
// NOLINTBEGIN(bugprone-macro-parentheses): `bytes` names the variable it declares.
#define ZY_LOAD_M0_IMAGE(bytes, path)                                                                         \
    const auto bytes##_path = (path);                                                                         \
    const auto bytes##_file = ::zy::sim::testing::read_image(bytes##_path);                                   \
    if (!bytes##_file) {                                                                                      \
        if (std::getenv("ZY_REQUIRE_M0_IMAGE")) FAIL() << "no image at " << bytes##_path;                     \
        GTEST_SKIP() << "no image at " << bytes##_path << ": cmake --preset m0 && cmake --build --preset m0"; \
    }                                                                                                         \
    const std::vector<std::uint8_t>& bytes = *bytes##_file
// NOLINTEND(bugprone-macro-parentheses)

// The firmware's image for the emulated core.
#define ZY_LOAD_CHIP_IMAGE(bytes) ZY_LOAD_M0_IMAGE(bytes, ::zy::sim::testing::chip_image_path())

}  // namespace zy::sim::testing
