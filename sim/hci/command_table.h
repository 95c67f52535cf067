// The commands the virtual controller answers, one row each: opcode, parameter
// length, the event that answers it, whether it names a connection, its bit in
// Supported_Commands and the controller's handler. Read Local Supported Commands
// reports the bits that these rows give, so a command is listed exactly when
// it is answered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/bytes.h"

namespace zy::sim::hci {

class Controller;

// Command Complete or Command Status (Core v5.3, Vol 4, Part E, 7.7.14, 7.7.15).
enum class Reply : std::uint8_t { Complete, Status };

// A command about one connection names it by the handle in its first two
// parameter bytes. The controller answers an unknown handle for every such
// command in one place; the command's own handler runs only for the live
// connection and reads the parameters after the handle.
struct OnConnection {
    bool named;
    // Return parameters of Command Complete after the status and the handle,
    // zeroed when the handle is unknown.
    std::uint8_t results_after_handle;
};
inline constexpr OnConnection kNoConnection{false, 0};
inline constexpr OnConnection kConnection{true, 0};

// Where a command's bit lies in the Supported_Commands of Read Local Supported
// Commands (Core v5.3, Vol 4, Part E, 6.27): octet 0..63, bit 0..7. Read Local
// Supported Commands itself has no bit there.
inline constexpr std::size_t kSupportedCommandsOctets = 64;
struct CommandBit {
    std::uint8_t octet;
    std::uint8_t bit;
    constexpr bool listed() const { return octet < kSupportedCommandsOctets; }
};
inline constexpr CommandBit kNotListed{0xFF, 0};
using SupportedCommands = std::array<std::uint8_t, kSupportedCommandsOctets>;

struct Command {
    std::uint16_t opcode;
    std::uint8_t parameter_length;
    Reply reply;
    OnConnection connection;
    CommandBit supported;
    void (Controller::*run)(ByteReader& parameters);
};

class CommandTable {
public:
    // The row of `opcode`; nothing for a command the controller does not know.
    static const Command* find(std::uint16_t opcode);
    // Supported_Commands as the rows give it.
    static const SupportedCommands& supported_commands();

private:
    static const Command kRows[];
};

}  // namespace zy::sim::hci
