#include "sim/ble/smp.h"

#include <array>

#include "platform/ble_config.h"

namespace zy::sim::ble {
namespace {

// The security level that a request's AuthReq asks for, as the
// authentication event reports it: level 3 with MITM protection, else level 2.
constexpr std::uint8_t kLevelAuthenticated = 0x12;
constexpr std::uint8_t kLevelUnauthenticated = 0x11;

}  // namespace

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
    const std::uint8_t auth_req = pdu[smp::pairing_request::kAuthReq];
    CYBLE_GAP_AUTH_INFO_T requested{
        (auth_req & smp::kAuthMitm) ? kLevelAuthenticated : kLevelUnauthenticated,
        static_cast<std::uint8_t>(auth_req & smp::kAuthBondingFlags),
        pdu[smp::pairing_request::kMaxKeySize],
        0,
        auth_req,
    };
    events_.raise(CYBLE_EVT_GAP_AUTH_REQ, &requested);
}

bool Smp::on_event(std::uint32_t code, void* /*param*/) {
    if (code != CYBLE_EVT_GAP_AUTH_REQ) return false;
    cyBle_authInfo.authErr = CYBLE_GAP_AUTH_ERROR_PAIRING_NOT_SUPPORTED;
    send_failed(smp::Reason::PairingNotSupported);
    return false;
}

void Smp::send_failed(smp::Reason reason) {
    const std::array<std::uint8_t, smp::kPairingFailedSize> pdu{static_cast<std::uint8_t>(smp::Code::PairingFailed),
                                                                static_cast<std::uint8_t>(reason)};
    channel_.send(pdu);
}

}  // namespace zy::sim::ble
