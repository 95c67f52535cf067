/*
 * Turns the bytes of a 32-bit little-endian ARM ELF file into loadable segments and a table of
 * symbols by name. The constructor does all the parsing: it checks the identification, then walks
 * the program headers for segments and the section headers for symbol tables. Offsets taken from
 * the file go through Reader, so one that points outside it ends in std::invalid_argument. The
 * lookups afterwards only consult the finished table.
 */
#include "sim/core/elf_image.h"

#include <cstring>
#include <stdexcept>

namespace zy::sim::core {
namespace {

constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint32_t kLoadSegment = 1;
constexpr std::uint32_t kSymbolTable = 2;
constexpr std::uint8_t kNoType = 0;  // the linker script's symbols
constexpr std::uint8_t kObject = 1;
constexpr std::uint8_t kFunction = 2;

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::span<const std::uint8_t> range(std::uint64_t offset, std::uint64_t size, const char* what) const {
        // The offset is tested first so that the subtraction cannot wrap, and offset + size is
        // never formed because it could overflow. In a 100-byte file, offset 96 with size 8 fails
        // since 8 > 4; offset 100 with size 0 passes and gives an empty span.
        if (offset > bytes_.size() || size > bytes_.size() - offset)
            throw std::invalid_argument(std::string("ELF image: ") + what + " lies outside the file");
        return bytes_.subspan(offset, size);
    }
    std::uint32_t u32(std::uint64_t offset) const { return load(offset, 4); }
    std::uint16_t u16(std::uint64_t offset) const { return static_cast<std::uint16_t>(load(offset, 2)); }
    std::uint8_t u8(std::uint64_t offset) const { return static_cast<std::uint8_t>(load(offset, 1)); }

private:
    std::uint32_t load(std::uint64_t offset, std::size_t size) const {
        const auto field = range(offset, size, "a header field");
        std::uint32_t value = 0;
        // Goes from the last byte down, so the result does not depend on the host's byte order: 28
        // 00 in the file gives 0x0028, which is 40.
        for (std::size_t i = size; i-- > 0;) value = (value << 8) | field[i];
        return value;
    }
    std::span<const std::uint8_t> bytes_;
};

}  // namespace

ElfImage::ElfImage(std::span<const std::uint8_t> bytes) {
    const Reader elf(bytes);
    const auto ident = elf.range(0, 16, "the identification");
    if (std::memcmp(ident.data(),
                    "\x7f"
                    "ELF",
                    4) != 0)
        throw std::invalid_argument("not an ELF file");
    if (ident[4] != 1 || ident[5] != 1) throw std::invalid_argument("ELF image: not 32-bit little-endian");
    if (elf.u16(18) != kMachineArm) throw std::invalid_argument("ELF image: not for ARM");
    entry_ = elf.u32(24);
    const std::uint32_t program_headers = elf.u32(28);
    const std::uint32_t section_headers = elf.u32(32);
    const std::uint16_t program_header_size = elf.u16(42);
    const std::uint16_t program_header_count = elf.u16(44);
    const std::uint16_t section_header_size = elf.u16(46);
    const std::uint16_t section_header_count = elf.u16(48);

    for (std::uint32_t i = 0; i < program_header_count; ++i) {
        // Widened to 64 bits before multiplying, so a large table offset cannot wrap round to a
        // valid place in the file.
        const std::uint64_t header = program_headers + std::uint64_t{i} * program_header_size;
        if (elf.u32(header) != kLoadSegment) continue;
        const std::uint32_t offset = elf.u32(header + 4);
        const std::uint32_t address = elf.u32(header + 12);  // the load address: .data's image sits in flash
        const std::uint32_t file_size = elf.u32(header + 16);
        const std::uint32_t memory_size = elf.u32(header + 20);
        if (memory_size == 0) continue;
        const auto contents = elf.range(offset, file_size, "a segment");
        ElfSegment segment{address, {contents.begin(), contents.end()}};
        // Memory beyond the file's bytes starts as zero, as .bss needs: 0x10 bytes in the file and
        // 0x30 in memory add 0x20 zeros. The max keeps resize from cutting off file contents when
        // the memory size is the smaller.
        segment.data.resize(std::max(file_size, memory_size), 0);
        segments_.push_back(std::move(segment));
    }
    if (segments_.empty()) throw std::invalid_argument("ELF image: nothing to load");

    for (std::uint32_t i = 0; i < section_header_count; ++i) {
        const std::uint64_t header = section_headers + std::uint64_t{i} * section_header_size;
        if (elf.u32(header + 4) != kSymbolTable) continue;
        const std::uint32_t offset = elf.u32(header + 16);
        const std::uint32_t size = elf.u32(header + 20);
        const std::uint32_t strings_index = elf.u32(header + 24);
        const std::uint32_t entry_size = elf.u32(header + 36);
        // The loop below reads fields up to byte 15 of an entry, and an entry size of zero would
        // keep it from ever advancing.
        if (entry_size < 16 || strings_index >= section_header_count)
            throw std::invalid_argument("ELF image: a malformed symbol table");
        const std::uint64_t strings_header = section_headers + std::uint64_t{strings_index} * section_header_size;
        const auto strings = elf.range(elf.u32(strings_header + 16), elf.u32(strings_header + 20), "the symbol names");
        // A partial entry at the end is ignored: 40 bytes of 16-byte entries yield two.
        for (std::uint64_t entry = offset; entry + entry_size <= std::uint64_t{offset} + size; entry += entry_size) {
            const std::uint32_t name = elf.u32(entry);
            const std::uint8_t type = elf.u8(entry + 12) & 0xF;
            if ((type != kObject && type != kFunction && type != kNoType) || name >= strings.size()) continue;
            const auto* text = reinterpret_cast<const char*>(strings.data() + name);
            // The length is capped at the end of the string table, so a name without a terminator
            // does not run past it.
            const std::string symbol(text, strnlen(text, strings.size() - name));
            const std::uint32_t value = elf.u32(entry + 4);
            // Bit 0 of a function's value marks Thumb code and is not part of the address: 0x101
            // is stored as 0x100. With duplicate names the first entry stays, since try_emplace
            // does not overwrite.
            symbols_.try_emplace(symbol, ElfSymbol{type == kFunction ? value & ~1u : value, elf.u32(entry + 8)});
        }
    }
    if (symbols_.empty()) throw std::invalid_argument("ELF image: no symbol table");
}

std::optional<ElfSymbol> ElfImage::symbol(const std::string& name) const {
    const auto found = symbols_.find(name);
    if (found == symbols_.end()) return std::nullopt;
    return found->second;
}

// For symbols the caller cannot do without: absence throws with the name, where symbol() returns
// an empty optional.
ElfSymbol ElfImage::require(const std::string& name) const {
    if (auto found = symbol(name)) return *found;
    throw std::invalid_argument("ELF image: no symbol " + name);
}

}  // namespace zy::sim::core
