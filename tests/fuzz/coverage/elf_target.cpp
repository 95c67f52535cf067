// The chip-image loader on any bytes: it throws std::invalid_argument naming
// what is wrong, or gives segments that lie in the part's flash or RAM and
// together fit in them, never anything else (no other exception, no huge
// allocation, no read outside the bytes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>

#include "sim/core/elf_image.h"
#include "sim/core/memory_map.h"

namespace {

using namespace zy::sim::core;

[[noreturn]] void violated(const std::string& what) {
    std::fprintf(stderr, "elf target: invariant violated: %s\n", what.c_str());
    std::abort();
}

// Worked out here rather than with the loader's own test of the map, so that a
// fault in that test shows.
bool within(std::uint64_t address, std::uint64_t size, std::uint64_t base, std::uint64_t region) {
    return address >= base && size <= region && address - base <= region - size;
}

void check(const ElfImage& image) {
    std::uint64_t total = 0;
    for (const ElfSegment& segment : image.segments()) {
        const std::uint64_t size = segment.data.size();
        if (!within(segment.address, size, kFlashBase, kFlashSize) &&
            !within(segment.address, size, kRamBase, kRamSize))
            violated("a segment of " + std::to_string(size) + " bytes at " + std::to_string(segment.address) +
                     " lies outside flash and RAM");
        total += size;
    }
    if (total > std::uint64_t{kFlashSize} + kRamSize)
        violated("the segments take " + std::to_string(total) + " bytes, more than flash and RAM hold");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        check(ElfImage(std::span(data, size)));
    } catch (const std::invalid_argument&) {
        // The loader's own refusal: expected for most inputs.
    } catch (const std::exception& e) {
        violated(std::string("ElfImage threw other than std::invalid_argument: ") + e.what());
    }
    return 0;
}
