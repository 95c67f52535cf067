/*
 * Plays a central in virtual time against the board's radio: it scans, connects, sends ATT and SMP
 * PDUs and walks the GATT discovery procedures. Calls go out through the radio, the on_ callbacks
 * record what comes back, and a blocking call runs the board until the recorded state is what it
 * waits for. An ATT request is built in the shared request_ buffer and passes through att() to
 * request(), whose single answer slot allows one outstanding request at a time. The plain requests
 * hand back whatever came, or an empty reply; the discovery procedures loop in discover_range()
 * and throw ProcedureFailed on an unexpected answer.
 */
#include "sim/central/virtual_central.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "sim/ble/gatt.h"
#include "sim/board.h"

namespace zy::sim::central {
namespace {

namespace att = ble::att;
namespace gatt = ble::gatt;
using att::Error;
using att::Opcode;
using ble::AdvertisingReport;
using ble::BdAddr;
using ble::kCidAtt;
using ble::kCidSmp;
using ble::ScanMode;
using ble::Uuid;

// Entry sizes of the discovery responses (Core v5.3, Vol 3, Part G, 4.4.1, 4.6.1
// and 4.7.1): a service is its handle range and UUID, a characteristic its
// declaration's handle, properties, value handle and UUID, a descriptor its
// handle and type; the UUIDs are 16-bit or 128-bit.
constexpr std::size_t kServiceEntry16 = 2 + 2 + 2;
constexpr std::size_t kServiceEntry128 = 2 + 2 + 16;
constexpr std::size_t kCharacteristicEntry16 = 2 + 1 + 2 + 2;
constexpr std::size_t kCharacteristicEntry128 = 2 + 1 + 2 + 16;
constexpr std::size_t kDescriptorEntry16 = 2 + 2;
constexpr std::size_t kDescriptorEntry128 = 2 + 16;
// Before the entries: the opcode and the entry length (or the UUID format).
constexpr std::size_t kListHeader = 2;

// The entry size that the byte after a response's opcode gives; 0 for a layout
// the procedure does not know.
constexpr std::size_t service_entry_size(std::uint8_t length) {
    return length == kServiceEntry16 || length == kServiceEntry128 ? length : 0;
}
constexpr std::size_t characteristic_entry_size(std::uint8_t length) {
    return length == kCharacteristicEntry16 || length == kCharacteristicEntry128 ? length : 0;
}
// Find Information puts a format code after the opcode, not a length as the two list responses
// above do, so the code is mapped to a size instead of compared with one.
constexpr std::size_t descriptor_entry_size(std::uint8_t format) {
    if (format == att::kUuidFormat16) return kDescriptorEntry16;
    if (format == att::kUuidFormat128) return kDescriptorEntry128;
    return 0;
}

[[noreturn]] void procedure_failed(Opcode request, const std::string& reason) {
    throw ProcedureFailed(std::string("central: ") + att::name(request) + ": " + reason);
}

// The entries of a response that lists fixed-size entries after a length byte.
std::vector<std::span<const std::uint8_t>> entries(const AttReply& reply, std::size_t header, std::size_t size) {
    // The spans view the reply's PDU without copying it, so the reply must outlive them.
    const Bytes& pdu = reply.pdu();
    std::vector<std::span<const std::uint8_t>> out;
    // A size of 0 would keep the loop below from advancing. The empty result makes
    // discover_range() report a malformed response.
    if (size == 0) return out;
    // An incomplete entry at the end is dropped: with header 2 and size 6, a 15-byte PDU gives the
    // entries at 2 and 8, and its last byte is ignored.
    for (std::size_t at = header; at + size <= pdu.size(); at += size) out.push_back(std::span(pdu).subspan(at, size));
    return out;
}

}  // namespace

// An Error Response is the opcode, the refused request's opcode, the handle (2 bytes) and the
// error code: 01 10 06 00 0A is error 0x0A at handle 6. One shorter than 5 bytes counts as no
// error here, although is(ErrorRsp) still holds for it.
std::optional<Error> AttReply::error() const {
    if (!is(Opcode::ErrorRsp) || pdu_.size() < 5) return std::nullopt;
    return static_cast<Error>(pdu_[4]);
}

std::uint16_t AttReply::error_handle() const { return error() ? get_le16(pdu_, 2) : 0; }

// The radio calls back into this object from here until the destructor detaches it, and the
// destructor needs the radio, so the board must outlive the central.
VirtualCentral::VirtualCentral(Board& board, BdAddr own_address)
    : board_(board), radio_(board.ble().radio()), own_address_(own_address) {
    radio_.attach(*this);
}

VirtualCentral::~VirtualCentral() { radio_.detach(*this); }

void VirtualCentral::on_advertising(const AdvertisingReport& report) {
    reports_.push_back(ScanReport{report.time, report.address, report.address_type, report.type,
                                  Bytes(report.data.begin(), report.data.end())});
}

void VirtualCentral::on_connected(TimePoint time, const BdAddr& /*peer*/, std::uint8_t /*peer_type*/) {
    connected_ = true;
    connected_at_ = time;
    disconnect_reason_.reset();
}

void VirtualCentral::on_l2cap(TimePoint time, std::uint16_t cid, std::span<const std::uint8_t> payload) {
    if (keep_received_) received_.push_back(ReceivedPdu{time, cid, Bytes(payload.begin(), payload.end())});
    // The first PDU on the awaited channel becomes the answer, whatever its opcode; later ones
    // leave it alone. While awaited_cid_ is empty it equals no channel, so nothing is taken
    // outside request().
    if (awaited_cid_ == cid && !answer_) answer_.emplace(payload.begin(), payload.end());
}

void VirtualCentral::on_disconnected(TimePoint /*time*/, std::uint8_t reason) {
    connected_ = false;
    disconnect_reason_ = reason;
}

std::vector<ScanReport> VirtualCentral::scan(Cycles duration, ScanMode mode) {
    // An index, since reports_ may reallocate as it grows during the run. Earlier reports stay in
    // reports_ but are left out of the result.
    const std::size_t first = reports_.size();
    start_scan(mode);
    board_.run_for(duration);
    stop_scan();
    return {reports_.begin() + static_cast<std::ptrdiff_t>(first), reports_.end()};
}

void VirtualCentral::start_scan(ScanMode mode) { radio_.set_scan(*this, mode); }
void VirtualCentral::stop_scan() { radio_.set_scan(*this, ScanMode::Off); }

bool VirtualCentral::connect(Cycles timeout) {
    if (connected_) return true;
    const TimePoint deadline = board_.now() + timeout;
    radio_.connect(*this, own_address_, connection_interval_);
    // The pass count bounds the run beside the deadline; the 1 makes up for the division rounding
    // down. A timeout of 25000 cycles at 2400 a pass gives 10 + 1 = 11 passes.
    const auto passes = static_cast<std::uint64_t>(timeout / board_.options().pass_duration) + 1;
    board_.run_until([&] { return connected_ || board_.now() >= deadline; }, passes);
    // Without this the attempt would stay open at the radio after the caller was told it failed.
    if (!connected_) radio_.cancel_connect(*this);
    link_interval_ = connection_interval_;
    return connected_;
}

void VirtualCentral::disconnect(std::uint8_t reason) {
    if (!connected_) return;
    radio_.disconnect(*this, reason);
    // on_disconnected() clears connected_. If the limit runs out first, the call still returns,
    // with connected_ left true.
    board_.run_until([&] { return !connected_; }, wait_limit());
}

// Counted in main-loop passes, not time. On a link with a known interval it leaves room for two
// more connection events: an interval of 1440000 cycles at 2400 a pass adds 2 * 601 = 1202 passes
// to answer_limit_.
std::uint64_t VirtualCentral::wait_limit() const {
    if (!link_interval_) return answer_limit_;
    const auto passes_per_event = static_cast<std::uint64_t>(*link_interval_ / board_.options().pass_duration) + 1;
    return answer_limit_ + 2 * passes_per_event;
}

void VirtualCentral::send(std::uint16_t cid, std::span<const std::uint8_t> payload) {
    radio_.send_l2cap(*this, cid, payload);
}

// The channel is set and the old answer cleared before sending, so that an answer arriving at any
// moment from then on is caught and a stale one is not returned. A lost link ends the wait early;
// that and an exhausted limit both give nothing.
std::optional<Bytes> VirtualCentral::request(std::uint16_t cid, std::span<const std::uint8_t> payload) {
    awaited_cid_ = cid;
    answer_.reset();
    send(cid, payload);
    board_.run_until([this] { return answer_ || !connected_; }, wait_limit());
    awaited_cid_.reset();
    return std::exchange(answer_, std::nullopt);
}

AttReply VirtualCentral::att(std::span<const std::uint8_t> pdu) {
    std::optional<Bytes> answer = request(kCidAtt, pdu);
    return answer ? AttReply(std::move(*answer)) : AttReply();
}

// Overwrites the one buffer that the request builders share, so a PDU returned earlier is gone
// once another is started.
Bytes& VirtualCentral::start_request(Opcode op) {
    request_.assign(1, att::code(op));
    return request_;
}

// Both handles go least significant byte first: opcode 0x10 over 1 to 0xFFFF starts as 10 01 00 FF
// FF.
Bytes& VirtualCentral::start_range_request(Opcode op, std::uint16_t start, std::uint16_t end) {
    Bytes& pdu = start_request(op);
    put_le16(pdu, start);
    put_le16(pdu, end);
    return pdu;
}

// The agreed MTU is not stored or applied to later requests; the caller reads the server's value
// from the reply.
AttReply VirtualCentral::exchange_mtu(std::uint16_t client_mtu) {
    Bytes& pdu = start_request(Opcode::ExchangeMtuReq);
    put_le16(pdu, client_mtu);
    return att(pdu);
}

AttReply VirtualCentral::find_information(std::uint16_t start, std::uint16_t end) {
    return att(start_range_request(Opcode::FindInformationReq, start, end));
}

AttReply VirtualCentral::find_by_type_value(std::uint16_t start, std::uint16_t end, std::uint16_t type,
                                            const Bytes& value) {
    Bytes& pdu = start_range_request(Opcode::FindByTypeValueReq, start, end);
    put_le16(pdu, type);
    append(pdu, value);
    return att(pdu);
}

AttReply VirtualCentral::read_by_type(std::uint16_t start, std::uint16_t end, const Uuid& type) {
    Bytes& pdu = start_range_request(Opcode::ReadByTypeReq, start, end);
    append(pdu, type.bytes());
    return att(pdu);
}

AttReply VirtualCentral::read(std::uint16_t handle) {
    Bytes& pdu = start_request(Opcode::ReadReq);
    put_le16(pdu, handle);
    return att(pdu);
}

AttReply VirtualCentral::read_blob(std::uint16_t handle, std::uint16_t offset) {
    Bytes& pdu = start_request(Opcode::ReadBlobReq);
    put_le16(pdu, handle);
    put_le16(pdu, offset);
    return att(pdu);
}

// The list is sent unchecked: an empty one gives a PDU of the opcode alone.
AttReply VirtualCentral::read_multiple(const std::vector<std::uint16_t>& handles) {
    Bytes& pdu = start_request(Opcode::ReadMultipleReq);
    for (const std::uint16_t handle : handles) put_le16(pdu, handle);
    return att(pdu);
}

AttReply VirtualCentral::read_by_group_type(std::uint16_t start, std::uint16_t end, const Uuid& type) {
    Bytes& pdu = start_range_request(Opcode::ReadByGroupTypeReq, start, end);
    append(pdu, type.bytes());
    return att(pdu);
}

AttReply VirtualCentral::write(std::uint16_t handle, const Bytes& value) {
    Bytes& pdu = start_request(Opcode::WriteReq);
    put_le16(pdu, handle);
    append(pdu, value);
    return att(pdu);
}

// A command has no response, so this returns without running the board.
void VirtualCentral::write_command(std::uint16_t handle, const Bytes& value) {
    Bytes& pdu = start_request(Opcode::WriteCmd);
    put_le16(pdu, handle);
    append(pdu, value);
    send(kCidAtt, pdu);
}

AttReply VirtualCentral::prepare_write(std::uint16_t handle, std::uint16_t offset, const Bytes& value) {
    Bytes& pdu = start_request(Opcode::PrepareWriteReq);
    put_le16(pdu, handle);
    put_le16(pdu, offset);
    append(pdu, value);
    return att(pdu);
}

// The flags are sent as given; in ATT, 0x00 cancels the prepared writes and 0x01 carries them out.
AttReply VirtualCentral::execute_write(std::uint8_t flags) {
    Bytes& pdu = start_request(Opcode::ExecuteWriteReq);
    pdu.push_back(flags);
    return att(pdu);
}

// Lets an Error Response through beside the expected opcode, because the caller must tell the
// normal end of a discovery from a real failure. The PDU must hold at least its opcode.
AttReply VirtualCentral::procedure_step(const Bytes& pdu, Opcode expected) {
    const Opcode request = static_cast<Opcode>(pdu[0]);
    AttReply reply = att(pdu);
    if (!reply.received()) procedure_failed(request, "no answer");
    if (!reply.is(expected) && !reply.is(Opcode::ErrorRsp))
        procedure_failed(request, "answered with opcode " + std::to_string(reply.opcode()));
    return reply;
}

struct VirtualCentral::RangeDiscovery {
    Opcode request;
    Opcode response;
    std::optional<std::uint16_t> type;  // the attribute type the request names
    std::size_t (*entry_size)(std::uint8_t length_or_format);
};

void VirtualCentral::discover_range(const RangeDiscovery& procedure, std::uint16_t start, std::uint16_t end,
                                    const std::function<std::uint16_t(std::span<const std::uint8_t>)>& take_entry) {
    // Wider than a handle: after an entry ending at 0xFFFF, next becomes 0x10000 and the loop
    // ends, where 16 bits would wrap to 0 and start over. A start above end sends nothing.
    std::uint32_t next = start;
    while (next <= end) {
        Bytes& pdu = start_range_request(procedure.request, static_cast<std::uint16_t>(next), end);
        if (procedure.type) append(pdu, Uuid::from16(*procedure.type).bytes());
        const AttReply reply = procedure_step(pdu, procedure.response);
        // The server has nothing further in the range, which is how a search normally finishes
        // before reaching end.
        if (reply.error() == Error::AttributeNotFound) break;
        if (reply.error()) procedure_failed(procedure.request, att::name(*reply.error()));
        const std::size_t size = reply.pdu().size() > 1 ? procedure.entry_size(reply.pdu()[1]) : 0;
        const auto found = entries(reply, kListHeader, size);
        if (found.empty()) procedure_failed(procedure.request, "malformed response");
        // take_entry returns the last handle its entry covers, and the last entry decides where to
        // resume: services 1-5 and 6-9 make the next request start at 10.
        for (const auto entry : found) next = std::uint32_t{take_entry(entry)} + 1;
    }
}

std::vector<Service> VirtualCentral::discover_services() {
    static constexpr RangeDiscovery kPrimaryServices{Opcode::ReadByGroupTypeReq, Opcode::ReadByGroupTypeRsp,
                                                     gatt::kPrimaryService, service_entry_size};
    std::vector<Service> services;
    discover_range(kPrimaryServices, 1, att::kLastHandle, [&](std::span<const std::uint8_t> entry) {
        // The entry is 6 or 20 bytes, as service_entry_size() admits no other, so 2 or 16 remain
        // for the UUID and from_bytes() has a value to dereference. The same holds for the other
        // two procedures.
        services.push_back(Service{get_le16(entry, 0), get_le16(entry, 2), *Uuid::from_bytes(entry.subspan(4))});
        return services.back().end;
    });
    return services;
}

std::vector<Characteristic> VirtualCentral::discover_characteristics(std::uint16_t start, std::uint16_t end) {
    static constexpr RangeDiscovery kCharacteristics{Opcode::ReadByTypeReq, Opcode::ReadByTypeRsp,
                                                     gatt::kCharacteristic, characteristic_entry_size};
    std::vector<Characteristic> characteristics;
    discover_range(kCharacteristics, start, end, [&](std::span<const std::uint8_t> entry) {
        characteristics.push_back(
            Characteristic{get_le16(entry, 0), entry[2], get_le16(entry, 3), *Uuid::from_bytes(entry.subspan(5))});
        // The search resumes right after the declaration, not after the value: the entry 02 00 0A
        // 03 00 00 2A has declaration 2, properties 0x0A, value handle 3 and UUID 0x2A00, and the
        // next request starts at 3.
        return characteristics.back().declaration;
    });
    return characteristics;
}

// The request names no type, so declarations and values in the range are listed too. For the
// descriptors of one characteristic, start after its value handle.
std::vector<Descriptor> VirtualCentral::discover_descriptors(std::uint16_t start, std::uint16_t end) {
    static constexpr RangeDiscovery kDescriptors{Opcode::FindInformationReq, Opcode::FindInformationRsp, std::nullopt,
                                                 descriptor_entry_size};
    std::vector<Descriptor> descriptors;
    discover_range(kDescriptors, start, end, [&](std::span<const std::uint8_t> entry) {
        descriptors.push_back(Descriptor{get_le16(entry, 0), *Uuid::from_bytes(entry.subspan(2))});
        return descriptors.back().handle;
    });
    return descriptors;
}

// The bytes go out unaltered and the first SMP PDU comes back undecoded, a refusal included.
std::optional<Bytes> VirtualCentral::pair(std::span<const std::uint8_t> pairing_request) {
    return request(kCidSmp, pairing_request);
}

}  // namespace zy::sim::central
