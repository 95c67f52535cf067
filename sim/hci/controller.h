// The virtual LE controller: one outside BLE host, acting as central, drives the
// robot's radio through HCI. Packets in, packets out: the controller takes whole
// H4 packets from the host and hands whole H4 packets to a sink, so any
// transport (TCP, a pseudo-terminal, a unit test) can carry it.
//
// It answers the commands that hosts send at start-up, scanning, initiating,
// encryption and disconnection; turns the robot's advertising into LE Advertising
// Reports; carries L2CAP between ACL fragments and the radio's whole payloads;
// and gives back every host ACL buffer at once with Number Of Completed Packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/ble/link.h"
#include "sim/bytes.h"
#include "sim/hci/acl_path.h"
#include "sim/hci/command_table.h"
#include "sim/hci/event_masks.h"
#include "sim/hci/hci_defs.h"
#include "sim/hci/scanner.h"
#include "sim/hci/white_list.h"

namespace zy::sim::hci {

struct ControllerOptions {
    ble::BdAddr public_address{0x5A, 0x79, 0x00, 0xCE, 0x55, 0xC0};  // C0:55:CE:00:79:5A
    std::uint16_t acl_buffer_length = 27;  // host-to-controller fragment size, as the LE link carries it
    std::uint8_t acl_buffer_count = 8;
    std::uint16_t acl_to_host_length = 27;  // controller-to-host fragment size
    std::size_t max_l2cap_payload = 1024;   // larger incoming L2CAP PDUs are dropped
    std::uint8_t white_list_size = 8;
    std::int8_t rssi = -60;
    // Where diagnostics about the host's packets and links go (one line each, no
    // newline). The owner chooses; by default they are dropped.
    std::function<void(std::string_view)> log = [](std::string_view) {};
};

// The central of the robot's link is the outside host; the controller is only
// its link layer. So the controller is no ble::Central itself: a private member
// (RadioCentral) is what the robot's radio sees as the central, and it hands
// what the air brings to the controller.
class Controller final {
public:
    using Sink = std::function<void(std::span<const std::uint8_t> h4_packet)>;

    // Attaches to the radio; the destructor detaches, which ends any connection.
    Controller(ble::Radio& radio, Sink to_host, ControllerOptions options = {});
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // One whole H4 packet from the host, type byte first. Returns the reason the
    // host link must be closed when the packet breaks the framing or the buffer
    // contract; every other fault is answered on HCI and logged.
    [[nodiscard]] std::optional<std::string> receive(std::span<const std::uint8_t> packet);

    // The host waits on the radio: scanning or initiating a connection.
    bool waiting_on_radio() const { return scanner_.enabled() || initiating_.has_value(); }
    bool connected() const { return connection_.has_value(); }

    // The reason to refuse an ACL packet from the host that announces `length`
    // bytes of data: more than the buffer size that Read Buffer Size and LE Read
    // Buffer Size report (Core v5.3, Vol 4, Part E, 7.4.5, 7.8.2). The one check of
    // that bound: receive() applies it to whole packets, and a stream's framer
    // asks it at the ACL header, before the bytes of an oversized packet are
    // waited for.
    [[nodiscard]] std::optional<std::string> refuse_acl_length(std::size_t length) const {
        return acl_.refuse_length(length);
    }

private:
    // The central on the robot's radio, attached for the controller's lifetime.
    class RadioCentral final : public ble::Central {
    public:
        explicit RadioCentral(Controller& controller) : controller_(controller) {}
        void on_advertising(const ble::AdvertisingReport& report) override { controller_.on_advertising(report); }
        void on_connected(TimePoint, const ble::BdAddr& peer, std::uint8_t peer_type) override {
            controller_.on_connected(peer, peer_type);
        }
        void on_l2cap(TimePoint, std::uint16_t cid, std::span<const std::uint8_t> payload) override {
            controller_.on_l2cap(cid, payload);
        }
        void on_disconnected(TimePoint, std::uint8_t reason) override { controller_.on_disconnected(reason); }

