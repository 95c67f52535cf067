// The image loader on small images made here: a well-formed one reads, and
// each malformed one is refused with its reason before anything is allocated
// for it (a segment as large as the address space, tables beyond the file).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/elf_image.h"

namespace zy::sim::core {
namespace {

// The fields of the made image that the cases change.
struct Layout {
    std::uint8_t elf_class = 1;  // 32-bit
    std::uint16_t machine = 40;  // ARM
    std::uint16_t program_header_size = 32;
    std::uint16_t program_header_count = 1;  // all alike
    std::uint16_t section_header_count = 3;  // none, the symbols, their names
    std::uint32_t segment_type = 1;          // loaded
    std::uint32_t segment_offset = 0;        // 0: where the image puts its contents
    std::uint32_t segment_address = 0;
    std::uint32_t segment_file_size = 8;
    std::uint32_t segment_memory_size = 8;
    std::uint32_t symbol_table_type = 2;
    std::uint32_t symbol_value = 0x20000010;
    std::uint32_t symbol_size = 4;
};

template <typename T>
void put(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Header, program headers, the segment's 8 bytes, symbol names, symbols (the
// null one and `probe`), section headers.
std::vector<std::uint8_t> make_image(const Layout& layout) {
    constexpr std::size_t kHeader = 52, kProgramHeader = 32, kSectionHeader = 40;
    const char names[] = "\0probe";
    const std::size_t program_headers = kHeader;
    const std::size_t contents = program_headers + std::size_t{layout.program_header_count} * kProgramHeader;
    const std::size_t strings = contents + 8;
    const std::size_t symbols = strings + sizeof names;
    const std::size_t sections = symbols + 2 * 16;
    std::vector<std::uint8_t> bytes(sections + 3 * kSectionHeader, 0);
    std::memcpy(bytes.data(),
                "\x7f"
                "ELF",
                4);
    bytes[4] = layout.elf_class;
    bytes[5] = 1;  // little-endian
    put<std::uint16_t>(bytes, 18, layout.machine);
    put<std::uint32_t>(bytes, 24, 0x101);
    put<std::uint32_t>(bytes, 28, static_cast<std::uint32_t>(program_headers));
    put<std::uint32_t>(bytes, 32, static_cast<std::uint32_t>(sections));
    put<std::uint16_t>(bytes, 42, layout.program_header_size);
    put<std::uint16_t>(bytes, 44, layout.program_header_count);
    put<std::uint16_t>(bytes, 46, kSectionHeader);
    put<std::uint16_t>(bytes, 48, layout.section_header_count);
    for (std::size_t i = 0; i < layout.program_header_count; ++i) {
        const std::size_t at = program_headers + i * kProgramHeader;
        put<std::uint32_t>(bytes, at, layout.segment_type);
        put<std::uint32_t>(bytes, at + 4,
                           layout.segment_offset != 0 ? layout.segment_offset : static_cast<std::uint32_t>(contents));
        put<std::uint32_t>(bytes, at + 8, layout.segment_address);
        put<std::uint32_t>(bytes, at + 12, layout.segment_address);
        put<std::uint32_t>(bytes, at + 16, layout.segment_file_size);
        put<std::uint32_t>(bytes, at + 20, layout.segment_memory_size);
    }
    put<std::uint32_t>(bytes, contents, 0x20008000);  // initial SP, then the reset vector
    put<std::uint32_t>(bytes, contents + 4, 0x101);
    std::memcpy(bytes.data() + strings, names, sizeof names);
    put<std::uint32_t>(bytes, symbols + 16, 1);  // `probe`
    put<std::uint32_t>(bytes, symbols + 16 + 4, layout.symbol_value);
    put<std::uint32_t>(bytes, symbols + 16 + 8, layout.symbol_size);
    bytes[symbols + 16 + 12] = 1;  // an object
    const std::size_t symbol_table = sections + kSectionHeader;
    put<std::uint32_t>(bytes, symbol_table + 4, layout.symbol_table_type);
    put<std::uint32_t>(bytes, symbol_table + 16, static_cast<std::uint32_t>(symbols));
    put<std::uint32_t>(bytes, symbol_table + 20, 2 * 16);
    put<std::uint32_t>(bytes, symbol_table + 24, 2);  // names in section 2
    put<std::uint32_t>(bytes, symbol_table + 36, 16);
    const std::size_t string_table = sections + 2 * kSectionHeader;
    put<std::uint32_t>(bytes, string_table + 4, 3);
    put<std::uint32_t>(bytes, string_table + 16, static_cast<std::uint32_t>(strings));
    put<std::uint32_t>(bytes, string_table + 20, sizeof names);
    return bytes;
}

TEST(ElfImageLoader, ReadsAWellFormedImage) {
    const auto bytes = make_image({});
    const ElfImage image(bytes);
    ASSERT_EQ(image.segments().size(), 1u);
    EXPECT_EQ(image.segments()[0].address, 0u);
    EXPECT_EQ(image.segments()[0].data.size(), 8u);
    EXPECT_EQ(image.entry(), 0x101u);
    EXPECT_EQ(image.require("probe").address, 0x20000010u);
    EXPECT_EQ(image.require("probe").size, 4u);

    Layout zero_filled;
    zero_filled.segment_memory_size = 64;  // the rest as zeros
    const ElfImage filled(make_image(zero_filled));
    ASSERT_EQ(filled.segments()[0].data.size(), 64u);
    EXPECT_EQ(filled.segments()[0].data[63], 0u);
}

struct MalformedCase {
    const char* name;
    std::function<void(Layout&)> change;
    const char* message;  // part of what the refusal says
};

void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

class MalformedImages : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedImages, AreRefusedWithTheirReason) {
    Layout layout;
    GetParam().change(layout);
    const auto bytes = make_image(layout);
    try {
        const ElfImage image(bytes);
        FAIL() << "taken, " << image.segments().size() << " segments";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedImages,
    ::testing::Values(
        MalformedCase{"SixtyFourBit", [](Layout& l) { l.elf_class = 2; }, "not 32-bit little-endian"},
        MalformedCase{"NotForArm", [](Layout& l) { l.machine = 3; }, "not for ARM"},
        MalformedCase{"SegmentAsLargeAsTheAddressSpace", [](Layout& l) { l.segment_memory_size = 0xFFFFFFFF; },
                      "segment 0 (4294967295 bytes at 0x00000000) lies outside the part's flash (0x00000000, 256 KB) "
                      "and RAM (0x20000000, 32 KB)"},
        MalformedCase{"SegmentOverTheEndOfFlash",
                      [](Layout& l) {
                          l.segment_address = 256 * 1024 - 4;
                          l.segment_memory_size = 8;
                      },
                      "segment 0 (8 bytes at 0x0003fffc) lies outside"},
        MalformedCase{"SegmentBetweenFlashAndRam", [](Layout& l) { l.segment_address = 0x10000000; },
                      "segment 0 (8 bytes at 0x10000000) lies outside"},
        MalformedCase{"SegmentOverTheEndOfRam",
                      [](Layout& l) {
                          l.segment_address = 0x20007FFC;
                          l.segment_memory_size = 8;
                      },
                      "segment 0 (8 bytes at 0x20007ffc) lies outside"},
        MalformedCase{"SegmentsMoreThanTheMemory",
                      [](Layout& l) {
                          l.program_header_count = 3;
                          l.segment_memory_size = 256 * 1024;
                      },
                      "the segments up to segment 1 (262144 bytes at 0x00000000) hold more than the part's flash"},
        MalformedCase{"MoreInTheFileThanInMemory", [](Layout& l) { l.segment_memory_size = 4; },
                      "segment 0 (4 bytes at 0x00000000) has more bytes in the file (8) than in memory"},
        MalformedCase{"ProgramHeadersBeyondTheFile", [](Layout& l) { l.program_header_size = 0x7FFF; },
                      "program header table (1 entries of 32767 bytes at 52) lies outside the file"},
        MalformedCase{"ProgramHeadersOfNoSize",
                      [](Layout& l) {
                          l.program_header_size = 0;
                          l.program_header_count = 65535;
                      },
                      "program header entries of 0 bytes, not 32"},
        MalformedCase{"SectionHeadersBeyondTheFile", [](Layout& l) { l.section_header_count = 65535; },
                      "section header table (65535 entries of 40 bytes at"},
        MalformedCase{"SegmentBeyondTheFile", [](Layout& l) { l.segment_offset = 0x7FFFFFF0; },
                      "a segment lies outside the file"},
        MalformedCase{"NothingToLoad", [](Layout& l) { l.segment_type = 6; }, "nothing to load"},
        MalformedCase{"NoSymbolTable", [](Layout& l) { l.symbol_table_type = 1; }, "no symbol table"}),
    [](const ::testing::TestParamInfo<MalformedCase>& param) { return std::string(param.param.name); });

// Many program headers, the table itself in the file: refused for what the
// segments add up to, not after allocating them.
TEST(ElfImageLoader, RefusesTheMostProgramHeadersBeforeAllocatingTheirSegments) {
    Layout layout;
    layout.program_header_count = 65535;
    layout.segment_memory_size = 256 * 1024;
    try {
        const ElfImage image(make_image(layout));
        FAIL() << "taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("hold more than the part's flash"), std::string::npos) << e.what();
    }
}

TEST(ElfImageLoader, RequiresItsSymbolsInThePartsMemory) {
    struct SymbolCase {
        std::uint32_t value, size;
        bool taken;
    };
    for (const SymbolCase c :
         {SymbolCase{0x20000010, 4, true}, SymbolCase{0x20008000, 0, true}, SymbolCase{0x0003FFFC, 4, true},
          SymbolCase{0x10000000, 1, false}, SymbolCase{0x20007FFE, 4, false}, SymbolCase{0xFFFFFFFF, 1, false}}) {
        SCOPED_TRACE(c.value);
        Layout layout;
        layout.symbol_value = c.value;
        layout.symbol_size = c.size;
        const ElfImage image(make_image(layout));
        if (c.taken) {
            EXPECT_EQ(image.require("probe").address, c.value);
            continue;
        }
        try {
            (void)image.require("probe");
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("symbol probe ("), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("lies outside the part's flash"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW((void)ElfImage(make_image({})).require("absent"), std::invalid_argument);
}

}  // namespace
}  // namespace zy::sim::core
