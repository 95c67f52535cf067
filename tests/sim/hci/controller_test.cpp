// The virtual LE controller's protocol logic: raw HCI packets in, raw events and
// ACL packets out, with a recording radio on the robot's side.
#include "sim/hci/controller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "io/record_file.h"
#include "sim/bytes.h"
#include "sim/trace/btsnoop.h"
#include "tests/support/decoders.h"
#include "tests/support/fake_radio.h"
#include "tests/support/hci_packets.h"

namespace zy::sim::hci {
namespace {

using testing::FakeRadio;
using namespace zy::test::hci;

// The robot as the research host saw it: a random address, printed F1:5A:79:0F:18:01.
const ble::BdAddr kRobot{0x01, 0x18, 0x0F, 0x79, 0x5A, 0xF1};
// Marks the address as random. The connection command, the white list entry and the radio's calls
// all pass this type along with kRobot.
constexpr std::uint8_t kRobotType = 1;
// Three fields, each led by its length: 3 + 4 + 6 = 13 bytes in all, which is the 0x0D in the
// advertising report expected further down.
const Bytes kAdvData{0x02, 0x01, 0x06, 0x03, 0x09, 0x5A, 0x79, 0x05, 0x03, 0x0F, 0x18, 0xFD, 0x3C};

// The two bytes of a 16-bit field, to splice into written-out packets.
std::pair<std::uint8_t, std::uint8_t> le16(std::uint16_t value) {
    // Low byte first, as HCI sends it: the handle 0x0040 becomes {0x40, 0x00}.
    Bytes b;
    put_le16(b, value);
    return {b[0], b[1]};
}

// The connection parameters of LE Create Connection and LE Connection Update.
struct LinkTiming {
    std::uint16_t interval_min;  // 1.25 ms units
    // The interval the tests expect the controller to settle on: Connection Complete and
    // Connection Update Complete both report this value, not the minimum.
    std::uint16_t interval_max;
    // A count of connection events the peripheral may skip, so it has no time unit.
    std::uint16_t latency;
    std::uint16_t timeout;  // 10 ms units
};
// 30 to 50 ms, no latency, 5 s: what hosts commonly ask for.
constexpr LinkTiming kHostTiming{0x0018, 0x0028, 0x0000, 0x01F4};

// Interval min and max, latency, supervision timeout, then a connection event
// length of 0 to 0.
Bytes timing_fields(const LinkTiming& timing) {
    Bytes p;
    // The order of this list is the order on the wire, which both commands share. Four 16-bit
    // fields and the four zero bytes below make 12 bytes.
    for (const std::uint16_t field : {timing.interval_min, timing.interval_max, timing.latency, timing.timeout})
        put_le16(p, field);
    p.insert(p.end(), 4, 0x00);
    return p;
}

// Builds a full LE Create Connection of 25 parameter bytes. Filter policy 0 connects to the peer
// named here and 1 to whatever the white list holds; own type 0 uses the public address and 1 the
// random one, which must have been set before. The range tests pass other values or timings to
// provoke a refusal.
Bytes create_connection(std::uint8_t filter_policy, std::uint8_t own_type = 0, const LinkTiming& timing = kHostTiming) {
    Bytes p{0x60, 0x00, 0x30, 0x00, filter_policy, kRobotType};  // scan interval and window, policy, peer type
    p.insert(p.end(), kRobot.begin(), kRobot.end());
    p.push_back(own_type);
    append(p, timing_fields(timing));
    return command(op::kLeCreateConnection, p);
}

// The handle's 2 bytes and the 12 of timing give the 14 parameter bytes the command requires, so a
// refusal of this packet comes from its values and not from its length.
Bytes connection_update(std::uint16_t handle, const LinkTiming& timing) {
    Bytes p;
    put_le16(p, handle);
    append(p, timing_fields(timing));
    return command(op::kLeConnectionUpdate, p);
}

// Puts a Controller between a host, played by the test, and a FakeRadio, played by the robot's
// side. Host packets go in through send(), the robot's actions through calls on radio, and
// whatever the controller says to the host collects in out until take() empties it. Answers arrive
// during the call that causes them, so a test can compare them at once without waiting. Each test
// has its own fixture and starts with no link and no masks set.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest() {
        // The log line and the packet below arrive as views that own nothing, so both are copied
        // into the fixture before the callback returns.
        options.log = [this](std::string_view line) { log.emplace_back(line); };
        controller.emplace(
            radio, [this](std::span<const std::uint8_t> p) { out.emplace_back(p.begin(), p.end()); }, options);
    }

    // Returns everything in out, including packets that radio calls left there earlier. A test
    // that wants only this packet's answers has to call take() first.
    std::vector<Bytes> send(const Bytes& packet) {
        const auto fault = controller->receive(packet);
        // A fault means that the link itself is broken, not that a command was refused. Tests that
        // expect one call controller->receive directly, since it would fail here. The message
        // dereferences fault only when there is one.
        EXPECT_FALSE(fault) << *fault;
        return take();
    }
    // The exchange leaves an empty vector behind, so each packet is handed out once and a later
    // check for silence sees new output alone.
    std::vector<Bytes> take() { return std::exchange(out, {}); }

    // Two masks have to let an LE event through. The 0x20 in the last byte of the first mask
    // admits LE Meta events as a whole; the 0x1F in the second picks the LE subevents. Tests that
    // expect connection or advertising events call this before anything else.
    void enable_le_events() {
        send(command(op::kSetEventMask, {0x90, 0x80, 0, 0, 0, 0x80, 0, 0x20}));
        send(command(op::kLeSetEventMask, {0x1F, 0, 0, 0, 0, 0, 0, 0}));
    }
    // The parameters go first and the enable after them. Interval and window are both 0x0010,
    // which is accepted because the window may equal the interval but not exceed it. Type 0 scans
    // passively and 1 actively.
    void start_scan(std::uint8_t type, std::uint8_t filter_duplicates) {
        send(command(op::kLeSetScanParameters, {type, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00}));
        send(command(op::kLeSetScanEnable, {0x01, filter_duplicates}));
    }
    // Brings up a link and returns its handle. It needs enable_le_events() before it, or no event
    // comes and at(0) throws. The host's scan should be off, because an advertising report would
    // be a second event and fail the count. The Command Status of the request is already consumed
    // by send().
    std::uint16_t connect_robot() {
        send(create_connection(0));
        // The controller asks for the connection when it hears the target advertise, so this has
        // to come before the radio accepts.
        radio.advertise(ble::AdvPduType::AdvInd, kRobot, kRobotType, kAdvData);
        radio.accept_connection(kRobot, kRobotType);
        const auto events = take();
        EXPECT_EQ(events.size(), 1u);
        ByteReader event(events.at(0));
        // After these five bytes comes the handle, low byte first: 0x40, 0x00 reads as 0x0040.
        event.take(5);  // H4 type, event code, length, subevent, status
        return event.u16();
    }

