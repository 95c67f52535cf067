/*
 * Builds HCI test packets as flat byte strings, each starting with the H4 type byte, except for
 * the L2CAP frame, which is meant to travel as ACL data. Length fields are computed from the data
 * passed in, while events of fixed shape carry a literal length. Nothing here keeps state, so
 * calls may come in any order.
 */
#include "tests/support/hci_packets.h"

namespace zy::test::hci {
namespace {

constexpr std::uint8_t kH4Command = 0x01;
constexpr std::uint8_t kH4Acl = 0x02;
constexpr std::uint8_t kH4Event = 0x04;
constexpr std::uint8_t kCommandCompleteEvent = 0x0E;
constexpr std::uint8_t kCommandStatusEvent = 0x0F;
constexpr std::uint8_t kNumberOfCompletedPacketsEvent = 0x13;
constexpr std::uint8_t kCommandsTheHostMaySend = 0x01;
constexpr std::uint16_t kResetOpcode = 0x0C03;  // OGF 0x03, OCF 0x0003
constexpr std::uint8_t kSuccess = 0x00;

}  // namespace

using sim::ByteWriter;

Bytes command(std::uint16_t opcode, const Bytes& parameters) {
    // The length is a single byte, so parameters must not exceed 255 bytes.
    return ByteWriter()
        .u8(kH4Command)
        .u16(opcode)
        .u8(static_cast<std::uint8_t>(parameters.size()))
        .bytes(parameters)
        .take();
}

Bytes acl_field(std::uint16_t handle_field, const Bytes& data) {
    return ByteWriter().u8(kH4Acl).u16(handle_field).u16(static_cast<std::uint16_t>(data.size())).bytes(data).take();
}

Bytes acl(std::uint16_t handle, std::uint8_t boundary, const Bytes& data) {
    // The flag sits directly above the 12-bit handle: handle 0x0040 with boundary 2 gives 0x2040.
    // A handle above 0x0FFF would spill into the flags.
    return acl_field(static_cast<std::uint16_t>(handle | (boundary << 12)), data);
}

Bytes l2cap(std::uint16_t cid, const Bytes& payload) {
    return ByteWriter().u16(static_cast<std::uint16_t>(payload.size())).u16(cid).bytes(payload).take();
}

Bytes command_complete(std::uint16_t opcode, const Bytes& return_parameters) {
    // The 3 covers the command count and the two opcode bytes, so reset_complete, with one status
    // byte, gets length 4.
    return ByteWriter()
        .u8(kH4Event)
        .u8(kCommandCompleteEvent)
        .u8(static_cast<std::uint8_t>(3 + return_parameters.size()))
        .u8(kCommandsTheHostMaySend)
        .u16(opcode)
        .bytes(return_parameters)
        .take();
}

Bytes command_status(std::uint8_t status, std::uint16_t opcode) {
    return ByteWriter()
        .u8(kH4Event)
        .u8(kCommandStatusEvent)
        .u8(0x04)
        .u8(status)
        .u8(kCommandsTheHostMaySend)
        .u16(opcode)
        .take();
}

Bytes completed_packets(std::uint16_t handle) {
    return ByteWriter()
        .u8(kH4Event)
        .u8(kNumberOfCompletedPacketsEvent)
        .u8(0x05)
        .u8(0x01)  // one handle
        .u16(handle)
        .u16(0x0001)  // one packet
        .take();
}

Bytes reset_command() { return command(kResetOpcode); }

Bytes reset_complete() { return command_complete(kResetOpcode, {kSuccess}); }

}  // namespace zy::test::hci
