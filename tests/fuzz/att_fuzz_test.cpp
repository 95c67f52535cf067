// Hostile PDUs from a connected central into the whole board: random and damaged
// ATT, signalling and SMP PDUs on the fixed channels and on channels that are not
// open. Each ATT request has exactly one answer (its response or an Error
// Response naming it), commands none; the robot keeps running, only the write
// routing moves its variables, and discovery and reads work afterwards.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_random.h"
#include "tests/support/robot_link.h"

namespace zy::sim::ble {
namespace {

using central::Characteristic;
using central::ReceivedPdu;
using central::Service;
using central::VirtualCentral;
using fuzz::hex;
using fuzz::Random;
using testing::RobotVariables;

// The checks look at cid before payload, because the same bytes can call for an answer on one
// channel and for none on another.
struct Probe {
    std::uint16_t cid;
    fuzz::Bytes payload;
};

// ---- What the server must do with a PDU, as a client sees it ----

constexpr std::array<std::uint8_t, 15> kAnswersAndServerPdus{0x01, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x0D, 0x0F,
                                                             0x11, 0x13, 0x17, 0x19, 0x1B, 0x1D, 0x1E};

// A request: not a command (bit 6), not a response, notification, indication
// or confirmation. Unknown opcodes are requests too and get Request Not Supported.
bool is_att_request(const fuzz::Bytes& pdu) {
    // The command test comes first because bit 6 decides alone: 0x52 and 0xD2 both have it set, so
    // neither is owed an answer. An empty PDU has no opcode that an Error Response could name.
    if (pdu.empty() || att::is_command(pdu[0])) return false;
    return std::find(kAnswersAndServerPdus.begin(), kAnswersAndServerPdus.end(), pdu[0]) == kAnswersAndServerPdus.end();
}

// Why `answer` is not the one answer to `request`; nothing when it is.
std::optional<std::string> wrong_answer(std::uint8_t request, const Bytes& answer) {
    if (answer.size() > att::kMtu) return "answer longer than the ATT MTU";
    // An Error Response is five bytes: its opcode, the opcode of the failed request, a handle of
    // two bytes and the error code. Byte 1 therefore ties it to the request.
    if (answer.size() == 5 && answer[0] == att::code(att::Opcode::ErrorRsp)) {
        if (answer[1] != request) return "Error Response names another request";
        return std::nullopt;
    }
    // A response opcode is its request's plus one, so 0x0A is answered by 0x0B. The upper bound
    // keeps this rule off opcodes past Execute Write: 0x20 answered by 0x21 is wrong, as an
    // unknown request can get only an Error Response. The sum is an int, so 0xFF + 1 does not wrap
    // to 0.
    if (!answer.empty() && answer[0] == request + 1 && request <= att::code(att::Opcode::ExecuteWriteReq))
        return std::nullopt;
    return "neither the response nor an Error Response";
}

// The LE signalling channel rejects every command it can read, once.
bool expects_reject(const fuzz::Bytes& packet) {
    // Four bytes are the header: code, identifier and a length of two bytes. The length's value
    // plays no part here, so a packet whose length lies still has to be rejected. Identifier 0 is
    // not valid in a command, and a reject is not itself rejected.
    return packet.size() >= 4 && packet[1] != 0 && packet[0] != signalling::kCommandReject;
}

// SMP answers each defined step except a failure report with Pairing Failed.
bool expects_pairing_failed(const fuzz::Bytes& pdu) {
    // Only the code byte counts, so a defined code with a missing or overlong body still has to be
    // refused. Code 0 and codes past the last defined one must stay unanswered.
    return !pdu.empty() && pdu[0] != 0 && pdu[0] <= static_cast<std::uint8_t>(smp::Code::LastDefined) &&
           pdu[0] != static_cast<std::uint8_t>(smp::Code::PairingFailed);
}

// ---- Hostile input ----

class HostilePdus {
public:
    explicit HostilePdus(std::uint32_t seed) : random_(seed) {}

