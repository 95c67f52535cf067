// The btsnoop log: its bytes, the file it reaches, and what independent
// decoders read from it.
#include "sim/trace/btsnoop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "io/record_file.h"
#include "tests/support/decoders.h"
#include "tests/support/hci_packets.h"

namespace zy::sim::trace {
namespace {

using Bytes = std::vector<std::uint8_t>;
using hci::testing::run_tool;
using hci::testing::tool_available;

const Bytes kResetCommand = test::hci::reset_command();
const Bytes kResetComplete = test::hci::reset_complete();
// The tshark test reads these two packets as ATT opcodes 0x0a and 0x0b. The response carries no
// handle of its own; the decoder takes 0x0003 from the request, so the request must be logged
// first.
const Bytes kAttReadRequest{0x02, 0x40, 0x00, 0x07, 0x00, 0x03, 0x00, 0x04, 0x00, 0x0A, 0x03, 0x00};
const Bytes kAttReadResponse{0x02, 0x40, 0x20, 0x07, 0x00, 0x03, 0x00, 0x04, 0x00, 0x0B, 0x5A, 0x79};

// Folds `bytes` bytes starting at `at`, highest first: 00 00 03 EA gives 3 * 256 + 234 = 1002. At
// most eight bytes fit the result, and at() throws instead of reading past the end of a short log.
std::uint64_t big_endian(const Bytes& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return v;
}

class Btsnoop : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own name goes into the path, so tests of this fixture do not write over each
        // other's logs.
        path = std::filesystem::path(::testing::TempDir()) /
               (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".btsnoop");
        // 2026-01-01 00:00:00 UTC
        origin = std::chrono::sys_seconds(std::chrono::seconds(1767225600));
    }
    // The sink reaches the file through the fixture, so it must not outlive it. A second call
    // replaces the open file, and sinks handed out earlier would then write to the new one.
    Sink to_file() {
        file.emplace(path, "btsnoop");
        return [this](std::span<const std::uint8_t> bytes) { file->write(bytes); };
    }
    // Logs a command, its event, and an ATT request with its response at 0, 1.5, 2 and 3 ms after
    // reset. The writer ends with this method but `file` stays open, so the tests that read the
    // path afterwards depend on each write having reached the disk.
    void write_session() {
        BtsnoopWriter writer(to_file(), origin);
        writer.record(HciDirection::HostToController, zy::sim::kReset, kResetCommand);
        writer.record(HciDirection::ControllerToHost, zy::sim::kReset + std::chrono::microseconds(1500),
                      kResetComplete);
        writer.record(HciDirection::HostToController, zy::sim::kReset + std::chrono::milliseconds(2), kAttReadRequest);
        writer.record(HciDirection::ControllerToHost, zy::sim::kReset + std::chrono::milliseconds(3), kAttReadResponse);
    }
    // Reads through a stream of its own, independent of the open writer. A file that cannot be
    // opened yields an empty vector, so callers check the size first.
    Bytes file_bytes() const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::filesystem::path path;
    std::chrono::sys_seconds origin;
    std::optional<io::RecordFile> file;
};

TEST_F(Btsnoop, HeaderAndRecordsFollowTheFormat) {
    write_session();
    const Bytes b = file_bytes();
    ASSERT_GE(b.size(), 16u);
    // The explicit length of 8 keeps the terminating zero byte in the comparison; a plain literal
    // would stop after seven characters.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 8), std::string("btsnoop\0", 8));
    EXPECT_EQ(big_endian(b, 8, 4), 1u);
    EXPECT_EQ(big_endian(b, 12, 4), 1002u);
    // Records: lengths, flags (bit 0 received, bit 1 command or event), drops, time.
    struct Expected {
        const Bytes* packet;
        std::uint32_t flags;
        std::int64_t us_after_origin;
    };
    // The flags combine both bits: the event from the controller is received (1) and a command or
    // event (2), hence 3, while the outgoing ATT request has neither and gives 0.
    const Expected records[] = {{&kResetCommand, 0x2, 0},
                                {&kResetComplete, 0x3, 1500},
                                {&kAttReadRequest, 0x0, 2000},
                                {&kAttReadResponse, 0x1, 3000}};
    std::size_t at = 16;
    // The first term is what Unix time zero becomes in the log's clock; the second is the origin's
    // Unix seconds scaled to microseconds.
    constexpr std::uint64_t kYear0To2026Us = 0x00DCDDB30F2F8000ULL + 1767225600ULL * 1'000'000ULL;
    for (const auto& record : records) {
        ASSERT_LE(at + 24, b.size());
        EXPECT_EQ(big_endian(b, at, 4), record.packet->size());
        // Original and included length are equal because packets are logged whole, never cut.
        EXPECT_EQ(big_endian(b, at + 4, 4), record.packet->size());
        EXPECT_EQ(big_endian(b, at + 8, 4), record.flags);
        EXPECT_EQ(big_endian(b, at + 12, 4), 0u);
        EXPECT_EQ(big_endian(b, at + 16, 8), kYear0To2026Us + static_cast<std::uint64_t>(record.us_after_origin));
        EXPECT_EQ(Bytes(b.begin() + static_cast<std::ptrdiff_t>(at + 24),
                        b.begin() + static_cast<std::ptrdiff_t>(at + 24 + record.packet->size())),
                  *record.packet);
        // Each record is 24 bytes of fields (four of 4 bytes and a time of 8) followed by the
        // packet, so the 12-byte ATT request moves the position on by 36.
        at += 24 + record.packet->size();
    }
    // Ending exactly at the file's size shows that no fifth record or padding follows.
    EXPECT_EQ(at, b.size());
}

