// The Security Manager of a peripheral configured for no security (mode 1,
// level 1): each Pairing Request is raised as the authentication event and
// refused with Pairing Not Supported; the link stays up and unencrypted.
#pragma once

#include <cstdint>
#include <span>

#include "sim/ble/layers.h"

namespace zy::sim::ble::smp {

enum class Code : std::uint8_t {
    PairingRequest = 0x01,
    PairingResponse = 0x02,
    PairingConfirm = 0x03,
    PairingRandom = 0x04,
    PairingFailed = 0x05,
    SecurityRequest = 0x0B,
    LastDefined = 0x0E,  // Pairing Keypress Notification
};

enum class Reason : std::uint8_t {
    PairingNotSupported = 0x05,
    InvalidParameters = 0x0A,
};

inline constexpr std::size_t kPairingRequestSize = 7;

}  // namespace zy::sim::ble::smp

namespace zy::sim::ble {

class Smp {
public:
    Smp(EventSink& events, L2capChannel& channel) : events_(events), channel_(channel) {}

    void on_pdu(std::span<const std::uint8_t> pdu);
    // The platform's answer to the authentication event of a Pairing Request.
    void refuse_pairing();

private:
    void send_failed(smp::Reason reason);

    EventSink& events_;
    L2capChannel& channel_;
};

}  // namespace zy::sim::ble