    FakeRadio radio;
    ControllerOptions options;
    std::vector<Bytes> out;
    std::vector<std::string> log;
    // Optional so that it can be built after options.log is set and destroyed in the middle of a
    // test. It stands last so that it is destroyed first, while the radio it detaches from and the
    // vectors its callbacks write to still exist.
    std::optional<Controller> controller;
};

// ---- Commands ----

struct CommandCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // characters GoogleTest accepts there: letters, digits and underscores.
    const char* name;
    Bytes command;
    Bytes reply;
};

// Every case runs on a fresh controller, so handles such as 0x0040 are unknown and no connection
// attempt is under way.
class CommandTable : public ControllerTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTable, AnswersWithTheExpectedEvent) {
    EXPECT_EQ(send(GetParam().command), std::vector<Bytes>{GetParam().reply});
}

// Commands that finish at once report errors in Command Complete; those that only start something
// report them in Command Status. The codes are 0x01 unknown command, 0x02 unknown connection, 0x0C
// not allowed now and 0x12 invalid parameters. The all-zero parameter blocks have the right
// length, so the handle is what gets refused. A bad handle wins over a bad reason, as the 0x42
// case shows. For the window case, 0x20 exceeds the interval of 0x10.
INSTANTIATE_TEST_SUITE_P(
    HostStartUpAndErrors, CommandTable,
    ::testing::Values(
        CommandCase{"Reset", command(op::kReset), command_complete(op::kReset, {0x00})},
        CommandCase{"ReadBdAddr", command(op::kReadBdAddr),
                    command_complete(op::kReadBdAddr, {0x00, 0x5A, 0x79, 0x00, 0xCE, 0x55, 0xC0})},
        CommandCase{"ClearWhiteList", command(op::kLeClearWhiteList), command_complete(op::kLeClearWhiteList, {0x00})},
        CommandCase{"ReadWhiteListSize", command(op::kLeReadWhiteListSize),
                    command_complete(op::kLeReadWhiteListSize, {0x00, 0x08})},
        CommandCase{"SetEventMask", command(op::kSetEventMask, {0x90, 0x80, 0, 0, 0, 0x80, 0, 0x20}),
                    command_complete(op::kSetEventMask, {0x00})},
        CommandCase{"LeSetEventMask", command(op::kLeSetEventMask, {0x1F, 0, 0, 0, 0, 0, 0, 0}),
                    command_complete(op::kLeSetEventMask, {0x00})},
        CommandCase{"LeReadBufferSize", command(op::kLeReadBufferSize),
                    command_complete(op::kLeReadBufferSize, {0x00, 27, 0x00, 8})},
        CommandCase{"ReadBufferSize", command(op::kReadBufferSize),
                    command_complete(op::kReadBufferSize, {0x00, 27, 0x00, 0x00, 8, 0x00, 0x00, 0x00})},
        CommandCase{"LeReadSupportedStates", command(op::kLeReadSupportedStates),
                    command_complete(op::kLeReadSupportedStates, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0, 0})},
        CommandCase{"ReadLocalVersion", command(op::kReadLocalVersion),
                    command_complete(op::kReadLocalVersion, {0x00, 0x08, 0x00, 0x00, 0x08, 0xFF, 0xFF, 0x00, 0x00})},
        CommandCase{"ReadLocalFeaturesSayLeOnly", command(op::kReadLocalFeatures),
                    command_complete(op::kReadLocalFeatures, {0x00, 0, 0, 0, 0, 0x60, 0, 0, 0})},
        CommandCase{"LeSetRandomAddress", command(op::kLeSetRandomAddress, {1, 2, 3, 4, 5, 0xC6}),
                    command_complete(op::kLeSetRandomAddress, {0x00})},
        CommandCase{"WriteLeHostSupported", command(op::kWriteLeHostSupported, {0x01, 0x00}),
                    command_complete(op::kWriteLeHostSupported, {0x00})},
        CommandCase{"UnknownCommand", command(0x1234), command_status(0x01, 0x1234)},
        CommandCase{"VendorCommand", command(0xFC01, {0xAA}), command_status(0x01, 0xFC01)},
        CommandCase{"ShortParametersOfACompleteCommand", command(op::kLeSetScanEnable, {0x01}),
                    command_complete(op::kLeSetScanEnable, {0x12})},
        CommandCase{"LongParametersOfAStatusCommand", command(op::kDisconnect, {0x40, 0x00, 0x13, 0x00}),
                    command_status(0x12, op::kDisconnect)},
        CommandCase{"ScanTypeOutOfRange", command(op::kLeSetScanParameters, {0x02, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00}),
                    command_complete(op::kLeSetScanParameters, {0x12})},
        CommandCase{"ScanWindowLongerThanInterval",
                    command(op::kLeSetScanParameters, {0x01, 0x10, 0x00, 0x20, 0x00, 0x00, 0x00}),
                    command_complete(op::kLeSetScanParameters, {0x12})},
        CommandCase{"CancelWithoutConnecting", command(op::kLeCreateConnectionCancel),
                    command_complete(op::kLeCreateConnectionCancel, {0x0C})},
        CommandCase{"DisconnectUnknownHandle", command(op::kDisconnect, {0x40, 0x00, 0x13}),
                    command_status(0x02, op::kDisconnect)},
        CommandCase{"ReadRssiUnknownHandle", command(op::kReadRssi, {0x40, 0x00}),
                    command_complete(op::kReadRssi, {0x02, 0x40, 0x00, 0x00})},
        CommandCase{"StartEncryptionUnknownHandle", command(op::kLeStartEncryption, Bytes(28, 0)),
                    command_status(0x02, op::kLeStartEncryption)},
        CommandCase{"ConnectionUpdateUnknownHandle", command(op::kLeConnectionUpdate, Bytes(14, 0)),
                    command_status(0x02, op::kLeConnectionUpdate)},
        CommandCase{"ReadRemoteFeaturesUnknownHandle", command(op::kLeReadRemoteFeatures, {0x40, 0x00}),
                    command_status(0x02, op::kLeReadRemoteFeatures)},
        CommandCase{"ReadRemoteVersionUnknownHandle", command(op::kReadRemoteVersion, {0x40, 0x00}),
                    command_status(0x02, op::kReadRemoteVersion)},
        CommandCase{"UnknownHandleBeforeABadReason", command(op::kDisconnect, {0x40, 0x00, 0x42}),
                    command_status(0x02, op::kDisconnect)},
        CommandCase{"RandomOwnAddressNotSet", create_connection(0, 0x01),
                    command_status(0x12, op::kLeCreateConnection)},
        CommandCase{"InitiatorFilterPolicyOutOfRange", create_connection(0x02),
                    command_status(0x12, op::kLeCreateConnection)}),
    [](const ::testing::TestParamInfo<CommandCase>& test) { return std::string(test.param.name); });

