// PDU sequences from a connected central into the whole firmware. The input is
// a list of records: a selector byte, a length byte and that many payload bytes.
// Selector bits 0-1 choose the channel (ATT, LE signalling, SMP, or a channel
// named by the next two bytes); bit 7 lets the board run before the next PDU.
// Each ATT request gets exactly one answer, its response or an Error Response
// naming it; the robot's variables stay in their window; the device name still
// reads back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware_snapshot.h"
#include "robot_invariants.h"
#include "sim/board.h"
#include "sim/central/virtual_central.h"

namespace {

using zy::sim::Board;
using zy::sim::Bytes;
using zy::sim::central::VirtualCentral;
namespace att = zy::sim::ble::att;

constexpr std::uint16_t kCidAtt = 0x0004;
constexpr std::uint16_t kCidSignalling = 0x0005;
constexpr std::uint16_t kCidSmp = 0x0006;
constexpr std::uint64_t kPassesPerBatch = 2;  // a PDU is handled at the next pass
// The central keeps every PDU it received; a fresh one (and connection) now
// and then keeps the process's memory flat.
constexpr std::size_t kHistoryLimit = 4096;

[[noreturn]] void violated(const std::string& what) {
    std::fprintf(stderr, "att target: invariant violated: %s\n", what.c_str());
    std::abort();
}

// Requests are what is neither a command (bit 6) nor a server's or client's
// answer; unknown opcodes are requests too (Request Not Supported).
bool is_request(std::span<const std::uint8_t> pdu) {
    if (pdu.empty() || att::is_command(pdu[0])) return false;
    switch (pdu[0]) {
    case 0x01:
    case 0x03:
    case 0x05:
    case 0x07:
    case 0x09:
    case 0x0B:
    case 0x0D:
    case 0x0F:
    case 0x11:
    case 0x13:
    case 0x17:
    case 0x19:
    case 0x1B:
    case 0x1D:
    case 0x1E: return false;
    default: return true;
    }
}

bool answers(std::uint8_t request, const Bytes& answer) {
    if (answer.size() > att::kMtu) return false;
    if (answer.size() == 5 && answer[0] == att::code(att::Opcode::ErrorRsp)) return answer[1] == request;
    return !answer.empty() && request <= att::code(att::Opcode::ExecuteWriteReq) && answer[0] == request + 1;
}

// Notifications and indications are the server's own, not answers.
bool server_initiated(const Bytes& pdu) { return !pdu.empty() && (pdu[0] == 0x1B || pdu[0] == 0x1D); }

class Fixture {
public:
    Fixture() {
        connect();
        snapshot_.emplace();
    }

    // Back to the state right after the connection: the same firmware variables,
    // no queued writes, a central with a short history.
    VirtualCentral& reset() {
        if (!central_->connected() || central_->received().size() > kHistoryLimit) connect();
        if (board_.ble().queued_writes() != 0) central_->execute_write(0);
        snapshot_->restore();
        return *central_;
    }

    Board& board() { return board_; }

private:
    void connect() {
        central_.reset();
        central_.emplace(board_);
        central_->keep_received();  // every answer is checked against its request
        if (!central_->connect()) violated("the robot does not take a connection");
        board_.run_passes(1);  // the report that advertising had started
    }

    Board board_;
    std::optional<VirtualCentral> central_;
    std::optional<zy::fuzz::FirmwareSnapshot> snapshot_;
};

struct Pdu {
    std::uint16_t cid;
    std::span<const std::uint8_t> payload;
};

// Checks the answers to the ATT requests of one batch, in order.
void check_batch(const std::vector<Pdu>& batch, std::span<const zy::sim::central::ReceivedPdu> received) {
    std::vector<const Bytes*> att_answers;
    for (const auto& pdu : received)
        if (pdu.cid == kCidAtt && !server_initiated(pdu.payload)) att_answers.push_back(&pdu.payload);
    std::size_t next = 0;
    for (const Pdu& pdu : batch) {
        if (pdu.cid != kCidAtt || !is_request(pdu.payload)) continue;
        if (next == att_answers.size()) violated("an ATT request got no answer");
        if (!answers(pdu.payload[0], *att_answers[next++])) violated("an ATT request got a wrong answer");
    }
    if (next != att_answers.size()) violated("an ATT answer to no request, or a second answer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    VirtualCentral& central = fixture.reset();
    Board& board = fixture.board();

    const std::span<const std::uint8_t> input(data, size);
    std::vector<Pdu> batch;
    std::size_t batch_start = central.received().size();
    const auto run_batch = [&] {
        board.run_passes(kPassesPerBatch);
        check_batch(batch, std::span(central.received()).subspan(batch_start));
        if (!central.connected()) violated("the connection was lost");
        batch.clear();
        batch_start = central.received().size();
    };
    std::size_t at = 0;
    bool whole = true;
    while (whole && at + 2 <= input.size()) {
        const std::uint8_t selector = input[at];
        std::size_t length = input[at + 1];
        at += 2;
        std::uint16_t cid = kCidAtt;
        switch (selector & 3u) {
        case 1: cid = kCidSignalling; break;
        case 2: cid = kCidSmp; break;
        case 3:
            whole = at + 2 <= input.size();
            if (!whole) continue;
            cid = static_cast<std::uint16_t>(input[at] | (input[at + 1] << 8));
            at += 2;
            break;
        default: break;
        }
        length = std::min(length, input.size() - at);
        const Pdu pdu{cid, input.subspan(at, length)};
        at += length;
        central.send(pdu.cid, pdu.payload);
        batch.push_back(pdu);
        if ((selector & 0x80u) != 0) run_batch();
    }
    run_batch();

    if (auto broken = zy::fuzz::broken_robot_invariant()) violated(*broken);
    const auto name = central.read(3);
    if (name.value() != Bytes{'Z', 'y'}) violated("a Read Request of handle 3 no longer answers \"Zy\"");
    return 0;
}
