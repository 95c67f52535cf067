// The Attribute Protocol as the robot's server and the centrals speak it:
// opcodes, error codes and the MTU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace zy::sim::ble::att {

// The server's receive MTU, and so the ATT MTU of every connection.
inline constexpr std::uint16_t kMtu = 23;

// An Exchange MTU Response (Core v5.3, Vol 3, Part F, 3.4.2.2): opcode, Server Rx MTU.
inline constexpr std::size_t kExchangeMtuRspSize = 3;

// The highest attribute handle.
inline constexpr std::uint16_t kLastHandle = 0xFFFF;

// The formats of a Find Information Response (Core v5.3, Vol 3, Part F, 3.4.3.2).
inline constexpr std::uint8_t kUuidFormat16 = 0x01;
inline constexpr std::uint8_t kUuidFormat128 = 0x02;

enum class Opcode : std::uint8_t {
    ErrorRsp = 0x01,
    ExchangeMtuReq = 0x02,
    ExchangeMtuRsp = 0x03,
    FindInformationReq = 0x04,
    FindInformationRsp = 0x05,
    FindByTypeValueReq = 0x06,
    FindByTypeValueRsp = 0x07,
    ReadByTypeReq = 0x08,
    ReadByTypeRsp = 0x09,
    ReadReq = 0x0A,
    ReadRsp = 0x0B,
    ReadBlobReq = 0x0C,
    ReadBlobRsp = 0x0D,
    ReadMultipleReq = 0x0E,
    ReadMultipleRsp = 0x0F,
    ReadByGroupTypeReq = 0x10,
    ReadByGroupTypeRsp = 0x11,
    WriteReq = 0x12,
    WriteRsp = 0x13,
    PrepareWriteReq = 0x16,
    PrepareWriteRsp = 0x17,
    ExecuteWriteReq = 0x18,
    ExecuteWriteRsp = 0x19,
    HandleValueNtf = 0x1B,
    HandleValueInd = 0x1D,
    HandleValueCfm = 0x1E,
    WriteCmd = 0x52,
    SignedWriteCmd = 0xD2,
};

enum class Error : std::uint8_t {
    InvalidHandle = 0x01,
    ReadNotPermitted = 0x02,
    WriteNotPermitted = 0x03,
    InvalidPdu = 0x04,
    InsufficientAuthentication = 0x05,
    RequestNotSupported = 0x06,
    InvalidOffset = 0x07,
    InsufficientAuthorization = 0x08,
    PrepareQueueFull = 0x09,
    AttributeNotFound = 0x0A,
    AttributeNotLong = 0x0B,
    InsufficientEncryptionKeySize = 0x0C,
    InvalidAttributeValueLength = 0x0D,
    UnlikelyError = 0x0E,
    InsufficientEncryption = 0x0F,
    UnsupportedGroupType = 0x10,
    InsufficientResources = 0x11,
};

constexpr std::uint8_t code(Opcode op) { return static_cast<std::uint8_t>(op); }
constexpr std::uint8_t code(Error error) { return static_cast<std::uint8_t>(error); }

// Readable names for messages and test output.
const char* name(Opcode op);
const char* name(Error error);
inline std::ostream& operator<<(std::ostream& out, Opcode op) { return out << name(op); }
inline std::ostream& operator<<(std::ostream& out, Error error) { return out << name(error); }

// Bit 6 of an opcode marks a command: it is never answered.
constexpr bool is_command(std::uint8_t opcode) { return (opcode & 0x40) != 0; }

}  // namespace zy::sim::ble::att