// The Reset exchange byte for byte: UART hosts wait for exactly these bytes
// (one command allowed, Reset's opcode, success) before they send anything else.
TEST_F(ControllerTest, ResetCompletesWithTheBytesHostsWaitFor) {
    // Both packets are spelled out instead of built with command() and command_complete(), so a
    // mistake in those helpers cannot hide here. The opcode 0x0C03 travels as 0x03, 0x0C.
    EXPECT_EQ(send(Bytes{0x01, 0x03, 0x0C, 0x00}), (std::vector<Bytes>{{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}}));
}

TEST_F(ControllerTest, LeHostSupportReadsBackWhatTheHostWrote) {
    const auto read = [this] { return send(command(op::kReadLeHostSupported)); };
    // The first 0x00 is the status and the other two are the values the host wrote; before any
    // write both are zero.
    EXPECT_EQ(read(), std::vector<Bytes>{command_complete(op::kReadLeHostSupported, {0x00, 0x00, 0x00})});
    send(command(op::kWriteLeHostSupported, {0x01, 0x00}));
    EXPECT_EQ(read(), std::vector<Bytes>{command_complete(op::kReadLeHostSupported, {0x00, 0x01, 0x00})});
}

// Every command the controller carries out, with its octet and bit of
// Supported_Commands as Core v5.3, Vol 4, Part E, 6.27 lists them; written
// out here so that the controller's own table is checked against the list.
struct SupportedCommand {
    std::uint16_t opcode;
    int octet;
    int bit;
};
// Two tests depend on this being complete: one compares the whole bitmap, the other takes the
// number of entries as the number of commands. A command that gains a bit in the controller needs
// a row here as well.
constexpr SupportedCommand kSupported[] = {
    {op::kDisconnect, 0, 5},
    {op::kReadRemoteVersion, 2, 7},
    {op::kSetEventMask, 5, 6},
    {op::kReset, 5, 7},
    {op::kReadLeHostSupported, 24, 5},
    {op::kWriteLeHostSupported, 24, 6},
    {op::kReadLocalVersion, 14, 3},
    {op::kReadLocalFeatures, 14, 5},
    {op::kReadBufferSize, 14, 7},
    {op::kReadBdAddr, 15, 1},
    {op::kReadRssi, 15, 5},
    {op::kLeSetEventMask, 25, 0},
    {op::kLeReadBufferSize, 25, 1},
    {op::kLeReadLocalFeatures, 25, 2},
    {op::kLeSetRandomAddress, 25, 4},
    {op::kLeSetScanParameters, 26, 2},
    {op::kLeSetScanEnable, 26, 3},
    {op::kLeCreateConnection, 26, 4},
    {op::kLeCreateConnectionCancel, 26, 5},
    {op::kLeReadWhiteListSize, 26, 6},
    {op::kLeClearWhiteList, 26, 7},
    {op::kLeAddToWhiteList, 27, 0},
    {op::kLeRemoveFromWhiteList, 27, 1},
    {op::kLeConnectionUpdate, 27, 2},
    {op::kLeReadRemoteFeatures, 27, 5},
    {op::kLeStartEncryption, 28, 0},
    {op::kLeReadSupportedStates, 28, 3},
};

// The 64 octets of a Read Local Supported Commands reply, after its fixed head.
Bytes supported_commands(const std::vector<Bytes>& reply) {
    // A function that returns a value cannot use the ASSERT macros, so the count is only an
    // EXPECT, and at(0) throws if there was no reply.
    EXPECT_EQ(reply.size(), 1u);
    const Bytes& event = reply.at(0);
    // H4 type, event code, length, allowed commands, opcode, status, then 64 octets.
    EXPECT_EQ(event.size(), 7u + 64u);
    // The length 0x44 is 68: one byte of allowed commands, two of opcode, one of status and the 64
    // octets.
    EXPECT_EQ(Bytes(event.begin(), event.begin() + 7), (Bytes{0x04, 0x0E, 0x44, 0x01, 0x02, 0x10, 0x00}));
    return {event.begin() + 7, event.end()};
}

TEST_F(ControllerTest, SupportedCommandsHasTheBitOfEveryCommandItCarriesOutAndNoOther) {
    const Bytes bitmap = supported_commands(send(command(op::kReadLocalSupportedCommands)));
    ASSERT_EQ(bitmap.size(), 64u);
    Bytes expected(64, 0);
    // Bits are OR-ed in because commands share octets: the six rows for octet 26, bits 2 to 7, add
    // up to 0xFC. Comparing whole bitmaps then finds an extra bit as well as a missing one.
    for (const SupportedCommand& c : kSupported) expected.at(c.octet) |= static_cast<std::uint8_t>(1U << c.bit);
    EXPECT_EQ(bitmap, expected);
}

TEST_F(ControllerTest, EveryCommandInSupportedCommandsIsKnown) {
    for (const SupportedCommand& c : kSupported) {
        // Empty parameters: a known command says Invalid Parameters unless it takes none.
        const std::vector<Bytes> reply = send(command(c.opcode));
        ASSERT_FALSE(reply.empty()) << std::hex << c.opcode;
        EXPECT_NE(reply.front(), command_status(0x01, c.opcode)) << "opcode 0x" << std::hex << c.opcode;
        // Some of these commands take no parameters and do act, so a Reset puts the controller
        // back before the next one.
        send(command(op::kReset));
        take();
    }
}

