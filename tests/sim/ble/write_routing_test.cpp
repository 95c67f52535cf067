// Writes from a connected central: which reach the robot's callback, what they
// store in the robot's variables, and what the stack answers itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/ble_config.h"
#include "tests/support/robot_link.h"

namespace zy::sim::ble {
namespace {

using att::Error;
using central::AttReply;
using central::ReceivedPdu;
using central::VirtualCentral;
using testing::ConnectedRobot;
using testing::EventLog;
using testing::RobotVariables;

// One row of the table: the write to send, the answer it must get and the change it must make. The
// test body runs once per row, each time with a newly built fixture.
struct WriteCase {
    // Becomes the last part of the test's name, so gtest needs it unique and without spaces or
    // punctuation.
    const char* name;
    std::uint16_t handle;
    Bytes value;
    std::optional<Error> refusal;                 // nothing: a Write Response
    std::function<void(RobotVariables&)> effect;  // on the variables as the connection left them
};

// gtest finds this by argument-dependent lookup and prints the row's name on a failure instead of
// the struct's raw bytes.
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class WriteRouting : public ConnectedRobot, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteRouting, StoresWhatTheHandleMeansAndAnswersOnce) {
    const WriteCase& c = GetParam();
    // Taken before the write, since the row's effect is applied to this copy and not to the robot.
    // The changed copy is then what the robot must equal at the end.
    RobotVariables expected = RobotVariables::read(board);
    // The LED is what tells an acknowledged write from one the callback never saw. Were it high
    // already, kAcknowledgedOnly and kUntouched would expect the same.
    ASSERT_FALSE(expected.led_high) << "a connection drives the LED low";
    c.effect(expected);

    const std::size_t answers_before = central.received().size();
    const AttReply reply = central.write(c.handle, c.value);
    // Three further passes give a second answer or a late change time to show before the checks.
    board.run_passes(3);

    ASSERT_TRUE(reply.received());
    if (c.refusal) {
        EXPECT_EQ(reply.error(), c.refusal);
        EXPECT_EQ(reply.error_handle(), c.handle);
    } else {
        EXPECT_TRUE(reply.is(att::Opcode::WriteRsp)) << reply.error().value_or(Error::UnlikelyError);
    }
    EXPECT_EQ(central.received().size(), answers_before + 1) << "exactly one answer";
    EXPECT_EQ(RobotVariables::read(board), expected);
}

// A write that reaches the callback drives the LED high; one the stack keeps does not.
const auto kCallback = [](std::uint8_t command, std::uint8_t angle, std::uint8_t joint, std::uint16_t roll) {
    // Replaces all five variables, so a row must repeat those its write leaves alone: {33} to
    // handle 25 expects command 2, angle 33, joint 4. The roll timer is 2500 times the joint, kept
    // in 16 bits: joint 26 gives 65000, while 27 gives 67500 - 65536 = 1964.
    return [=](RobotVariables& v) { v = {command, angle, joint, roll, true}; };
};
// Empty values and the battery configuration reach the callback too, but that shows in the LED
// alone.
const auto kAcknowledgedOnly = [](RobotVariables& v) { v.led_high = true; };
// Serves refused writes as well as those the stack stores itself, since neither kind gets to the
// callback.
const auto kUntouched = [](RobotVariables&) {};

// After the connection: command 2 (stand), angle 30, joint 4, roll timer 10000.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteRouting,
    ::testing::Values(
        WriteCase{"CommandByte", 23, {7}, {}, kCallback(7, 30, 4, 10000)},
        WriteCase{"CommandTakesTheFirstOfTwoBytes", 23, {5, 9}, {}, kCallback(5, 30, 4, 10000)},
        WriteCase{"CommandTakesTheFirstOfTwenty", 23, Bytes(20, 11), {}, kCallback(11, 30, 4, 10000)},
        WriteCase{"CommandOutsideTheCodesIsStoredAsItComes", 23, {200}, {}, kCallback(200, 30, 4, 10000)},
        WriteCase{"AngleByte", 25, {33}, {}, kCallback(2, 33, 4, 10000)},
        WriteCase{"JointZero", 27, {0}, {}, kCallback(2, 30, 0, 0)},
        WriteCase{"JointFour", 27, {4}, {}, kCallback(2, 30, 4, 10000)},
        WriteCase{"JointTwentySix", 27, {26}, {}, kCallback(2, 30, 26, 65000)},
        WriteCase{"JointTwentySevenWraps", 27, {27}, {}, kCallback(2, 30, 27, 1964)},
        WriteCase{"JointMaximumWraps", 27, {255}, {}, kCallback(2, 30, 255, 47676)},
        WriteCase{"EmptyCommandStoresNothing", 23, {}, {}, kAcknowledgedOnly},
        WriteCase{"EmptyAngleStoresNothing", 25, {}, {}, kAcknowledgedOnly},
        WriteCase{"EmptyJointStoresNothing", 27, {}, {}, kAcknowledgedOnly},
        WriteCase{"BatteryConfigurationIsAcknowledgedOnly", 20, {0x01, 0x00}, {}, kAcknowledgedOnly},
        WriteCase{"ServiceChangedConfigurationIsTheStacks", 15, {0x02, 0x00}, {}, kUntouched},
        WriteCase{"BootloaderCommandIsTheStacks", 30, {0x01, 0x02, 0x03}, {}, kUntouched},
        WriteCase{"BootloaderConfigurationIsTheStacks", 31, {0x01, 0x00}, {}, kUntouched},
        WriteCase{"ConfigurationOfOneByteIsRefused", 15, {0x02}, Error::InvalidAttributeValueLength, kUntouched},
        WriteCase{"DeviceNameIsNotWritable", 3, {'A', 'B'}, Error::WriteNotPermitted, kUntouched},
        WriteCase{"ServiceChangedIsNotWritable", 14, {0, 0, 0, 0}, Error::WriteNotPermitted, kUntouched},
        WriteCase{"DeclarationIsNotWritable", 22, {0x08}, Error::WriteNotPermitted, kUntouched},
        WriteCase{"BatteryLevelIsNotWritable", 18, {50}, Error::WriteNotPermitted, kUntouched},
        WriteCase{"HandleZeroIsInvalid", 0, {1}, Error::InvalidHandle, kUntouched},
        WriteCase{"HandleBeyondTheTableIsInvalid", 32, {1}, Error::InvalidHandle, kUntouched}),
    [](const auto& test) { return std::string(test.param.name); });

