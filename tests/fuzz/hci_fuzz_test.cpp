// Hostile H4 traffic from an outside host into the virtual LE controller on a
// whole board: commands with wrong lengths and unknown opcodes, ACL data with bad
// handles and boundary flags, L2CAP lengths that lie, fragments out of order and
// oversized packets. Every command is answered once (or the link is refused for
// broken framing), and a clean start-up and a scan work afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_random.h"
#include "sim/board.h"
#include "sim/bytes.h"
#include "sim/hci/controller.h"
#include "sim/hci/h4_framer.h"
#include "sim/hci/hci_defs.h"
#include "tests/support/hci_packets.h"

namespace zy::sim::hci {
namespace {

using fuzz::Bytes;
using fuzz::hex;
using fuzz::Random;
using test::hci::acl_field;
using test::hci::command;

// Largest ACL payload in bytes, used on both sides: quiet_options() gives it to the controller and
// hostile_acl() cuts its fragments to it. Were the two to differ, honest fragments could be
// refused as oversized.
constexpr std::uint16_t kAclBuffer = 27;

// The commands a host sends at start-up, each with its parameters.
const std::vector<std::pair<std::uint16_t, Bytes>> kStartUp{
    {op::kReset, {}},
    {op::kReadLocalVersion, {}},
    {op::kReadLocalFeatures, {}},
    {op::kReadBdAddr, {}},
    {op::kSetEventMask, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}},
    {op::kWriteLeHostSupported, {0x01, 0x00}},
    {op::kReadBufferSize, {}},
    {op::kLeSetEventMask, {0x1F, 0, 0, 0, 0, 0, 0, 0}},
    {op::kLeReadBufferSize, {}},
    {op::kLeReadLocalFeatures, {}},
    {op::kLeReadSupportedStates, {}},
    {op::kLeReadWhiteListSize, {}},
    {op::kLeClearWhiteList, {}},
};

// Opcodes that hostile_command() draws from. kReset, kDisconnect and kLeCreateConnection are among
// them, so a run can drop its link or start another in the middle. The size is written out: a
// missing entry would leave a zero opcode at the end without a compile error.
constexpr std::array<std::uint16_t, 26> kKnownOpcodes{op::kReset,
                                                      op::kSetEventMask,
                                                      op::kWriteLeHostSupported,
                                                      op::kReadLocalVersion,
                                                      op::kReadLocalFeatures,
                                                      op::kReadBufferSize,
                                                      op::kReadBdAddr,
                                                      op::kReadRssi,
                                                      op::kLeSetEventMask,
                                                      op::kLeReadBufferSize,
                                                      op::kLeReadLocalFeatures,
                                                      op::kLeSetRandomAddress,
                                                      op::kLeSetScanParameters,
                                                      op::kLeSetScanEnable,
                                                      op::kLeCreateConnection,
                                                      op::kLeCreateConnectionCancel,
                                                      op::kLeReadWhiteListSize,
                                                      op::kLeClearWhiteList,
                                                      op::kLeAddToWhiteList,
                                                      op::kLeRemoveFromWhiteList,
                                                      op::kLeConnectionUpdate,
                                                      op::kLeReadRemoteFeatures,
                                                      op::kLeStartEncryption,
                                                      op::kLeReadSupportedStates,
                                                      op::kDisconnect,
                                                      op::kReadRemoteVersion};

// The outside host: sends packets, keeps what the controller answers.
class Host {
public:
    explicit Host(Board& board)
        : board_(board),
          controller_(
              board.ble().radio(), [this](std::span<const std::uint8_t> p) { out_.emplace_back(p.begin(), p.end()); },
              quiet_options()) {}

    std::optional<std::string> send(const Bytes& packet) { return controller_.receive(packet); }
    std::vector<Bytes> take() { return std::exchange(out_, {}); }
    Controller& controller() { return controller_; }

    // The Command Complete or Command Status events among `events`, with their opcodes.
    static std::vector<std::uint16_t> replies(const std::vector<Bytes>& events) {
        // The opcode sits at a different place in the two events. Command Complete is type, code,
        // length, allowed commands, opcode, so offset 4; Command Status has a status byte before
        // the allowed commands, so offset 5. The size checks cover both opcode bytes. For 04 0E 04
        // 01 03 0C 00 the result is 0x0C03.
        std::vector<std::uint16_t> opcodes;
        for (const Bytes& e : events) {
            if (e.size() >= 6 && e[0] == 0x04 && e[1] == evt::kCommandComplete)
                opcodes.push_back(get_le16(e, 4));
            else if (e.size() >= 7 && e[0] == 0x04 && e[1] == evt::kCommandStatus)
                opcodes.push_back(get_le16(e, 5));
        }
        return opcodes;
    }

