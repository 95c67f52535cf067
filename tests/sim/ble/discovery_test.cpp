// What a connected central discovers and reads of the robot's attribute table.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/robot_link.h"

namespace zy::sim::ble {
namespace {

using att::Error;
using central::AttReply;
using central::Characteristic;
using central::Descriptor;
using central::Service;
using testing::ConnectedRobot;
using testing::EventLog;

// Both UUIDs are taken from the firmware's own table, so the tests follow it if those bytes
// change. The span's fixed extent of 16 matches one whole 128-bit UUID.
const Uuid kBootloaderService = Uuid::from128(std::span<const std::uint8_t, 16>(cyBle_attUuid128[0], 16));
const Uuid kBootloaderCommand = Uuid::from128(std::span<const std::uint8_t, 16>(cyBle_attUuid128[1], 16));

using Discovery = ConnectedRobot;

TEST_F(Discovery, FiveServicesWithTheirHandleRanges) {
    const std::vector<Service> services = central.discover_services();
    // An assertion rather than an expectation, because the loop below indexes five entries and
    // must not run on a shorter list.
    ASSERT_EQ(services.size(), 5u);
    // The ranges join without a gap from handle 1 to 31, each service starting one past the end of
    // the one before.
    const struct {
        std::uint16_t start, end;
        Uuid uuid;
    } expected[] = {
        {1, 11, Uuid::from16(0x1800)},  {12, 15, Uuid::from16(0x1801)}, {16, 20, Uuid::from16(0x180F)},
        {21, 27, Uuid::from16(0x3CFD)}, {28, 31, kBootloaderService},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(services[i].start, expected[i].start) << i;
        EXPECT_EQ(services[i].end, expected[i].end) << i;
        EXPECT_EQ(services[i].uuid, expected[i].uuid) << services[i].uuid.to_string();
    }
    EXPECT_FALSE(services[4].uuid.is16());
}

TEST_F(Discovery, RobotControlServiceHasThreeWriteOnlyCharacteristics) {
    const std::vector<Characteristic> characteristics = central.discover_characteristics(21, 27);
    ASSERT_EQ(characteristics.size(), 3u);
    const std::uint16_t value_handles[] = {23, 25, 27};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(characteristics[i].uuid, Uuid::from16(0xA6E3));
        EXPECT_EQ(characteristics[i].properties, CYBLE_CHAR_PROP_WRITE);
        EXPECT_EQ(characteristics[i].value_handle, value_handles[i]);
        // A characteristic's declaration sits directly before its value: the value at handle 23 is
        // declared at 22.
        EXPECT_EQ(characteristics[i].declaration, value_handles[i] - 1);
    }
}

TEST_F(Discovery, EveryCharacteristicWithItsProperties) {
    struct Expected {
        std::uint16_t value_handle;
        std::uint8_t properties;
        Uuid uuid;
    };
    // The properties are bit flags: 0x02 is read, 0x08 write, 0x10 notify and 0x20 indicate. The
    // 0x18 of handle 30 is therefore write and notify together.
    const std::vector<Expected> expected{
        {3, 0x02, Uuid::from16(0x2A00)},  {5, 0x02, Uuid::from16(0x2A01)},  {7, 0x02, Uuid::from16(0x2A04)},
        {9, 0x02, Uuid::from16(0x2AA6)},  {11, 0x02, Uuid::from16(0x2AC9)}, {14, 0x20, Uuid::from16(0x2A05)},
        {18, 0x02, Uuid::from16(0x2A19)}, {23, 0x08, Uuid::from16(0xA6E3)}, {25, 0x08, Uuid::from16(0xA6E3)},
        {27, 0x08, Uuid::from16(0xA6E3)}, {30, 0x18, kBootloaderCommand},
    };
    // The range reaches far past the last handle, 31, so discovery has to cross the service
    // boundaries and stop by itself where the table ends.
    const std::vector<Characteristic> found = central.discover_characteristics(1, 0xFFFF);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found[i].value_handle, expected[i].value_handle);
        EXPECT_EQ(found[i].properties, expected[i].properties) << "handle " << expected[i].value_handle;
        EXPECT_EQ(found[i].uuid, expected[i].uuid) << "handle " << expected[i].value_handle;
    }
}

