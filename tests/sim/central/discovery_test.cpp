// The central's discovery procedures against the robot's own attribute table:
// what they find must be what the records declare, a range must stop where it
// ends, and a procedure the robot does not carry through fails with its request
// and the reason.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/ble/att.h"
#include "sim/ble/attribute_table.h"
#include "sim/central/virtual_central.h"
#include "tests/support/robot_link.h"

namespace zy::sim::central {
namespace {

using ble::AttributeTable;
using ble::Uuid;
using ble::att::Error;
using Discovery = ble::testing::ConnectedRobot;

// What the records declare, read straight from the table rather than over ATT.
struct Declared {
    std::vector<Service> services;
    std::vector<Characteristic> characteristics;
    std::vector<Descriptor> attributes;  // every handle with its type
};

Declared declared(const AttributeTable& table) {
    Declared out;
    for (std::uint16_t handle = 1; handle <= table.last_handle(); ++handle) {
        const CYBLE_GATTS_DB_T& record = *table.find(handle);
        const Bytes value = table.value(record);
        const Uuid type = table.type(record);
        out.attributes.push_back(Descriptor{handle, type});
        if (type == Uuid::from16(CYBLE_UUID_PRIMARY_SERVICE))
            out.services.push_back(Service{handle, record.attEndHandle, *Uuid::from_bytes(value)});
        if (type == Uuid::from16(CYBLE_UUID_CHARACTERISTIC))
            out.characteristics.push_back(
                Characteristic{handle, value[0], get_le16(value, 1), *Uuid::from_bytes(std::span(value).subspan(3))});
    }
    return out;
}

std::vector<Characteristic> within(const std::vector<Characteristic>& all, const Service& service) {
    std::vector<Characteristic> out;
    for (const Characteristic& c : all)
        if (c.declaration >= service.start && c.declaration <= service.end) out.push_back(c);
    return out;
}

}  // namespace

// How failures print what was found and what the records declare.
void PrintTo(const Service& s, std::ostream* out) {
    *out << "service " << s.start << " to " << s.end << " " << s.uuid.to_string();
}
void PrintTo(const Characteristic& c, std::ostream* out) {
    *out << "characteristic " << c.declaration << " (properties " << int{c.properties} << ", value " << c.value_handle
         << ") " << c.uuid.to_string();
}
void PrintTo(const Descriptor& d, std::ostream* out) { *out << "attribute " << d.handle << " " << d.type.to_string(); }

namespace {

// The ATT Error Responses the robot sent since `from`.
std::vector<Error> errors_since(const VirtualCentral& central, std::size_t from) {
    std::vector<Error> out;
    for (std::size_t i = from; i < central.received().size(); ++i) {
        const AttReply reply(central.received()[i].payload);
        if (const auto error = reply.error()) out.push_back(*error);
    }
    return out;
}

TEST_F(Discovery, EachProcedureFindsWhatTheRecordsDeclare) {
    const Declared table = declared(AttributeTable());
    ASSERT_FALSE(table.services.empty());
    EXPECT_EQ(central.discover_services(), table.services);
    EXPECT_EQ(central.discover_characteristics(1, ble::att::kLastHandle), table.characteristics);
    EXPECT_EQ(central.discover_descriptors(1, ble::att::kLastHandle), table.attributes);
}

// Several responses make up each service's lists (the default MTU holds a few
// entries each), and the next request starts after the last handle found.
TEST_F(Discovery, EachServiceRangeYieldsItsOwnDeclarationsAndNothingBeyond) {
    const Declared table = declared(AttributeTable());
    for (const Service& service : table.services) {
        SCOPED_TRACE("service " + std::to_string(service.start) + " to " + std::to_string(service.end));
        EXPECT_EQ(central.discover_characteristics(service.start, service.end), within(table.characteristics, service));
        EXPECT_EQ(central.discover_descriptors(service.start, service.end),
                  std::vector<Descriptor>(table.attributes.begin() + service.start - 1,
                                          table.attributes.begin() + service.end));
    }
}

// A range found to its last handle is done: only a range that reaches past the
// table's last attribute ends on Attribute Not Found.
TEST_F(Discovery, ARangeFoundToItsEndNeedsNoClosingRequest) {
    const std::uint16_t last = AttributeTable().last_handle();
    std::size_t before = central.received().size();
    EXPECT_EQ(central.discover_descriptors(1, last).size(), last);
    EXPECT_TRUE(errors_since(central, before).empty());

    before = central.received().size();
    EXPECT_EQ(central.discover_descriptors(1, ble::att::kLastHandle).size(), last);
    EXPECT_EQ(errors_since(central, before), std::vector<Error>{Error::AttributeNotFound});

    before = central.received().size();
    EXPECT_TRUE(central.discover_characteristics(last, last).empty()) << "the last attribute is no declaration";
    EXPECT_EQ(errors_since(central, before), std::vector<Error>{Error::AttributeNotFound});
}

struct FailedProcedure {
    const char* name;
    std::function<void(VirtualCentral&)> run;
    const char* message;
};

void PrintTo(const FailedProcedure& c, std::ostream* out) { *out << c.name; }

class RefusedDiscovery : public Discovery, public ::testing::WithParamInterface<FailedProcedure> {};

// Handle 0 is no handle: the robot refuses the first request with Invalid
// Handle, and the procedure stops there with the robot's reason.
TEST_P(RefusedDiscovery, FailsWithItsRequestAndTheRobotsReason) {
    try {
        GetParam().run(central);
        FAIL() << "the procedure finished";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
    EXPECT_TRUE(central.connected()) << "a refused request leaves the link up";
}

INSTANTIATE_TEST_SUITE_P(
    FromHandleZero, RefusedDiscovery,
    ::testing::Values(FailedProcedure{"Characteristics", [](VirtualCentral& c) { c.discover_characteristics(0, 5); },
                                      "central: Read By Type Request: Invalid Handle"},
                      FailedProcedure{"Descriptors", [](VirtualCentral& c) { c.discover_descriptors(0, 5); },
                                      "central: Find Information Request: Invalid Handle"}),
    [](const ::testing::TestParamInfo<FailedProcedure>& test) { return std::string(test.param.name); });

TEST(DiscoveryWithoutALink, FailsForWantOfAnAnswer) {
    Board board;
    VirtualCentral central(board);
    central.set_answer_limit(20);
    try {
        central.discover_services();
        FAIL() << "discovery finished without a link";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "central: Read By Group Type Request: no answer");
    }
}

}  // namespace
}  // namespace zy::sim::central