    // Runs a command that must succeed; the status byte of its reply.
    std::uint8_t run(std::uint16_t opcode, const Bytes& parameters) {
        const auto fault = send(command(opcode, parameters));
        EXPECT_FALSE(fault) << *fault;
        const auto events = take();
        for (const Bytes& e : events) {
            if (e.size() >= 7 && e[1] == evt::kCommandComplete && get_le16(e, 4) == opcode) return e[6];
            if (e.size() >= 7 && e[1] == evt::kCommandStatus && get_le16(e, 5) == opcode) return e[3];
        }
        ADD_FAILURE() << "no reply to command " << opcode;
        return 0xFF;
    }

    // Connects to the robot; the connection handle.
    std::optional<std::uint16_t> connect() {
        // Scan interval 0x0060, window 0x0030, filter policy 0 (connect to the address given) and
        // peer address type 0. Six address bytes and the 13 bytes below bring the parameters to
        // 25.
        Bytes p{0x60, 0x00, 0x30, 0x00, 0x00, 0x00};
        const auto robot = board_.ble().address();
        p.insert(p.end(), robot.begin(), robot.end());
        // Own address type 0, connection interval 0x0018 to 0x0028 (30 to 50 ms), latency 0 and
        // supervision timeout 0x01F4 (5 s), with 16-bit values low byte first.
        p.insert(p.end(), {0x00, 0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x00, 0x00});
        if (run(op::kLeCreateConnection, p) != status::kSuccess) return std::nullopt;
        // Success of the command means just that the attempt has begun. The link comes up while
        // the board runs, and the limit ends the wait if it does not. Should the LE events be
        // masked at that point, the link can be up with no event to read the handle from, and the
        // result is empty.
        board_.run_until([&] { return controller_.connected(); }, 400'000);
        for (const Bytes& e : take())
            if (e.size() >= 8 && e[1] == evt::kLeMeta && e[3] == evt::kLeConnectionComplete && e[4] == 0)
                return get_le16(e, 5);
        return std::nullopt;
    }

private:
    static ControllerOptions quiet_options() {
        ControllerOptions options;
        options.acl_buffer_length = kAclBuffer;
        options.log = [](std::string_view) {};  // thousands of diagnostics are expected here
        return options;
    }

    Board& board_;
    // Declared ahead of controller_, so that it exists before the controller can call back and is
    // still there while the controller is destroyed.
    std::vector<Bytes> out_;
    Controller controller_;
};

class HostileHost : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override { board.run_passes(10); }  // the stack is on and advertising

    // One command, well formed or not, and the check of its single reply.
    void hostile_command(Random& random) {
        // Known opcodes dominate, to get past the opcode lookup; the rest are arbitrary 16-bit
        // values. Short parameter lists come up more often, since that is where a length fits the
        // command by chance, and 255 bytes is the most the one-byte length field can state.
        const std::uint16_t opcode = random.percent(85) ? random.pick(kKnownOpcodes) : random.u16();
        Bytes parameters = random.bytes(random.percent(70) ? random.below(30) : random.below(256));
        if (random.percent(40) && !parameters.empty() && opcode != op::kReset) {
            // Handles of the link, so that connection commands get past their first check.
            Bytes le_handle;
            put_le16(le_handle, handle);
            std::copy_n(le_handle.begin(), std::min(parameters.size(), le_handle.size()), parameters.begin());
        }
        Bytes packet = command(opcode, parameters);
        const bool lying_length = random.percent(5);
        // Byte 3 is the parameter length, after the type and the opcode. Adding 1 to 255 modulo
        // 256 cannot give the old value back, so the field is sure to be wrong: 4 plus 255 becomes
        // 3.
        if (lying_length) packet[3] = static_cast<std::uint8_t>(packet[3] + random.between(1, 255));
        const auto fault = host.send(packet);
        const auto events = host.take();
        const auto replies = Host::replies(events);
        if (lying_length) {
            EXPECT_TRUE(fault) << "a command whose length field lies is refused: " << hex(packet);
            EXPECT_TRUE(replies.empty()) << hex(packet);
            return;
        }
        EXPECT_FALSE(fault) << hex(packet) << ": " << fault.value_or("");
        // The whole list is compared, so a second reply or one with another opcode fails. Other
        // events, such as a connection report, are left out by replies().
        ASSERT_EQ(replies, std::vector<std::uint16_t>{opcode}) << "exactly one reply to " << hex(packet);
    }

