// The Security Manager of a peripheral configured for no security (mode 1,
// level 1): each Pairing Request is raised as the authentication event and
// refused with Pairing Not Supported; the link stays up and unencrypted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/ble/event_dispatch.h"
#include "sim/ble/l2cap.h"
#include "sim/ble/layers.h"

namespace zy::sim::ble::smp {

// Command codes (Core v5.3, Vol 3, Part H, 3.3).
enum class Code : std::uint8_t {
    PairingRequest = 0x01,
    PairingResponse = 0x02,
    PairingConfirm = 0x03,
    PairingRandom = 0x04,
    PairingFailed = 0x05,
    SecurityRequest = 0x0B,
    LastDefined = 0x0E,  // Pairing Keypress Notification
};

// Pairing Failed reasons (Core v5.3, Vol 3, Part H, 3.5.5).
enum class Reason : std::uint8_t {
    PairingNotSupported = 0x05,
    InvalidParameters = 0x0A,
};

// The Pairing Request (Core v5.3, Vol 3, Part H, 3.5.1): code, IO capability,
// OOB data flag, AuthReq, maximum key size, initiator and responder key
// distribution.
inline constexpr std::size_t kPairingRequestSize = 7;
// Pairing Failed (Vol 3, Part H, 3.5.5): code, reason.
inline constexpr std::size_t kPairingFailedSize = 2;
namespace pairing_request {
inline constexpr std::size_t kAuthReq = 3;
inline constexpr std::size_t kMaxKeySize = 4;
}  // namespace pairing_request

inline constexpr std::uint8_t kIoNoInputNoOutput = 0x03;
inline constexpr std::uint8_t kOobNotPresent = 0x00;
// AuthReq: bits 0-1 the bonding flags, bit 2 protection against a man in the middle.
inline constexpr std::uint8_t kAuthBonding = 0x01;
inline constexpr std::uint8_t kAuthBondingFlags = 0x03;
inline constexpr std::uint8_t kAuthMitm = 0x04;
inline constexpr std::uint8_t kMaxKeySize = 16;
// Key distribution: the encryption, identity and signing keys.
inline constexpr std::uint8_t kAllKeys = 0x07;

}  // namespace zy::sim::ble::smp

namespace zy::sim::ble {

class Smp final : public PduReceiver, public PlatformHandler {
public:
    Smp(EventDispatch& events, FixedChannel channel) : events_(events), channel_(channel) {}

    void on_pdu(std::span<const std::uint8_t> pdu) override;
    // The component answers the authentication event of a Pairing Request with its refusal.
    bool on_event(std::uint32_t code, void* param) override;

private:
    void send_failed(smp::Reason reason);

    EventDispatch& events_;
    FixedChannel channel_;
};

}  // namespace zy::sim::ble