// BlueZ's monitor names the commands of a Supported_Commands bitmap from its own
// table of octets and bits, and names each command packet by its opcode: the
// two lists must be the same commands.
TEST_F(ControllerTest, BtmonReadsTheBitmapAsTheCommandsItCarriesOut) {
    if (!testing::tool_available("btmon")) GTEST_SKIP() << "btmon is not installed (bluez, scripts/deps/hci.apt)";
    const auto path = std::filesystem::path(::testing::TempDir()) / "supported_commands.btsnoop";
    {
        // The block ends the lives of the file and the writer before btmon opens the path. The
        // file is declared first because the writer's callback refers to it.
        io::RecordFile file(path, "btsnoop");
        trace::BtsnoopWriter snoop([&](std::span<const std::uint8_t> bytes) { file.write(bytes); });
        // These commands go into the capture only; the controller never receives them. Its part is
        // the bitmap reply recorded after the loop.
        for (const SupportedCommand& c : kSupported)
            snoop.record(trace::HciDirection::HostToController, kReset, command(c.opcode));
        const std::vector<Bytes> reply = send(command(op::kReadLocalSupportedCommands));
        ASSERT_EQ(reply.size(), 1u);
        snoop.record(trace::HciDirection::ControllerToHost, kReset, reply.front());
    }
    // Wide enough for whole command names on the packet lines.
    const auto decoded = testing::run_tool("btmon --columns 200 -r " + path.string());
    ASSERT_EQ(decoded.status, 0) << decoded.text;
    // Takes the name btmon prints between "HCI Command: " and the opcode in parentheses. The
    // leading ^< limits it to packets from the host.
    const std::regex sent(R"(^< HCI Command: (.+) \(0x[0-9a-f]{2}\|0x[0-9a-f]{4}\) plen)");
    // Takes the name from a line of the bitmap listing, which has to match from end to end. The
    // greedy (.+) keeps a name that contains parentheses in one piece.
    const std::regex listed(R"(^ +(.+) \(Octet (\d+) - Bit (\d)\)$)");
    std::set<std::string> commands;
    std::set<std::string> in_bitmap;
    std::istringstream lines(decoded.text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, sent)) commands.insert(m[1]);
        if (std::regex_match(line, m, listed)) in_bitmap.insert(m[1]);
    }
    // Without this count, output that neither expression recognises would leave two empty sets,
    // and the comparison below would pass. It also shows that each opcode got a name of its own.
    EXPECT_EQ(commands.size(), std::size(kSupported)) << decoded.text;
    EXPECT_EQ(in_bitmap, commands) << decoded.text;
}

