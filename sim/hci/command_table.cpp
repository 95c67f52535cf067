/*
 * Keeps one constant row per HCI command and serves two readers from it: the controller, which
 * looks a row up by opcode to check and run a command, and the Supported_Commands bitmap, which is
 * folded from the same rows at compile time. A lookup hands out a pointer into static storage, so
 * it stays valid for the whole run and nobody owns it. A row that claims a bit already taken stops
 * the build, which keeps the reported bitmap and the answered commands in step.
 */
#include "sim/hci/command_table.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <span>

#include "sim/hci/controller.h"
#include "sim/hci/hci_defs.h"

namespace zy::sim::hci {
namespace {

// Starts from zeroed octets and ORs in the bit of each listed row, so the order of rows does not
// matter. For example, Reset at {5, 7} makes octet 5 0x80, and Set Event Mask at {5, 6} then makes
// it 0xC0.
constexpr SupportedCommands supported_commands_of(std::span<const Command> commands) {
    SupportedCommands octets{};
    for (const auto& command : commands) {
        // An unlisted row carries octet 0xFF, past the 64 octets, so at() would be out of range;
        // in constant evaluation that breaks the build.
        if (!command.supported.listed()) continue;
        std::uint8_t& octet = octets.at(command.supported.octet);
        octet = static_cast<std::uint8_t>(octet | (1U << command.supported.bit));
    }
    return octets;
}

// Every row but Read Local Supported Commands names a bit of its own.
constexpr bool one_bit_per_row(std::span<const Command> commands) {
    // Two rows with the same bit merge in the bitmap, so the population count falls below the
    // number of listed rows. The 28 rows here give 27 listed and 27 bits, and 27 + 1 matches the
    // table size; a second unlisted row would fail that last test.
    std::size_t listed = 0;
    for (const auto& command : commands) listed += command.supported.listed() ? 1 : 0;
    std::size_t bits = 0;
    for (const std::uint8_t octet : supported_commands_of(commands)) bits += std::popcount(octet);
    return listed == bits && listed + 1 == commands.size();
}

}  // namespace

// Each row follows its section of Core v5.3, Vol 4, Part E.
constexpr Command CommandTable::kRows[] = {
    // 7.3.2
    {op::kReset, 0, Reply::Complete, kNoConnection, {5, 7}, &Controller::reset},
    // 7.3.1
    {op::kSetEventMask, 8, Reply::Complete, kNoConnection, {5, 6}, &Controller::set_event_mask},
    // 7.3.78
    {op::kReadLeHostSupported, 0, Reply::Complete, kNoConnection, {24, 5}, &Controller::read_le_host_supported},
    // 7.3.79
    {op::kWriteLeHostSupported, 2, Reply::Complete, kNoConnection, {24, 6}, &Controller::write_le_host_supported},
    // 7.4.1
    {op::kReadLocalVersion, 0, Reply::Complete, kNoConnection, {14, 3}, &Controller::read_local_version},
    // 7.4.2
    {op::kReadLocalSupportedCommands, 0, Reply::Complete, kNoConnection, kNotListed,
     &Controller::read_local_supported_commands},
    // 7.4.3
    {op::kReadLocalFeatures, 0, Reply::Complete, kNoConnection, {14, 5}, &Controller::read_local_features},
    // 7.4.5
    {op::kReadBufferSize, 0, Reply::Complete, kNoConnection, {14, 7}, &Controller::read_buffer_size},
    // 7.4.6
    {op::kReadBdAddr, 0, Reply::Complete, kNoConnection, {15, 1}, &Controller::read_bd_addr},
    // 7.5.4; for an unknown handle: status, handle and an RSSI of 0
    {op::kReadRssi, 2, Reply::Complete, {true, 1}, {15, 5}, &Controller::read_rssi},
    // 7.8.1
    {op::kLeSetEventMask, 8, Reply::Complete, kNoConnection, {25, 0}, &Controller::le_set_event_mask},
    // 7.8.2
    {op::kLeReadBufferSize, 0, Reply::Complete, kNoConnection, {25, 1}, &Controller::le_read_buffer_size},
    // 7.8.3
    {op::kLeReadLocalFeatures, 0, Reply::Complete, kNoConnection, {25, 2}, &Controller::le_read_local_features},
    // 7.8.4
    {op::kLeSetRandomAddress, 6, Reply::Complete, kNoConnection, {25, 4}, &Controller::le_set_random_address},
    // 7.8.10
    {op::kLeSetScanParameters, 7, Reply::Complete, kNoConnection, {26, 2}, &Controller::le_set_scan_parameters},
    // 7.8.11
    {op::kLeSetScanEnable, 2, Reply::Complete, kNoConnection, {26, 3}, &Controller::le_set_scan_enable},
    // 7.8.12
    {op::kLeCreateConnection, 25, Reply::Status, kNoConnection, {26, 4}, &Controller::le_create_connection},
    // 7.8.13
    {op::kLeCreateConnectionCancel,
     0,
     Reply::Complete,
     kNoConnection,
     {26, 5},
     &Controller::le_create_connection_cancel},
    // 7.8.14
    {op::kLeReadWhiteListSize, 0, Reply::Complete, kNoConnection, {26, 6}, &Controller::le_read_white_list_size},
    // 7.8.15
    {op::kLeClearWhiteList, 0, Reply::Complete, kNoConnection, {26, 7}, &Controller::le_clear_white_list},
    // 7.8.16
    {op::kLeAddToWhiteList, 7, Reply::Complete, kNoConnection, {27, 0}, &Controller::le_add_to_white_list},
    // 7.8.17
    {op::kLeRemoveFromWhiteList, 7, Reply::Complete, kNoConnection, {27, 1}, &Controller::le_remove_from_white_list},
    // 7.8.18
    {op::kLeConnectionUpdate, 14, Reply::Status, kConnection, {27, 2}, &Controller::le_connection_update},
    // 7.8.21
    {op::kLeReadRemoteFeatures, 2, Reply::Status, kConnection, {27, 5}, &Controller::le_read_remote_features},
    // 7.8.24
    {op::kLeStartEncryption, 28, Reply::Status, kConnection, {28, 0}, &Controller::le_start_encryption},
    // 7.8.27
    {op::kLeReadSupportedStates, 0, Reply::Complete, kNoConnection, {28, 3}, &Controller::le_read_supported_states},
    // 7.1.6
    {op::kDisconnect, 3, Reply::Status, kConnection, {0, 5}, &Controller::disconnect},
    // 7.1.23
    {op::kReadRemoteVersion, 2, Reply::Status, kConnection, {2, 7}, &Controller::read_remote_version},
};

// The first match wins, so an opcode may have only one row: a later duplicate would never run, and
// the bit check does not compare opcodes.
const Command* CommandTable::find(std::uint16_t opcode) {
    const auto* row =
        std::find_if(std::begin(kRows), std::end(kRows), [&](const Command& c) { return c.opcode == opcode; });
    return row == std::end(kRows) ? nullptr : row;
}

const SupportedCommands& CommandTable::supported_commands() {
    // The check sits inside a member because kRows is private and cannot be named at namespace
    // scope.
    static_assert(one_bit_per_row(kRows), "each command has a bit of its own");
    // Static storage lets the function return a reference that outlives the call.
    static constexpr SupportedCommands kBits = supported_commands_of(kRows);
    return kBits;
}

}  // namespace zy::sim::hci
