/*
 * Carries out one action at a time on the in-process central and folds what came of it into a
 * CentralResult. Actions other than connect() first check the link, so without a connection they
 * end as a failure and never reach central_. Requests that expect an ATT answer pass it through
 * att_answer(); pair() sorts its SMP answer itself, and write_command() has no answer to judge.
 */
#include "app/central_actions.h"

#include <cstdio>

#include "sim/ble/smp.h"
#include "sim/bytes.h"

namespace zy::app {
namespace {

namespace ble = sim::ble;

CentralResult failure(std::string reason) {
    CentralResult result;
    result.failure = std::move(reason);
    return result;
}

}  // namespace

std::string outcome_text(const std::optional<std::uint8_t>& error) {
    if (!error) return "ok";
    char text[16];
    std::snprintf(text, sizeof text, "error 0x%02x", *error);
    return text;
}

CentralActions::CentralActions(sim::Board& board, sim::ble::BdAddr address) : central_(board, address) {}

CentralResult CentralActions::connect() {
    if (central_.connected()) return failure("already connected");
    if (!central_.connect()) return failure("the robot did not advertise within the connect timeout");
    return {};
}

CentralResult CentralActions::disconnect() {
    if (!central_.connected()) return failure("not connected");
    central_.disconnect();
    return {};
}

CentralResult CentralActions::write(std::uint16_t handle, const std::vector<std::uint8_t>& value) {
    if (!central_.connected()) return failure("not connected");
    return att_answer(central_.write(handle, value), ble::att::Opcode::WriteRsp);
}

CentralResult CentralActions::write_command(std::uint16_t handle, const std::vector<std::uint8_t>& value) {
    if (!central_.connected()) return failure("not connected");
    central_.write_command(handle, value);
    return {};
}

CentralResult CentralActions::read(std::uint16_t handle) {
    if (!central_.connected()) return failure("not connected");
    return att_answer(central_.read(handle), ble::att::Opcode::ReadRsp);
}

CentralResult CentralActions::exchange_mtu(std::uint16_t mtu) {
    if (!central_.connected()) return failure("not connected");
    return att_answer(central_.exchange_mtu(mtu), ble::att::Opcode::ExchangeMtuRsp);
}

CentralResult CentralActions::pair() {
    if (!central_.connected()) return failure("not connected");
    const std::optional<std::vector<std::uint8_t>> answer = central_.pair();
    // An empty answer has to end here, since its first byte is read next.
    if (!answer || answer->empty()) return failure("no SMP answer");
    CentralResult result;
    // A refusal is told by its code and its length together, and its reason is byte 1. Any other
    // answer goes into value and counts as success.
    if ((*answer)[0] == static_cast<std::uint8_t>(ble::smp::Code::PairingFailed) &&
        answer->size() == ble::smp::kPairingFailedSize) {
        result.error = (*answer)[1];
    } else {
        result.value = *answer;
    }
    return result;
}

// The order of the checks matters: an Error Response has an opcode of its own, so it must be taken
// out before the opcode is compared, or a refusal would be told as an unexpected answer.
CentralResult CentralActions::att_answer(const sim::central::AttReply& reply, ble::att::Opcode expected) const {
    // The link is asked about again because it may have ended while the answer was awaited.
    if (!reply.received()) return failure(central_.connected() ? "no ATT answer" : "the connection ended");
    CentralResult result;
    if (const auto error = reply.error()) {
        result.error = ble::att::code(*error);
        result.error_name = ble::att::name(*error);
        return result;
    }
    if (!reply.is(expected))
        return failure(std::string("answered with ") + ble::att::name(static_cast<ble::att::Opcode>(reply.opcode())));
    if (expected == ble::att::Opcode::ReadRsp) result.value = reply.value();
    // The MTU is the two bytes after the opcode, low byte first: 03 17 00 gives 23. With another
    // length mtu stays unset.
    if (expected == ble::att::Opcode::ExchangeMtuRsp && reply.pdu().size() == ble::att::kExchangeMtuRspSize)
        result.mtu = sim::get_le16(reply.pdu(), 1);
    return result;
}

}  // namespace zy::app