TEST_F(Discovery, AttributeTypesOfTheWholeTable) {
    // Entry i belongs to handle i + 1. The 0 stands at handle 30, whose type is a 128-bit UUID
    // that does not fit here; the loop puts kBootloaderCommand in its place.
    const std::vector<std::uint16_t> types{
        0x2800, 0x2803, 0x2A00, 0x2803, 0x2A01, 0x2803, 0x2A04, 0x2803, 0x2AA6, 0x2803, 0x2AC9,
        0x2800, 0x2803, 0x2A05, 0x2902, 0x2800, 0x2803, 0x2A19, 0x2904, 0x2902, 0x2800, 0x2803,
        0xA6E3, 0x2803, 0xA6E3, 0x2803, 0xA6E3, 0x2800, 0x2803, 0,      0x2902,
    };
    const std::vector<Descriptor> attributes = central.discover_descriptors(1, 0xFFFF);
    // Guards the indexing below, which reads one entry for each handle from 1 to 31.
    ASSERT_EQ(attributes.size(), 31u);
    for (std::uint16_t handle = 1; handle <= 31; ++handle) {
        const Descriptor& attribute = attributes[handle - 1u];
        EXPECT_EQ(attribute.handle, handle);
        const Uuid expected = handle == 30 ? kBootloaderCommand : Uuid::from16(types[handle - 1u]);
        EXPECT_EQ(attribute.type, expected) << "handle " << handle << ": " << attribute.type.to_string();
    }
}

// A case expects a refusal exactly when error is set; value is then left empty and is not looked
// at.
struct ReadCase {
    std::uint16_t handle;
    Bytes value;                 // when readable
    std::optional<Error> error;  // when refused
};

// Found by GoogleTest through the argument's type, so a failing case is shown by its handle and
// not as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << "handle " << c.handle; }

class Reads : public ConnectedRobot, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Reads, ServesTheStoredValueOrRefuses) {
    const ReadCase& c = GetParam();
    const AttReply reply = central.read(c.handle);
    ASSERT_TRUE(reply.received());
    if (c.error) {
        EXPECT_EQ(reply.error(), c.error);
        // The refusal must also name the handle that was asked for, even one outside the table
        // such as 0 or 32.
        EXPECT_EQ(reply.error_handle(), c.handle);
    } else {
        // The fallback is there for the message alone: a reply that is neither a read response nor
        // an error still has something to print.
        ASSERT_TRUE(reply.is(att::Opcode::ReadRsp)) << reply.error().value_or(Error::UnlikelyError);
        EXPECT_EQ(reply.value(), c.value);
    }
}

// The refused handles are of two kinds. 14, 23, 25, 27 and 30 exist, but their characteristics
// lack the read property; 0, 32 and 0xFFFF lie outside the table's 1 to 31 and give a different
// error.
INSTANTIATE_TEST_SUITE_P(
    Table, Reads,
    ::testing::Values(ReadCase{3, {'Z', 'y'}, {}}, ReadCase{5, {0x00, 0x00}, {}},
                      ReadCase{7, {0x06, 0x00, 0x28, 0x00, 0x00, 0x00, 0xE8, 0x03}, {}}, ReadCase{9, {0x00}, {}},
                      ReadCase{11, {0x00}, {}}, ReadCase{15, {0x00, 0x00}, {}},
                      ReadCase{19, {0x00, 0x00, 0x33, 0x27, 0x01, 0x00, 0x00}, {}}, ReadCase{20, {0x00, 0x00}, {}},
                      ReadCase{31, {0x00, 0x00}, {}}, ReadCase{21, {0xFD, 0x3C}, {}},
                      ReadCase{26, {0x08, 0x1B, 0x00, 0xE3, 0xA6}, {}}, ReadCase{14, {}, Error::ReadNotPermitted},
                      ReadCase{23, {}, Error::ReadNotPermitted}, ReadCase{25, {}, Error::ReadNotPermitted},
                      ReadCase{27, {}, Error::ReadNotPermitted}, ReadCase{30, {}, Error::ReadNotPermitted},
                      ReadCase{0, {}, Error::InvalidHandle}, ReadCase{32, {}, Error::InvalidHandle},
                      ReadCase{0xFFFF, {}, Error::InvalidHandle}),
    [](const auto& test) { return "Handle" + std::to_string(test.param.handle); });

