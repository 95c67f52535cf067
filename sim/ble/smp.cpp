#include "sim/ble/smp.h"

#include <array>

#include "platform/ble_config.h"
#include "sim/ble/link.h"

namespace zy::sim::ble {

void Smp::on_pdu(std::span<const std::uint8_t> pdu) {
    if (pdu.empty()) return;
    const std::uint8_t code = pdu[0];
    // Reserved codes are ignored, and a failure report needs no answer.
    if (code == 0 || code > static_cast<std::uint8_t>(smp::Code::LastDefined)) return;
    if (code == static_cast<std::uint8_t>(smp::Code::PairingFailed)) return;
    if (code != static_cast<std::uint8_t>(smp::Code::PairingRequest)) {
        // Every other step belongs to a pairing, and none is ever under way.
        return send_failed(smp::Reason::PairingNotSupported);
    }
    if (pdu.size() != smp::kPairingRequestSize) return send_failed(smp::Reason::InvalidParameters);
    // What the central asks for: AuthReq bit 2 asks for protection against a
    // man in the middle (level 3), otherwise level 2; bits 0-1 are the bonding flags.
    const std::uint8_t auth_req = pdu[3];
    CYBLE_GAP_AUTH_INFO_T requested{
        static_cast<std::uint8_t>((auth_req & 0x04) ? 0x12 : 0x11),
        static_cast<std::uint8_t>(auth_req & 0x03),
        pdu[4],
        0,
        auth_req,
    };
    events_.raise(CYBLE_EVT_GAP_AUTH_REQ, &requested);
}

void Smp::refuse_pairing() {
    cyBle_authInfo.authErr = CYBLE_GAP_AUTH_ERROR_PAIRING_NOT_SUPPORTED;
    send_failed(smp::Reason::PairingNotSupported);
}

void Smp::send_failed(smp::Reason reason) {
    const std::array<std::uint8_t, 2> pdu{static_cast<std::uint8_t>(smp::Code::PairingFailed),
                                          static_cast<std::uint8_t>(reason)};
    channel_.send(kCidSmp, pdu);
}

}  // namespace zy::sim::ble