TEST_F(ControllerTest, WhiteListHoldsItsAnnouncedSizeAndNoMore) {
    // Eight entries that differ only in the first address byte, 0 to 7, fill the list to the size
    // that Read White List Size announces.
    for (std::uint8_t i = 0; i < 8; ++i)
        EXPECT_EQ(send(command(op::kLeAddToWhiteList, {0x00, i, 0, 0, 0, 0, 0})),
                  std::vector<Bytes>{command_complete(op::kLeAddToWhiteList, {0x00})});
    EXPECT_EQ(send(command(op::kLeAddToWhiteList, {0x00, 0, 0, 0, 0, 0, 0})),
              std::vector<Bytes>{command_complete(op::kLeAddToWhiteList, {0x00})})
        << "an entry already listed takes no room";
    // A ninth address is refused with 0x07, memory capacity exceeded. Once entry 3 is removed, the
    // same address fits.
    EXPECT_EQ(send(command(op::kLeAddToWhiteList, {0x00, 9, 0, 0, 0, 0, 0})),
              std::vector<Bytes>{command_complete(op::kLeAddToWhiteList, {0x07})});
    send(command(op::kLeRemoveFromWhiteList, {0x00, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(send(command(op::kLeAddToWhiteList, {0x00, 9, 0, 0, 0, 0, 0})),
              std::vector<Bytes>{command_complete(op::kLeAddToWhiteList, {0x00})});
}

// Each packet goes straight to receive(), because send() would count the fault as a failure. The
// last one is an ACL packet that ends inside its header, before the length field. None of them may
// produce an answer.
TEST_F(ControllerTest, BrokenFramingIsAFaultThatClosesTheLink) {
    EXPECT_TRUE(controller->receive(Bytes{}));
    EXPECT_TRUE(controller->receive(Bytes{0x04, 0x0E, 0x00}));              // an event, from the host
    EXPECT_TRUE(controller->receive(Bytes{0x01, 0x03, 0x0C, 0x02, 0x00}));  // length says 2, carries 1
    EXPECT_TRUE(controller->receive(Bytes{0x02, 0x40, 0x00}));
    EXPECT_TRUE(take().empty());
}

// ---- Scanning ----

TEST_F(ControllerTest, ActiveScanReportsAdvertisingThenTheEmptyScanResponse) {
    enable_le_events();
    start_scan(0x01, 0x00);
    EXPECT_EQ(radio.scan_mode(), ble::ScanMode::Active);
    radio.advertise(ble::AdvPduType::AdvInd, kRobot, kRobotType, kAdvData);
    radio.advertise(ble::AdvPduType::ScanRsp, kRobot, kRobotType, {});
    // Byte for byte what the research host accepted from a real controller.
    const std::vector<Bytes> expected{
        {0x04, 0x3E, 0x19, 0x02, 0x01, 0x00, 0x01, 0x01, 0x18, 0x0F, 0x79, 0x5A, 0xF1, 0x0D,
         0x02, 0x01, 0x06, 0x03, 0x09, 0x5A, 0x79, 0x05, 0x03, 0x0F, 0x18, 0xFD, 0x3C, 0xC4},
        {0x04, 0x3E, 0x0C, 0x02, 0x01, 0x04, 0x01, 0x01, 0x18, 0x0F, 0x79, 0x5A, 0xF1, 0x00, 0xC4}};
    // The event lengths differ by the data alone: 0x19 is 12 bytes of fixed fields and 13 of
    // advertising data, while 0x0C is the 12 with no data. The closing 0xC4 is the RSSI as a
    // signed byte, 196 - 256 = -60 dBm.
    EXPECT_EQ(take(), expected);
}

TEST_F(ControllerTest, DuplicateFilterReportsEachPduKindOncePerScan) {
    enable_le_events();
    start_scan(0x00, 0x01);
    EXPECT_EQ(radio.scan_mode(), ble::ScanMode::Passive);
    // The same advertisement three times in one scan must give a single report.
    for (int i = 0; i < 3; ++i) radio.advertise(ble::AdvPduType::AdvInd, kRobot, kRobotType, kAdvData);
    EXPECT_EQ(take().size(), 1u);
    // Switching the scan off and on again is what makes the controller forget whom it has
    // reported.
    send(command(op::kLeSetScanEnable, {0x00, 0x00}));
    EXPECT_EQ(radio.scan_mode(), ble::ScanMode::Off);
    send(command(op::kLeSetScanEnable, {0x01, 0x01}));
    radio.advertise(ble::AdvPduType::AdvInd, kRobot, kRobotType, kAdvData);
    EXPECT_EQ(take().size(), 1u) << "a new scan reports the robot again";
}

TEST_F(ControllerTest, NothingIsReportedWhenTheScanIsOffOrTheEventMasked) {
    enable_le_events();
    radio.attach(*radio.central());  // attaching again changes nothing
    radio.advertise(ble::AdvPduType::AdvInd, kRobot, kRobotType, kAdvData);
    EXPECT_TRUE(take().empty());
    start_scan(0x01, 0x00);
    // 0x1D is the 0x1F of enable_le_events() with bit 1 cleared. The scan keeps running, so the
    // silence that follows comes from the mask and not from the scan state.
    send(command(op::kLeSetEventMask, {0x1D, 0, 0, 0, 0, 0, 0, 0}));  // without advertising reports
    radio.advertise(ble::AdvPduType::AdvInd, kRobot, kRobotType, kAdvData);
    EXPECT_TRUE(take().empty());
}

TEST_F(ControllerTest, ResetMasksLeEventsUntilTheHostEnablesThem) {
    send(command(op::kReset));
    // enable_le_events() is left out on purpose: the scan does run, and only the mask that Reset
    // restored keeps the report back.
    start_scan(0x00, 0x00);
    radio.advertise(ble::AdvPduType::AdvInd, kRobot, kRobotType, kAdvData);
    EXPECT_TRUE(take().empty()) << "LE Meta is not in the default event mask";
}

// ---- Connecting ----

TEST_F(ControllerTest, ConnectsAtTheTargetsAdvertisingAndReportsTheConnection) {
    enable_le_events();
    // The status says only that the attempt has begun; the outcome follows later as a separate LE
    // Connection Complete event.
    EXPECT_EQ(send(create_connection(0)), std::vector<Bytes>{command_status(0x00, op::kLeCreateConnection)});
    EXPECT_EQ(radio.scan_mode(), ble::ScanMode::Passive) << "the initiator listens for the target";
    radio.advertise(ble::AdvPduType::AdvInd, {9, 9, 9, 9, 9, 9}, 0, kAdvData);
    EXPECT_TRUE(radio.connect_requests.empty()) << "another advertiser is not the target";
    radio.advertise(ble::AdvPduType::AdvInd, kRobot, kRobotType, kAdvData);
    ASSERT_EQ(radio.connect_requests.size(), 1u);
    EXPECT_EQ(radio.connect_requests[0], options.public_address);
    EXPECT_EQ(radio.scan_mode(), ble::ScanMode::Off);
    EXPECT_TRUE(take().empty()) << "the host's scan is off: no reports";
    // The wait covers the whole attempt, from the command to the radio's answer, and not just the
    // time before the target is heard.
    EXPECT_TRUE(controller->waiting_on_radio());

    radio.accept_connection(kRobot, kRobotType);
    // The length 0x13 is 19 bytes from the subevent on. After status and handle 0x0040 come the
    // role, the peer's type and address, then interval 0x0028, latency 0 and timeout 0x01F4, which
    // are the values of kHostTiming with its longest interval.
    const Bytes expected{0x04, 0x3E, 0x13, 0x01, 0x00, 0x40, 0x00, 0x00, 0x01, 0x01, 0x18,
                         0x0F, 0x79, 0x5A, 0xF1, 0x28, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00};
    EXPECT_EQ(take(), std::vector<Bytes>{expected});
    EXPECT_TRUE(controller->connected());
    EXPECT_FALSE(controller->waiting_on_radio());
}

TEST_F(ControllerTest, InitiatorWithTheWhiteListConnectsToAListedAdvertiser) {
    enable_le_events();
    // An entry is the address type followed by the six address bytes, the same layout that the
    // white list test uses.
    Bytes entry{kRobotType};
    entry.insert(entry.end(), kRobot.begin(), kRobot.end());
    send(command(op::kLeAddToWhiteList, entry));
    // This has to precede the connection command: with own address type 1 and no random address
    // set, the controller refuses it with 0x12.
    send(command(op::kLeSetRandomAddress, {1, 2, 3, 4, 5, 0xC6}));
    send(create_connection(1, 0x01));
    EXPECT_EQ(send(command(op::kLeClearWhiteList)), std::vector<Bytes>{command_complete(op::kLeClearWhiteList, {0x0C})})
        << "the white list in use cannot change";
    radio.advertise(ble::AdvPduType::AdvInd, kRobot, kRobotType, kAdvData);
    ASSERT_EQ(radio.connect_requests.size(), 1u);
    EXPECT_EQ(radio.connect_requests[0], (ble::BdAddr{1, 2, 3, 4, 5, 0xC6})) << "the host's random address";
}

TEST_F(ControllerTest, CancelEndsTheAttemptWithUnknownConnectionIdentifier) {
    enable_le_events();
    send(create_connection(0));
    EXPECT_EQ(send(create_connection(0)), std::vector<Bytes>{command_status(0x0C, op::kLeCreateConnection)})
        << "one attempt at a time";
    // The advertisement moves the attempt on to a request at the radio, so the cancel has to reach
    // the radio as well, which radio.cancels confirms below.
    radio.advertise(ble::AdvPduType::AdvInd, kRobot, kRobotType, kAdvData);
    const auto events = send(command(op::kLeCreateConnectionCancel));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], command_complete(op::kLeCreateConnectionCancel, {0x00}));
    // Byte 3 is the subevent and byte 4 its status. The host gets the cancel's own result first
    // and then the end of the attempt, as a connection that completed with error 0x02.
    EXPECT_EQ(events[1][3], evt::kLeConnectionComplete);
    EXPECT_EQ(events[1][4], 0x02);
    EXPECT_EQ(radio.cancels, 1);
    EXPECT_FALSE(controller->waiting_on_radio());
}

TEST_F(ControllerTest, OneConnectionAtATime) {
    enable_le_events();
    connect_robot();
    // With a link up the refusal is 0x09, connection limit exceeded; a second request while the
    // first is still pending gets 0x0C instead.
    EXPECT_EQ(send(create_connection(0)), std::vector<Bytes>{command_status(0x09, op::kLeCreateConnection)});
}

TEST_F(ControllerTest, AConnectionNobodyAskedForIsEnded) {
    radio.accept_connection(kRobot, kRobotType);
    EXPECT_TRUE(take().empty());
    // The radio is told to drop the link with 0x13, the code for a user ending the connection,
    // while the host hears nothing of it.
    EXPECT_EQ(radio.disconnect_reasons, std::vector<std::uint8_t>{0x13});
    EXPECT_FALSE(log.empty());
}

TEST_F(ControllerTest, ConnectionQueriesAnswerForTheLink) {
    enable_le_events();
    const std::uint16_t h = connect_robot();
    const auto [lo, hi] = le16(h);
    EXPECT_EQ(send(command(op::kReadRssi, {lo, hi})),
              std::vector<Bytes>{command_complete(op::kReadRssi, {0x00, lo, hi, 0xC4})});
    // Asks for 6 to 12 units, 7.5 to 15 ms, and a timeout of 100 units, 1 s. The change applies at
    // once, so the status and the completion event come from the same call, and the event reports
    // the upper interval, 0x0C.
    EXPECT_EQ(
        send(command(op::kLeConnectionUpdate, {lo, hi, 0x06, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x64, 0x00, 0, 0, 0, 0})),
        (std::vector<Bytes>{command_status(0x00, op::kLeConnectionUpdate),
                            {0x04, 0x3E, 0x0A, 0x03, 0x00, lo, hi, 0x0C, 0x00, 0x00, 0x00, 0x64, 0x00}}));
    EXPECT_EQ(
        send(command(op::kLeConnectionUpdate, {lo, hi, 0x06, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0})),
        std::vector<Bytes>{command_status(0x12, op::kLeConnectionUpdate)})
        << "a supervision timeout of 10 ms is too short";
    EXPECT_EQ(send(command(op::kLeReadRemoteFeatures, {lo, hi})),
              (std::vector<Bytes>{command_status(0x00, op::kLeReadRemoteFeatures),
                                  {0x04, 0x3E, 0x0C, 0x04, 0x00, lo, hi, 0x01, 0, 0, 0, 0, 0, 0, 0}}));
    // Read Remote Version Complete is an event outside LE Meta and needs its own bit: the second
    // mask byte goes from 0x80 to 0x88. Without it only the Command Status would come back.
    send(command(op::kSetEventMask, {0x90, 0x88, 0, 0, 0, 0x80, 0, 0x20}));  // with Read Remote Version Complete
    EXPECT_EQ(send(command(op::kReadRemoteVersion, {lo, hi})),
              (std::vector<Bytes>{command_status(0x00, op::kReadRemoteVersion),
                                  {0x04, 0x0C, 0x08, 0x00, lo, hi, 0x08, 0xFF, 0xFF, 0x00, 0x00}}));
}

// The supervision timeout must exceed (1 + latency) x interval x 2, judged on
// the longest interval the host allows (Core v5.3, Vol 6, Part B, 4.5.2). Each
// limit below is one that the ranges of both commands admit, so only that rule
// tells the accepted timeouts from the refused.
struct TimeoutCase {
    const char* name;
    LinkTiming timing;
    bool accepted;
};

// (1 + 4) x 50 ms x 2 = 500 ms.
constexpr std::uint16_t kTimeoutAt500Ms = 50;
// (1 + 0) x 4 s x 2 = 8 s, with the longest interval there is.
constexpr std::uint16_t kTimeoutAt8S = 800;

// An interval of 0x0028 is 40 x 1.25 = 50 ms, so the first three rows try 49, 50 and 51 units
// around a limit of 50; equality is refused. In the mixed rows the shortest interval, 7.5 ms,
// would put the limit at 75 ms and let 500 ms through, so the refusal shows that the longest one
// counts. 0x0C80 is 3200 x 1.25 ms = 4 s.
const TimeoutCase kTimeoutCases[] = {
    {"OneUnitBelowTheLimit", {0x0028, 0x0028, 4, kTimeoutAt500Ms - 1}, false},
    {"AtTheLimit", {0x0028, 0x0028, 4, kTimeoutAt500Ms}, false},
    {"OneUnitAboveTheLimit", {0x0028, 0x0028, 4, kTimeoutAt500Ms + 1}, true},
    {"AtTheLimitOfTheLongestIntervalNotTheShortest", {0x0006, 0x0028, 4, kTimeoutAt500Ms}, false},
    {"AboveTheLimitOfTheLongestIntervalNotTheShortest", {0x0006, 0x0028, 4, kTimeoutAt500Ms + 1}, true},
    {"AtTheLimitWithoutLatency", {0x0C80, 0x0C80, 0, kTimeoutAt8S}, false},
    {"OneUnitAboveTheLimitWithoutLatency", {0x0C80, 0x0C80, 0, kTimeoutAt8S + 1}, true},
};

// GoogleTest finds this by the argument's namespace and prints it when a case fails, in place of
// the raw bytes of the struct. The numbers are in the units of LinkTiming, not in milliseconds.
void PrintTo(const TimeoutCase& c, std::ostream* out) {
    *out << c.name << ": interval " << c.timing.interval_min << " to " << c.timing.interval_max << ", latency "
         << c.timing.latency << ", timeout " << c.timing.timeout;
}

class SupervisionTimeout : public ControllerTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SupervisionTimeout, DecidesWhetherCreateConnectionStarts) {
    const TimeoutCase& c = GetParam();
    EXPECT_EQ(send(create_connection(0, 0, c.timing)),
              std::vector<Bytes>{command_status(c.accepted ? 0x00 : 0x12, op::kLeCreateConnection)});
    // A refused command must leave nothing behind: no pending attempt, and no listening at the
    // radio.
    EXPECT_EQ(controller->waiting_on_radio(), c.accepted);
    EXPECT_EQ(radio.scan_mode(), c.accepted ? ble::ScanMode::Passive : ble::ScanMode::Off);
}

