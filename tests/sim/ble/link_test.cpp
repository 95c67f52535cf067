// The connection as a whole: MTU, pairing refusal, LE signalling, the battery
// level, disconnection, one central at a time, and the platform operations the
// firmware calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "main.h"
#include "sim/firmware_state.h"
#include "tests/support/robot_link.h"

namespace zy::sim::ble {
namespace {

using central::AttReply;
using central::ReceivedPdu;
using central::ScanReport;
using central::VirtualCentral;
using namespace std::chrono_literals;
using att::Opcode;
using testing::ConnectedRobot;
using testing::EventLog;
using testing::RobotVariables;

using Link = ConnectedRobot;

// A scenario's central runs for hours: it holds on to no answer it has
// passed on, so its memory does not grow with the requests it makes.
TEST(LongRunningCentral, KeepsNoAnswerItHasPassedOn) {
    // The central is built on the bare board instead of the Link fixture, so the test makes the
    // connection itself and stops if that fails.
    Board board;
    VirtualCentral central(board);
    ASSERT_TRUE(central.connect());
    // Any answer that stayed behind in received() after read() returned it would show up as one of
    // 2000 leftovers in the check below.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(central.read(3).value(), (Bytes{'Z', 'y'}));
    EXPECT_TRUE(central.received().empty());
}

TEST_F(Link, MtuStaysTwentyThree) {
    EventLog log(board.ble());
    // The central offers 247, but the response carries 23 as a little-endian 16-bit value after
    // its opcode 0x03.
    EXPECT_EQ(central.exchange_mtu(247).pdu(), (Bytes{0x03, 23, 0}));
    EXPECT_EQ(log.to_application(), std::vector<std::uint32_t>{CYBLE_EVT_GATTS_XCNHG_MTU_REQ});
    // Answers still fit 23 bytes.
    EXPECT_EQ(central.read_by_type(1, 0xFFFF, Uuid::from16(0x2803)).pdu().size(), 23u);
    // Handle 7 holds 8 bytes, so four copies would need 1 + 32 = 33 bytes. The answer is cut at
    // the MTU of 23, not refused.
    EXPECT_EQ(central.read_multiple({7, 7, 7, 7}).pdu().size(), 23u);
}

TEST_F(Link, PairingIsRefusedAndTheLinkStaysUp) {
    EventLog log(board.ble());
    // In the Security Manager protocol 0x05 is Pairing Failed, and the reason 0x05 that follows
    // means pairing is not supported.
    EXPECT_EQ(central.pair(), (Bytes{0x05, 0x05}));
    EXPECT_EQ(log.to_application(), std::vector<std::uint32_t>{CYBLE_EVT_GAP_AUTH_REQ});
    // The refusal also leaves its reason in the global security record, which the Channels test
    // reads to prove the opposite case.
    EXPECT_EQ(cyBle_authInfo.authErr, CYBLE_GAP_AUTH_ERROR_PAIRING_NOT_SUPPORTED);
    // A refusal that dropped the link late would show within these passes. The write that follows
    // proves that attribute requests still reach the firmware as well.
    board.run_passes(100);
    EXPECT_TRUE(central.connected());
    EXPECT_TRUE(central.write(23, {CMD_FOLD}).is(Opcode::WriteRsp));
    EXPECT_EQ(RobotCMD, CMD_FOLD);
}

// One packet sent raw on an L2CAP channel. An empty answer means that the stack must drop the
// packet silently, which differs from an answer with no bytes.
struct ChannelCase {
    const char* name;
    std::uint16_t cid;
    Bytes packet;
    std::optional<Bytes> answer;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChannelCase. A failure then prints the case name instead of a dump of the struct.
void PrintTo(const ChannelCase& c, std::ostream* out) { *out << c.name; }

class Channels : public ConnectedRobot, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(Channels, AnswerOrDrop) {
    const ChannelCase& c = GetParam();
    const RobotVariables before = RobotVariables::read(board);
    // The count is taken before sending, so whatever the fixture's connection has already brought
    // in does not count as an answer.
    const std::size_t seen = central.received().size();
    central.send(c.cid, c.packet);
    // Five passes give an answer time to arrive. The cases that expect silence depend on this wait
    // as much as the others do.
    board.run_passes(5);
    if (c.answer) {
        // This has to be an ASSERT, because back() on an empty list would be undefined.
        ASSERT_EQ(central.received().size(), seen + 1);
        EXPECT_EQ(central.received().back().cid, c.cid);
        EXPECT_EQ(central.received().back().payload, *c.answer);
    } else {
        EXPECT_EQ(central.received().size(), seen);
    }
    EXPECT_TRUE(central.connected());
    // Neither an answered nor a dropped packet may reach the robot's own variables, so the whole
    // snapshot is compared.
    EXPECT_EQ(RobotVariables::read(board), before);
    EXPECT_EQ(cyBle_authInfo.authErr, 0) << "no pairing request came";
}

// A signalling packet is a code, an identifier and a little-endian length, then data. A reject has
// code 0x01 and repeats the identifier: the request 0x12, 0x07 gets 0x01, 0x07, length 2 and
// reason 0, not understood. The 24-byte packet exceeds the signalling MTU of 23, so its reject has
// reason 1 and carries 0x17, which is 23; its identifier is 0x12 because the packet is filled with
// that byte. The names become part of the test names, so they must be unique and use letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, Channels,
    ::testing::Values(
        ChannelCase{"PairingRequestOfWrongLength", kCidSmp, {0x01, 0x03, 0x00}, Bytes{0x05, 0x0A}},
        ChannelCase{"PairingConfirmOutOfTurn", kCidSmp, Bytes(17, 0x03), Bytes{0x05, 0x05}},
        ChannelCase{"SecurityRequestFromTheCentral", kCidSmp, {0x0B, 0x01}, Bytes{0x05, 0x05}},
        ChannelCase{"PairingFailedNeedsNoAnswer", kCidSmp, {0x05, 0x08}, std::nullopt},
        ChannelCase{"ReservedSmpCode", kCidSmp, {0x00}, std::nullopt},
        ChannelCase{"ReservedSmpCodeAboveTheLast", kCidSmp, {0x20, 0x00}, std::nullopt},
        ChannelCase{"EmptySmp", kCidSmp, {}, std::nullopt},
        ChannelCase{"ConnectionParameterUpdateRequest",
                    kCidSignalling,
                    {0x12, 0x07, 0x08, 0x00, 0x06, 0x00, 0x28, 0x00, 0x00, 0x00, 0xE8, 0x03},
                    Bytes{0x01, 0x07, 0x02, 0x00, 0x00, 0x00}},
        ChannelCase{"CreditBasedConnectionRequest",
                    kCidSignalling,
                    {0x14, 0x02, 0x0A, 0x00, 0x80, 0x00, 0x40, 0x00, 0x17, 0x00, 0x17, 0x00, 0x01, 0x00},
                    Bytes{0x01, 0x02, 0x02, 0x00, 0x00, 0x00}},
        ChannelCase{"SignallingBeyondItsMtu", kCidSignalling, Bytes(24, 0x12),
                    Bytes{0x01, 0x12, 0x04, 0x00, 0x01, 0x00, 0x17, 0x00}},
        ChannelCase{"CommandRejectIsNeverRejected", kCidSignalling, {0x01, 0x05, 0x02, 0x00, 0x00, 0x00}, std::nullopt},
        ChannelCase{"SignallingIdentifierZero", kCidSignalling, {0x12, 0x00, 0x00, 0x00}, std::nullopt},
        ChannelCase{"SignallingTooShort", kCidSignalling, {0x12, 0x01}, std::nullopt},
        ChannelCase{"ChannelThatIsNotOpen", 0x0040, {0x0A, 0x03, 0x00}, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(BatteryLevel, OneStepPerPassFromTheFirstBatteryUpdate) {
    restore_firmware_state();
    // The index is a byte offset into the value store. The values ahead of the battery level take
    // 2 + 2 + 8 + 1 + 1 + 4 = 18 bytes, so it happens to equal the attribute's handle.
    EXPECT_EQ(cyBle_attValues[18], 100) << "before the first pass";
    Board board;
    // The board stops at a pass's event processing, after its battery update:
    // n completed passes mean n + 1 updates.
    const struct {
        // The expected level is (passes + 1) % 101: 99 passes give 100, 100 passes give 0, and 250
        // passes give 251 - 202 = 49. The first update yields 1, so the count does not continue
        // from the stored 100.
        std::uint64_t passes;
        std::uint8_t level;
    } cases[] = {{0, 1}, {98, 99}, {99, 100}, {100, 0}, {101, 1}, {201, 0}, {250, 49}};
    for (const auto& c : cases) {
        // The table holds totals, so the board runs just the difference. Rows must stay in
        // ascending order, or the unsigned subtraction wraps to a huge number of passes.
        board.run_passes(c.passes - board.passes());
        EXPECT_EQ(cyBle_attValues[18], c.level) << "after " << c.passes << " passes";
        EXPECT_LE(BatteryLevel, 100);
    }
}

TEST_F(Link, BatteryLevelReadsGiveTheValueOfTheirPassAndNothingIsNotified) {
    // Handle 20 is the battery level's client configuration, and 0x0001 enables notifications.
    // Without this write, silence would prove nothing.
    ASSERT_TRUE(central.write(20, {0x01, 0x00}).is(Opcode::WriteRsp));
    for (int read = 0; read < 150; ++read) {
        // The update of pass n comes before its event processing, so a read served in pass 150
        // gives 150 % 101 = 49. The board has since made update n + 1, which the reply must not
        // show.
        const AttReply reply = central.read(18);
        // Served in the pass that the board has just completed.
        EXPECT_EQ(reply.value(), Bytes{static_cast<std::uint8_t>(board.passes() % 101)});
        // Gaps of 0 to 6 extra passes make the reads fall at uneven distances instead of in step
        // with the level.
        board.run_passes(static_cast<std::uint64_t>(read % 7));
    }
    // Read answers are handed to the caller and leave this list, so an unrequested notification or
    // indication would remain here. The first payload byte is the ATT opcode.
    for (const ReceivedPdu& pdu : central.received()) {
        EXPECT_NE(pdu.payload[0], att::code(Opcode::HandleValueNtf));
        EXPECT_NE(pdu.payload[0], att::code(Opcode::HandleValueInd));
    }
}

TEST_F(Link, DisconnectionDuringASequenceGivesTheStandPoseAndFastAdvertising) {
    ASSERT_TRUE(central.write(23, {CMD_DEMO4}).is(Opcode::WriteRsp));
    board.run_passes(30'000);
    bool moved = false;
    // 30, 40, 40 is the stand pose checked again below. Without a leg away from it first, the
    // later check would pass even if the disconnection changed nothing.
    for (int leg = 0; leg < 4; ++leg)
        moved |= Servo_Position[leg][0] != 30 || Servo_Position[leg][1] != 40 || Servo_Position[leg][2] != 40;
    ASSERT_TRUE(moved) << "the walk has moved the legs";

    // The log starts after the walk, so the exact list below holds the events of the disconnection
    // alone.
    EventLog log(board.ble());
    central.disconnect();
    // The central ended the link itself, so from its side the reason is termination by the local
    // host.
    EXPECT_EQ(central.disconnect_reason(), kReasonLocalHostTerminated);
    EXPECT_EQ(log.to_application(),
              (std::vector<std::uint32_t>{CYBLE_EVT_GATT_DISCONNECT_IND, CYBLE_EVT_GAP_DEVICE_DISCONNECTED}));
    // The pass that delivered the disconnection has applied the stand pose.
    EXPECT_EQ(RobotCMD, CMD_STAND);
    for (int leg = 0; leg < 4; ++leg) {
        EXPECT_EQ(Servo_Position[leg][0], 30);
        EXPECT_EQ(Servo_Position[leg][1], 40);
        EXPECT_EQ(Servo_Position[leg][2], 40);
    }
    EXPECT_TRUE(board.gpio().level(PIN_LED_B));
    EXPECT_EQ(board.ble().advertising_type(), CYBLE_ADVERTISING_FAST);
    // The fast interval is 32 units of 0.625 ms, or 20 ms, and Bluetooth adds a random delay of up
    // to 10 ms to each event. Even at 30 ms apart, 100 ms leaves room for three reports.
    const std::vector<ScanReport> heard = central.scan(100ms, ScanMode::Passive);
    ASSERT_GE(heard.size(), 3u);
    for (std::size_t i = 1; i < heard.size(); ++i) {
        EXPECT_GE(heard[i].time - heard[i - 1].time, 20ms);
        EXPECT_LE(heard[i].time - heard[i - 1].time, 30ms);
    }
}

TEST_F(Link, ClientConfigurationsStartAtZeroOnEveryConnection) {
    // The two writes set different bits, indications on handle 15 and notifications on handle 31,
    // so both kinds of setting are covered by the reset.
    central.write(15, {0x02, 0x00});
    central.write(31, {0x01, 0x00});
    central.disconnect();
    ASSERT_TRUE(central.connect());
    EXPECT_EQ(central.read(15).value(), (Bytes{0x00, 0x00}));
    EXPECT_EQ(central.read(31).value(), (Bytes{0x00, 0x00}));
}

TEST_F(Link, ConnectionEventsReachTheApplicationInOrder) {
    // The fixture starts connected, so the link is dropped first, and the log is opened afterwards
    // to leave the disconnection events out.
    central.disconnect();
    EventLog log(board.ble());
    ASSERT_TRUE(central.connect());
    // The report that advertising had started may come first.
    std::vector<std::uint32_t> codes = log.to_application();
    std::erase(codes, CYBLE_EVT_GAPP_ADVERTISEMENT_START_STOP);
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{CYBLE_EVT_GAP_DEVICE_CONNECTED, CYBLE_EVT_GATT_CONNECT_IND}));
    EXPECT_EQ(board.ble().gap_state(), GapState::Connected);
    EXPECT_FALSE(board.ble().advertising_on_air());
}

TEST(OneCentral, ASecondCentralConnectsOnlyAfterTheFirstHasLeft) {
    Board board;
    VirtualCentral first(board);
    // The second central needs an address of its own so that the robot sees a different peer.
    VirtualCentral second(board, BdAddr{0x02, 0x00, 0x00, 0x00, 0x5A, 0xC0});
    ASSERT_TRUE(first.connect());
    EXPECT_FALSE(second.connect(1s)) << "the robot does not advertise while connected";
    EXPECT_TRUE(second.scan(200ms).empty());

    first.disconnect();
    ASSERT_TRUE(second.connect());
    EXPECT_FALSE(first.connected());
    // A new peer gets its own connection handle, and the firmware answers on it.
    EXPECT_EQ(connectionHandle.bdHandle, 1);
    EXPECT_TRUE(second.write(25, {22}).is(Opcode::WriteRsp));
    EXPECT_EQ(ANGLE_CMD, 22);
    // The value differs from the 22 just written, and the call must come back without a reply
    // although another central holds a link.
    EXPECT_EQ(first.write(25, {33}).received(), false) << "a central that is not connected gets nothing";
}

TEST(OneCentral, ACentralThatGoesAwayEndsItsConnection) {
    Board board;
    EventLog log(board.ble());
    {
        VirtualCentral central(board);
        ASSERT_TRUE(central.connect());
        central.write(23, {CMD_DEMO1});
    }
    // The board needs passes of its own to notice the loss, since no central is left to drive it.
    board.run_passes(2);
    const auto codes = log.to_application();
    EXPECT_NE(std::find(codes.begin(), codes.end(), CYBLE_EVT_GAP_DEVICE_DISCONNECTED), codes.end());
    EXPECT_EQ(RobotCMD, CMD_STAND);
    EXPECT_TRUE(board.ble().advertising_on_air());
}

TEST(PlatformOperations, LocalAttributeWrites) {
    Board board;
    Stack& stack = board.ble();
    std::uint8_t bytes[3] = {42, 43, 44};
    // The pair points at the shared buffer and does not own it, so the buffer has to outlive the
    // calls. The length fills both length fields.
    const auto pair = [&](std::uint16_t handle, std::uint16_t length) {
        return CYBLE_GATT_HANDLE_VALUE_PAIR_T{{bytes, length, length}, handle};
    };
    auto level = pair(18, 1);
    EXPECT_EQ(stack.write_attribute_value(&level, 0, nullptr, CYBLE_GATT_DB_LOCALLY_INITIATED), CYBLE_ERROR_OK);
    EXPECT_EQ(cyBle_attValues[18], 42);
    auto too_long = pair(18, 2);
    EXPECT_EQ(stack.write_attribute_value(&too_long, 0, nullptr, 0), CYBLE_ERROR_INVALID_PARAMETER);
    // Offset 1 plus one byte ends at 2, past the single byte that handle 18 holds.
    EXPECT_EQ(stack.write_attribute_value(&level, 1, nullptr, 0), CYBLE_ERROR_INVALID_PARAMETER);
    auto declaration = pair(28, 3);
    EXPECT_EQ(stack.write_attribute_value(&declaration, 0, nullptr, 0), CYBLE_ERROR_INVALID_PARAMETER);
    // The refused write carried 42 as its first byte, so an unchanged 0x1B shows that the service
    // UUID was not touched.
    EXPECT_EQ(cyBle_attUuid128[0][0], 0x1B);
    // 31 is the last handle, so 32 is the first that does not exist.
    auto nowhere = pair(32, 1);
    EXPECT_EQ(stack.write_attribute_value(&nowhere, 0, nullptr, 0), CYBLE_ERROR_GATT_DB_INVALID_ATTR_HANDLE);
    EXPECT_EQ(stack.write_attribute_value(&level, 0, nullptr, 1), CYBLE_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(stack.write_attribute_value(nullptr, 0, nullptr, 0), CYBLE_ERROR_INVALID_PARAMETER);
    // Not readable by a central, but locally writable.
    auto command = pair(30, 3);
    // Offset 269 plus 3 bytes is 272, exactly the end of the command value.
    EXPECT_EQ(stack.write_attribute_value(&command, 269, nullptr, 0), CYBLE_ERROR_OK);
}

TEST(PlatformOperations, WriteResponseNeedsAWriteThatAwaitsIt) {
    Board board;
    Stack& stack = board.ble();
    EXPECT_EQ(stack.write_response(CYBLE_CONN_HANDLE_T{0, 0}), CYBLE_ERROR_INVALID_STATE) << "no connection";
    VirtualCentral central(board);
    ASSERT_TRUE(central.connect());
    // The firmware answers a write from inside its callback, so once connected there is nothing
    // left to answer.
    EXPECT_EQ(stack.write_response(connectionHandle), CYBLE_ERROR_INVALID_OPERATION) << "no write awaits it";
    EXPECT_EQ(stack.write_response(CYBLE_CONN_HANDLE_T{3, 0}), CYBLE_ERROR_NO_DEVICE_ENTITY);
    // Bringing up the board has already started the stack with the firmware's handler.
    EXPECT_EQ(stack.start(Stack_Handler), CYBLE_ERROR_INVALID_STATE) << "started once";
}

}  // namespace
}  // namespace zy::sim::ble