TEST_F(Btsnoop, DefaultOriginIsTheFirstOf2026) {
    Bytes b;
    // No origin is passed, so the writer's default applies; the sink gathers the bytes in memory
    // and no file is involved.
    BtsnoopWriter writer([&](std::span<const std::uint8_t> bytes) { b.insert(b.end(), bytes.begin(), bytes.end()); });
    writer.record(HciDirection::HostToController, zy::sim::kReset + std::chrono::microseconds(7), kResetCommand);
    ASSERT_EQ(b.size(), 16u + 24u + kResetCommand.size());
    // The time lies 16 bytes into the record, which itself starts after the 16-byte file header.
    // The extra 7 is the record's offset from reset in microseconds.
    EXPECT_EQ(big_endian(b, 16 + 16, 8), 0x00DCDDB30F2F8000ULL + 1767225600ULL * 1'000'000ULL + 7);
}

TEST_F(Btsnoop, RecordsAreOnDiskBeforeTheWriterCloses) {
    BtsnoopWriter writer(to_file(), origin);
    writer.record(HciDirection::HostToController, zy::sim::kReset, kResetCommand);
    // The writer and the file are both still open here, so bytes held back in a buffer would make
    // the size too small.
    EXPECT_EQ(file_bytes().size(), 16u + 24u + kResetCommand.size());
}

TEST_F(Btsnoop, UnwritablePathIsAClearError) {
    try {
        io::RecordFile unwritable("/nonexistent-folder/log.btsnoop", "btsnoop");
        // Reached only if the constructor did not throw. An exception of a type not derived from
        // std::runtime_error is not caught below and fails the test as well.
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent-folder/log.btsnoop"), std::string::npos) << error.what();
    }
}

TEST_F(Btsnoop, TsharkDecodesCommandsEventsAndAttWithTheirTimes) {
    if (!tool_available("tshark")) GTEST_SKIP() << "tshark is not installed (scripts/deps/hci.apt)";
    write_session();
    // Prints one line per packet with the fields in the order of the -e options, leaving a column
    // empty where the packet lacks that field. The event's line therefore has nothing between
    // direction 0x01 and code 0x0e, and two empty ATT columns at its end.
    const auto out = run_tool("tshark -r " + path.string() +
                              " -T fields -E separator=, -e frame.time_epoch -e hci_h4.direction -e bthci_cmd.opcode"
                              " -e bthci_evt.code -e btatt.opcode -e btatt.handle");
    ASSERT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text,
              "1767225600.000000000,0x00,0x0c03,,,\n"
              "1767225600.001500000,0x01,,0x0e,,\n"
              "1767225600.002000000,0x00,,,0x0a,0x0003\n"
              "1767225600.003000000,0x01,,,0x0b,0x0003\n");  // the response matched to its request
    // A second run asks for the decoder's own complaints, since the chosen fields could look right
    // in a packet it considers malformed.
    const auto expert = run_tool("tshark -r " + path.string() + " -q -z expert");
    EXPECT_EQ(expert.text.find("Malformed"), std::string::npos) << expert.text;
}

TEST_F(Btsnoop, BtmonReadsTheSameSession) {
    if (!tool_available("btmon")) GTEST_SKIP() << "btmon is not installed (bluez, scripts/deps/hci.apt)";
    write_session();
    const auto out = run_tool("btmon -r " + path.string());
    // btmon prints the opcode as group and command: group 3 shifted left by ten bits plus command
    // 3 is the 0x0c03 that tshark shows.
    EXPECT_NE(out.text.find("Reset (0x03|0x0003)"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("ATT: Read Request (0x0a)"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("ATT: Read Response (0x0b)"), std::string::npos) << out.text;
}

}  // namespace
}  // namespace zy::sim::trace
