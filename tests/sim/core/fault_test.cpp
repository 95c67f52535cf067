// Faults of the image stop the run with a clear report, never a hang: patched
// copies of the chip image, and zy-sim's exit code for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/exit_codes.h"
#include "platform/ble_gates.h"
#include "sim/core/emulated_firmware.h"
#include "tests/sim/core/core_testing.h"
#include "tests/support/board_testing.h"

namespace zy::sim {
namespace {

constexpr std::uint32_t kSysTickVector = 15;
constexpr std::uint32_t kUnmapped = 0x10000001;  // Thumb, in no memory of the part

// The image's bytes with one byte of its flash replaced: found in the file by
// the first 32 bytes of the segment that holds it, which occur nowhere else.
std::vector<std::uint8_t> with_flash_byte(const std::vector<std::uint8_t>& bytes, std::uint32_t address,
                                          std::uint8_t value) {
    const core::ElfImage image(bytes);
    const auto segment = std::find_if(image.segments().begin(), image.segments().end(), [&](const auto& s) {
        return address >= s.address && address - s.address < s.data.size() && s.data.size() >= 32;
    });
    EXPECT_NE(segment, image.segments().end());
    const auto start = segment->data.begin();
    const auto at = std::search(bytes.begin(), bytes.end(), start, start + 32);
    EXPECT_NE(at, bytes.end());
    std::vector<std::uint8_t> patched = bytes;
    patched[static_cast<std::size_t>(at - bytes.begin()) + (address - segment->address)] = value;
    return patched;
}

std::uint8_t flash_byte(const core::ElfImage& image, std::uint32_t address) {
    for (const auto& segment : image.segments())
        if (address >= segment.address && address - segment.address < segment.data.size())
            return segment.data[address - segment.address];
    ADD_FAILURE() << "no segment holds " << address;
    return 0;
}

// The image's bytes with the value of symbol `name` replaced in its symbol table.
std::vector<std::uint8_t> with_symbol_value(const std::vector<std::uint8_t>& bytes, const std::string& name,
                                            std::uint32_t value) {
    const auto u32 = [&](std::size_t at) {
        std::uint32_t field = 0;
        std::memcpy(&field, bytes.data() + at, sizeof field);
        return field;
    };
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
    std::vector<std::uint8_t> patched = bytes;
    const std::size_t sections = u32(32);
    for (std::size_t i = 0; i < u16(48); ++i) {
        const std::size_t header = sections + i * u16(46);
        if (u32(header + 4) != 2) continue;  // the symbol table
        const std::size_t strings = u32(sections + u32(header + 24) * u16(46) + 16);
        for (std::size_t entry = u32(header + 16); entry < u32(header + 16) + u32(header + 20); entry += 16) {
            if (name != reinterpret_cast<const char*>(bytes.data() + strings + u32(entry))) continue;
            std::memcpy(patched.data() + entry + 4, &value, sizeof value);
            return patched;
        }
    }
    ADD_FAILURE() << "no symbol " << name;
    return patched;
}

// The image's bytes with every name `name` in its string tables spelt with an
// X first: the image has no symbol of that name any more.
std::vector<std::uint8_t> without_symbol(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    std::vector<std::uint8_t> patched = bytes;
    const std::string wanted = '\0' + name + '\0';
    int renamed = 0;
    for (auto at = patched.begin();
         (at = std::search(at, patched.end(), wanted.begin(), wanted.end())) != patched.end(); ++at, ++renamed)
        at[1] = 'X';
    EXPECT_GT(renamed, 0) << "no symbol " << name;
    return patched;
}

std::vector<std::uint8_t> with_vector(const std::vector<std::uint8_t>& bytes, std::uint32_t index,
                                      std::uint32_t value) {
    std::vector<std::uint8_t> patched = bytes;
    for (std::uint32_t i = 0; i < 4; ++i)
        patched = with_flash_byte(patched, index * 4 + i, static_cast<std::uint8_t>(value >> (8 * i)));
    return patched;
}

struct FaultCase {
    const char* name;
    std::uint32_t vector;  // replaced vector
    std::uint32_t value;   // 0: unchanged image, with options.cycles_without_progress
    core::FaultKind kind;
    const char* message;
};

class ImageFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ImageFaults, StopTheRunWithTheirReport) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    const FaultCase& c = GetParam();
    const auto patched = c.value != 0 ? with_vector(bytes, c.vector, c.value) : bytes;
    const core::ElfImage image(patched);
    core::CoreOptions options;
    if (c.value == 0) options.cycles_without_progress = 200;
    try {
        Board board({}, core::EmulatedFirmware::factory(image, options));
        board.run_until(testing::at_tick(100));
        FAIL() << "no fault";
    } catch (const core::CoreFault& fault) {
        EXPECT_EQ(fault.kind(), c.kind) << fault.report();
        EXPECT_NE(std::string(fault.what()).find(c.message), std::string::npos) << fault.what();
        const std::string report = fault.report();
        for (const char* reg : {" r0 ", " r12 ", " sp ", " lr ", " pc ", " xpsr "})
            EXPECT_NE(report.find(reg), std::string::npos) << reg << " missing from\n" << report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageFaults,
    ::testing::Values(
        FaultCase{"TickVectorUnmapped", kSysTickVector, kUnmapped, core::FaultKind::BadAccess, "unmapped"},
        FaultCase{"TickVectorNotThumb", kSysTickVector, 0x00000100, core::FaultKind::BadAccess, "not Thumb code"},
        FaultCase{"ResetVectorUnmapped", 1, kUnmapped, core::FaultKind::BadAccess, "unmapped"},
        FaultCase{"StartUpOutlastsTheBudget", 0, 0, core::FaultKind::NoProgress, "no call into the BLE stack"}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

// An image whose BLE records are not the board's is refused before it runs,
// naming the record: the board's stack would serve a table other than the chip's.
TEST(ImageRecords, OtherRecordsThanTheBoardsAreRefused) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    for (const char* record : {"cyBle_deviceAddress", "cyBle_gattDB", "cyBle_advSettings"}) {
        const std::uint32_t address = core::ElfImage(bytes).require(record).address;
        const std::uint8_t old = flash_byte(core::ElfImage(bytes), address + 1);
        const auto patched = with_flash_byte(bytes, address + 1, static_cast<std::uint8_t>(old ^ 0x5A));
        const core::ElfImage image(patched);
        try {
            Board board({}, core::EmulatedFirmware::factory(image));
            ADD_FAILURE() << record << ": taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(record), std::string::npos) << e.what();
        }
    }
}

// A symbol the board reads or names, moved where the part has no memory: the
// image is refused before it runs, naming the symbol, as any other bad image.
TEST(ImageSymbols, OutsideThePartsMemoryAreRefusedByName) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    for (const char* symbol : {"RobotCMD", "Leg_Parameter", "cyBle_advSettings", "__stack_limit__"}) {
        const core::ElfImage image(with_symbol_value(bytes, symbol, kUnmapped & ~1u));
        try {
            Board board({}, core::EmulatedFirmware::factory(image));
            ADD_FAILURE() << symbol << ": taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("symbol ") + symbol + " ("), std::string::npos)
                << e.what();
        }
    }
}

// An image without one of the BLE operations' entry points is refused before
// it runs, naming the operation and the images that have them.
TEST(ImageSymbols, WithoutABleEntryPointAreRefusedNamingTheImagesToUse) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    for (const m0::BleEntryPoint& operation : m0::kBleEntryPoints) {
        const core::ElfImage image(without_symbol(bytes, operation.symbol));
        try {
            Board board({}, core::EmulatedFirmware::factory(image));
            ADD_FAILURE() << operation.name << ": taken";
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(std::string("BLE operation ") + operation.name + " (symbol " + operation.symbol + ")"),
                      std::string::npos)
                << what;
            EXPECT_NE(what.find("zy_m0.elf"), std::string::npos) << what;
        }
    }
}

