/*
 * Parses a 32-bit little-endian ARM ELF file into the segments to load and a map from symbol names
 * to addresses and sizes. The constructor does all the parsing in one pass: identification, the
 * bounds of both header tables, the loadable segments, then the symbols. File bytes are reached
 * through Reader, which checks the range of each access, and input that is refused ends in
 * std::invalid_argument. The lookups afterwards just consult the map.
 */
#include "sim/core/elf_image.h"

#include <cstring>
#include <stdexcept>

#include "sim/core/memory_map.h"
#include "sim/hex.h"

namespace zy::sim::core {
namespace {

constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint32_t kLoadSegment = 1;
constexpr std::uint32_t kSymbolTable = 2;
constexpr std::uint8_t kNoType = 0;  // the linker script's symbols
constexpr std::uint8_t kObject = 1;
constexpr std::uint8_t kFunction = 2;
// The entries' sizes in a 32-bit image.
constexpr std::uint16_t kProgramHeaderSize = 32;
constexpr std::uint16_t kSectionHeaderSize = 40;
constexpr std::uint32_t kSymbolSize = 16;

std::string byte_count(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

[[noreturn]] void refuse(const std::string& why) { throw std::invalid_argument("ELF image: " + why); }

std::string part_memory() {
    return "the part's flash (" + hex_number(kFlashBase, 8) + ", " + std::to_string(kFlashSize / 1024) +
           " KB) and RAM (" + hex_number(kRamBase, 8) + ", " + std::to_string(kRamSize / 1024) + " KB)";
}

// A table of `count` entries of `entry_size` bytes (at least `least`) at `offset`.
void check_table(const char* what, std::uint64_t offset, std::uint16_t count, std::uint16_t entry_size,
                 std::uint16_t least, std::uint64_t file_size) {
    // An absent table passes whatever its offset and entry size say, as those fields then mean
    // nothing.
    if (count == 0) return;
    // Larger entries are accepted: the loops step by the file's own entry size and read the fields
    // they know.
    if (entry_size < least)
        refuse(std::string(what) + " entries of " + std::to_string(entry_size) + " bytes, not " +
               std::to_string(least));
    // Widened first, because two 16-bit operands would multiply as int and could overflow it.
    const std::uint64_t bytes = std::uint64_t{count} * entry_size;
    // Written as a subtraction so that no sum can wrap; the first test keeps the difference from
    // going below zero. In a file of 1000 bytes, 3 entries of 40 at offset 900 need 120 bytes
    // where 100 are left, and are refused.
    if (offset > file_size || bytes > file_size - offset)
        refuse(std::string(what) + " table (" + std::to_string(count) + " entries of " + std::to_string(entry_size) +
               " bytes at " + std::to_string(offset) + ") lies outside the file (" + std::to_string(file_size) +
               " bytes)");
}

// A bounds-checked view of the file. It owns nothing, and the spans it returns point into the
// caller's buffer.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::span<const std::uint8_t> range(std::uint64_t offset, std::uint64_t size, const char* what) const {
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
        // Takes the highest byte first, so the result doesn't depend on the host's byte order:
        // bytes 28 00 (hex) give 0, then 0x28, which is 40.
        for (std::size_t i = size; i-- > 0;) value = (value << 8) | field[i];
        return value;
    }
    std::span<const std::uint8_t> bytes_;
};

}  // namespace

