// Long writes to the bootloader command: the platform's queue of 16 prepared
// writes and 272 bytes, executed whole or not at all.
#include <gtest/gtest.h>

#include "tests/support/robot_link.h"

namespace zy::sim::ble {
namespace {

using att::Error;
using att::Opcode;
using central::AttReply;
using testing::ConnectedRobot;

// The handle of the bootloader command, whose value is 272 bytes long.
constexpr std::uint16_t kCommand = 30;

// Reads the value straight from the firmware's attribute record, because a central has no read
// access to this attribute. Handles start at 1, so the record of handle 30 is at index 29.
Bytes stored_command() {
    const auto* bytes = static_cast<const std::uint8_t*>(
        cyBle_gattDB[kCommand - 1].attValue.attFormatValue.attGenericValLen->attGenericVal);
    return Bytes(bytes, bytes + 272);
}

using QueuedWrites = ConnectedRobot;

TEST_F(QueuedWrites, ALongWriteInSixteenPartsFillsTheCommand) {
    Bytes expected(272);
    // 16 parts of 17 bytes make 272, which reaches the limit on parts and the limit on bytes at
    // the same time.
    for (std::uint16_t part = 0; part < 16; ++part) {
        // Each part is filled with its own nonzero number, so a missing, swapped or misplaced part
        // cannot match the expected bytes.
        const Bytes value(17, static_cast<std::uint8_t>(part + 1));
        std::copy(value.begin(), value.end(), expected.begin() + part * 17);
        const AttReply reply = central.prepare_write(kCommand, static_cast<std::uint16_t>(part * 17), value);
        ASSERT_TRUE(reply.is(Opcode::PrepareWriteRsp)) << "part " << part;
    }
    EXPECT_EQ(board.ble().queued_writes(), 16u);
    EXPECT_EQ(stored_command(), Bytes(272, 0)) << "nothing is written before the execution";
    EXPECT_TRUE(central.execute_write(1).is(Opcode::ExecuteWriteRsp));
    EXPECT_EQ(stored_command(), expected);
    EXPECT_EQ(board.ble().queued_writes(), 0u);
}

TEST_F(QueuedWrites, TheSeventeenthPartFindsTheQueueFull) {
    // One-byte parts use 16 of the 272 bytes, so the refusal that follows can come from the count
    // of parts alone.
    for (std::uint16_t part = 0; part < 16; ++part)
        ASSERT_TRUE(central.prepare_write(kCommand, part, {1}).is(Opcode::PrepareWriteRsp));
    const AttReply full = central.prepare_write(kCommand, 16, {1});
    EXPECT_EQ(full.error(), Error::PrepareQueueFull);
    EXPECT_EQ(full.error_handle(), kCommand);
}

TEST_F(QueuedWrites, MoreThanTwoHundredSeventyTwoBytesFindTheQueueFull) {
    // 18 bytes is the most one part can carry: the MTU of 23 less opcode, handle and offset. The
    // parts all start at 0, so the limit counts queued bytes, not the range they cover.
    for (std::uint16_t part = 0; part < 15; ++part)
        ASSERT_TRUE(central.prepare_write(kCommand, 0, Bytes(18, 1)).is(Opcode::PrepareWriteRsp));
    EXPECT_TRUE(central.prepare_write(kCommand, 0, Bytes(2, 1)).is(Opcode::PrepareWriteRsp));  // 272 in all
    EXPECT_EQ(board.ble().queued_writes(), 16u);
    // Flag 0 cancels the queue, which makes room for the second round.
    central.execute_write(0);
    for (std::uint16_t part = 0; part < 15; ++part) central.prepare_write(kCommand, 0, Bytes(18, 1));
    // This is the 16th part, which the count would allow, but 270 + 3 = 273 bytes is one too many.
    EXPECT_EQ(central.prepare_write(kCommand, 0, Bytes(3, 1)).error(), Error::PrepareQueueFull);  // 273
}

// A prepared write that the queue accepts but whose execution must fail with the given error.
struct RefusedExecution {
    const char* name;
    std::uint16_t offset;
    Bytes value;
    Error error;
};

void PrintTo(const RefusedExecution& c, std::ostream* out) { *out << c.name; }

class RefusedExecutions : public ConnectedRobot, public ::testing::WithParamInterface<RefusedExecution> {};

TEST_P(RefusedExecutions, WriteNothingAndEmptyTheQueue) {
    const RefusedExecution& c = GetParam();
    // A valid part goes first. If execution applied parts one by one, 0xAA would be left in the
    // command.
    ASSERT_TRUE(central.prepare_write(kCommand, 0, {0xAA}).is(Opcode::PrepareWriteRsp));
    // Offset and length are not checked against the attribute here, so the bad part is queued and
    // fails at execution.
    ASSERT_TRUE(central.prepare_write(kCommand, c.offset, c.value).is(Opcode::PrepareWriteRsp));
    const AttReply refused = central.execute_write(1);
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_EQ(refused.error_handle(), kCommand);
    EXPECT_EQ(stored_command(), Bytes(272, 0));
    EXPECT_EQ(board.ble().queued_writes(), 0u);
    EXPECT_TRUE(central.execute_write(1).is(Opcode::ExecuteWriteRsp)) << "the queue is empty afterwards";
}

// 273 lies past the 272-byte value, so the offset is at fault. 270 lies inside it, but 270 + 3 =
// 273 overruns the end, so the length is.
INSTANTIATE_TEST_SUITE_P(Table, RefusedExecutions,
                         ::testing::Values(RefusedExecution{"OffsetBeyondTheValue", 273, {1}, Error::InvalidOffset},
                                           RefusedExecution{
                                               "PastTheEnd", 270, {1, 2, 3}, Error::InvalidAttributeValueLength}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(QueuedWrites, CancelledExecutionWritesNothing) {
    central.prepare_write(kCommand, 0, {1, 2, 3});
    EXPECT_TRUE(central.execute_write(0).is(Opcode::ExecuteWriteRsp));
    EXPECT_EQ(stored_command(), Bytes(272, 0));
    // Executing an empty queue succeeds, so this shows that the cancelled part was discarded and
    // not just held back.
    EXPECT_TRUE(central.execute_write(1).is(Opcode::ExecuteWriteRsp));
    EXPECT_EQ(stored_command(), Bytes(272, 0));
}

TEST_F(QueuedWrites, TheQueueEndsWithTheConnection) {
    central.prepare_write(kCommand, 0, {1, 2, 3});
    central.disconnect();
    EXPECT_EQ(board.ble().queued_writes(), 0u);
    ASSERT_TRUE(central.connect());
    // A part that survived the reconnection would be written by this execution and show up as 1,
    // 2, 3.
    EXPECT_TRUE(central.execute_write(1).is(Opcode::ExecuteWriteRsp));
    EXPECT_EQ(stored_command(), Bytes(272, 0));
}

}  // namespace
}  // namespace zy::sim::ble
