// The chip image's code by source line: the line each instruction comes from,
// by the image's DWARF line table (read with elfutils' libdw), its functions by
// its symbol table, and its conditional branches, found by decoding its code
// (the ARM mapping symbols tell the code from the literal pools within it).
// Only code in the image's executable sections counts.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zy::sim::core {

struct SourceLine {
    std::uint32_t file;  // an index into SourceLines::files()
    std::uint32_t line;
    auto operator<=>(const SourceLine&) const = default;
};

// The instructions from `begin` up to `end` (addresses) come from `source`.
struct CodeRange {
    std::uint32_t begin, end;
    SourceLine source;
};

struct CodeFunction {
    std::string name;  // the symbol's, as the image has it
    std::uint32_t address, size;
    std::optional<SourceLine> source;  // of its entry, when the line table has one
};

class SourceLines {
public:
    // `bytes` is the image's file. Throws std::invalid_argument naming what is
    // wrong. An image without a line table (built without -g) has functions
    // and branches, but no lines.
    explicit SourceLines(std::span<const std::uint8_t> bytes);

    // Each path as the line table names it, a relative one joined to its
    // compilation's folder.
    const std::vector<std::string>& files() const { return files_; }
    // Ascending, none overlapping another.
    const std::vector<CodeRange>& ranges() const { return ranges_; }
    // By address.
    const std::vector<CodeFunction>& functions() const { return functions_; }
    // The addresses of the conditional branch instructions, ascending.
    const std::vector<std::uint32_t>& conditional_branches() const { return conditional_branches_; }
    std::optional<SourceLine> at(std::uint32_t address) const;

private:
    std::vector<std::string> files_;
    std::vector<CodeRange> ranges_;
    std::vector<CodeFunction> functions_;
    std::vector<std::uint32_t> conditional_branches_;
};

}  // namespace zy::sim::core