    // ACL data: an L2CAP PDU whose length may lie, cut into fragments that may
    // come out of order, with wrong boundary flags or for another handle.
    void hostile_acl(Random& random) {
        Bytes pdu;
        const auto payload = random.bytes(random.below(random.percent(10) ? 200 : 30));
        // The L2CAP header is a 16-bit length and a channel identifier. In 60 of 100 cases the
        // length is true; otherwise it is random and may claim more or less than the payload
        // carries.
        put_le16(pdu, random.percent(60) ? static_cast<std::uint16_t>(payload.size()) : random.u16());
        const std::array<std::uint16_t, 5> cids{0x0004, 0x0005, 0x0006, 0x0000, 0xFFFF};
        put_le16(pdu, random.pick(cids));
        pdu.insert(pdu.end(), payload.begin(), payload.end());

        std::vector<Bytes> fragments;
        for (std::size_t at = 0; at < pdu.size();) {
            // The PDU has at least its 4 header bytes, so there is at least one fragment. A cut of
            // 1 to 3 bytes splits the header too. The last piece is what is left: 34 bytes cut at
            // 27 leave 7.
            const std::size_t size = std::min<std::size_t>(random.between(1, kAclBuffer), pdu.size() - at);
            fragments.emplace_back(pdu.begin() + static_cast<std::ptrdiff_t>(at),
                                   pdu.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
        if (random.percent(15) && fragments.size() > 1)
            std::swap(fragments[0], fragments[random.below(static_cast<std::uint32_t>(fragments.size()))]);
        for (std::size_t i = 0; i < fragments.size(); ++i) {
            // 0b10 marks a start and 0b01 a continuation. The flags follow the place in the
            // sending order, so after a swap a middle piece goes out marked as the start.
            std::uint16_t boundary = i == 0 ? 0b10 : 0b01;
            if (random.percent(10)) boundary = static_cast<std::uint16_t>(random.below(4));
            std::uint16_t target = random.percent(85) ? handle : static_cast<std::uint16_t>(random.below(0x1000));
            if (random.percent(5)) target |= static_cast<std::uint16_t>(random.below(4) << 14);  // broadcast flags
            // The field holds the handle in bits 0 to 11, the boundary in 12 and 13 and the
            // broadcast flags in 14 and 15: handle 0x040 with boundary 0b10 gives 0x2040.
            Bytes packet = acl_field(static_cast<std::uint16_t>(target | (boundary << 12)), fragments[i]);
            const bool oversized = random.percent(2);
            if (oversized) {
                // A fragment holds at least 1 byte, so 27 more make 28, one over the buffer. The
                // length field is rewritten to agree, which leaves the size as the sole fault.
                const auto extra = random.bytes(random.between(kAclBuffer, 300));
                packet.insert(packet.end(), extra.begin(), extra.end());
                Bytes length;
                put_le16(length, static_cast<std::uint16_t>(packet.size() - 5));
                std::copy(length.begin(), length.end(), packet.begin() + 3);
            }
            const bool cut = random.percent(2);
            // The new size is below the old one, from zero up, so at least one byte is lost: the
            // data falls short of the length field, or the head itself is broken.
            if (cut) packet.resize(random.below(static_cast<std::uint32_t>(packet.size())));
            const auto fault = host.send(packet);
            const auto events = host.take();
            if (oversized || cut) {
                EXPECT_TRUE(fault) << "an ACL packet that breaks the buffer contract is refused: " << hex(packet);
                continue;
            }
            EXPECT_FALSE(fault) << hex(packet) << ": " << fault.value_or("");
            // Random commands may have made another link meanwhile, so only the
            // buffer of a packet for a live link comes back, once, with its handle.
            std::vector<std::uint16_t> completed;
            for (const Bytes& e : events)
                if (e.size() >= 8 && e[1] == evt::kNumberOfCompletedPackets) completed.push_back(get_le16(e, 4));
            ASSERT_LE(completed.size(), 1u) << "the buffer of " << hex(packet);
            if (!completed.empty()) {
                EXPECT_EQ(completed[0], target & 0x0FFF) << hex(packet);
                EXPECT_TRUE(host.controller().connected()) << hex(packet);
            }
        }
    }

    Board board;
    Host host{board};
    // Handle of the latest link that connect() reported. If a later attempt fails it keeps the old
    // value, and packets may then go to a dead handle.
    std::uint16_t handle = 0;
};

constexpr int kRounds = 4000;

TEST_P(HostileHost, EveryCommandAnsweredOnceAndTheHostCanStartAgain) {
    const std::uint32_t seed = GetParam();
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    for (const auto& [opcode, parameters] : kStartUp) ASSERT_EQ(host.run(opcode, parameters), status::kSuccess);
    const auto connected = host.connect();
    ASSERT_TRUE(connected) << "no connection to the robot";
    handle = *connected;

    std::size_t answers_to_host = 0;
    for (int n = 0; n < kRounds; ++n) {
        if (random.percent(25))
            hostile_command(random);
        else
            hostile_acl(random);
        // An ASSERT in a helper leaves just that helper, so the loop has to stop itself.
        if (HasFatalFailure()) return;
        board.run_passes(2);
        // What the robot answered reaches the host as well-formed ACL fragments.
        for (const Bytes& packet : host.take()) {
            if (packet[0] != 0x02) continue;
            ++answers_to_host;
            ASSERT_GE(packet.size(), 5u);
            EXPECT_EQ(packet.size(), 5u + get_le16(packet, 3)) << hex(packet);
            EXPECT_LE(packet.size(), 5u + kAclBuffer) << hex(packet);
        }
        // A host that lost its link in the turmoil connects again.
        if (n % 200 == 199 && !host.controller().connected()) {
            // An attempt begun by a random command may still be pending, and it would make the new
            // one fail. Whether the cancel succeeds does not matter; its events are dropped so
            // that connect() sees its own.
            host.send(command(op::kLeCreateConnectionCancel, {})).reset();
            host.take();
            // Failure is allowed here, since a random command may have masked the LE events that
            // connect() reads.
            if (const auto again = host.connect()) handle = *again;
        }
    }
    // Without this the checks on robot packets would pass even if none had arrived.
    EXPECT_GT(answers_to_host, 0u) << "some hostile L2CAP reached the robot and was answered";

    // A clean start-up, then a scan that hears the robot.
    for (const auto& [opcode, parameters] : kStartUp) ASSERT_EQ(host.run(opcode, parameters), status::kSuccess);
    // kReset at the head of kStartUp clears what the rounds left, and the event masks set after it
    // let the reports below through. The scan is active; interval and window are both 0x0010.
    ASSERT_EQ(host.run(op::kLeSetScanParameters, {0x01, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00}), status::kSuccess);
    ASSERT_EQ(host.run(op::kLeSetScanEnable, {0x01, 0x00}), status::kSuccess);
    board.run_for(std::chrono::milliseconds(200));
    const auto robot = board.ble().address();
    const auto events = host.take();
    // An advertising report holds type, code, length, subevent, count, event type and address
    // type, so the address starts at offset 7 and ends at 12, within a size above 13.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const Bytes& e) {
        return e.size() > 13 && e[1] == evt::kLeMeta && e[3] == evt::kLeAdvertisingReport &&
               std::equal(robot.begin(), robot.end(), e.begin() + 7);
    })) << "the scan heard no advertising from the robot";
    EXPECT_TRUE(host.connect()) << "the robot takes a new connection";
}

