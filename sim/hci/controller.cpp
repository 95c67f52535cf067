/*
 * Plays the controller's end of HCI between a host, whose packets enter through receive(), and the
 * robot's radio, whose events enter through the on_ methods. A command passes table lookup, length
 * check and handle check before its handler runs, and its answer echoes the opcode saved in
 * current_opcode_. A link begins as initiating_, is requested from the radio when matching
 * advertising is heard, becomes connection_ in on_connected, and ends in on_disconnected or a
 * reset. The radio's scan mode is derived from the scanner and the initiation together, so code
 * that changes either must call update_radio_scan() afterwards.
 */
#include "sim/hci/controller.h"

#include <algorithm>
#include <iterator>

#include "sim/hci/connection_parameters.h"
#include "sim/hex.h"

namespace zy::sim::hci {
namespace {

constexpr std::uint8_t kRoleCentral = 0x00;  // LE Connection Complete (Core v5.3, Vol 4, Part E, 7.7.65.1)
// Serves as the HCI and the LMP version, and again as the version of the remote device.
constexpr std::uint8_t kHciVersion42 = 0x08;
constexpr std::uint16_t kManufacturerUnassigned = 0xFFFF;
// Reported for the local controller and for the remote device alike, so both ends claim the same
// LE features.
constexpr std::uint64_t kLeFeatureEncryption = 0x01;  // LE feature bit 0 (Core v5.3, Vol 6, Part B, 4.6)
// LMP features: BR/EDR not supported (bit 37), LE supported by the controller
// (bit 38) (Core v5.3, Vol 2, Part C, 3.3).
constexpr std::uint64_t kLmpFeaturesLeOnly = (1ULL << 37) | (1ULL << 38);
// Every state and state combination up to the connection-master ones (Core
// v5.3, Vol 4, Part E, 7.8.27).
constexpr std::uint64_t kLeSupportedStates = 0x000003FF'FFFFFFFF;
// After this handle the numbering goes on at 1, not at the initial 0x0040, so a handle comes back
// only once the range has been run through.
constexpr std::uint16_t kLastHandle = 0x0EFF;  // Connection_Handle range (Core v5.3, Vol 4, Part E, 5.4.2)

// The reasons a host may give in Disconnect (Core v5.3, Vol 4, Part E, 7.1.6).
constexpr std::uint8_t kAllowedDisconnectReasons[] = {0x05, 0x13, 0x14, 0x15, 0x1A, 0x29, 0x3B};

}  // namespace

Controller::Controller(ble::Radio& radio, Sink to_host, ControllerOptions options)
    : radio_(radio), to_host_(std::move(to_host)), options_(std::move(options)) {
    // Attaching comes last, when every member is built, because from here on the radio may call
    // back through central_.
    radio_.attach(central_);
}

Controller::~Controller() {
    // Set before detaching, because ending the link can call back into on_disconnected; the flag
    // keeps those events from reaching the host's sink during destruction.
    detaching_ = true;
    radio_.detach(central_);
}

std::optional<std::string> Controller::receive(std::span<const std::uint8_t> packet) {
    if (packet.empty()) return "empty packet";
    switch (static_cast<H4Type>(packet[0])) {
    case H4Type::Command:
        // The header is the type, two opcode bytes and the parameter length, so the size test must
        // come first to make packet[3] readable. Reset has no parameters and is exactly 4 bytes;
        // LE Set Scan Enable has 2 and is 6.
        if (packet.size() < 4 || packet.size() != 4u + packet[3])
            return "HCI command of " + std::to_string(packet.size()) + " bytes disagrees with its length field";
        // Once the framing holds, faults in a command are answered with events, and the host link
        // stays open.
        handle_command(packet);
        return std::nullopt;
    case H4Type::Acl: return handle_acl(packet);
    default:
        return "H4 packet type " + hex_number(packet[0], 2) +
               " is not sent by hosts (expected 0x01 command or 0x02 ACL)";
    }
}

// ---- Commands ----

void Controller::handle_command(std::span<const std::uint8_t> packet) {
    // Saved before the lookup, since the answer to an unknown command has to name its opcode too.
    current_opcode_ = get_le16(packet, 1);
    const auto parameters = packet.subspan(4);
    const Command* command = CommandTable::find(current_opcode_);
    if (!command) {
        // Without a row there is no reply kind to follow, so Command Status is used.
        command_status(status::kUnknownCommand);
        return;
    }
    // Handlers read their fields without checking the size, so the exact length is settled here.
    // LE Create Connection, for instance, needs 25 bytes even though its handler reads only the
    // first 21.
    if (parameters.size() != command->parameter_length) {
        options_.log("HCI command " + hex_number(current_opcode_, 4) + " with " + std::to_string(parameters.size()) +
                     " parameter bytes, expected " + std::to_string(command->parameter_length));
        refuse(*command, status::kInvalidParameters);
        return;
    }
    // Each row that names a connection has a length of at least 2, already checked, so the handle
    // bytes are present. A new row of this kind must keep to that.
    if (command->connection.named) {
        // The handle is judged before any other parameter, and Command Complete
        // still returns it (Core v5.3, Vol 4, Part E, 4.5).
        const std::uint16_t handle = get_le16(parameters, 0);
        // For Read RSSI with an unknown handle 0x0041, the results are 41 00 and one zero byte,
        // which follow the status. For commands answered by Command Status, refuse() leaves these
        // results out.
        if (!connection_is(handle)) {
            ByteWriter results;
            results.u16(handle);
            for (int i = 0; i < command->connection.results_after_handle; ++i) results.u8(0);
            refuse(*command, status::kUnknownConnection, results.take());
            return;
        }
    }
    // Handlers of connection commands start after the handle and may dereference connection_
    // freely, because the check above has proved that it is set.
    ByteReader reader(command->connection.named ? parameters.subspan(2) : parameters);
    (this->*command->run)(reader);
}

void Controller::refuse(const Command& command, std::uint8_t status,
                        std::span<const std::uint8_t> results_after_status) {
    if (command.reply == Reply::Status)
        command_status(status);
    else
        command_complete(ByteWriter().u8(status).bytes(results_after_status).take());
}

// Link state goes first, then the settings. drop_link_state() clears the scanner and the
// initiation without adjusting the radio's scan, so update_radio_scan() has to follow it. The
// answer is sent last and is therefore judged by the reset event masks, not by those the host had
// set.
void Controller::reset(ByteReader&) {
    drop_link_state();
    event_masks_.reset();
    random_address_.reset();
    white_list_.clear();
    update_radio_scan();
    command_complete_status(status::kSuccess);
}

void Controller::set_event_mask(ByteReader& p) {
    event_masks_.set(p.u64());
    command_complete_status(status::kSuccess);
}

void Controller::read_le_host_supported(ByteReader&) {
    // The second byte was Simultaneous_LE_Host, now unused and 0.
    command_complete(ByteWriter().u8(status::kSuccess).u8(le_supported_host_).u8(0).take());
}

void Controller::write_le_host_supported(ByteReader& p) {
    // Stored only to be read back by Read LE Host Supported; no other behaviour depends on it.
    le_supported_host_ = p.u8();
    command_complete_status(status::kSuccess);
}

void Controller::read_local_version(ByteReader&) {
    // The fields after the status are HCI version, HCI revision, LMP version, manufacturer and LMP
    // subversion.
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
    command_complete(ByteWriter().u8(status::kSuccess).bytes(CommandTable::supported_commands()).take());
}

void Controller::read_local_features(ByteReader&) {
    command_complete(ByteWriter().u8(status::kSuccess).u64(kLmpFeaturesLeOnly).take());
}

void Controller::read_buffer_size(ByteReader&) {
    // The two zeros are the length and number of synchronous data packets, which this controller
    // does not offer. The ACL figures come from the same options as in LE Read Buffer Size, where
    // the count takes one byte instead of two.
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
    // The signed RSSI travels as its two's complement byte: -60 is sent as 0xC4.
    command_complete(
        ByteWriter().u8(status::kSuccess).u16(connection_->handle).u8(static_cast<std::uint8_t>(options_.rssi)).take());
}

void Controller::le_set_event_mask(ByteReader& p) {
    event_masks_.set_le(p.u64());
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
    // Having a value here is what allows le_create_connection to accept own address types 1 and 3.
    random_address_ = p.array<6>();
    command_complete_status(status::kSuccess);
}

void Controller::le_set_scan_parameters(ByteReader& p) {
    const std::uint8_t result = scanner_.set_parameters(p);
    // A refused setting leaves the radio as it was.
    if (result == status::kSuccess) update_radio_scan();
    command_complete_status(result);
}

void Controller::le_set_scan_enable(ByteReader& p) {
    const std::uint8_t result = scanner_.set_enable(p);
    if (result == status::kSuccess) update_radio_scan();
    command_complete_status(result);
}

void Controller::le_create_connection(ByteReader& p) {
    // Read only to move past them: the initiator's listening has no timing of its own.
    p.u16();  // scan interval
    p.u16();  // scan window
    const std::uint8_t filter_policy = p.u8();
    const std::uint8_t peer_type = p.u8();
    const Peer peer{static_cast<std::uint8_t>(peer_type & 1), p.array<6>()};  // identity types 2, 3 as 0, 1
    const std::uint8_t own_address_type = p.u8();
    // Braced initialisation evaluates from left to right, so the four reads fill the fields in
    // wire order; as ordinary function arguments they would have no fixed order.
    const ConnectionParameters parameters{p.u16(), p.u16(), p.u16(), p.u16()};
    // The state is judged before the parameters, so a second request during an initiation gets
    // Command Disallowed even if its parameters are invalid too.
    if (initiating_) {
        command_status(status::kCommandDisallowed);
        return;
    }
    if (connection_) {
        command_status(status::kConnectionLimitExceeded);  // the robot's radio holds one link
        return;
    }
    const bool random_own = own_address_type == 1 || own_address_type == 3;
    // Refusing a random own address that was never set is what lets on_advertising dereference
    // random_address_; reset() clears that address only together with the initiation. The timeout
    // rule is strict: a maximum interval of 40 with latency 4 is refused at timeout 50, since 50 x
    // 40 = 2000 does not exceed 5 x 40 x 10 = 2000, while 51 meets the rule.
    if (filter_policy > 1 || peer_type > 3 || own_address_type > 3 || (random_own && !random_address_) ||
        !valid_connection_parameters(parameters)) {
        command_status(status::kInvalidParameters);
        return;
    }
    command_status(status::kSuccess);
    // Must be filled before update_radio_scan(), which reads it to decide whether to listen. The
    // longest interval allowed is the one later reported as the link's.
    initiating_ = Initiation{.use_white_list = filter_policy == 1,
                             .peer = peer,
                             .random_own = random_own,
                             .interval = parameters.interval_max,
                             .latency = parameters.latency,
                             .supervision_timeout = parameters.supervision_timeout};
    // The connection request goes out in answer to the target's next connectable
    // advertising, so the initiator listens for it first.
    update_radio_scan();
}

void Controller::le_create_connection_cancel(ByteReader&) {
    if (!initiating_) {
        command_complete_status(status::kCommandDisallowed);
        return;
    }
    // Copied because the closing event still needs the peer after the initiation is cleared.
    const Initiation cancelled = *initiating_;
    initiating_.reset();
    // Until matching advertising has been heard the radio has only been listening, and there is no
    // request to withdraw.
    if (cancelled.requested) radio_.cancel_connect(central_);
    update_radio_scan();
    // Sent ahead of the LE Connection Complete below, so the host sees its cancel accepted before
    // the attempt is reported as over.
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
    command_complete(ByteWriter().u8(status::kSuccess).u8(white_list_.capacity()).take());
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
    // The braces fix the order of the reads: address type first, then address.
    const Peer peer{p.u8(), p.array<6>()};
    command_complete_status(white_list_.add(peer));
}

void Controller::le_remove_from_white_list(ByteReader& p) {
    const Peer peer{p.u8(), p.array<6>()};
    white_list_.remove(peer);
    // The answer is Success whether or not the peer was in the list.
    command_complete_status(status::kSuccess);
}

void Controller::le_connection_update(ByteReader& p) {
    const ConnectionParameters parameters{p.u16(), p.u16(), p.u16(), p.u16()};
    if (!valid_connection_parameters(parameters)) {
        command_status(status::kInvalidParameters);
        return;
    }
    command_status(status::kSuccess);
    // The new values are recorded and reported at once. The radio is not told, so the timing on
    // the air does not change.
    connection_->interval = parameters.interval_max;
    connection_->latency = parameters.latency;
    connection_->supervision_timeout = parameters.supervision_timeout;
    send_le_event(evt::kLeConnectionUpdateComplete, ByteWriter()
                                                        .u8(status::kSuccess)
                                                        .u16(connection_->handle)
                                                        .u16(connection_->interval)
                                                        .u16(connection_->latency)
                                                        .u16(connection_->supervision_timeout)
                                                        .take());
}

void Controller::le_read_remote_features(ByteReader&) {
    // Command Status has to precede the completion event. The result is filled in from constants,
    // without asking the robot.
    command_status(status::kSuccess);
    send_le_event(evt::kLeReadRemoteFeaturesComplete,
                  ByteWriter().u8(status::kSuccess).u16(connection_->handle).u64(kLeFeatureEncryption).take());
}

void Controller::le_start_encryption(ByteReader&) {
    command_status(status::kSuccess);
    // The robot never pairs, so it holds no key for any host: its link layer
    // rejects the encryption request and the link stays unencrypted.
    send_event(evt::kEncryptionChange, ByteWriter().u8(status::kPinOrKeyMissing).u16(connection_->handle).u8(0).take());
}

void Controller::le_read_supported_states(ByteReader&) {
    command_complete(ByteWriter().u8(status::kSuccess).u64(kLeSupportedStates).take());
}

void Controller::disconnect(ByteReader& p) {
    // The handle has already been skipped, so the first byte left is the reason.
    const std::uint8_t reason = p.u8();
    if (std::find(std::begin(kAllowedDisconnectReasons), std::end(kAllowedDisconnectReasons), reason) ==
        std::end(kAllowedDisconnectReasons)) {
        command_status(status::kInvalidParameters);
        return;
    }
    // Sent before the radio is asked, so that Command Status comes first even if the radio calls
    // on_disconnected at once.
    command_status(status::kSuccess);
    radio_.disconnect(central_, reason);  // Disconnection Complete follows from on_disconnected
}

void Controller::read_remote_version(ByteReader&) {
    command_status(status::kSuccess);
    send_event(evt::kReadRemoteVersionComplete, ByteWriter()
                                                    .u8(status::kSuccess)
                                                    .u16(connection_->handle)
                                                    .u8(kHciVersion42)
                                                    .u16(kManufacturerUnassigned)
                                                    .u16(0)
                                                    .take());
}

// ---- ACL data ----

std::optional<std::string> Controller::handle_acl(std::span<const std::uint8_t> packet) {
    // A reason given here passes up through receive() and closes the host link, whereas an unknown
    // handle below is only logged and the packet dropped.
    if (auto refused = acl_.refuse_packet(packet)) return refused;
    const std::uint16_t header = get_le16(packet, 1);
    const std::uint16_t handle = acl_handle(header);
    if (!connection_is(handle)) {
        options_.log("ACL data for unknown connection handle " + hex_number(handle, 3) + " dropped");
        return std::nullopt;
    }
    // The fragment's buffer is free as soon as the link has taken it (Core v5.3,
    // Vol 4, Part E, 7.7.19).
    send_event(evt::kNumberOfCompletedPackets, ByteWriter().u8(1).u16(handle).u16(1).take());
    // The data starts after the type byte, two bytes of handle and flags, and two of length. A PDU
    // comes back only once it is complete, so a fragment may free its buffer without anything
    // being sent on the radio.
    if (auto pdu = acl_.reassemble(acl_boundary(header), packet.subspan(5)))
        radio_.send_l2cap(central_, pdu->cid(), pdu->payload());
    return std::nullopt;
}

// ---- The radio's side ----

void Controller::on_advertising(const ble::AdvertisingReport& report) {
    const Peer advertiser{report.address_type, report.address};
    // One advertising packet can both start the connection and be reported to a scanning host. The
    // requested flag stops later advertising from asking the radio a second time.
    if (initiating_ && !initiating_->requested && report.type == ble::AdvPduType::AdvInd &&
        (initiating_->use_white_list ? white_list_.contains(advertiser) : advertiser == initiating_->peer)) {
        // Set before connect(), since a radio that calls on_connected at once would clear the
        // initiation.
        initiating_->requested = true;
        // With the white list in use, the peer is known only now; a later cancel then names this
        // advertiser.
        initiating_->peer = advertiser;
        // The host's interval is told back in its events, not kept on the air:
        // its link carries at once.
        radio_.connect(central_, initiating_->random_own ? *random_address_ : options_.public_address, std::nullopt);
        // Listening for the target has done its work, so the radio returns to the mode the host's
        // own scan wants.
        update_radio_scan();
    }
    if (const auto parameters = scanner_.report(report, options_.rssi))
        send_le_event(evt::kLeAdvertisingReport, *parameters);
}

void Controller::on_connected(const ble::BdAddr& peer, std::uint8_t peer_type) {
    if (!initiating_) {
        options_.log("the radio connected without a connection request; ending that link");
        // With no connection recorded, the on_disconnected that follows returns early, and the
        // host hears nothing of this link.
        radio_.disconnect(central_, ble::kReasonRemoteUserTerminated);
        return;
    }
    // The copy keeps the parameters for the connection and its event after the initiation is
    // cleared.
    const Initiation made = *initiating_;
    initiating_.reset();
    connection_ =
        Connection{next_handle_, Peer{peer_type, peer}, made.interval, made.latency, made.supervision_timeout};
    // Handles stay unique across connections, as hosts expect of a controller.
    next_handle_ = next_handle_ == kLastHandle ? 1 : static_cast<std::uint16_t>(next_handle_ + 1);
    // Fragments left from an earlier link must not be joined to data of this one.
    acl_.drop_partial();
    update_radio_scan();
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
    if (!connection_) return;
    // ACL packets do not pass through send_event(), so the detaching check is repeated here. Event
    // masks do not apply to them.
    acl_.send_to_host(connection_->handle, cid, payload, [this](std::span<const std::uint8_t> packet) {
        if (!detaching_) to_host_(packet);
    });
}

void Controller::on_disconnected(std::uint8_t reason) {
    // After a reset connection_ is already empty, which is how that disconnection stays silent.
    if (!connection_) return;
    // Taken before the connection is cleared, because the event has to name it.
    const std::uint16_t handle = connection_->handle;
    connection_.reset();
    acl_.drop_partial();
    update_radio_scan();
    send_event(evt::kDisconnectionComplete, ByteWriter().u8(status::kSuccess).u16(handle).u8(reason).take());
}

// ---- Helpers ----

// Both answers allow the host one more command at a time (Core v5.3, Vol 4,
// Part E, 7.7.14, 7.7.15).
void Controller::command_complete(std::span<const std::uint8_t> return_parameters) {
    send_event(evt::kCommandComplete, ByteWriter().u8(1).u16(current_opcode_).bytes(return_parameters).take());
}

void Controller::command_complete_status(std::uint8_t status) {
    // The span only refers to its bytes, so the array must live until the call returns.
    const std::uint8_t parameters[] = {status};
    command_complete(parameters);
}

void Controller::command_status(std::uint8_t status) {
    send_event(evt::kCommandStatus, ByteWriter().u8(status).u8(1).u16(current_opcode_).take());
}

void Controller::send_event(std::uint8_t code, std::span<const std::uint8_t> parameters) {
    if (detaching_ || !event_masks_.allows(code)) return;
    // The answer to Reset becomes 04 0E 04 01 03 0C 00: event type, code, length 4, one command
    // allowed, opcode 0x0C03 in little-endian order, and status. The length field is one byte, so
    // callers must stay within 255; the Supported_Commands answer takes 1 + 2 + 1 + 64 = 68.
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
    if (!event_masks_.allows_le(subevent)) return;
    // The subevent code is the first parameter byte and counts towards the length.
    send_event(evt::kLeMeta, ByteWriter().u8(subevent).bytes(parameters).take());
}

void Controller::update_radio_scan() {
    // An initiator listens for its target's advertising while no scan runs.
    ble::ScanMode wanted = scanner_.mode();
    // A running host scan takes precedence and also serves the initiator; passive listening is
    // added only when there is none.
    if (!scanner_.enabled() && initiating_ && !initiating_->requested) wanted = ble::ScanMode::Passive;
    // The radio is told only of changes, so radio_scan_ has to match what it was last given and is
    // written nowhere else.
    if (wanted == radio_scan_) return;
    radio_scan_ = wanted;
    radio_.set_scan(central_, wanted);
}

// Leaves the radio's scan mode alone; the caller must run update_radio_scan() afterwards.
void Controller::drop_link_state() {
    if (initiating_ && initiating_->requested) radio_.cancel_connect(central_);
    initiating_.reset();
    scanner_.reset();
    acl_.drop_partial();
    if (connection_) {
        // A reset drops the link without telling the host, which has forgotten it.
        connection_.reset();
        // Called only after connection_ is cleared, so that on_disconnected finds no connection
        // and sends no Disconnection Complete.
        radio_.disconnect(central_, ble::kReasonRemoteUserTerminated);
    }
}

}  // namespace zy::sim::hci