    private:
        Controller& controller_;
    };

    friend class CommandTable;  // names the handlers below in its rows

    struct Initiation {
        bool use_white_list;
        Peer peer;
        bool random_own;  // the host's random address is the initiator's
        std::uint16_t interval;
        std::uint16_t latency;
        std::uint16_t supervision_timeout;
        bool requested = false;  // the radio has been asked to connect
    };
    struct Connection {
        std::uint16_t handle;
        Peer peer;
        std::uint16_t interval;
        std::uint16_t latency;
        std::uint16_t supervision_timeout;
    };

    void handle_command(std::span<const std::uint8_t> packet);
    // Answers a command that fails before its handler runs, with the event the
    // command is answered by; Command Complete's return parameters start with the status.
    void refuse(const Command& command, std::uint8_t status, std::span<const std::uint8_t> results_after_status = {});
    std::optional<std::string> handle_acl(std::span<const std::uint8_t> packet);

    // Commands
    void reset(ByteReader&);
    void set_event_mask(ByteReader&);
    void read_le_host_supported(ByteReader&);
    void write_le_host_supported(ByteReader&);
    void read_local_version(ByteReader&);
    void read_local_supported_commands(ByteReader&);
    void read_local_features(ByteReader&);
    void read_buffer_size(ByteReader&);
    void read_bd_addr(ByteReader&);
    void read_rssi(ByteReader&);
    void le_set_event_mask(ByteReader&);
    void le_read_buffer_size(ByteReader&);
    void le_read_local_features(ByteReader&);
    void le_set_random_address(ByteReader&);
    void le_set_scan_parameters(ByteReader&);
    void le_set_scan_enable(ByteReader&);
    void le_create_connection(ByteReader&);
    void le_create_connection_cancel(ByteReader&);
    void le_read_white_list_size(ByteReader&);
    void le_clear_white_list(ByteReader&);
    void le_add_to_white_list(ByteReader&);
    void le_remove_from_white_list(ByteReader&);
    void le_connection_update(ByteReader&);
    void le_read_remote_features(ByteReader&);
    void le_start_encryption(ByteReader&);
    void le_read_supported_states(ByteReader&);
    void disconnect(ByteReader&);
    void read_remote_version(ByteReader&);

    // The radio's side
    void on_advertising(const ble::AdvertisingReport& report);
    void on_connected(const ble::BdAddr& peer, std::uint8_t peer_type);
    void on_l2cap(std::uint16_t cid, std::span<const std::uint8_t> payload);
    void on_disconnected(std::uint8_t reason);

    // Events
    void command_complete(std::span<const std::uint8_t> return_parameters = {});
    void command_complete_status(std::uint8_t status);
    void command_status(std::uint8_t status);
    void send_event(std::uint8_t code, std::span<const std::uint8_t> parameters);
    void send_le_event(std::uint8_t subevent, std::span<const std::uint8_t> parameters);
    bool connection_is(std::uint16_t handle) const { return connection_ && connection_->handle == handle; }

    void update_radio_scan();
    void drop_link_state();

    ble::Radio& radio_;
    RadioCentral central_{*this};
    Sink to_host_;
    ControllerOptions options_;

    std::uint16_t current_opcode_ = 0;
    EventMasks event_masks_;
    std::uint8_t le_supported_host_ = 0;  // as the host last wrote it
    std::optional<ble::BdAddr> random_address_;
    WhiteList white_list_{options_.white_list_size};
    Scanner scanner_{white_list_};
    ble::ScanMode radio_scan_ = ble::ScanMode::Off;

    std::optional<Initiation> initiating_;
    std::optional<Connection> connection_;
    std::uint16_t next_handle_ = 0x0040;
    AclPath acl_{AclLimits{options_.acl_buffer_length, options_.acl_to_host_length, options_.max_l2cap_payload},
                 options_.log};
    bool detaching_ = false;
};

}  // namespace zy::sim::hci
