// An in-process BLE central for tests, scripts and tools: it scans the robot's
// advertising, connects, sends any ATT, SMP or signalling PDU and returns what
// comes back, and disconnects. Calls that wait for the robot drive the board
// (pass by pass, in virtual time) until the answer is there.
//
//   VirtualCentral central(board);
//   central.connect();
//   central.write(23, {8});                 // Write Response, or the Error Response
//   central.read(3).value();                // "Zy"
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "sim/ble/att.h"
#include "sim/ble/link.h"
#include "sim/ble/smp.h"
#include "sim/ble/uuid.h"
#include "sim/bytes.h"
#include "sim/virtual_time.h"

namespace zy::sim {
class Board;
}

namespace zy::sim::central {

// A GATT procedure the robot did not see through: it answered out of turn or not at all.
class ProcedureFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ScanReport {
    TimePoint time;
    ble::BdAddr address;
    std::uint8_t address_type;
    ble::AdvPduType type;
    Bytes data;
};

struct ReceivedPdu {
    TimePoint time;
    std::uint16_t cid;
    Bytes payload;
};

// One ATT answer as it came back; empty when none came.
class AttReply {
public:
    AttReply() = default;
    explicit AttReply(Bytes pdu) : pdu_(std::move(pdu)) {}

    bool received() const { return !pdu_.empty(); }
    std::uint8_t opcode() const { return received() ? pdu_[0] : 0; }
    bool is(ble::att::Opcode op) const { return opcode() == ble::att::code(op); }
    // The error of an Error Response; nothing for any other answer.
    std::optional<ble::att::Error> error() const;
    std::uint16_t error_handle() const;
    // The bytes after the opcode (the value of a read).
    Bytes value() const { return received() ? Bytes(pdu_.begin() + 1, pdu_.end()) : Bytes{}; }
    const Bytes& pdu() const { return pdu_; }

private:
    Bytes pdu_;
};

struct Service {
    std::uint16_t start;
    std::uint16_t end;
    ble::Uuid uuid;
    friend bool operator==(const Service&, const Service&) = default;
};

struct Characteristic {
    std::uint16_t declaration;
    std::uint8_t properties;
    std::uint16_t value_handle;
    ble::Uuid uuid;
    friend bool operator==(const Characteristic&, const Characteristic&) = default;
};

struct Descriptor {
    std::uint16_t handle;
    ble::Uuid type;
    friend bool operator==(const Descriptor&, const Descriptor&) = default;
};

class VirtualCentral final : public ble::Central {
public:
    // A public address, least significant byte first.
    static constexpr ble::BdAddr kDefaultAddress{0x01, 0x00, 0x00, 0x00, 0x5A, 0xC0};
    // The first Pairing Request of a typical host: no input or output, bonding,
    // 16-byte keys, every key distributed.
    static constexpr std::array<std::uint8_t, ble::smp::kPairingRequestSize> kPairingRequest{
        static_cast<std::uint8_t>(ble::smp::Code::PairingRequest),
        ble::smp::kIoNoInputNoOutput,
        ble::smp::kOobNotPresent,
        ble::smp::kAuthBonding,
        ble::smp::kMaxKeySize,
        ble::smp::kAllKeys,  // initiator
        ble::smp::kAllKeys,  // responder
    };

    explicit VirtualCentral(Board& board, ble::BdAddr own_address = kDefaultAddress);
    ~VirtualCentral() override;
    VirtualCentral(const VirtualCentral&) = delete;
    VirtualCentral& operator=(const VirtualCentral&) = delete;

    // Scanning. scan() listens for `duration` of virtual time and returns what it heard.
    std::vector<ScanReport> scan(Cycles duration, ble::ScanMode mode = ble::ScanMode::Active);
    void start_scan(ble::ScanMode mode);
    void stop_scan();

    // The connection interval it asks for when it connects from now on; none
    // (the default): a link that carries both ways at once.
    void set_connection_interval(std::optional<Cycles> interval) { connection_interval_ = interval; }
    // Connects at the robot's next advertising event; false when none came
    // within `timeout` (the default outlasts the slowest advertising interval).
    bool connect(Cycles timeout = std::chrono::seconds(11));
    // Ends the connection and waits until it has ended.
    void disconnect(std::uint8_t reason = ble::kReasonRemoteUserTerminated);
    bool connected() const { return connected_; }
    // The moment its last connection was made: the anchor of its connection events.
    TimePoint connected_at() const { return connected_at_; }
    std::optional<std::uint8_t> disconnect_reason() const { return disconnect_reason_; }