ElfImage::ElfImage(std::span<const std::uint8_t> bytes) {
    const Reader elf(bytes);
    const auto ident = elf.range(0, 16, "the identification");
    // The literal is in two pieces because E is a hex digit: written together, it would be taken
    // into the \x escape.
    if (std::memcmp(ident.data(),
                    "\x7f"
                    "ELF",
                    4) != 0)
        throw std::invalid_argument("not an ELF file");
    // Must come before the multi-byte reads below: their offsets and byte order hold for this
    // format alone.
    if (ident[4] != 1 || ident[5] != 1) refuse("not 32-bit little-endian");
    if (elf.u16(18) != kMachineArm) refuse("not for ARM");
    entry_ = elf.u32(24);
    const std::uint32_t program_headers = elf.u32(28);
    const std::uint32_t section_headers = elf.u32(32);
    const std::uint16_t program_header_size = elf.u16(42);
    const std::uint16_t program_header_count = elf.u16(44);
    const std::uint16_t section_header_size = elf.u16(46);
    const std::uint16_t section_header_count = elf.u16(48);

    // Sizes and counts are held against the file and the part's memory before
    // anything is allocated for them.
    check_table("program header", program_headers, program_header_count, program_header_size, kProgramHeaderSize,
                bytes.size());
    check_table("section header", section_headers, section_header_count, section_header_size, kSectionHeaderSize,
                bytes.size());
    // Summed over the segments, since many headers could each fit the part and still name the same
    // memory, making the copies below grow without bound.
    std::uint64_t loaded = 0;
    for (std::uint32_t i = 0; i < program_header_count; ++i) {
        const std::uint64_t header = program_headers + std::uint64_t{i} * program_header_size;
        if (elf.u32(header) != kLoadSegment) continue;
        const std::uint32_t offset = elf.u32(header + 4);
        const std::uint32_t address = elf.u32(header + 12);  // the load address: .data's image sits in flash
        const std::uint32_t file_size = elf.u32(header + 16);
        const std::uint32_t memory_size = elf.u32(header + 20);
        // Skipped before the address check, so an empty segment may name an address outside the
        // part.
        if (memory_size == 0) continue;
        const std::string segment_name =
            "segment " + std::to_string(i) + " (" + byte_count(memory_size) + " at " + hex_number(address, 8) + ")";
        if (file_size > memory_size)
            refuse(segment_name + " has more bytes in the file (" + std::to_string(file_size) + ") than in memory");
        if (!in_flash_or_ram(address, memory_size)) refuse(segment_name + " lies outside " + part_memory());
        loaded += memory_size;
        if (loaded > std::uint64_t{kFlashSize} + kRamSize)
            refuse("the segments up to " + segment_name + " hold more than " + part_memory());
        const auto contents = elf.range(offset, file_size, "a segment");
        ElfSegment segment{address, {contents.begin(), contents.end()}};
        // Memory beyond the file's bytes starts as zero: 8 bytes in the file and 24 in memory add
        // 16 zeros. The size check above keeps this from cutting contents off.
        segment.data.resize(memory_size, 0);
        segments_.push_back(std::move(segment));
    }
    if (segments_.empty()) refuse("nothing to load");

    for (std::uint32_t i = 0; i < section_header_count; ++i) {
        const std::uint64_t header = section_headers + std::uint64_t{i} * section_header_size;
        if (elf.u32(header + 4) != kSymbolTable) continue;
        const std::uint32_t offset = elf.u32(header + 16);
        const std::uint32_t size = elf.u32(header + 20);
        const std::uint32_t strings_index = elf.u32(header + 24);
        const std::uint32_t entry_size = elf.u32(header + 36);
        // An entry size of zero is caught here too; the loop below would not advance with it.
        if (entry_size < kSymbolSize || strings_index >= section_header_count) refuse("a malformed symbol table");
        // Called for its bounds check alone.
        elf.range(offset, size, "the symbol table");
        const std::uint64_t strings_header = section_headers + std::uint64_t{strings_index} * section_header_size;
        const auto strings = elf.range(elf.u32(strings_header + 16), elf.u32(strings_header + 20), "the symbol names");
        // In 64 bits the sums can't wrap. A partial entry at the end is ignored: 40 bytes of
        // 16-byte entries give two symbols.
        for (std::uint64_t entry = offset; entry + entry_size <= std::uint64_t{offset} + size; entry += entry_size) {
            const std::uint32_t name = elf.u32(entry);
            const std::uint8_t type = elf.u8(entry + 12) & 0xF;
            if ((type != kObject && type != kFunction && type != kNoType) || name >= strings.size()) continue;
            const auto* text = reinterpret_cast<const char*>(strings.data() + name);
            // The length is capped at the end of the string table, in case the last name has no
            // terminator.
            const std::string symbol(text, strnlen(text, strings.size() - name));
            const std::uint32_t value = elf.u32(entry + 4);
            // Bit 0 of a function's value marks Thumb code and is cleared to give the address:
            // 0x08000101 becomes 0x08000100. When a name occurs twice, the first entry stays.
            symbols_.try_emplace(symbol, ElfSymbol{type == kFunction ? value & ~1u : value, elf.u32(entry + 8)});
        }
    }
    if (symbols_.empty()) refuse("no symbol table");
}

std::optional<ElfSymbol> ElfImage::symbol(const std::string& name) const {
    const auto found = symbols_.find(name);
    if (found == symbols_.end()) return std::nullopt;
    return found->second;
}

// Symbol ranges aren't checked while parsing, so this is where one is held against the part's
// memory; symbol() returns the table's values as they are.
ElfSymbol ElfImage::require(const std::string& name) const {
    const auto found = symbol(name);
    if (!found) refuse("no symbol " + name);
    if (!in_flash_or_ram(found->address, found->size))
        refuse("symbol " + name + " (" + byte_count(found->size) + " at " + hex_number(found->address, 8) +
               ") lies outside " + part_memory());
    return *found;
}

}  // namespace zy::sim::core
