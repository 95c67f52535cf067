// A 32-bit little-endian ARM executable for the part, read from its bytes: the
// segments to load and the symbol table, held against the part's memory map
// (memory_map.h). The bytes come from whoever read the file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zy::sim::core {

struct ElfSegment {
    std::uint32_t address;
    std::vector<std::uint8_t> data;  // file contents, then zeros up to the size in memory
};

struct ElfSymbol {
    std::uint32_t address;  // functions without their Thumb bit
    std::uint32_t size;
};

class ElfImage {
public:
    // Throws std::invalid_argument naming what is wrong with the bytes: among
    // others a segment that the part's flash or RAM cannot hold, refused
    // before anything is allocated for it.
    explicit ElfImage(std::span<const std::uint8_t> bytes);

    const std::vector<ElfSegment>& segments() const { return segments_; }
    std::uint32_t entry() const { return entry_; }
    std::optional<ElfSymbol> symbol(const std::string& name) const;
    // The symbol; throws std::invalid_argument if the image has none of that
    // name or it lies outside the part's flash and RAM.
    ElfSymbol require(const std::string& name) const;

private:
    std::vector<ElfSegment> segments_;
    std::uint32_t entry_ = 0;
    std::map<std::string, ElfSymbol, std::less<>> symbols_;
};

}  // namespace zy::sim::core