    // Raw PDUs. request() waits for the next PDU on the same channel; nothing
    // when none comes within the answer limit or the connection ends.
    void send(std::uint16_t cid, std::span<const std::uint8_t> payload);
    std::optional<Bytes> request(std::uint16_t cid, std::span<const std::uint8_t> payload);
    AttReply att(std::span<const std::uint8_t> pdu);
    // Everything the robot sends from now on is kept, in order, in received().
    // Without it a central keeps only the answer that a request waits for, so
    // a long run holds no more than a short one.
    void keep_received() { keep_received_ = true; }
    const std::vector<ReceivedPdu>& received() const { return received_; }
    // How many board passes a request waits for its answer, beyond the two
    // connection events that the request and the answer wait for on a link
    // with an interval.
    void set_answer_limit(std::uint64_t passes) { answer_limit_ = passes; }

    // ATT requests.
    AttReply exchange_mtu(std::uint16_t client_mtu);
    AttReply find_information(std::uint16_t start, std::uint16_t end);
    AttReply find_by_type_value(std::uint16_t start, std::uint16_t end, std::uint16_t type, const Bytes& value);
    AttReply read_by_type(std::uint16_t start, std::uint16_t end, const ble::Uuid& type);
    AttReply read(std::uint16_t handle);
    AttReply read_blob(std::uint16_t handle, std::uint16_t offset);
    AttReply read_multiple(const std::vector<std::uint16_t>& handles);
    AttReply read_by_group_type(std::uint16_t start, std::uint16_t end, const ble::Uuid& type);
    AttReply write(std::uint16_t handle, const Bytes& value);
    void write_command(std::uint16_t handle, const Bytes& value);
    AttReply prepare_write(std::uint16_t handle, std::uint16_t offset, const Bytes& value);
    AttReply execute_write(std::uint8_t flags);

    // GATT procedures built on them; they throw ProcedureFailed when the
    // robot answers out of turn or not at all.
    std::vector<Service> discover_services();
    std::vector<Characteristic> discover_characteristics(std::uint16_t start, std::uint16_t end);
    std::vector<Descriptor> discover_descriptors(std::uint16_t start, std::uint16_t end);

    // Sends a Pairing Request and returns the robot's SMP answer.
    std::optional<Bytes> pair(std::span<const std::uint8_t> pairing_request = kPairingRequest);

private:
    void on_advertising(const ble::AdvertisingReport& report) override;
    void on_connected(TimePoint time, const ble::BdAddr& peer, std::uint8_t peer_type) override;
    void on_l2cap(TimePoint time, std::uint16_t cid, std::span<const std::uint8_t> payload) override;
    void on_disconnected(TimePoint time, std::uint8_t reason) override;

    // The ATT request that is being put together, in one buffer for them all:
    // its opcode, then the handle range of the requests that take one.
    Bytes& start_request(ble::att::Opcode op);
    Bytes& start_range_request(ble::att::Opcode op, std::uint16_t start, std::uint16_t end);
    // The answer to a GATT procedure's request, which must be `expected` or an
    // Error Response.
    AttReply procedure_step(const Bytes& pdu, ble::att::Opcode expected);
    // The request, response and entry layout of one discovery procedure.
    struct RangeDiscovery;
    // Runs `procedure` over start..end: the next request starts after the last
    // handle found, until the robot answers Attribute Not Found or the range is
    // covered. Each entry goes to `take_entry`, which returns its last handle.
    void discover_range(const RangeDiscovery& procedure, std::uint16_t start, std::uint16_t end,
                        const std::function<std::uint16_t(std::span<const std::uint8_t> entry)>& take_entry);
    // The passes that a wait for the robot's answer, or for the end of the
    // connection, may take.
    std::uint64_t wait_limit() const;

    Board& board_;
    ble::Radio& radio_;
    ble::BdAddr own_address_;
    std::vector<ScanReport> reports_;
    bool keep_received_ = false;
    std::vector<ReceivedPdu> received_;
    Bytes request_;
    std::optional<std::uint16_t> awaited_cid_;  // a request waits for a PDU on it
    std::optional<Bytes> answer_;
    bool connected_ = false;
    TimePoint connected_at_{};
    std::optional<std::uint8_t> disconnect_reason_;
    std::uint64_t answer_limit_ = 1000;
    std::optional<Cycles> connection_interval_;  // asked for at the next connection
    std::optional<Cycles> link_interval_;        // the connection's, once made
};

}  // namespace zy::sim::central
