// Numbers of the HCI protocol that the virtual controller speaks: command
// opcodes, event codes, error codes and the ACL header fields; the H4 packet
// types come from sim/h4.h, which the btsnoop log shares.
#pragma once

#include <cstdint>

#include "sim/h4.h"

namespace zy::sim::hci {

// Opcode Group Field in the upper 6 bits, Opcode Command Field in the lower 10
// (Core v5.3, Vol 4, Part E, 5.4.1).
constexpr std::uint16_t opcode(std::uint16_t ogf, std::uint16_t ocf) {
    return static_cast<std::uint16_t>((ogf << 10) | ocf);
}

// Command opcodes, grouped as in Core v5.3, Vol 4, Part E, 7.1 to 7.8.
namespace op {
// Link control
inline constexpr std::uint16_t kDisconnect = opcode(0x01, 0x0006);
inline constexpr std::uint16_t kReadRemoteVersion = opcode(0x01, 0x001D);
// Controller and baseband
inline constexpr std::uint16_t kSetEventMask = opcode(0x03, 0x0001);
inline constexpr std::uint16_t kReset = opcode(0x03, 0x0003);
inline constexpr std::uint16_t kReadLeHostSupported = opcode(0x03, 0x006C);
inline constexpr std::uint16_t kWriteLeHostSupported = opcode(0x03, 0x006D);
// Informational
inline constexpr std::uint16_t kReadLocalVersion = opcode(0x04, 0x0001);
inline constexpr std::uint16_t kReadLocalSupportedCommands = opcode(0x04, 0x0002);
inline constexpr std::uint16_t kReadLocalFeatures = opcode(0x04, 0x0003);
inline constexpr std::uint16_t kReadBufferSize = opcode(0x04, 0x0005);
inline constexpr std::uint16_t kReadBdAddr = opcode(0x04, 0x0009);
// Status
inline constexpr std::uint16_t kReadRssi = opcode(0x05, 0x0005);
// LE controller
inline constexpr std::uint16_t kLeSetEventMask = opcode(0x08, 0x0001);
inline constexpr std::uint16_t kLeReadBufferSize = opcode(0x08, 0x0002);
inline constexpr std::uint16_t kLeReadLocalFeatures = opcode(0x08, 0x0003);
inline constexpr std::uint16_t kLeSetRandomAddress = opcode(0x08, 0x0005);
inline constexpr std::uint16_t kLeSetScanParameters = opcode(0x08, 0x000B);
inline constexpr std::uint16_t kLeSetScanEnable = opcode(0x08, 0x000C);
inline constexpr std::uint16_t kLeCreateConnection = opcode(0x08, 0x000D);
inline constexpr std::uint16_t kLeCreateConnectionCancel = opcode(0x08, 0x000E);
inline constexpr std::uint16_t kLeReadWhiteListSize = opcode(0x08, 0x000F);
inline constexpr std::uint16_t kLeClearWhiteList = opcode(0x08, 0x0010);
inline constexpr std::uint16_t kLeAddToWhiteList = opcode(0x08, 0x0011);
inline constexpr std::uint16_t kLeRemoveFromWhiteList = opcode(0x08, 0x0012);
inline constexpr std::uint16_t kLeConnectionUpdate = opcode(0x08, 0x0013);
inline constexpr std::uint16_t kLeReadRemoteFeatures = opcode(0x08, 0x0016);
inline constexpr std::uint16_t kLeStartEncryption = opcode(0x08, 0x0019);
inline constexpr std::uint16_t kLeReadSupportedStates = opcode(0x08, 0x001C);
}  // namespace op

// Event codes and LE Meta subevent codes (Core v5.3, Vol 4, Part E, 7.7).
namespace evt {
inline constexpr std::uint8_t kDisconnectionComplete = 0x05;
inline constexpr std::uint8_t kEncryptionChange = 0x08;
inline constexpr std::uint8_t kReadRemoteVersionComplete = 0x0C;
inline constexpr std::uint8_t kCommandComplete = 0x0E;
inline constexpr std::uint8_t kCommandStatus = 0x0F;
inline constexpr std::uint8_t kNumberOfCompletedPackets = 0x13;
inline constexpr std::uint8_t kLeMeta = 0x3E;
// LE Meta subevents
inline constexpr std::uint8_t kLeConnectionComplete = 0x01;
inline constexpr std::uint8_t kLeAdvertisingReport = 0x02;
inline constexpr std::uint8_t kLeConnectionUpdateComplete = 0x03;
inline constexpr std::uint8_t kLeReadRemoteFeaturesComplete = 0x04;
}  // namespace evt

// HCI error codes used as command statuses and disconnection reasons (Core
// v5.3, Vol 1, Part F, 1.3).
namespace status {
inline constexpr std::uint8_t kSuccess = 0x00;
inline constexpr std::uint8_t kUnknownCommand = 0x01;
inline constexpr std::uint8_t kUnknownConnection = 0x02;
inline constexpr std::uint8_t kPinOrKeyMissing = 0x06;
inline constexpr std::uint8_t kMemoryCapacityExceeded = 0x07;
inline constexpr std::uint8_t kConnectionLimitExceeded = 0x09;
inline constexpr std::uint8_t kCommandDisallowed = 0x0C;
inline constexpr std::uint8_t kInvalidParameters = 0x12;
}  // namespace status

// ACL packet boundary flags (Core v5.3, Vol 4, Part E, 5.4.2).
enum class PacketBoundary : std::uint8_t {
    FirstNonFlushable = 0b00,
    Continuation = 0b01,
    FirstFlushable = 0b10,
    Complete = 0b11,
};

// The first field of an ACL packet: the connection handle in bits 0-11, the
// packet boundary flag in bits 12-13 and the broadcast flag, always 0 on LE, in
// bits 14-15 (Core v5.3, Vol 4, Part E, 5.4.2).
constexpr std::uint16_t acl_header(std::uint16_t handle, PacketBoundary boundary) {
    return static_cast<std::uint16_t>(handle | (static_cast<unsigned>(boundary) << 12));
}
constexpr std::uint16_t acl_handle(std::uint16_t header) { return static_cast<std::uint16_t>(header & 0x0FFF); }
constexpr PacketBoundary acl_boundary(std::uint16_t header) {
    return static_cast<PacketBoundary>((header >> 12) & 0x3);
}

}  // namespace zy::sim::hci
