// The BLE stack on its own, with a scripted application in place of the
// firmware, which always answers a write from inside its callback: a Write
// Request is a transaction that the application may answer later, that is
// answered exactly once, and that a new connection drops.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "sim/ble/stack.h"
#include "sim/clock.h"

namespace zy::sim::ble {
namespace {

constexpr BdAddr kCentralAddress{0x01, 0x00, 0x00, 0x00, 0x5A, 0xC0};
constexpr std::uint16_t kCommandHandle = 23;

struct Pdu {
    std::uint16_t cid;
    Bytes payload;
    friend bool operator==(const Pdu&, const Pdu&) = default;
};

class RecordingCentral final : public Central {
public:
    void on_advertising(const AdvertisingReport& /*report*/) override {}
    void on_connected(TimePoint /*time*/, const BdAddr& /*peer*/, std::uint8_t /*peer_type*/) override {
        connected = true;
    }
    void on_l2cap(TimePoint /*time*/, std::uint16_t cid, std::span<const std::uint8_t> payload) override {
        received.push_back(Pdu{cid, Bytes(payload.begin(), payload.end())});
    }
    void on_disconnected(TimePoint /*time*/, std::uint8_t /*reason*/) override { connected = false; }

    bool connected = false;
    std::vector<Pdu> received;
};

StackOptions stack_on_at_once() {
    StackOptions options;
    options.passes_before_stack_on = 0;
    return options;
}

class PendingWrite : public ::testing::Test {
protected:
    PendingWrite() {
        current_ = this;
        EXPECT_EQ(stack.start(&PendingWrite::callback), CYBLE_ERROR_OK);
        stack.radio().attach(central);
    }
    ~PendingWrite() override {
        stack.radio().detach(central);
        current_ = nullptr;
    }

    // One event processing, a millisecond after the last.
    void pass() {
        clock.advance_to(clock.now() + std::chrono::milliseconds(1));
        stack.process_events();
    }
    void connect() {
        stack.radio().connect(central, kCentralAddress, std::nullopt);
        for (int i = 0; i < 2000 && !central.connected; ++i) pass();
        ASSERT_TRUE(central.connected) << "the stack never took the connection";
    }
    void disconnect() {
        stack.radio().disconnect(central, kReasonRemoteUserTerminated);
        for (int i = 0; i < 10 && stack.connected(); ++i) pass();
        ASSERT_FALSE(stack.connected());
    }
    void write_command_byte(std::uint8_t value) {
        const Bytes request{att::code(att::Opcode::WriteReq), kCommandHandle, 0x00, value};
        stack.radio().send_l2cap(central, kCidAtt, request);
        pass();
    }

    Clock clock;
    Stack stack{clock, stack_on_at_once()};
    RecordingCentral central;
    CYBLE_CONN_HANDLE_T connection{};
    std::vector<Bytes> writes;  // the values of the Write Requests the application was given

private:
    // The application: it advertises whenever it may and answers no write itself.
    static void callback(std::uint32_t code, void* param) {
        PendingWrite& self = *current_;
        if (code == CYBLE_EVT_STACK_ON || code == CYBLE_EVT_GAP_DEVICE_DISCONNECTED)
            self.stack.start_advertisement(CYBLE_ADVERTISING_FAST);
        if (code == CYBLE_EVT_GATT_CONNECT_IND) self.connection = *static_cast<CYBLE_CONN_HANDLE_T*>(param);
        if (code == CYBLE_EVT_GATTS_WRITE_REQ) {
            const CYBLE_GATT_VALUE_T& value = static_cast<CYBLE_GATTS_WRITE_REQ_PARAM_T*>(param)->handleValPair.value;
            self.writes.emplace_back(value.val, value.val + value.len);
        }
    }
    static inline PendingWrite* current_ = nullptr;
};

const Pdu kWriteResponse{kCidAtt, {att::code(att::Opcode::WriteRsp)}};

TEST_F(PendingWrite, WaitsForTheApplicationAndIsAnsweredOnce) {
    connect();
    write_command_byte(8);
    ASSERT_EQ(writes, std::vector<Bytes>{{8}});
    EXPECT_TRUE(central.received.empty()) << "no answer before the application's";

    EXPECT_EQ(stack.write_response(connection), CYBLE_ERROR_OK);
    EXPECT_EQ(central.received, std::vector<Pdu>{kWriteResponse});
    EXPECT_EQ(stack.write_response(connection), CYBLE_ERROR_INVALID_OPERATION) << "answered already";
    EXPECT_EQ(central.received.size(), 1u);
}

TEST_F(PendingWrite, NewConnectionDropsIt) {
    connect();
    write_command_byte(8);
    disconnect();
    connect();
    EXPECT_EQ(stack.write_response(connection), CYBLE_ERROR_INVALID_OPERATION) << "the old connection's write";
    EXPECT_TRUE(central.received.empty());

    // The new connection's own write is answered as usual.
    write_command_byte(5);
    EXPECT_EQ(stack.write_response(connection), CYBLE_ERROR_OK);
    EXPECT_EQ(central.received, std::vector<Pdu>{kWriteResponse});
}

}  // namespace
}  // namespace zy::sim::ble