    // The PDUs the central sends before the board runs again.
    std::vector<Probe> next_batch() {
        // About one batch in 25 is a flood of 5 to 40 queued parts, far more than the one to six
        // PDUs of an ordinary batch.
        if (random_.percent(4)) return prepare_write_flood();
        std::vector<Probe> batch;
        for (std::uint32_t n = random_.between(1, 6); n > 0; --n) batch.push_back(next());
        return batch;
    }

private:
    // Handles 23, 25 and 27 are those after_writes expects to move variables, 30 is the flood's
    // main target and 3 is the name read back at the end. Handle 0 is never valid, and 0xFFFF is
    // the highest there is.
    static constexpr std::array<std::uint16_t, 15> kHandles{0, 1, 2, 3, 14, 15, 20, 22, 23, 25, 27, 30, 31, 32, 0xFFFF};
    static constexpr std::array<std::uint16_t, 8> kOffsets{0, 1, 19, 22, 23, 512, 0x8000, 0xFFFF};
    static constexpr std::array<std::uint16_t, 8> kTypes{0x2800, 0x2801, 0x2803, 0x2902,
                                                         0x2A00, 0x2A19, 0xA6E3, 0x1234};
    // The last two entries are commands, so well-formed traffic also checks that the server keeps
    // silent when it should.
    static constexpr std::array<std::uint8_t, 13> kRequests{0x02, 0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0E,
                                                            0x10, 0x12, 0x16, 0x18, 0x52, 0xD2};
    // The three fixed channels 4, 5 and 6 must stay out of this list: check_answers expects
    // nothing for these CIDs and fails on an answer that arrives on one.
    static constexpr std::array<std::uint16_t, 7> kClosedCids{0x0000, 0x0001, 0x0003, 0x0007, 0x0040, 0x003F, 0xFFFF};

    Probe next() {
        // The limits are cumulative: 30% well-formed ATT, 28% damaged, 14% random bytes, 10%
        // signalling, 11% SMP and the last 7% on closed channels. ATT's 72% share is what lets the
        // request count at the end of the run pass.
        const std::uint32_t kind = random_.below(100);
        if (kind < 30) return {kCidAtt, well_formed()};
        if (kind < 58) return {kCidAtt, random_.mutate(well_formed())};
        if (kind < 72) return {kCidAtt, random_.bytes(random_.below(31))};
        if (kind < 82) return {kCidSignalling, signalling_garbage()};
        if (kind < 93) return {kCidSmp, smp_garbage()};
        // Half of these are proper ATT PDUs, which would draw an answer on the ATT channel and
        // must not draw one here.
        return {random_.pick(kClosedCids), random_.percent(50) ? well_formed() : random_.bytes(random_.below(30))};
    }

    std::uint16_t handle() { return random_.percent(80) ? random_.pick(kHandles) : random_.u16(); }
    std::uint16_t offset() { return random_.percent(80) ? random_.pick(kOffsets) : random_.u16(); }
    // The type goes last in the PDU with no length of its own, so the server can tell the 2-byte
    // form from the 16-byte form only by the PDU's size.
    void put_type(fuzz::Bytes& pdu) {
        if (random_.percent(20)) {
            const auto uuid = random_.bytes(16);
            pdu.insert(pdu.end(), uuid.begin(), uuid.end());
        } else {
            fuzz::put_le16(pdu, random_.pick(kTypes));
        }
    }
    void put_value(fuzz::Bytes& pdu, std::size_t header) {
        // header is the number of bytes already in the PDU. The value takes 0 to kMtu - header
        // bytes, so the PDU may fill the MTU but not exceed it; only mutate can push it past.
        const auto value = random_.bytes(random_.below(static_cast<std::uint32_t>(att::kMtu - header + 1)));
        pdu.insert(pdu.end(), value.begin(), value.end());
    }

