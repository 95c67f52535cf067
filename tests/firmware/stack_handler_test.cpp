// Stack_Handler, LEDHandle and BATHandle: the firmware's side of the BLE link.
#include "firmware_test.h"
#include "main.h"
#include "platform/ble_config.h"

namespace zy::unit {
namespace {

constexpr Connection kStoredConnection = {3, 9};
constexpr CYBLE_CONN_HANDLE_T kRequestConnection = {1, 1};  // what a write request carries

// A write request as the stack delivers it; the value bytes live here.
class WriteRequest {
public:
    WriteRequest(std::uint16_t handle, std::vector<std::uint8_t> value) : bytes_(std::move(value)) {
        param_.connHandle = kRequestConnection;
        param_.handleValPair.attrHandle = handle;
        param_.handleValPair.value.val = bytes_.empty() ? &spare_ : bytes_.data();
        param_.handleValPair.value.len = static_cast<std::uint16_t>(bytes_.size());
        param_.handleValPair.value.actualLen = param_.handleValPair.value.len;
    }
    WriteRequest(const WriteRequest&) = delete;
    WriteRequest& operator=(const WriteRequest&) = delete;

    void deliver() { Stack_Handler(CYBLE_EVT_GATTS_WRITE_REQ, &param_); }
    void* param() { return &param_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint8_t spare_ = CMD_DEMO4;  // where an empty value points: a byte that must not be taken
    CYBLE_GATTS_WRITE_REQ_PARAM_T param_{};
};

class StackHandlerTest : public FirmwareTest {
protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        RobotCMD = CMD_DEMO2;
        connectionHandle = {kStoredConnection.bdHandle, kStoredConnection.attId};
    }
};

struct WriteCase {
    const char* name;
    std::uint16_t handle;
    std::vector<std::uint8_t> value;
    Names changed;
    int command = CMD_DEMO2;
    int angle = 30;
    int joint = 4;
    int roll = 10'000;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::uint8_t> kTwentyBytes = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

const WriteCase kWriteCases[] = {
    {"CommandByte", ROBOT_COMMAND_HANDLE, {7}, {"RobotCMD"}, 7},
    {"CommandTakesTheFirstOfTwoBytes", ROBOT_COMMAND_HANDLE, {5, 9}, {"RobotCMD"}, 5},
    {"CommandTakesTheFirstOfTwentyBytes", ROBOT_COMMAND_HANDLE, kTwentyBytes, {"RobotCMD"}, 7},
    {"EmptyCommand", ROBOT_COMMAND_HANDLE, {}, {}},
    {"AngleByte", ROBOT_ANGLE_HANDLE, {37}, {"ANGLE_CMD"}, CMD_DEMO2, 37},
    {"AngleTakesTheFirstOfTwoBytes", ROBOT_ANGLE_HANDLE, {21, 99}, {"ANGLE_CMD"}, CMD_DEMO2, 21},
    {"AngleOutsideTheWindowIsStoredAsItComes", ROBOT_ANGLE_HANDLE, {200}, {"ANGLE_CMD"}, CMD_DEMO2, 200},
    {"EmptyAngle", ROBOT_ANGLE_HANDLE, {}, {}},
    {"JointByte", ROBOT_JOINT_HANDLE, {2}, {"JOINT_CMD", "RollTimer"}, CMD_DEMO2, 30, 2, 5'000},
    {"JointTakesTheFirstOfTwoBytes", ROBOT_JOINT_HANDLE, {1, 7}, {"JOINT_CMD", "RollTimer"}, CMD_DEMO2, 30, 1, 2'500},
    {"EmptyJoint", ROBOT_JOINT_HANDLE, {}, {}},
    {"BatteryLevelClientConfiguration", 20, {1, 0}, {}},
    {"DeviceName", 3, {65}, {}},
    {"CommandDeclaration", 22, {7}, {}},
    {"BetweenCommandAndAngle", 24, {7}, {}},
    {"BetweenAngleAndJoint", 26, {7}, {}},
    {"AfterTheJoint", 28, {7}, {}},
    {"HandleZero", 0, {7}, {}},
    {"LastHandle", 0xFFFF, {7}, {}},
    // The low byte of 23 with another high byte is another handle.
    {"CommandHandlePlus256", ROBOT_COMMAND_HANDLE + 256, {7}, {}},
};

class WriteRequestTest : public StackHandlerTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteRequestTest, StoresTheFirstByteRaisesTheLedAndAnswersTheStoredConnection) {
    const WriteCase& c = GetParam();
    WriteRequest request(c.handle, c.value);
    const FirmwareSnapshot before;

    request.deliver();

    EXPECT_EQ(RobotCMD, c.command);
    EXPECT_EQ(ANGLE_CMD, c.angle);
    EXPECT_EQ(JOINT_CMD, c.joint);
    EXPECT_EQ(RollTimer, c.roll);
    EXPECT_EQ(before.changed(), c.changed) << "and nothing else, the attribute table included";
    EXPECT_EQ(fake_platform().pin_writes, (std::vector<PinWrite>{{PIN_LED_B, 1}}));
    EXPECT_EQ(fake_platform().write_responses, std::vector<Connection>{kStoredConnection});
    EXPECT_TRUE(fake_platform().advertisement_starts.empty());
    EXPECT_EQ(fake_platform().attribute_write_count, 0);
}

INSTANTIATE_TEST_SUITE_P(Handles, WriteRequestTest, ::testing::ValuesIn(kWriteCases), CaseName{});

TEST_F(StackHandlerTest, TheJointByteSetsTheRollPeriodInItsLowSixteenBits) {
    struct Roll {
        std::uint8_t joint;
        int roll_timer;
    };
    for (const Roll roll :
         {Roll{0, 0}, Roll{1, 2'500}, Roll{4, 10'000}, Roll{26, 65'000}, Roll{27, 1'964}, Roll{255, 47'676}}) {
        WriteRequest(ROBOT_JOINT_HANDLE, {roll.joint}).deliver();
        EXPECT_EQ(JOINT_CMD, roll.joint);
        EXPECT_EQ(RollTimer, roll.roll_timer) << "joint byte " << int{roll.joint};
    }
}

class AdvertisingEventTest : public StackHandlerTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(AdvertisingEventTest, StartsFastAdvertisingRaisesTheLedAndStands) {
    RobotCMD = CMD_DEMO4;
    std::uint8_t reason = 0x13;  // remote user terminated, for the disconnection
    const FirmwareSnapshot before;

    Stack_Handler(GetParam(), &reason);

    EXPECT_EQ(RobotCMD, CMD_STAND);
    EXPECT_EQ(before.changed(), Names{"RobotCMD"}) << "the connection handle is kept";
    EXPECT_EQ(fake_platform().advertisement_starts, std::vector<std::uint8_t>{CYBLE_ADVERTISING_FAST});
    EXPECT_EQ(fake_platform().pin_writes, (std::vector<PinWrite>{{PIN_LED_B, 1}}));
    EXPECT_TRUE(fake_platform().write_responses.empty());
}

INSTANTIATE_TEST_SUITE_P(StackOnAndDisconnection, AdvertisingEventTest,
                         ::testing::Values(CYBLE_EVT_STACK_ON, CYBLE_EVT_GAP_DEVICE_DISCONNECTED));

TEST_F(StackHandlerTest, AConnectionStoresItsHandleAndDrivesTheLedLow) {
    CYBLE_CONN_HANDLE_T connection = {7, 2};
    const FirmwareSnapshot before;

    Stack_Handler(CYBLE_EVT_GATT_CONNECT_IND, &connection);

    EXPECT_EQ(connectionHandle.bdHandle, connection.bdHandle);
    EXPECT_EQ(connectionHandle.attId, connection.attId);
    EXPECT_EQ(before.changed(), Names{"connectionHandle"});
    EXPECT_EQ(fake_platform().pin_writes, (std::vector<PinWrite>{{PIN_LED_B, 0}}));
    EXPECT_TRUE(fake_platform().ble_untouched());

    WriteRequest(ROBOT_ANGLE_HANDLE, {25}).deliver();
    EXPECT_EQ(fake_platform().write_responses, (std::vector<Connection>{{7, 2}}));
}

TEST_F(StackHandlerTest, EveryOtherEventChangesNothing) {
    const std::uint32_t events[] = {
        0,
        CYBLE_EVT_TIMEOUT,
        CYBLE_EVT_GAP_AUTH_REQ,
        CYBLE_EVT_GAPP_ADVERTISEMENT_START_STOP,
        CYBLE_EVT_GAP_DEVICE_CONNECTED,
        CYBLE_EVT_GAP_CONNECTION_UPDATE_COMPLETE,
        CYBLE_EVT_GATT_DISCONNECT_IND,
        CYBLE_EVT_GATTS_XCNHG_MTU_REQ,
        CYBLE_EVT_GATTS_WRITE_CMD_REQ,  // a write without response to the command
        CYBLE_EVT_GATTS_PREP_WRITE_REQ,
        CYBLE_EVT_GATTS_EXEC_WRITE_REQ,
        CYBLE_EVT_GATTS_READ_CHAR_VAL_ACCESS_REQ,
        CYBLE_EVT_GATTS_INDICATION_ENABLED,
        CYBLE_EVT_GATTS_INDICATION_DISABLED,
        CYBLE_EVT_GATTS_WRITE_REQ + 256,
        0xFFFFFFFF,
    };
    for (const std::uint32_t event : events) {
        WriteRequest command(ROBOT_COMMAND_HANDLE, {CMD_DEMO4});
        const FirmwareSnapshot before;
        Stack_Handler(event, command.param());
        EXPECT_EQ(before.changed(), Names{}) << "event " << event;
    }
    EXPECT_TRUE(fake_platform().pin_writes.empty());
    EXPECT_TRUE(fake_platform().ble_untouched());
}

TEST_F(StackHandlerTest, TheLedIsLowOnlyForLevelOne) {
    struct Level {
        std::uint8_t ledcolor;
        std::uint8_t pin;
    };
    for (const Level level : {Level{0, 1}, Level{1, 0}, Level{2, 1}, Level{255, 1}}) {
        reset_fake_platform();
        LEDHandle(level.ledcolor);
        EXPECT_EQ(fake_platform().pin_writes, (std::vector<PinWrite>{{PIN_LED_B, level.pin}}))
            << "ledcolor " << int{level.ledcolor};
    }
}

// ---- Battery level ----

class BatteryTest : public FirmwareTest {};

TEST_F(BatteryTest, TheLevelRunsASawToothOfOneHundredAndOnePassesIntoAttribute18) {
    ASSERT_EQ(cyBle_bass[0].batteryLevelHandle, 18);
    for (int call = 1; call <= 2 * 101; ++call) {
        SCOPED_TRACE(::testing::Message() << "call " << call);
        const int expected = call % 101;  // 1, 2, ..., 100, 0, 1, ...
        const FirmwareSnapshot before;

        BATHandle();

        ASSERT_EQ(BatteryLevel, expected);
        EXPECT_EQ(before.changed(), Names{"BatteryLevel"});
        ASSERT_EQ(fake_platform().attribute_write_count, call);
        const AttributeWrite& write = *fake_platform().last_attribute_write;
        EXPECT_EQ(write.handle, cyBle_bass[0].batteryLevelHandle);
        EXPECT_EQ(write.len, 1);
        EXPECT_EQ(write.bytes, std::vector<std::uint8_t>{static_cast<std::uint8_t>(expected)});
        EXPECT_EQ(write.val, &BatteryLevel);
        EXPECT_EQ(write.offset, 0);
        EXPECT_EQ(write.connHandle, nullptr);
        EXPECT_EQ(write.flags, 0);
    }
    EXPECT_TRUE(fake_platform().pin_writes.empty());
    EXPECT_TRUE(fake_platform().advertisement_starts.empty());
    EXPECT_TRUE(fake_platform().write_responses.empty());
}

}  // namespace
}  // namespace zy::unit