// Runs zy-sim on `image` for a second of virtual time: its exit status and what it wrote to stderr.
struct ZySimRun {
    int status;
    std::string stderr_text;
};

ZySimRun run_zy_sim(const std::vector<std::uint8_t>& image, const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / ("zy_core_fault_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto elf = dir / name;
    std::ofstream(elf, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const auto err = dir / "stderr.txt";
    const std::string command = testing::shell_word(ZY_SIM_PROGRAM) + " --core m0 --elf " +
                                testing::shell_word(elf.string()) + " --fast --duration 1s --hci off >/dev/null 2>" +
                                testing::shell_word(err.string());
    const int status = std::system(command.c_str());
    std::ifstream text(err);
    ZySimRun run{status, std::string((std::istreambuf_iterator<char>(text)), {})};
    std::filesystem::remove_all(dir);
    return run;
}

TEST(ImageSymbols, OutsideThePartsMemoryEndZySimAsABadImage) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    const ZySimRun run = run_zy_sim(with_symbol_value(bytes, "RobotCMD", kUnmapped & ~1u), "bad_symbol.elf");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), app::exit_status(app::ExitCode::Usage)) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("symbol RobotCMD (1 byte at 0x10000000) lies outside the part's flash"),
              std::string::npos)
        << run.stderr_text;
}

TEST(ImageSymbols, WithoutABleEntryPointEndZySimWithOneLine) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    const ZySimRun run = run_zy_sim(without_symbol(bytes, "_Z19CyBle_ProcessEventsv"), "no_entry.elf");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), app::exit_status(app::ExitCode::Usage)) << run.stderr_text;
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("no entry point of the BLE operation CyBle_ProcessEvents"), std::string::npos)
        << run.stderr_text;
    EXPECT_EQ(run.stderr_text.find("core fault"), std::string::npos) << run.stderr_text;
}

TEST(ImageFaults, EndZySimWithTheFaultExitCode) {
    ZY_LOAD_CHIP_IMAGE(bytes);
    const ZySimRun run = run_zy_sim(with_vector(bytes, kSysTickVector, kUnmapped), "bad_tick.elf");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), app::exit_status(app::ExitCode::CoreFault));
    EXPECT_NE(run.stderr_text.find("core fault at cycle"), std::string::npos) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find("unmapped address 0x10000000"), std::string::npos) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find(" pc 0x10000000"), std::string::npos) << run.stderr_text;
}

}  // namespace
}  // namespace zy::sim