TEST_P(SupervisionTimeout, DecidesWhetherConnectionUpdateTakesEffect) {
    const TimeoutCase& c = GetParam();
    enable_le_events();
    // The link comes up with kHostTiming, whose 5 s are far above its limit of 100 ms, so the
    // case's own timing is judged by the update alone.
    const std::uint16_t h = connect_robot();
    const auto [lo, hi] = le16(h);
    // The event carries a single interval, and it is the maximum: in the row from 0x0006 to 0x0028
    // the host reads back 0x0028.
    const auto [interval_lo, interval_hi] = le16(c.timing.interval_max);
    const auto [latency_lo, latency_hi] = le16(c.timing.latency);
    const auto [timeout_lo, timeout_hi] = le16(c.timing.timeout);
    // A refusal is the Command Status alone; no update event may follow it.
    const std::vector<Bytes> expected =
        c.accepted ? std::vector<Bytes>{command_status(0x00, op::kLeConnectionUpdate),
                                        {0x04, 0x3E, 0x0A, 0x03, 0x00, lo, hi, interval_lo, interval_hi, latency_lo,
                                         latency_hi, timeout_lo, timeout_hi}}
                   : std::vector<Bytes>{command_status(0x12, op::kLeConnectionUpdate)};
    EXPECT_EQ(send(connection_update(h, c.timing)), expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, SupervisionTimeout, ::testing::ValuesIn(kTimeoutCases),
                         [](const ::testing::TestParamInfo<TimeoutCase>& test) {
                             return std::string(test.param.name);
                         });

TEST_F(ControllerTest, EncryptionFailsForLackOfAKeyAndTheLinkStays) {
    enable_le_events();
    const std::uint16_t h = connect_robot();
    Bytes parameters(28, 0xAB);
    // Only the handle, the first two bytes, has to be right. std::tie writes the pair into them
    // and the other 26 bytes stay filler, as no value there could make the encryption succeed.
    std::tie(parameters[0], parameters[1]) = le16(h);
    const std::vector<Bytes> expected{command_status(0x00, op::kLeStartEncryption),
                                      {0x04, 0x08, 0x04, 0x06, parameters[0], parameters[1], 0x00}};
    // The command itself is accepted with 0x00. The failure comes in the Encryption Change event:
    // status 0x06, key missing, and encryption off in the last byte.
    EXPECT_EQ(send(command(op::kLeStartEncryption, parameters)), expected);
    EXPECT_TRUE(controller->connected());
    EXPECT_TRUE(radio.disconnect_reasons.empty());
}

// ---- Disconnecting ----

TEST_F(ControllerTest, HostDisconnectCompletesWithTheRadiosReason) {
    enable_le_events();
    const std::uint16_t h = connect_robot();
    const auto [lo, hi] = le16(h);
    EXPECT_EQ(send(command(op::kDisconnect, {lo, hi, 0x42})), std::vector<Bytes>{command_status(0x12, op::kDisconnect)})
        << "0x42 is no reason a host may give";
    // This gives just the status. The link counts as up until the radio reports its end, so the
    // completion event is not in this answer.
    EXPECT_EQ(send(command(op::kDisconnect, {lo, hi, 0x13})),
              std::vector<Bytes>{command_status(0x00, op::kDisconnect)});
    EXPECT_EQ(radio.disconnect_reasons, std::vector<std::uint8_t>{0x13});
    radio.end_connection(ble::kReasonLocalHostTerminated);
    // The last byte, 0x16, is the reason the radio gave, connection ended by the local host; the
    // 0x13 in the command was meant for the peer.
    EXPECT_EQ(take(), (std::vector<Bytes>{{0x04, 0x05, 0x04, 0x00, lo, hi, 0x16}}));
    EXPECT_FALSE(controller->connected());
}

TEST_F(ControllerTest, RobotEndingTheLinkIsReportedAndTheNextLinkHasANewHandle) {
    enable_le_events();
    const std::uint16_t first = connect_robot();
    radio.end_connection(ble::kReasonRemoteUserTerminated);
    const auto [lo, hi] = le16(first);
    const Bytes expected{0x04, 0x05, 0x04, 0x00, lo, hi, 0x13};
    EXPECT_EQ(take(), std::vector<Bytes>{expected});
    const std::uint16_t second = connect_robot();
    // Since the handle is not used again at once, packets still addressed to the old link cannot
    // pass for traffic on the new one.
    EXPECT_NE(first, second);
}

TEST_F(ControllerTest, ResetDropsTheLinkWithoutTellingTheHost) {
    enable_le_events();
    connect_robot();
    EXPECT_EQ(send(command(op::kReset)), std::vector<Bytes>{command_complete(op::kReset, {0x00})});
    EXPECT_EQ(radio.disconnect_reasons.size(), 1u);
    // The radio reports the end of the link after Reset has completed. By then the host has been
    // told that everything is cleared, so this late report must not become an event.
    radio.end_connection(ble::kReasonRemoteUserTerminated);
    EXPECT_TRUE(take().empty());
}

TEST_F(ControllerTest, DestroyingTheControllerDetachesFromTheRadio) {
    enable_le_events();
    connect_robot();
    // This destroys the object through the optional; it is not the HCI Reset command. Afterwards
    // the radio must not keep a pointer to the controller.
    controller.reset();
    EXPECT_EQ(radio.detaches, 1);
    EXPECT_EQ(radio.central(), nullptr);
}

// ---- ACL data ----

TEST_F(ControllerTest, SingleFragmentReachesTheRadioAndItsBufferComesBack) {
    enable_le_events();
    const std::uint16_t h = connect_robot();
    const Bytes mtu_request{0x02, 0x05, 0x02};
    // The completed packet event gives the host back one of its buffers. The radio gets the
    // channel and the payload, with the 4-byte L2CAP header taken off.
    EXPECT_EQ(send(acl(h, 0b00, l2cap(ble::kCidAtt, mtu_request))), std::vector<Bytes>{completed_packets(h)});
    ASSERT_EQ(radio.sent.size(), 1u);
    EXPECT_EQ(radio.sent[0].cid, ble::kCidAtt);
    EXPECT_EQ(radio.sent[0].payload, mtu_request);
}

TEST_F(ControllerTest, FragmentsAreReassembledWithOneCompletedPacketEach) {
    enable_le_events();
    const std::uint16_t h = connect_robot();
    Bytes payload(50);
    // Each byte holds its own position, so lost, repeated or swapped fragments change the result.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    const Bytes pdu = l2cap(ble::kCidSmp, payload);
    // The header split across fragments too: 2, 25, 27 bytes.
    const std::vector<Bytes> fragments{
        {pdu.begin(), pdu.begin() + 2}, {pdu.begin() + 2, pdu.begin() + 27}, {pdu.begin() + 27, pdu.end()}};
    // Flags 0b10 start a PDU and 0b01 continue one. The first fragment ends before the channel
    // field, so the controller has to keep the partial header. Buffers come back per fragment, not
    // per PDU, or a host with a long PDU could run out of them before its last fragment.
    EXPECT_EQ(send(acl(h, 0b10, fragments[0])), std::vector<Bytes>{completed_packets(h)});
    EXPECT_EQ(send(acl(h, 0b01, fragments[1])), std::vector<Bytes>{completed_packets(h)});
    EXPECT_TRUE(radio.sent.empty());
    EXPECT_EQ(send(acl(h, 0b01, fragments[2])), std::vector<Bytes>{completed_packets(h)});
    ASSERT_EQ(radio.sent.size(), 1u);
    EXPECT_EQ(radio.sent[0].cid, ble::kCidSmp);
    EXPECT_EQ(radio.sent[0].payload, payload);
}

// One mistake by the host, as the fragments to send in order. Data begins with the L2CAP header,
// length and channel, in fragments that start a PDU.
struct BrokenAclCase {
    const char* name;
    std::vector<std::pair<std::uint8_t, Bytes>> fragments;  // boundary flags, data
    std::size_t delivered;                                  // whole PDUs that reach the radio
};

class BrokenAcl : public ControllerTest, public ::testing::WithParamInterface<BrokenAclCase> {};

TEST_P(BrokenAcl, IsDroppedWithALogLineAndEveryBufferReturned) {
    enable_le_events();
    const std::uint16_t h = connect_robot();
    for (const auto& [boundary, data] : GetParam().fragments)
        EXPECT_EQ(send(acl(h, boundary, data)), std::vector<Bytes>{completed_packets(h)});
    EXPECT_EQ(radio.sent.size(), GetParam().delivered);
    EXPECT_FALSE(log.empty());
}

// In the abandoned start, the header promises 5 bytes and 1 arrives before a new start, whose 3 of
// 3 bytes are delivered, hence the count of 1. In the overrun, 1 + 3 = 4 bytes exceed the 3
// announced, so the whole PDU is dropped. Flags 0b11 are refused even though the PDU is complete.
INSTANTIATE_TEST_SUITE_P(
    HostMistakes, BrokenAcl,
    ::testing::Values(
        BrokenAclCase{"ContinuationWithoutStart", {{0b01, {0x01, 0x02}}}, 0},
        BrokenAclCase{"StartAbandonedForANewOne",
                      {{0b00, {0x05, 0x00, 0x04, 0x00, 0x0A}}, {0b00, {0x03, 0x00, 0x04, 0x00, 0x0A, 0x03, 0x00}}},
                      1},
        BrokenAclCase{"MoreBytesThanTheL2capHeaderSays", {{0b00, {0x01, 0x00, 0x04, 0x00, 0x0A, 0x03}}}, 0},
        BrokenAclCase{
            "ContinuationOverrunsThePdu", {{0b00, {0x03, 0x00, 0x04, 0x00, 0x0A}}, {0b01, {0x03, 0x00, 0x99}}}, 0},
        BrokenAclCase{"L2capPduOverTheLimit", {{0b00, {0xFF, 0xFF, 0x04, 0x00, 0x0A}}, {0b01, {0x0B}}}, 0},
        BrokenAclCase{"CompleteBoundaryFromAHost", {{0b11, {0x01, 0x00, 0x04, 0x00, 0x0A}}}, 0}),
    [](const ::testing::TestParamInfo<BrokenAclCase>& test) { return std::string(test.param.name); });

TEST_F(ControllerTest, AclForAnUnknownHandleIsDroppedWithoutReturningABuffer) {
    enable_le_events();
    const std::uint16_t h = connect_robot();
    // Completed packets are counted by handle, and this handle names no link, so there is none to
    // report them for.
    EXPECT_TRUE(send(acl(static_cast<std::uint16_t>(h + 1), 0b00, l2cap(ble::kCidAtt, {0x0A, 0x03, 0x00}))).empty());
    EXPECT_TRUE(radio.sent.empty());
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(ControllerTest, AclFragmentBeyondTheBufferSizeIsAFault) {
    enable_le_events();
    const std::uint16_t h = connect_robot();
    // One byte over the 27 that the buffer size replies announce. This is treated as broken
    // framing and not as a PDU to drop, and so it goes through receive() to get at the fault.
    const auto fault = controller->receive(acl(h, 0b00, Bytes(28, 0x00)));
    ASSERT_TRUE(fault);
    EXPECT_NE(fault->find("27-byte"), std::string::npos) << *fault;
}

TEST_F(ControllerTest, RobotPayloadsReachTheHostInFlushableFragments) {
    enable_le_events();
    const std::uint16_t h = connect_robot();
    Bytes payload(60);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(0x80 + i);
    radio.reply(ble::kCidAtt, payload);
    const auto packets = take();
    // The 60 bytes of payload and 4 of header split into 27 + 27 + 10.
    ASSERT_EQ(packets.size(), 3u);  // 64 bytes of L2CAP in 27-byte fragments
    Bytes joined;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto& p = packets[i];
        ASSERT_EQ(p[0], 0x02);
        const std::uint16_t field = get_le16(p, 1);
        // The 16-bit field holds the handle in its low 12 bits and the boundary flags in the two
        // above. Towards the host the first fragment carries 0b10 and the later ones 0b01.
        EXPECT_EQ(field & 0x0FFF, h);
        EXPECT_EQ((field >> 12) & 0x3, i == 0 ? 0b10 : 0b01) << "fragment " << i;
        const std::size_t length = get_le16(p, 3);
        // Five bytes come before the data: the packet type, two of handle and flags, two of
        // length.
        EXPECT_EQ(length, p.size() - 5);
        EXPECT_LE(length, 27u);
        joined.insert(joined.end(), p.begin() + 5, p.end());
    }
    EXPECT_EQ(joined, l2cap(ble::kCidAtt, payload));
}

TEST_F(ControllerTest, RobotPayloadAfterTheLinkEndedIsNotSent) {
    enable_le_events();
    connect_robot();
    radio.end_connection(ble::kReasonRemoteUserTerminated);
    // Clears away the Disconnection Complete event, so that the check at the end is about the late
    // payload alone.
    take();
    radio.reply(ble::kCidAtt, Bytes{0x01});
    EXPECT_TRUE(take().empty());
}

}  // namespace
}  // namespace zy::sim::hci
