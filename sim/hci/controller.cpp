/*
 * Simulates a Bluetooth LE controller in the central role: H4 packets from a host become calls on
 * a simulated radio, and the radio's callbacks become events and ACL packets for the host. A
 * command passes through receive and handle_command to its row in kCommands, whose handler answers
 * it and then sends any event that reports the outcome. ACL fragments are joined into one L2CAP
 * PDU before the radio gets it, and PDUs from the radio are cut into fragments again. A link is
 * first a pending initiation and then a connection, not both at once, and the radio's scan mode is
 * derived from the host's scan setting and that initiation.
 */
#include "sim/hci/controller.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>

namespace zy::sim::hci {
namespace {

// Event masks after reset: the default page of Set Event Mask, and the five LE
// subevents that LE Set Event Mask enables by default (Core v5.3, Vol 4, Part E,
// 7.3.1, 7.8.1).
constexpr std::uint64_t kDefaultEventMask = 0x00001FFF'FFFFFFFF;
constexpr std::uint64_t kDefaultLeEventMask = 0x1F;
// Set Event Mask bits of the maskable events sent here (Core v5.3, Vol 4, Part E, 7.3.1).
constexpr int kMaskDisconnectionComplete = 4;
// These mask constants are bit positions, not masks; the senders test them with 1ULL << n.
constexpr int kMaskEncryptionChange = 7;
constexpr int kMaskReadRemoteVersionComplete = 11;
// The default mask sets bits 0 to 44, so bit 61 is off after a reset. No LE event reaches the host
// until it sets this bit with Set Event Mask.
constexpr int kMaskLeMeta = 61;

constexpr std::uint8_t kRoleCentral = 0x00;  // LE Connection Complete (Core v5.3, Vol 4, Part E, 7.7.65.1)
constexpr std::uint8_t kHciVersion42 = 0x08;
// Reported for this controller and for the remote device alike, in read_local_version and
// read_remote_version.
constexpr std::uint16_t kManufacturerUnassigned = 0xFFFF;
constexpr std::uint64_t kLeFeatureEncryption = 0x01;  // LE feature bit 0 (Core v5.3, Vol 6, Part B, 4.6)
// LMP features: BR/EDR not supported (bit 37), LE supported by the controller
// (bit 38) (Core v5.3, Vol 2, Part C, 3.3).
constexpr std::uint64_t kLmpFeaturesLeOnly = (1ULL << 37) | (1ULL << 38);
// Every state and state combination up to the connection-master ones (Core
// v5.3, Vol 4, Part E, 7.8.27).
constexpr std::uint64_t kLeSupportedStates = 0x000003FF'FFFFFFFF;
constexpr std::uint16_t kLastHandle = 0x0EFF;  // Connection_Handle range (Core v5.3, Vol 4, Part E, 5.4.2)

// The reasons a host may give in Disconnect (Core v5.3, Vol 4, Part E, 7.1.6).
constexpr std::uint8_t kAllowedDisconnectReasons[] = {0x05, 0x13, 0x14, 0x15, 0x1A, 0x29, 0x3B};

// digits is a minimum width padded with zeros: hex(0x40, 3) gives "0x040".
std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// The connection parameters of LE Create Connection and LE Connection Update
// (Core v5.3, Vol 4, Part E, 7.8.12, 7.8.18).
bool valid_connection_parameters(std::uint16_t interval_min, std::uint16_t interval_max, std::uint16_t latency,
                                 std::uint16_t timeout) {
    // Two bounds are enough: with min <= max, a minimum of at least 0x0006 and a maximum of at
    // most 0x0C80 hold both values in range.
    if (interval_min < 0x0006 || interval_max > 0x0C80 || interval_min > interval_max) return false;
    // The comparison below counts in quarter milliseconds to stay in integers. With interval_max
    // 40 (50 ms) and latency 4, the right side is 5 * 40 * 5 * 2 = 2000. A timeout of 50 (500 ms)
    // gives 50 * 40 = 2000 and fails, since the timeout must be strictly longer; 51 gives 2040 and
    // passes. The range checks here keep the products well inside int.
    if (latency > 0x01F3 || timeout < 0x000A || timeout > 0x0C80) return false;
    // The supervision timeout (10 ms units) must exceed twice the effective
    // interval (1.25 ms units) (Core v5.3, Vol 6, Part B, 4.5.2).
    return timeout * 10 * 4 > (1 + latency) * interval_max * 5 * 2;
}

}  // namespace

// One row per command: opcode, parameter length, the event that answers it
// (Command Complete or Command Status, Core v5.3, Vol 4, Part E, 7.7.14, 7.7.15),
// whether it names a connection, its octet and bit in Supported_Commands (6.27)
// and its handler. Each row follows its section of Core v5.3, Vol 4, Part E.
constexpr Controller::Command Controller::kCommands[] = {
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

// Builds the Supported_Commands bitmap from the table, so the two cannot drift apart. The rows {5,
// 7} and {5, 6}, for instance, make octet 5 equal to 0xC0.
constexpr Controller::SupportedCommands Controller::supported_commands_of(std::span<const Command> commands) {
    SupportedCommands octets{};
    for (const auto& command : commands) {
        // The row marked kNotListed has no octet and bit to set.
        if (!command.supported.listed()) continue;
        std::uint8_t& octet = octets.at(command.supported.octet);
        octet = static_cast<std::uint8_t>(octet | (1U << command.supported.bit));
    }
    return octets;
}

// Compares the number of listed rows with the number of bits set: two rows sharing a bit would set
// it once and leave fewer bits than rows. The table has 28 rows, so 27 listed rows must yield 27
// bits. The second condition allows exactly one unlisted row, so a further row added without a bit
// fails the static_assert in read_local_supported_commands.
constexpr bool Controller::one_bit_per_row(std::span<const Command> commands) {
    std::size_t listed = 0;
    for (const auto& command : commands) listed += command.supported.listed() ? 1 : 0;
    std::size_t bits = 0;
    for (const std::uint8_t octet : supported_commands_of(commands)) bits += std::popcount(octet);
    return listed == bits && listed + 1 == commands.size();
}

// Evaluated at compile time, so it has to come after both the table and the definition of
// supported_commands_of.
constexpr Controller::SupportedCommands Controller::kSupportedCommands = supported_commands_of(kCommands);

// Starts with the same event masks that reset restores, so a host that skips the Reset command
// meets the same defaults.
Controller::Controller(ble::Radio& radio, Sink to_host, ControllerOptions options)
    : radio_(radio),
      to_host_(std::move(to_host)),
      options_(std::move(options)),
      event_mask_(kDefaultEventMask),
      le_event_mask_(kDefaultLeEventMask) {
    // Done in the body, after the members are initialised, so that a callback from the radio finds
    // a complete object.
    radio_.attach(central_);
}

Controller::~Controller() {
    // Set before detaching: if the radio ends the link in detach, the resulting events and data
    // are held back by this flag and do not reach to_host_ during destruction.
    detaching_ = true;
    radio_.detach(central_);
}

// Returns a message when the packet is malformed at the transport level and gets no HCI answer. A
// well-framed command returns nullopt even if it is refused, since the refusal goes to the host as
// an event.
std::optional<std::string> Controller::receive(std::span<const std::uint8_t> packet) {
    if (packet.empty()) return "empty packet";
    switch (static_cast<H4Type>(packet[0])) {
    case H4Type::Command:
        // The header is the type byte, two opcode bytes and the length byte, so a Disconnect with
        // 3 parameter bytes is 7 bytes in all. The size test comes first because packet[3] may not
        // exist.
        if (packet.size() < 4 || packet.size() != 4u + packet[3])
            return "HCI command of " + std::to_string(packet.size()) + " bytes disagrees with its length field";
        handle_command(packet);
        return std::nullopt;
    case H4Type::Acl: return handle_acl(packet);
    default: return "H4 packet type " + hex(packet[0], 2) + " is not sent by hosts (expected 0x01 command or 0x02 ACL)";
    }
}

// ---- Commands ----

void Controller::handle_command(std::span<const std::uint8_t> packet) {
    // Kept in a member because command_complete and command_status echo it. It must be set before
    // any answer, including the one for an unknown opcode.
    current_opcode_ = get_le16(packet, 1);
    const auto parameters = packet.subspan(4);
    const auto* command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                       [&](const Command& c) { return c.opcode == current_opcode_; });
    // Without a row there is no reply kind to look up, so unknown opcodes are answered with
    // Command Status.
    if (command == std::end(kCommands)) {
        command_status(status::kUnknownCommand);
        return;
    }
    // This exact match is what lets the handlers read their fields without length checks. A row's
    // parameter_length counts the connection handle too, and must cover what its handler reads.
    if (parameters.size() != command->parameter_length) {
        options_.log("HCI command " + hex(current_opcode_, 4) + " with " + std::to_string(parameters.size()) +
                     " parameter bytes, expected " + std::to_string(command->parameter_length));
        refuse(*command, status::kInvalidParameters);
        return;
    }
    if (command->connection.named) {
        // The handle is judged before any other parameter, and Command Complete
        // still returns it (Core v5.3, Vol 4, Part E, 4.5).
        const std::uint16_t handle = get_le16(parameters, 0);
        // Handlers of rows that name a connection use connection_ without testing it, so they rely
        // on this check having passed.
        if (!connection_is(handle)) {
            ByteWriter results;
            results.u16(handle);
            // Zeros stand in for the results that would follow the handle. For Read RSSI that is
            // one byte, and refuse puts the status in front, giving status, handle, 0.
            for (int i = 0; i < command->connection.results_after_handle; ++i) results.u8(0);
            refuse(*command, status::kUnknownConnection, results.take());
            return;
        }
    }
    // The handle has been judged already and is cut off, so such a handler starts at the next
    // parameter: disconnect reads the reason first.
    ByteReader reader(command->connection.named ? parameters.subspan(2) : parameters);
    (this->*command->run)(reader);
}

// Answers with the same event kind a successful command would get, because a host waits for that
// kind. Command Status has no room for results, so for those rows results_after_status is dropped.
void Controller::refuse(const Command& command, std::uint8_t status,
                        std::span<const std::uint8_t> results_after_status) {
    if (command.reply == Reply::Status)
        command_status(status);
    else
        command_complete(ByteWriter().u8(status).bytes(results_after_status).take());
}

void Controller::reset(ByteReader&) {
    // Clears the scan setting and the initiation, but leaves the radio's scan mode to
    // update_radio_scan below, which then arrives at Off. next_handle_ is not touched, so
    // connection handles go on counting across a reset.
    drop_link_state();
    event_mask_ = kDefaultEventMask;
    le_event_mask_ = kDefaultLeEventMask;
    random_address_.reset();
    white_list_.clear();
    scan_active_ = false;
    scan_use_white_list_ = false;
    update_radio_scan();
    command_complete_status(status::kSuccess);
}

void Controller::set_event_mask(ByteReader& p) {
    // Affects just the events whose senders test it. Command Complete, Command Status and Number
    // Of Completed Packets go to send_event directly and cannot be masked.
    event_mask_ = p.u64();
    command_complete_status(status::kSuccess);
}

void Controller::read_le_host_supported(ByteReader&) {
    // The second byte was Simultaneous_LE_Host, now unused and 0.
    command_complete(ByteWriter().u8(status::kSuccess).u8(le_supported_host_).u8(0).take());
}

void Controller::write_le_host_supported(ByteReader& p) {
    // Kept as given for read_le_host_supported to return; scanning and connecting do not depend on
    // it. The second parameter byte is left unread.
    le_supported_host_ = p.u8();
    command_complete_status(status::kSuccess);
}

void Controller::read_local_version(ByteReader&) {
    // Status, HCI version and revision, then LMP version, manufacturer and LMP subversion: 9
    // bytes. The revision and subversion are reported as 0.
    command_complete(ByteWriter()
                         .u8(status::kSuccess)
                         .u8(kHciVersion42)
                         .u16(0)
                         .u8(kHciVersion42)
                         .u16(kManufacturerUnassigned)
                         .u16(0)
                         .take());
}

void Controller::read_local_supported_commands(ByteReader&) {
    static_assert(one_bit_per_row(kCommands), "each command has a bit of its own");
    command_complete(ByteWriter().u8(status::kSuccess).bytes(kSupportedCommands).take());
}

void Controller::read_local_features(ByteReader&) {
    // Sent low byte first, so bits 37 and 38 land in the fifth feature byte, as 0x60.
    command_complete(ByteWriter().u8(status::kSuccess).u64(kLmpFeaturesLeOnly).take());
}

void Controller::read_buffer_size(ByteReader&) {
    // The two zeros are the length and number of synchronous data packets, as no such buffers are
    // offered. The ACL figures are the ones le_read_buffer_size gives, but the packet count is two
    // bytes wide here and one byte there.
    command_complete(ByteWriter()
                         .u8(status::kSuccess)
                         .u16(options_.acl_buffer_length)
                         .u8(0)
                         .u16(options_.acl_buffer_count)
                         .u16(0)
                         .take());
}

void Controller::read_bd_addr(ByteReader&) {
    command_complete(ByteWriter().u8(status::kSuccess).bytes(options_.public_address).take());
}

void Controller::read_rssi(ByteReader&) {
    // The RSSI is a fixed option, not a measurement. The cast keeps the two's complement byte, so
    // -60 is sent as 0xC4.
    command_complete(
        ByteWriter().u8(status::kSuccess).u16(connection_->handle).u8(static_cast<std::uint8_t>(options_.rssi)).take());
}

void Controller::le_set_event_mask(ByteReader& p) {
    le_event_mask_ = p.u64();
    command_complete_status(status::kSuccess);
}

void Controller::le_read_buffer_size(ByteReader&) {
    command_complete(
        ByteWriter().u8(status::kSuccess).u16(options_.acl_buffer_length).u8(options_.acl_buffer_count).take());
}

void Controller::le_read_local_features(ByteReader&) {
    command_complete(ByteWriter().u8(status::kSuccess).u64(kLeFeatureEncryption).take());
}

void Controller::le_set_random_address(ByteReader& p) {
    // Until this is set, le_create_connection refuses own address types 1 and 3.
    random_address_ = p.array<6>();
    command_complete_status(status::kSuccess);
}

void Controller::le_set_scan_parameters(ByteReader& p) {
    const std::uint8_t type = p.u8();
    // Interval and window are range-checked and then dropped, because the radio is told a scan
    // mode and no timing.
    const std::uint16_t interval = p.u16();
    const std::uint16_t window = p.u16();
    const std::uint8_t own_address_type = p.u8();
    const std::uint8_t filter_policy = p.u8();
    // Ranges of Core v5.3, Vol 4, Part E, 7.8.10 (the legacy filter policies only).
    if (type > 1 || interval < 4 || interval > 0x4000 || window < 4 || window > interval || own_address_type > 3 ||
        filter_policy > 1) {
        command_complete_status(status::kInvalidParameters);
        return;
    }
    // Assigned after all checks, so a refused command leaves the earlier settings in force.
    scan_active_ = type == 1;
    scan_use_white_list_ = filter_policy == 1;
    // Takes effect at once if a scan is already running, for example switching it from passive to
    // active.
    update_radio_scan();
    command_complete_status(status::kSuccess);
}

void Controller::le_set_scan_enable(ByteReader& p) {
    const std::uint8_t enable = p.u8();
    const std::uint8_t filter_duplicates = p.u8();
    if (enable > 1 || filter_duplicates > 1) {
        command_complete_status(status::kInvalidParameters);
        return;
    }
    // Hosts give up when a scan cannot be started or stopped, so switching to the
    // state already in force succeeds too.
    if (enable && !scan_enabled_) reported_.clear();
    // Updated after the test above, which needs the old state. Enabling twice in a row keeps the
    // devices already reported, while off and on again starts with an empty list.
    scan_enabled_ = enable == 1;
    filter_duplicates_ = filter_duplicates == 1;
    update_radio_scan();
    command_complete_status(status::kSuccess);
}

void Controller::le_create_connection(ByteReader& p) {
    // The scan timing is not used, but it must be read to move the reader on to the filter policy.
    p.u16();  // scan interval
    p.u16();  // scan window
    const std::uint8_t filter_policy = p.u8();
    const std::uint8_t peer_type = p.u8();
    // Masking turns 2 into 0 and 3 into 1, but would also turn 5 into 1. The raw peer_type is
    // therefore kept for the range check below.
    const Peer peer{static_cast<std::uint8_t>(peer_type & 1), p.array<6>()};  // identity types 2, 3 as 0, 1
    const std::uint8_t own_address_type = p.u8();
    const std::uint16_t interval_min = p.u16();
    const std::uint16_t interval_max = p.u16();
    const std::uint16_t latency = p.u16();
    // Four parameter bytes, the connection event lengths, stay unread: 21 of the 25 are consumed
    // here.
    const std::uint16_t timeout = p.u16();
    // The state is judged before the parameters, so a second request during a pending one gets
    // Command Disallowed even if its values are invalid too.
    if (initiating_) {
        command_status(status::kCommandDisallowed);
        return;
    }
    if (connection_) {
        command_status(status::kConnectionLimitExceeded);  // the robot's radio holds one link
        return;
    }
    // Type 3 is treated like type 1 and uses the random address. Requiring random_address_ here is
    // what allows on_advertising to dereference it later; reset clears the address and the
    // initiation together.
    const bool random_own = own_address_type == 1 || own_address_type == 3;
    if (filter_policy > 1 || peer_type > 3 || own_address_type > 3 || (random_own && !random_address_) ||
        !valid_connection_parameters(interval_min, interval_max, latency, timeout)) {
        command_status(status::kInvalidParameters);
        return;
    }
    // Sent before the initiation is recorded and the radio starts listening, so the host sees its
    // command accepted before any LE Connection Complete.
    command_status(status::kSuccess);
    // The upper end of the requested interval range becomes the connection's interval.
    initiating_ = Initiation{filter_policy == 1, peer, random_own, interval_max, latency, timeout};
    // The connection request goes out in answer to the target's next connectable
    // advertising, so the initiator listens for it first.
    update_radio_scan();
}

void Controller::le_create_connection_cancel(ByteReader&) {
    if (!initiating_) {
        command_complete_status(status::kCommandDisallowed);
        return;
    }
    // Copied because the closing event still needs the peer after initiating_ is cleared.
    const Initiation cancelled = *initiating_;
    initiating_.reset();
    // Before a target has answered, the initiator is merely scanning and the radio has no request
    // to cancel. Since initiating_ is already empty, an on_connected that still arrived would end
    // the new link instead of reporting it.
    if (cancelled.requested) radio_.cancel_connect(central_);
    update_radio_scan();
    command_complete_status(status::kSuccess);
    // A cancelled attempt ends with LE Connection Complete and Unknown Connection
    // Identifier (Core v5.3, Vol 4, Part E, 7.8.13).
    send_le_event(evt::kLeConnectionComplete, ByteWriter()
                                                  .u8(status::kUnknownConnection)
                                                  .u16(0)
                                                  .u8(kRoleCentral)
                                                  .u8(cancelled.peer.type)
                                                  .bytes(cancelled.peer.address)
                                                  .u16(0)
                                                  .u16(0)
                                                  .u16(0)
                                                  .u8(0)
                                                  .take());
}

void Controller::le_read_white_list_size(ByteReader&) {
    // This is the capacity that le_add_to_white_list enforces, not the number of entries in use.
    command_complete(ByteWriter().u8(status::kSuccess).u8(options_.white_list_size).take());
}

void Controller::le_clear_white_list(ByteReader&) {
    // The list an initiator uses may not change (Core v5.3, Vol 4, Part E, 7.8.15).
    if (initiating_ && initiating_->use_white_list) {
        command_complete_status(status::kCommandDisallowed);
        return;
    }
    white_list_.clear();
    command_complete_status(status::kSuccess);
}

void Controller::le_add_to_white_list(ByteReader& p) {
    // Braced initialisation evaluates left to right, so the type is read before the address.
    // Parentheses would not guarantee that order.
    const Peer peer{p.u8(), p.array<6>()};
    if (peer.type > 1) {
        command_complete_status(status::kInvalidParameters);
        return;
    }
    // Adding an entry that is already present succeeds without taking a slot, even when the list
    // is full. It also keeps the list free of duplicates.
    if (std::find(white_list_.begin(), white_list_.end(), peer) == white_list_.end()) {
        if (white_list_.size() >= options_.white_list_size) {
            command_complete_status(status::kMemoryCapacityExceeded);
            return;
        }
        white_list_.push_back(peer);
    }
    command_complete_status(status::kSuccess);
}

void Controller::le_remove_from_white_list(ByteReader& p) {
    const Peer peer{p.u8(), p.array<6>()};
    // Removing an address that is not listed changes nothing and still succeeds.
    std::erase(white_list_, peer);
    command_complete_status(status::kSuccess);
}

void Controller::le_connection_update(ByteReader& p) {
    const std::uint16_t interval_min = p.u16();
    const std::uint16_t interval_max = p.u16();
    const std::uint16_t latency = p.u16();
    const std::uint16_t timeout = p.u16();
    if (!valid_connection_parameters(interval_min, interval_max, latency, timeout)) {
        command_status(status::kInvalidParameters);
        return;
    }
    command_status(status::kSuccess);
    // The new values apply at once, without asking the peer, and the maximum is taken from the
    // range: a request for 24 to 40 is reported as 40 (50 ms). The status has to go out before the
    // update event.
    connection_->interval = interval_max;
    connection_->latency = latency;
    connection_->supervision_timeout = timeout;
    send_le_event(
        evt::kLeConnectionUpdateComplete,
        ByteWriter().u8(status::kSuccess).u16(connection_->handle).u16(interval_max).u16(latency).u16(timeout).take());
}

// The peer is not asked over the radio; the answer is a constant that names encryption alone, the
// same set le_read_local_features gives.
void Controller::le_read_remote_features(ByteReader&) {
    command_status(status::kSuccess);
    send_le_event(evt::kLeReadRemoteFeaturesComplete,
                  ByteWriter().u8(status::kSuccess).u16(connection_->handle).u64(kLeFeatureEncryption).take());
}

// The 26 parameter bytes after the handle, which hold the random number, the diversifier and the
// key, stay unread because the outcome does not depend on them. The command itself is accepted;
// the failure arrives in the Encryption Change event.
void Controller::le_start_encryption(ByteReader&) {
    command_status(status::kSuccess);
    // The robot never pairs, so it holds no key for any host: its link layer
    // rejects the encryption request and the link stays unencrypted.
    if (event_mask_ & (1ULL << kMaskEncryptionChange))
        send_event(evt::kEncryptionChange,
                   ByteWriter().u8(status::kPinOrKeyMissing).u16(connection_->handle).u8(0).take());
}

void Controller::le_read_supported_states(ByteReader&) {
    command_complete(ByteWriter().u8(status::kSuccess).u64(kLeSupportedStates).take());
}

void Controller::disconnect(ByteReader& p) {
    const std::uint8_t reason = p.u8();
    if (std::find(std::begin(kAllowedDisconnectReasons), std::end(kAllowedDisconnectReasons), reason) ==
        std::end(kAllowedDisconnectReasons)) {
        command_status(status::kInvalidParameters);
        return;
    }
    // Must precede the radio call: if the radio reports the disconnection from within it,
    // Disconnection Complete would otherwise overtake the Command Status.
    command_status(status::kSuccess);
    radio_.disconnect(central_, reason);  // Disconnection Complete follows from on_disconnected
}

void Controller::read_remote_version(ByteReader&) {
    command_status(status::kSuccess);
    if (event_mask_ & (1ULL << kMaskReadRemoteVersionComplete))
        send_event(evt::kReadRemoteVersionComplete, ByteWriter()
                                                        .u8(status::kSuccess)
                                                        .u16(connection_->handle)
                                                        .u8(kHciVersion42)
                                                        .u16(kManufacturerUnassigned)
                                                        .u16(0)
                                                        .take());
}

// ---- ACL data ----

std::optional<std::string> Controller::refuse_acl_length(std::size_t length) const {
    // Counts the data without the 5 header bytes; a packet that fills the buffer exactly is
    // accepted.
    if (length <= options_.acl_buffer_length) return std::nullopt;
    return "ACL packet announces " + std::to_string(length) + " bytes, more than the " +
           std::to_string(options_.acl_buffer_length) + "-byte buffers the controller offers";
}

std::optional<std::string> Controller::handle_acl(std::span<const std::uint8_t> packet) {
    // The header is the type byte, a 16-bit word with the handle and flags, and a 16-bit data
    // length.
    if (packet.size() < 5) return "ACL packet of " + std::to_string(packet.size()) + " bytes has no complete header";
    // The handle is in the low 12 bits and the packet boundary flag in bits 12 and 13: 0x1040
    // means handle 0x040 with flag 0b01, a continuation.
    const std::uint16_t header = get_le16(packet, 1);
    const std::size_t length = get_le16(packet, 3);
    if (packet.size() != 5 + length)
        return "ACL packet of " + std::to_string(packet.size()) + " bytes disagrees with its length field " +
               std::to_string(length);
    if (auto refused = refuse_acl_length(length)) return refused;
    const std::uint16_t handle = acl_handle(header);
    // Logged instead of returned as an error, because a host may send data before it has seen that
    // the link is gone. No completed-packet event is sent for it.
    if (!connection_is(handle)) {
        options_.log("ACL data for unknown connection handle " + hex(handle, 3) + " dropped");
        return std::nullopt;
    }
    // The fragment's buffer is free as soon as the link has taken it (Core v5.3,
    // Vol 4, Part E, 7.7.19).
    send_event(evt::kNumberOfCompletedPackets, ByteWriter().u8(1).u16(handle).u16(1).take());
    // Comes after the buffer has been returned to the host, so a fragment that is dropped in
    // reassembly still gives its buffer back.
    deliver_fragment(acl_boundary(header), packet.subspan(5));
    return std::nullopt;
}

// Fragments of an L2CAP PDU by their packet boundary flag (Core v5.3, Vol 4, Part
// E, 5.4.2): a first fragment starts the PDU, continuations extend it; a complete
// PDU with the flag 0b11 is not allowed on an LE link.
void Controller::deliver_fragment(PacketBoundary boundary, std::span<const std::uint8_t> fragment) {
    switch (boundary) {
    case PacketBoundary::FirstNonFlushable:
    case PacketBoundary::FirstFlushable:
        if (reassembly_.active) options_.log("incomplete L2CAP PDU dropped: the host started a new one");
        // Replaces whatever was collected before, so an unfinished PDU cannot mix with the new
        // one.
        reassembly_.bytes.assign(fragment.begin(), fragment.end());
        reassembly_.active = true;
        break;
    case PacketBoundary::Continuation:
        // Also reached by the remaining fragments of a PDU that finish_if_complete has dropped.
        if (!reassembly_.active) {
            options_.log("ACL continuation fragment without a start dropped");
            return;
        }
        reassembly_.bytes.insert(reassembly_.bytes.end(), fragment.begin(), fragment.end());
        break;
    case PacketBoundary::Complete:
        // Returns without touching the reassembly, so a PDU in progress can still be continued.
        options_.log("ACL fragment with packet boundary 0b11, which hosts do not send, dropped");
        return;
    }
    // Runs after each accepted fragment, so a PDU that fits in one fragment is sent on at once.
    finish_if_complete();
}

// The L2CAP basic header gives the PDU's length and channel (Core v5.3, Vol 3,
// Part A, 3.1).
void Controller::finish_if_complete() {
    auto& bytes = reassembly_.bytes;
    // The first fragment may be shorter than the L2CAP header, in which case the length is not
    // known yet.
    if (bytes.size() < 4) return;
    const std::size_t length = get_le16(bytes, 0);
    // Tested as soon as the length is known, before the payload has arrived, so an oversized PDU
    // is not collected first.
    if (length > options_.max_l2cap_payload) {
        options_.log("L2CAP PDU of " + std::to_string(length) + " bytes exceeds the " +
                     std::to_string(options_.max_l2cap_payload) + "-byte limit: dropped");
        // Its continuations find no start and are dropped one by one.
        reassembly_ = {};
        return;
    }
    // A PDU with length 23 is complete at 27 bytes; with 20 collected, this waits for the next
    // continuation.
    if (bytes.size() < 4 + length) return;
    if (bytes.size() > 4 + length) {
        options_.log("ACL fragments carry " + std::to_string(bytes.size() - 4) + " bytes for an L2CAP PDU of " +
                     std::to_string(length) + ": dropped");
        reassembly_ = {};
        return;
    }
    const std::uint16_t cid = get_le16(bytes, 2);
    // bytes refers to the reassembly buffer, so length and channel are read before it is moved
    // away. The state is then reset before the radio is called, so that reassembly is idle if the
    // radio calls back.
    const Bytes pdu = std::move(bytes);
    reassembly_ = {};
    radio_.send_l2cap(central_, cid, std::span(pdu).subspan(4));
}

// ---- The radio's side ----

void Controller::on_advertising(const ble::AdvertisingReport& report) {
    const Peer advertiser{report.address_type, report.address};
    // The initiator and the host's own scan both look at the same report, so one that triggers a
    // connection request can still be reported below. Just AdvInd qualifies, and not once a
    // request is out.
    if (initiating_ && !initiating_->requested && report.type == ble::AdvPduType::AdvInd &&
        (initiating_->use_white_list ? white_listed(advertiser) : advertiser == initiating_->peer)) {
        // Set before the radio is called, so that further advertising cannot trigger a second
        // request. on_connected may clear initiating_ during connect, so it is not dereferenced
        // after that call.
        initiating_->requested = true;
        // With the white list in use, the peer the host gave says nothing about the device found;
        // from here on, a cancellation reports the actual target.
        initiating_->peer = advertiser;
        radio_.connect(central_, initiating_->random_own ? *random_address_ : options_.public_address);
        // The initiator no longer needs to listen, so the scan stops unless the host has one
        // enabled.
        update_radio_scan();
    }
    if (!scan_enabled_ || (scan_use_white_list_ && !white_listed(advertiser))) return;
    // emplace fails for a pair already seen, so each PDU type of a device is reported once per
    // scan. Because of the short circuit, nothing is remembered while filtering is off.
    if (filter_duplicates_ && !reported_.emplace(advertiser, report.type).second) return;
    // Legacy advertising carries at most 31 bytes (Core v5.3, Vol 4, Part E, 7.7.65.2).
    const auto data = report.data.first(std::min<std::size_t>(report.data.size(), 31));
    // One report per event. With the full 31 bytes of data the parameters come to 43 bytes
    // including the subevent code, well within the one-byte length field.
    send_le_event(evt::kLeAdvertisingReport, ByteWriter()
                                                 .u8(1)
                                                 .u8(static_cast<std::uint8_t>(report.type))
                                                 .u8(report.address_type)
                                                 .bytes(report.address)
                                                 .u8(static_cast<std::uint8_t>(data.size()))
                                                 .bytes(data)
                                                 .u8(static_cast<std::uint8_t>(options_.rssi))
                                                 .take());
}

void Controller::on_connected(const ble::BdAddr& peer, std::uint8_t peer_type) {
    // Accepting a link without an initiation would leave no parameters to report. connection_
    // stays unset, so the later on_disconnected for that link is silent too.
    if (!initiating_) {
        options_.log("the radio connected without a connection request; ending that link");
        radio_.disconnect(central_, ble::kReasonRemoteUserTerminated);
        return;
    }
    const Initiation made = *initiating_;
    initiating_.reset();
    // Takes the current handle, then the counter moves on and wraps from 0x0EFF to 1, skipping 0.
    // A reused handle cannot clash, as just one connection exists at a time.
    connection_ =
        Connection{next_handle_, Peer{peer_type, peer}, made.interval, made.latency, made.supervision_timeout};
    // Handles stay unique across connections, as hosts expect of a controller.
    next_handle_ = next_handle_ == kLastHandle ? 1 : static_cast<std::uint16_t>(next_handle_ + 1);
    reassembly_ = {};
    update_radio_scan();
    // The last byte is the clock accuracy, which has no meaning for a central and is sent as 0.
    send_le_event(evt::kLeConnectionComplete, ByteWriter()
                                                  .u8(status::kSuccess)
                                                  .u16(connection_->handle)
                                                  .u8(kRoleCentral)
                                                  .u8(peer_type)
                                                  .bytes(peer)
                                                  .u16(made.interval)
                                                  .u16(made.latency)
                                                  .u16(made.supervision_timeout)
                                                  .u8(0)
                                                  .take());
}

void Controller::on_l2cap(std::uint16_t cid, std::span<const std::uint8_t> payload) {
    // Data from a link the host does not know of, such as one just dropped by a reset, is
    // discarded.
    if (!connection_) return;
    // The L2CAP header is put in front before cutting, so it counts towards the first fragment. A
    // 30-byte payload makes 34 bytes, which at an acl_to_host_length of 27 leave as 27 and 7.
    const Bytes pdu = ByteWriter().u16(static_cast<std::uint16_t>(payload.size())).u16(cid).bytes(payload).take();
    const std::span<const std::uint8_t> all(pdu);
    // acl_to_host_length must be above 0, or offset would not advance. An empty payload still
    // yields one fragment, since the header alone is 4 bytes.
    for (std::size_t offset = 0; offset < all.size(); offset += options_.acl_to_host_length) {
        const auto fragment =
            all.subspan(offset, std::min<std::size_t>(options_.acl_to_host_length, all.size() - offset));
        // From controller to host a PDU starts with an automatically flushable
        // fragment (Core v5.3, Vol 4, Part E, 5.4.2).
        const auto boundary = offset == 0 ? PacketBoundary::FirstFlushable : PacketBoundary::Continuation;
        const auto packet = ByteWriter()
                                .u8(static_cast<std::uint8_t>(H4Type::Acl))
                                .u16(acl_header(connection_->handle, boundary))
                                .u16(static_cast<std::uint16_t>(fragment.size()))
                                .bytes(fragment)
                                .take();
        // Data packets do not pass through send_event, so the flag has to be tested here as well.
        if (!detaching_) to_host_(packet);
    }
}

void Controller::on_disconnected(std::uint8_t reason) {
    // Keeps the host from hearing of links it does not know: one cleared by drop_link_state or one
    // refused in on_connected.
    if (!connection_) return;
    const std::uint16_t handle = connection_->handle;
    // Cleared before the event goes out, so a host that answers it with a new LE Create Connection
    // does not run into the one-link limit. The handle is saved first for the event.
    connection_.reset();
    reassembly_ = {};
    update_radio_scan();
    if (event_mask_ & (1ULL << kMaskDisconnectionComplete))
        send_event(evt::kDisconnectionComplete, ByteWriter().u8(status::kSuccess).u16(handle).u8(reason).take());
}

// ---- Helpers ----

// Both answers allow the host one more command at a time (Core v5.3, Vol 4,
// Part E, 7.7.14, 7.7.15).
void Controller::command_complete(std::span<const std::uint8_t> return_parameters) {
    send_event(evt::kCommandComplete, ByteWriter().u8(1).u16(current_opcode_).bytes(return_parameters).take());
}

void Controller::command_complete_status(std::uint8_t status) {
    const std::uint8_t parameters[] = {status};
    command_complete(parameters);
}

void Controller::command_status(std::uint8_t status) {
    // The status comes before the command count here; in Command Complete the count comes first
    // and the status is part of the return parameters.
    send_event(evt::kCommandStatus, ByteWriter().u8(status).u8(1).u16(current_opcode_).take());
}

void Controller::send_event(std::uint8_t code, std::span<const std::uint8_t> parameters) {
    // The events sent here all pass this point, so one test silences them during destruction.
    if (detaching_) return;
    // The length field is one byte, so callers must keep the parameters to 255 bytes or fewer.
    const auto packet = ByteWriter()
                            .u8(static_cast<std::uint8_t>(H4Type::Event))
                            .u8(code)
                            .u8(static_cast<std::uint8_t>(parameters.size()))
                            .bytes(parameters)
                            .take();
    to_host_(packet);
}

// LE subevents pass two masks: LE Meta in Set Event Mask, and their own bit in
// LE Set Event Mask (Core v5.3, Vol 4, Part E, 7.3.1, 7.8.1).
void Controller::send_le_event(std::uint8_t subevent, std::span<const std::uint8_t> parameters) {
    // Subevent codes start at 1 and use bit code - 1, so the default LE mask 0x1F lets codes 1 to
    // 5 through. A code of 0 must not be passed, since the shift count would be negative.
    if (!(event_mask_ & (1ULL << kMaskLeMeta)) || !(le_event_mask_ & (1ULL << (subevent - 1)))) return;
    send_event(evt::kLeMeta, ByteWriter().u8(subevent).bytes(parameters).take());
}

void Controller::update_radio_scan() {
    // The mode is worked out afresh from the current state on each call. The host's scan takes
    // precedence; an initiator still looking for its target needs passive listening alone.
    ble::ScanMode wanted = ble::ScanMode::Off;
    if (scan_enabled_)
        wanted = scan_active_ ? ble::ScanMode::Active : ble::ScanMode::Passive;
    else if (initiating_ && !initiating_->requested)
        wanted = ble::ScanMode::Passive;
    if (wanted == radio_scan_) return;
    // Remembered before the radio is called, so a nested call from one of its callbacks compares
    // against the new mode. Unchanged modes are not sent again.
    radio_scan_ = wanted;
    radio_.set_scan(central_, wanted);
}

bool Controller::white_listed(const Peer& advertiser) const {
    return std::find(white_list_.begin(), white_list_.end(), advertiser) != white_list_.end();
}

void Controller::drop_link_state() {
    // Must run before initiating_ is cleared, as the requested flag tells whether the radio has an
    // attempt to cancel.
    if (initiating_ && initiating_->requested) radio_.cancel_connect(central_);
    initiating_.reset();
    // The radio's scan mode is not adjusted here; the caller has to run update_radio_scan
    // afterwards, as reset does.
    scan_enabled_ = false;
    reported_.clear();
    reassembly_ = {};
    if (connection_) {
        // A reset drops the link without telling the host, which has forgotten it.
        connection_.reset();
        // Called after connection_ is cleared, so on_disconnected returns early and no
        // Disconnection Complete is sent.
        radio_.disconnect(central_, ble::kReasonRemoteUserTerminated);
    }
}

}  // namespace zy::sim::hci
