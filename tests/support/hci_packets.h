// HCI packets as a test writes them, field by field from the layouts of
// Core v5.3, Vol 4, Part E, 5.4 (H4 type byte first) and Vol 3, Part A, 3.1,
// rather than with the controller's own builders: the tests stay an
// independent record of the bytes on the wire.
#pragma once

#include <cstdint>

#include "sim/bytes.h"

namespace zy::test::hci {

using sim::Bytes;

Bytes command(std::uint16_t opcode, const Bytes& parameters = {});
// An ACL packet with the whole 16-bit handle field as given (handle and flags).
Bytes acl_field(std::uint16_t handle_field, const Bytes& data);
// An ACL packet for `handle` with packet boundary flag `boundary` (bits 12-13).
Bytes acl(std::uint16_t handle, std::uint8_t boundary, const Bytes& data);
// An L2CAP basic frame: length, channel, payload.
Bytes l2cap(std::uint16_t cid, const Bytes& payload);

Bytes command_complete(std::uint16_t opcode, const Bytes& return_parameters);
Bytes command_status(std::uint8_t status, std::uint16_t opcode);
// Number Of Completed Packets: one packet of `handle`.
Bytes completed_packets(std::uint16_t handle);

// HCI Reset and its Command Complete with success: every host's first exchange.
Bytes reset_command();
Bytes reset_complete();

}  // namespace zy::test::hci
