// docs/link.md against the robot itself: its attribute table against the
// records as the stack serves them, its command codes against the firmware's,
// and its wiring table against the pulses on the board's pins.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "robot.h"
#include "sim/ble/attribute_table.h"
#include "tests/support/board_testing.h"

namespace zy::sim {
namespace {

using Row = std::vector<std::string>;

// Drops every asterisk and backquote, even inside the text, before cutting the outer spaces, so a
// cell " `CMD_IDLE` " compares as "CMD_IDLE".
std::string trimmed(const std::string& cell) {
    std::string out;
    for (const char c : cell)
        if (c != '*' && c != '`') out += c;  // the doc's bold and code marks
    const auto first = out.find_first_not_of(' ');
    // A cell with nothing but spaces and marks ends here; substr would throw if it were given npos
    // as its start.
    if (first == std::string::npos) return "";
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// The rows of the table that follows `<!-- link_doc_test: NAME -->`, without its
// heading and rule lines.
std::vector<Row> doc_table(const std::string& name) {
    std::ifstream doc(ZY_LINK_DOC);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    // After a failure the rows come back empty, and the callers' size checks end the test.
    EXPECT_TRUE(doc) << "cannot read " << ZY_LINK_DOC;
    const std::string marker = "<!-- link_doc_test: " + name + " -->";
    std::string line;
    // The whole line must equal the marker, so it has to stand alone in the doc without
    // indentation or trailing spaces.
    while (std::getline(doc, line) && line != marker) {}
    EXPECT_EQ(line, marker) << "no table marked " << name;
    std::vector<Row> rows;
    int lines = 0;
    // The table has to start on the line right after the marker: a blank line there ends the loop
    // with no rows.
    while (std::getline(doc, line) && line.starts_with('|')) {
        if (++lines <= 2) continue;
        Row row;
        // Without the leading bar the first cell isn't an empty string, and the closing bar adds
        // none: "| 1 | read |" gives two cells. Blank cells between bars are kept, so column
        // numbers hold.
        std::stringstream cells(line.substr(1));
        std::string cell;
        while (std::getline(cells, cell, '|')) row.push_back(trimmed(cell));
        rows.push_back(row);
    }
    return rows;
}

// The properties byte as the doc words it, in the order of its bits.
std::string properties(const CYBLE_GATTS_DB_T& record) {
    constexpr std::array<std::pair<std::uint8_t, const char*>, 5> kWords{{
        {0x02, "read"},
        {0x04, "write without response"},
        {0x08, "write"},
        {0x10, "notify"},
        {0x20, "indicate"},
    }};
    // The properties share the permission word with other bits, so they are masked out and shifted
    // down before the test against kWords. A byte of 0x12 gives "read, notify".
    const auto byte = (record.permission & CYBLE_GATT_DB_PROPERTIES_MASK) >> CYBLE_GATT_DB_PROPERTIES_SHIFT;
    std::string out;
    for (const auto& [bit, word] : kWords) {
        if ((byte & bit) == 0) continue;
        if (!out.empty()) out += ", ";
        out += word;
    }
    return out;
}

std::string access(const CYBLE_GATTS_DB_T& record) {
    const bool read = ble::AttributeTable::readable(record);
    const bool write = ble::AttributeTable::writable(record);
    if (read && write) return "read, write";
    if (read) return "read";
    return write ? "write" : "none";
}

TEST(LinkDoc, AttributeTableIsTheOneTheStackServes) {
    const ble::AttributeTable table;
    const std::vector<Row> rows = doc_table("attribute table");
    // Rows are found by position, handle 1 in row 0, so the doc needs one row per handle, in order
    // and without gaps. ASSERT keeps the index below in range.
    ASSERT_EQ(rows.size(), table.last_handle());
    for (std::uint16_t handle = 1; handle <= table.last_handle(); ++handle) {
        const Row& row = rows[handle - 1];
        SCOPED_TRACE("handle " + std::to_string(handle));
        ASSERT_EQ(row.size(), 7u);
        const CYBLE_GATTS_DB_T& record = *table.find(handle);
        EXPECT_EQ(row[0], std::to_string(handle));
        const ble::Uuid type = table.type(record);
        EXPECT_EQ(row[1], type.to_string());
        const Bytes value = table.value(record);
        if (ble::AttributeTable::is_service(record)) {
            // For a service, the value is its UUID and column 3 holds the last handle of its
            // group.
            EXPECT_EQ(row[2], ble::Uuid::from_bytes(value)->to_string());
            EXPECT_EQ(row[3], std::to_string(record.attEndHandle));
        } else if (type == ble::Uuid::from16(CYBLE_UUID_CHARACTERISTIC)) {
            // Properties, value handle, UUID (Core v5.3, Vol 3, Part G, 3.3.1).
            EXPECT_EQ(get_le16(value, 1), handle + 1) << "the value follows its declaration";
            // Byte 0 holds the properties and bytes 1 and 2 the value handle, so the UUID is
            // whatever follows: 2 bytes or 16.
            EXPECT_EQ(row[2], ble::Uuid::from_bytes(std::span(value).subspan(3))->to_string());
            EXPECT_EQ(row[3], std::to_string(record.attEndHandle));
        } else {
            EXPECT_EQ(row[2], "");
            EXPECT_EQ(row[3], "");
        }
        // Column 4 is not compared; only the count of seven cells covers it.
        EXPECT_EQ(row[5], properties(record));
        EXPECT_EQ(row[6], access(record));
    }
}

// The # operator takes the argument unexpanded, so the name stays as spelled even where the code
// is itself a macro.
#define NAMED(code) \
    { code, #code }
struct NamedCommand {
    int code;
    const char* name;
};
// Compared with the doc row by row, so the order here must be that of the doc's table.
constexpr NamedCommand kCommands[] = {
    NAMED(CMD_IDLE),  NAMED(CMD_RELAX), NAMED(CMD_STAND), NAMED(CMD_SET_JOINT), NAMED(CMD_FOLD),  NAMED(CMD_DEMO1),
    NAMED(CMD_DEMO2), NAMED(CMD_DEMO3), NAMED(CMD_DEMO4), NAMED(CMD_DEMO5),     NAMED(CMD_DEMO6), NAMED(CMD_DEMO7),
};
#undef NAMED

TEST(LinkDoc, CommandCodesAreTheFirmwares) {
    const std::vector<Row> rows = doc_table("command codes");
    ASSERT_EQ(rows.size(), std::size(kCommands));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u);
        EXPECT_EQ(rows[i][0], std::to_string(kCommands[i].code));
        EXPECT_EQ(rows[i][1], kCommands[i].name);
    }
}

PinId pin_named(const std::string& name) {
    for (std::uint8_t pin = 0; pin < PIN_COUNT; ++pin)
        if (name == kPinMap[pin].name) return static_cast<PinId>(pin);
    ADD_FAILURE() << "no pin " << name;
    // PIN_COUNT is no valid pin; the caller's ASSERT_LT stops on it before it can index kPinMap.
    return PIN_COUNT;
}

// Each cell gets a pulse width of its own; the doc's pin for the cell must carry it.
TEST(LinkDoc, WiringIsWhereThePulsesAppear) {
    const std::vector<Row> rows = doc_table("wiring");
    ASSERT_EQ(rows.size(), std::size_t{LEG_COUNT * JOINT_COUNT});
    Board board(testing::without_stack());
    RobotCMD = CMD_IDLE;  // nothing moves the positions set here
    const std::array<std::string, JOINT_COUNT> joints{"coxa", "femur", "tibia"};
    // Gives widths 21 to 32, one per cell, so two swapped rows in the doc can't pass: leg 2, joint
    // 1 gets 21 + 6 + 1 = 28.
    for (int leg = 0; leg < LEG_COUNT; ++leg)
        for (int joint = 0; joint < JOINT_COUNT; ++joint)
            Servo_Position[leg][joint] = static_cast<std::uint8_t>(21 + leg * JOINT_COUNT + joint);
    testing::PinRecorder pins(board);
    // The 50 ticks past the frame leave room for the widest pulse, 32, to end, so both its edges
    // are recorded.
    board.run_until(testing::at_tick(testing::kFrameTicks + 50));

    for (const Row& row : rows) {
        ASSERT_EQ(row.size(), 4u);
        SCOPED_TRACE(row[2]);
        const int leg = std::stoi(row[0]);
        // An unknown joint name gives the end of the array, index JOINT_COUNT, which the next
        // check rejects.
        const auto joint = std::find(joints.begin(), joints.end(), row[1]) - joints.begin();
        ASSERT_LT(joint, JOINT_COUNT) << row[1];
        const PinId pin = pin_named(row[2]);
        ASSERT_LT(pin, PIN_COUNT);
        const auto edges = pins.of(pin);
        ASSERT_EQ(edges.size(), 2u) << "one pulse after the first frame start";
        // The edges carry times, so their distance is divided by the length of a tick to compare
        // with the position.
        EXPECT_EQ((edges[1].time - edges[0].time) / testing::kTick, int{Servo_Position[leg][joint]});
        EXPECT_EQ(row[3], "P" + std::to_string(kPinMap[pin].port) + "." + std::to_string(kPinMap[pin].pin));
    }
}

}  // namespace
}  // namespace zy::sim