using Writes = ConnectedRobot;

// The values sent to the three robot handles differ from the 10 their records hold, so one that
// was stored in the table would show.
TEST_F(Writes, NothingWrittenIsKeptInTheTable) {
    central.write(23, {8});
    central.write(25, {21});
    central.write(27, {1});
    central.write(20, {0x01, 0x00});
    for (const int handle : {23, 25, 27}) {
        // Handles count from 1 and records from 0, so handle 23 is record 22.
        const CYBLE_GATTS_DB_T& record = cyBle_gattDB[handle - 1];
        EXPECT_EQ(*static_cast<std::uint8_t*>(record.attValue.attFormatValue.attGenericValLen->attGenericVal), 10)
            << "handle " << handle;
    }
    EXPECT_EQ(central.read(20).value(), (Bytes{0x00, 0x00}));
}

TEST_F(Writes, StackKeepsTheConfigurationsAndTheBootloaderCommand) {
    EXPECT_TRUE(central.write(15, {0x02, 0x00}).is(att::Opcode::WriteRsp));
    EXPECT_EQ(central.read(15).value(), (Bytes{0x02, 0x00}));
    EXPECT_TRUE(central.write(31, {0x01, 0x00}).is(att::Opcode::WriteRsp));
    EXPECT_EQ(central.read(31).value(), (Bytes{0x01, 0x00}));
    // The write covers two bytes of the record; the third, still 0x00, shows that the rest is left
    // as it was.
    EXPECT_TRUE(central.write(30, {0xAA, 0xBB}).is(att::Opcode::WriteRsp));
    const auto* command =
        static_cast<const std::uint8_t*>(cyBle_gattDB[29].attValue.attFormatValue.attGenericValLen->attGenericVal);
    EXPECT_EQ(Bytes(command, command + 3), (Bytes{0xAA, 0xBB, 0x00}));
}

TEST_F(Writes, ServiceChangedConfigurationTellsWhetherIndicationsAreOn) {
    EventLog log(board.ble());
    // The value is little-endian, with bit 1 for indications and bit 0 for notifications. So
    // {0x02, 0x00} turns indications on, and {0x01, 0x00} turns them off again although it is not
    // zero.
    central.write(15, {0x02, 0x00});
    central.write(15, {0x01, 0x00});
    EXPECT_EQ(log.to_application(),
              (std::vector<std::uint32_t>{CYBLE_EVT_GATTS_INDICATION_ENABLED, CYBLE_EVT_GATTS_INDICATION_DISABLED}));
    // The write requests themselves stop at the stack; the application hears only of the change in
    // indication state.
    EXPECT_EQ(log.consumed(), (std::vector<std::uint32_t>{CYBLE_EVT_GATTS_WRITE_REQ, CYBLE_EVT_GATTS_WRITE_REQ}));
    board.run_passes(100);
    for (const ReceivedPdu& pdu : central.received())
        EXPECT_NE(pdu.payload[0], att::code(att::Opcode::HandleValueInd)) << "no indication is ever sent";
}