INSTANTIATE_TEST_SUITE_P(Seeds, HostileHost, ::testing::Values(1u, 2u, 3u, 0xBADC0DEu),
                         [](const ::testing::TestParamInfo<std::uint32_t>& seed) {
                             return "Seed" + std::to_string(seed.param);
                         });

// The framer hands on exactly the packets of a stream cut at random places, and
// stops for good at a packet type that no host sends.
TEST(HostileStream, FramerKeepsPacketsWholeAndStopsAtGarbage) {
    Board board;
    Host host(board);  // its controller's buffers bound the stream's ACL packets
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Random random(seed);
        std::vector<Bytes> sent;
        Bytes stream;
        for (std::uint32_t n = random.between(1, 40); n > 0; --n) {
            Bytes packet = random.percent(50) ? command(random.u16(), random.bytes(random.below(256)))
                                              : acl_field(random.u16(), random.bytes(random.below(kAclBuffer + 1)));
            stream.insert(stream.end(), packet.begin(), packet.end());
            sent.push_back(std::move(packet));
        }
        const bool garbage = random.percent(50);
        if (garbage)
            stream.insert(stream.end(), {static_cast<std::uint8_t>(random.percent(50) ? 0x00 : 0x05), 0x01, 0x02});
        // The framer asks the controller about ACL lengths, so both apply the same limit.
        H4Framer framer([&](std::size_t length) { return host.controller().refuse_acl_length(length); });
        std::vector<Bytes> received;
        std::optional<std::string> stopped;
        for (std::size_t at = 0; at < stream.size() && !stopped;) {
            const std::size_t size = std::min<std::size_t>(random.between(1, 64), stream.size() - at);
            // The returned empty optional tells the framer the packet was accepted. Chunks of 1 to
            // 64 bytes can end inside a header or hold several packets.
            stopped = framer.feed(std::span(stream).subspan(at, size), [&](std::span<const std::uint8_t> p) {
                received.emplace_back(p.begin(), p.end());
                return std::optional<std::string>{};
            });
            at += size;
        }
        EXPECT_EQ(received, sent);
        EXPECT_EQ(stopped.has_value(), garbage);
        if (garbage) {
            EXPECT_TRUE(framer.feed(command(op::kReset, {}), [](auto) { return std::optional<std::string>{}; }))
                << "a broken stream stays broken";
        }
    }
}

}  // namespace
}  // namespace zy::sim::hci
