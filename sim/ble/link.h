// The air between the robot's radio and the centrals near it. A central (the
// in-process test central, or the HCI controller that carries an outside host)
// implements Central; the robot's radio is Radio. Everything runs on the board's
// thread: the radio calls centrals from inside the board's BLE processing, and
// centrals call the radio between board runs or from their callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "sim/virtual_time.h"

namespace zy::sim::ble {

using BdAddr = std::array<std::uint8_t, 6>;  // least significant byte first, as on the air

enum class AdvPduType : std::uint8_t { AdvInd = 0, ScanRsp = 4 };

struct AdvertisingReport {
    TimePoint time;  // start of the advertising event
    BdAddr address;
    std::uint8_t address_type;  // 0 public
    AdvPduType type;
    std::span<const std::uint8_t> data;  // AdvData or ScanRspData
};

enum class ScanMode : std::uint8_t { Off, Passive, Active };

// L2CAP channels of the LE fixed channels.
inline constexpr std::uint16_t kCidAtt = 0x0004;
inline constexpr std::uint16_t kCidSignalling = 0x0005;
inline constexpr std::uint16_t kCidSmp = 0x0006;

// Connection intervals come in units of 1.25 ms, from 7.5 ms to 4 s (Core v5.3,
// Vol 6, Part B, 4.5.1; the HCI commands that ask for them, Vol 4, Part E, 7.8.12).
inline constexpr Cycles kConnectionIntervalUnit{60'000};
inline constexpr std::uint16_t kMinConnectionInterval = 0x0006;
inline constexpr std::uint16_t kMaxConnectionInterval = 0x0C80;

// Disconnection reasons (HCI error codes).
inline constexpr std::uint8_t kReasonRemoteUserTerminated = 0x13;
inline constexpr std::uint8_t kReasonLocalHostTerminated = 0x16;
inline constexpr std::uint8_t kReasonConnectionTimeout = 0x08;

class Central {
public:
    virtual ~Central() = default;
    // One advertising PDU heard while scanning (a scan response follows an
    // ADV_IND when the scan is active).
    virtual void on_advertising(const AdvertisingReport& report) = 0;
    // The connection that this central asked for is established.
    virtual void on_connected(TimePoint time, const BdAddr& peer, std::uint8_t peer_type) = 0;
    // One whole L2CAP payload from the robot on a fixed channel.
    virtual void on_l2cap(TimePoint time, std::uint16_t cid, std::span<const std::uint8_t> payload) = 0;
    // The connection has ended (reason: HCI error code; 0x16 when this central ended it).
    virtual void on_disconnected(TimePoint time, std::uint8_t reason) = 0;
};

// The robot's radio as centrals use it. One central is connected at a time.
class Radio {
public:
    virtual ~Radio() = default;
    virtual void attach(Central& central) = 0;
    virtual void detach(Central& central) = 0;  // ends its connection, if any
    virtual void set_scan(Central& central, ScanMode mode) = 0;
    // Ask for a connection; it is made at the robot's next connectable advertising
    // event (on_connected), or never if the robot stops advertising first. With
    // an interval the link has connection events, the first one interval after
    // the connection was made: what the central sends reaches the robot at the
    // next event, what the robot sends leaves at the next. Without one the link
    // carries both ways at once.
    virtual void connect(Central& central, const BdAddr& own_address, std::optional<Cycles> interval) = 0;
    virtual void cancel_connect(Central& central) = 0;
    // One whole L2CAP payload to the robot, handled at the board's next BLE
    // processing (or the one at the next connection event).
    virtual void send_l2cap(Central& central, std::uint16_t cid, std::span<const std::uint8_t> payload) = 0;
    // End the connection from the central's side; on_disconnected follows.
    virtual void disconnect(Central& central, std::uint8_t reason) = 0;
};

}  // namespace zy::sim::ble