TEST_F(Writes, WriteCommandsChangeNothing) {
    EventLog log(board.ble());
    const RobotVariables before = RobotVariables::read(board);
    central.write_command(23, {8});
    central.write_command(27, {27});
    central.write_command(3, {'A'});  // not writable: dropped before any event
    board.run_passes(5);
    EXPECT_EQ(RobotVariables::read(board), before);
    EXPECT_TRUE(central.received().empty());
    EXPECT_EQ(log.to_application(),
              (std::vector<std::uint32_t>{CYBLE_EVT_GATTS_WRITE_CMD_REQ, CYBLE_EVT_GATTS_WRITE_CMD_REQ}));
}

// The stack keeps only Write Requests to the client configurations: a write
// without response to one goes on to the application, which ignores it, so the
// value stays as it was and no indication state changes.
TEST_F(Writes, WriteCommandsToClientConfigurationsAreIgnored) {
    // Gives the bootloader configuration a value that the later command of {0x00, 0x00} would
    // visibly change. The other configuration starts at zero and is sent {0x02, 0x00} for the same
    // reason.
    ASSERT_TRUE(central.write(31, {0x01, 0x00}).is(att::Opcode::WriteRsp));
    EventLog log(board.ble());
    const RobotVariables before = RobotVariables::read(board);
    // Counted after the request above, which has an answer of its own.
    const std::size_t answers_before = central.received().size();
    central.write_command(cyBle_gatts.cccdHandle, {0x02, 0x00});
    central.write_command(cyBle_btss.cccdHandle, {0x00, 0x00});
    board.run_passes(3);
    EXPECT_EQ(central.received().size(), answers_before) << "a command has no answer";
    EXPECT_EQ(log.to_application(),
              (std::vector<std::uint32_t>{CYBLE_EVT_GATTS_WRITE_CMD_REQ, CYBLE_EVT_GATTS_WRITE_CMD_REQ}));
    EXPECT_TRUE(log.consumed().empty());
    EXPECT_EQ(RobotVariables::read(board), before) << "the application's handling changes nothing";
    EXPECT_EQ(central.read(cyBle_gatts.cccdHandle).value(), (Bytes{0x00, 0x00}));
    EXPECT_EQ(central.read(cyBle_btss.cccdHandle).value(), (Bytes{0x01, 0x00}));
}

// Differs from the writes without response above: the stack takes this one itself, stores its
// bytes and passes no event to the application.
TEST_F(Writes, WriteCommandToTheBootloaderCommandIsTheStacks) {
    EventLog log(board.ble());
    central.write_command(cyBle_btss.commandHandle, {0xC3, 0x3C});
    board.run_passes(1);
    EXPECT_EQ(log.consumed(), (std::vector<std::uint32_t>{CYBLE_EVT_GATTS_WRITE_CMD_REQ}));
    EXPECT_TRUE(log.to_application().empty());
    const auto* command = static_cast<const std::uint8_t*>(
        cyBle_gattDB[cyBle_btss.commandHandle - 1].attValue.attFormatValue.attGenericValLen->attGenericVal);
    EXPECT_EQ(Bytes(command, command + 2), (Bytes{0xC3, 0x3C}));
}

TEST_F(Writes, TakeEffectInTheDispatcherOfTheSamePass) {
    // Read before the write: the count goes on across the change of command, so one dispatcher run
    // leaves it exactly one higher.
    const std::uint16_t sequence_passes = Control_Timer;
    const AttReply reply = central.write(23, {CMD_DEMO4});
    // The central gets control back at the next pass's event processing: the
    // dispatcher has run once since the write was delivered.
    ASSERT_TRUE(reply.is(att::Opcode::WriteRsp));
    EXPECT_EQ(RobotCMD, CMD_DEMO4);
    EXPECT_EQ(Control_Timer, sequence_passes + 1);
}

TEST(ConnectionLed, LowFromTheConnectionUntilTheFirstWriteThatReachesTheRobot) {
    Board board;
    VirtualCentral central(board);
    // Before any connection the LED is high, so the low level checked further down comes from
    // connecting.
    board.run_passes(10);
    EXPECT_TRUE(board.gpio().level(PIN_LED_B));
    ASSERT_TRUE(central.connect());
    board.run_passes(1);
    EXPECT_FALSE(board.gpio().level(PIN_LED_B));
    central.write(15, {0x02, 0x00});  // kept by the stack
    EXPECT_FALSE(board.gpio().level(PIN_LED_B));
    central.write(25, {25});
    EXPECT_TRUE(board.gpio().level(PIN_LED_B));
    // Disconnecting does not touch the LED. It stays high until the second connection pulls it
    // low, so a high level says nothing about whether a link is up.
    central.disconnect();
    EXPECT_TRUE(board.gpio().level(PIN_LED_B));
    ASSERT_TRUE(central.connect());
    board.run_passes(1);
    EXPECT_FALSE(board.gpio().level(PIN_LED_B));
}

}  // namespace
}  // namespace zy::sim::ble