TEST_F(Discovery, TheReadAccessEventPrecedesEveryReadOfAValueOrDescriptor) {
    EventLog log(board.ble());
    // Counts over the whole log, which is not cleared between reads, so the expected figures below
    // are running totals.
    const auto read_events = [&] {
        const auto codes = log.to_application();
        return std::count(codes.begin(), codes.end(), CYBLE_EVT_GATTS_READ_CHAR_VAL_ACCESS_REQ);
    };
    central.read(2);  // a declaration
    EXPECT_EQ(read_events(), 0);
    central.read(3);
    EXPECT_EQ(read_events(), 1);
    central.read(23);  // refused after the event, by its permission
    EXPECT_EQ(read_events(), 2);
    // One event for each of the three handles, which takes the total from 2 to 5.
    central.read_multiple({3, 5, 7});
    EXPECT_EQ(read_events(), 5);
    // Service discovery reads declarations, and like the read of handle 2 it leaves the total
    // where it was.
    central.discover_services();
    EXPECT_EQ(read_events(), 5);
}

TEST_F(Discovery, ServicesFoundByTheirUuid) {
    // The value sought is the service's UUID, 0x3CFD, low byte first. The reply is the opcode 0x07
    // followed by the first and last handle of the service, 21 and 27, each in two bytes.
    const AttReply robot = central.find_by_type_value(1, 0xFFFF, 0x2800, {0xFD, 0x3C});
    EXPECT_EQ(robot.pdu(), (Bytes{0x07, 21, 0, 27, 0}));
    const AttReply bootloader = central.find_by_type_value(
        1, 0xFFFF, 0x2800, Bytes(std::begin(cyBle_attUuid128[0]), std::end(cyBle_attUuid128[0])));
    EXPECT_EQ(bootloader.pdu(), (Bytes{0x07, 28, 0, 31, 0}));
    // A UUID that no service has must give an error rather than an empty list.
    EXPECT_EQ(central.find_by_type_value(1, 0xFFFF, 0x2800, {0x34, 0x12}).error(), Error::AttributeNotFound);
}

TEST_F(Discovery, ValuesReadByTheirType) {
    // After the opcode 0x09 comes the length of one entry, 4: two bytes of handle (3, 0) and the
    // two of the name.
    EXPECT_EQ(central.read_by_type(1, 0xFFFF, Uuid::from16(0x2A00)).pdu(), (Bytes{0x09, 4, 3, 0, 'Z', 'y'}));
    // The length byte, then a single entry of three bytes: a two-byte handle and a one-byte value.
    EXPECT_EQ(central.read_by_type(1, 0xFFFF, Uuid::from16(0x2A19)).value().size(), 1u + 3u);
    // Three values have this type, at 23, 25 and 27. The read fails on the first of them, so the
    // error names 23.
    const AttReply command = central.read_by_type(1, 0xFFFF, Uuid::from16(0xA6E3));
    EXPECT_EQ(command.error(), Error::ReadNotPermitted);
    EXPECT_EQ(command.error_handle(), 23);
}

TEST_F(Discovery, ReadMultipleJoinsValuesAndStopsAtTheFirstRefusal) {
    // The values follow the opcode with nothing between them: two bytes from handle 3, two from 5
    // and one from 9. A central has to know their lengths to take them apart.
    EXPECT_EQ(central.read_multiple({3, 5, 9}).pdu(), (Bytes{0x0F, 'Z', 'y', 0x00, 0x00, 0x00}));
    // Handles 25 and 14 are both unreadable, so the handle in the error shows which was met first
    // in the order of the request. The value of handle 3, though readable, is not delivered, as
    // the whole reply is an error.
    const AttReply refused = central.read_multiple({3, 25, 14});
    EXPECT_EQ(refused.error(), Error::ReadNotPermitted);
    EXPECT_EQ(refused.error_handle(), 25);
}

}  // namespace
}  // namespace zy::sim::ble