    // A request or command as a client would build it, aimed at awkward handles.
    fuzz::Bytes well_formed() {
        const std::uint8_t opcode = random_.pick(kRequests);
        fuzz::Bytes pdu{opcode};
        switch (opcode) {
        case 0x02: fuzz::put_le16(pdu, random_.percent(50) ? std::uint16_t{23} : random_.u16()); break;
        case 0x04:
        case 0x06:
        case 0x08:
        case 0x10:
            // The two ends of the range are drawn independently, so the start can lie above the
            // end.
            fuzz::put_le16(pdu, handle());
            fuzz::put_le16(pdu, handle());
            // Find By Type Value takes a 16-bit type only, which makes its header 1 + 2 + 2 + 2 =
            // 7 bytes. Of the others, 0x04 ends after the range, while 0x08 and 0x10 accept either
            // form of type.
            if (opcode == 0x06) {
                fuzz::put_le16(pdu, random_.pick(kTypes));
                put_value(pdu, 7);
            } else if (opcode != 0x04) {
                put_type(pdu);
            }
            break;
        case 0x0A: fuzz::put_le16(pdu, handle()); break;
        case 0x0C:
            fuzz::put_le16(pdu, handle());
            fuzz::put_le16(pdu, offset());
            break;
        case 0x0E:
            // Eleven handles make 1 + 2 * 11 = 23 bytes.
            for (std::uint32_t n = random_.between(2, 11); n > 0; --n) fuzz::put_le16(pdu, handle());
            break;
        case 0x12:
        case 0x52:
        case 0xD2:
            fuzz::put_le16(pdu, handle());
            put_value(pdu, 3);
            break;
        case 0x16:
            fuzz::put_le16(pdu, handle());
            fuzz::put_le16(pdu, offset());
            put_value(pdu, 5);
            break;
        case 0x18:
            // Flag 0 cancels the queued writes and 1 executes them; one time in five the flag is
            // an arbitrary byte.
            pdu.push_back(random_.percent(80) ? static_cast<std::uint8_t>(random_.below(2)) : random_.byte());
            break;
        }
        return pdu;
    }

    // Many queued parts for the bootloader command and a neighbour, then
    // usually their execution or cancellation.
    std::vector<Probe> prepare_write_flood() {
        std::vector<Probe> batch;
        for (std::uint32_t n = random_.between(5, 40); n > 0; --n) {
            fuzz::Bytes pdu{0x16};
            fuzz::put_le16(pdu, random_.percent(85) ? std::uint16_t{30} : handle());
            // Offsets step by 18 from 0 to 18 * 29 = 522, which runs past 512, the longest value
            // an attribute may have. The parts come in random order and length, so they overlap
            // and leave gaps.
            fuzz::put_le16(pdu, random_.percent(70) ? static_cast<std::uint16_t>(18 * random_.below(30)) : offset());
            put_value(pdu, 5);
            batch.push_back({kCidAtt, std::move(pdu)});
        }
        // In the remaining fifth of the floods the parts stay queued, so a later batch meets a
        // queue that is already partly filled.
        if (random_.percent(80)) batch.push_back({kCidAtt, {0x18, static_cast<std::uint8_t>(random_.below(2))}});
        return batch;
    }

    fuzz::Bytes signalling_garbage() {
        // Code, identifier, length, data; often with a length that lies.
        fuzz::Bytes packet{static_cast<std::uint8_t>(random_.below(0x20)),
                           random_.percent(10) ? std::uint8_t{0} : random_.byte()};
        const auto data = random_.bytes(random_.below(random_.percent(10) ? 40 : 12));
        fuzz::put_le16(packet, random_.percent(50) ? static_cast<std::uint16_t>(data.size()) : random_.u16());
        packet.insert(packet.end(), data.begin(), data.end());
        return random_.percent(30) ? random_.mutate(packet) : packet;
    }

    fuzz::Bytes smp_garbage() {
        if (random_.percent(40)) {
            // Starting from a real Pairing Request gets the input past a check of code and length,
            // which random bytes seldom manage.
            fuzz::Bytes request(VirtualCentral::kPairingRequest.begin(), VirtualCentral::kPairingRequest.end());
            return random_.percent(50) ? random_.mutate(request) : request;
        }
        fuzz::Bytes pdu{static_cast<std::uint8_t>(random_.below(0x12))};
        const auto rest = random_.bytes(random_.below(65));
        pdu.insert(pdu.end(), rest.begin(), rest.end());
        return pdu;
    }

    // Every choice draws from this one generator, so adding, removing or reordering a draw changes
    // all later batches of a seed, and a failure noted by seed and batch number no longer repeats.
    Random random_;
};

// ---- The robot's side ----

// Rising edges of the servo pins: each 20 ms frame starts every pulse.
class PulseCounter final : public PinObserver {
public:
    // The observer is registered by reference, so the Gpio must outlive the counter. Copying is
    // deleted because a copy would not be registered, yet its destructor would remove an observer.
    explicit PulseCounter(Gpio& gpio) : gpio_(gpio) { gpio_.add_observer(*this); }
    ~PulseCounter() override { gpio_.remove_observer(*this); }
    PulseCounter(const PulseCounter&) = delete;
    PulseCounter& operator=(const PulseCounter&) = delete;
    void on_edge(const PinEdge& edge) override {
        if (edge.pin != PIN_LED_B && edge.level) ++rising_;
    }
    std::uint64_t rising() const { return rising_; }

private:
    Gpio& gpio_;
    std::uint64_t rising_ = 0;
};

// What a batch may do to the robot's variables: only Write Requests that reach
// the robot's callback with a byte to take.
RobotVariables after_writes(RobotVariables v, const std::vector<Probe>& batch) {
    for (const Probe& probe : batch) {
        const fuzz::Bytes& pdu = probe.payload;
        // A Write Request needs its opcode, a handle and at least one value byte, hence four
        // bytes; one longer than the MTU must change nothing. Write Commands and executed prepared
        // writes are left out on purpose: if one of them moves a variable, the comparison fails.
        if (probe.cid != kCidAtt || pdu.size() < 4 || pdu.size() > att::kMtu || pdu[0] != 0x12) continue;
        const std::uint8_t value = pdu[3];
        switch (pdu[1] | (pdu[2] << 8)) {
        case 23: v.command = value; break;
        case 25: v.angle = value; break;
        case 27:
            v.joint = value;
            // The timer keeps the low 16 bits of the product: 26 gives 65000, but 27 gives 67500 -
            // 65536 = 1964.
            v.roll_timer = static_cast<std::uint16_t>(value * 2500u);
            break;
        default: break;
        }
    }
    return v;
}

std::string describe(const std::vector<Probe>& batch, const std::vector<ReceivedPdu>& answers) {
    std::ostringstream out;
    for (const Probe& probe : batch) out << "\n  sent on CID " << probe.cid << ": " << hex(probe.payload);
    for (const ReceivedPdu& answer : answers) out << "\n  got on CID " << answer.cid << ": " << hex(answer.payload);
    return out.str();
}

// Why the answers to a batch break the rules; nothing when they keep them.
std::optional<std::string> check_answers(const std::vector<Probe>& batch, const std::vector<ReceivedPdu>& answers) {
    // These point into answers, which must stay unchanged while they are in use. Sorting by
    // channel keeps the order within each channel but drops the order between channels, which is
    // not checked.
    std::vector<const Bytes*> att_answers, rejects, smp_answers;
    for (const ReceivedPdu& answer : answers) {
        if (answer.cid == kCidAtt)
            att_answers.push_back(&answer.payload);
        else if (answer.cid == kCidSignalling)
            rejects.push_back(&answer.payload);
        else if (answer.cid == kCidSmp)
            smp_answers.push_back(&answer.payload);
        else
            return "an answer on CID " + std::to_string(answer.cid);
    }
    std::size_t next_att = 0, next_reject = 0, next_smp = 0;
    for (const Probe& probe : batch) {
        const fuzz::Bytes& pdu = probe.payload;
        if (probe.cid == kCidAtt && is_att_request(pdu)) {
            if (next_att == att_answers.size()) return "no answer to ATT request " + hex(pdu);
            // Each request uses up one answer, in the order sent. A missing or doubled answer
            // therefore shifts the later pairs, and may be reported at a later request or by the
            // leftover checks below.
            if (auto wrong = wrong_answer(pdu[0], *att_answers[next_att++])) return *wrong + " for " + hex(pdu);
        } else if (probe.cid == kCidSignalling && expects_reject(pdu)) {
            if (next_reject == rejects.size()) return "no Command Reject for " + hex(pdu);
            const Bytes& reject = *rejects[next_reject++];
            // Six bytes are the 4-byte header and the 2-byte reason; the reject must repeat the
            // identifier of the command it refuses.
            if (reject.size() < 6 || reject[0] != signalling::kCommandReject || reject[1] != pdu[1])
                return "not a Command Reject with the command's identifier for " + hex(pdu);
        } else if (probe.cid == kCidSmp && expects_pairing_failed(pdu)) {
            if (next_smp == smp_answers.size()) return "no Pairing Failed for " + hex(pdu);
            const Bytes& failed = *smp_answers[next_smp++];
            if (failed.size() != 2 || failed[0] != static_cast<std::uint8_t>(smp::Code::PairingFailed))
                return "not a Pairing Failed for " + hex(pdu);
        }
    }
    if (next_att != att_answers.size()) return "an ATT answer to a PDU that asks for none";
    if (next_reject != rejects.size()) return "a signalling answer to a packet that asks for none";
    if (next_smp != smp_answers.size()) return "an SMP answer to a PDU that asks for none";
    return std::nullopt;
}

// ---- The runs ----

class HostileCentral : public testing::ConnectedRobot, public ::testing::WithParamInterface<std::uint32_t> {};

constexpr int kBatches = 20000;
constexpr std::uint64_t kPassesPerBatch = 2;  // the PDUs are handled at the next one

TEST_P(HostileCentral, EveryRequestAnsweredOnceAndTheRobotUnharmed) {
    const std::uint32_t seed = GetParam();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // These lists and the name are taken before any hostile traffic and serve as the reference for
    // the same queries after the run.
    const std::vector<Service> services = central.discover_services();
    const std::vector<Characteristic> robot_characteristics = central.discover_characteristics(21, 27);
    const Bytes device_name = central.read(3).value();

    PulseCounter pulses(board.gpio());
    const TimePoint start = board.now();
    HostilePdus hostile(seed);
    std::size_t requests = 0;
    for (int n = 0; n < kBatches; ++n) {
        const std::vector<Probe> batch = hostile.next_batch();
        // The prediction starts from the variables as they are before this batch, so it has to be
        // made before the board runs.
        const RobotVariables expected = after_writes(RobotVariables::read(board), batch);
        const std::size_t before = central.received().size();
        const std::uint64_t passes_before = board.passes();
        for (const Probe& probe : batch) {
            central.send(probe.cid, probe.payload);
            if (probe.cid == kCidAtt && is_att_request(probe.payload)) ++requests;
        }
        // The whole batch is waiting when the board runs, so the server must work through up to 41
        // PDUs within these two passes.
        board.run_passes(kPassesPerBatch);

        // A copy of just this batch's part of the history, which holds everything received since
        // the connection.
        const std::vector<ReceivedPdu> answers(central.received().begin() + static_cast<std::ptrdiff_t>(before),
                                               central.received().end());
        // A lambda, because the assertions call it only on failure; the other batches are spared
        // the hex dump.
        const auto context = [&] { return "batch " + std::to_string(n) + describe(batch, answers); };
        ASSERT_EQ(board.passes(), passes_before + kPassesPerBatch) << "the main loop stalled, " << context();
        ASSERT_TRUE(central.connected()) << "the connection was lost, " << context();
        if (auto broken = check_answers(batch, answers)) FAIL() << *broken << ", " << context();
        RobotVariables now = RobotVariables::read(board);
        // The LED is taken from the prediction, so the comparison below covers the other variables
        // only.
        now.led_high = expected.led_high;  // every write that reaches the callback moves the LED
        ASSERT_EQ(now, expected) << context();
    }

    EXPECT_GT(requests, std::size_t{kBatches}) << "the mix sends mostly requests";
    // Every 20 ms frame starts the pulses again.
    const auto frames = static_cast<std::uint64_t>((board.now() - start) / std::chrono::milliseconds(20));
    // 20000 batches of 2 passes are 40000 passes, about 2 s at 50 µs each, or some 100 frames. One
    // is allowed for the partial frame at the edges. Several servo pins rise in each frame, so
    // this catches pulses that stop, not a single missing one.
    EXPECT_GE(pulses.rising(), frames - 1) << "the servo pulses stopped";
    EXPECT_EQ(board.ble().queued_writes(), 0u) << "an execution or cancellation always empties the queue";

    central.execute_write(0);  // whatever a flood left queued
    EXPECT_EQ(central.discover_services().size(), services.size());
    const auto characteristics = central.discover_characteristics(21, 27);
    // This has to be an ASSERT, as the loop below indexes both lists by the same i.
    ASSERT_EQ(characteristics.size(), robot_characteristics.size());
    for (std::size_t i = 0; i < characteristics.size(); ++i)
        EXPECT_EQ(characteristics[i].value_handle, robot_characteristics[i].value_handle);
    EXPECT_EQ(central.read(3).value(), device_name);
    // An ordinary write must still be answered and still reach the robot's command variable.
    EXPECT_TRUE(central.write(23, {CMD_STAND}).is(att::Opcode::WriteRsp));
    EXPECT_EQ(RobotCMD, CMD_STAND);
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostileCentral, ::testing::Values(1u, 2u, 3u, 0xC0FFEEu),
                         [](const ::testing::TestParamInfo<std::uint32_t>& seed) {
                             // Test names may hold only letters, digits and underscores; the seed
                             // is printed in decimal, so 0xC0FFEE becomes Seed12648430.
                             return "Seed" + std::to_string(seed.param);
                         });

}  // namespace
}  // namespace zy::sim::ble
