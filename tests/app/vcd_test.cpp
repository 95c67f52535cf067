// The VCD as people read it: its header says when virtual time 0 was and which
// program wrote it, the servo pins appear again by leg and joint, and the
// GTKWave save file in tools/gtkwave shows them grouped by leg. GTKWave and
// sigrok-cli read the file; its value changes are those of earlier recordings.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sigrok.h"
#include "tests/support/program.h"
#include "zy_sim_fixture.h"

namespace zy::app {
namespace {

namespace fs = std::filesystem;
using testing::Finished;
using testing::read_file;
using testing::ZySim;

const fs::path kRecordings = ZY_RECORDINGS_DIR;
const fs::path kGtkwaveSave = ZY_GTKW;
constexpr std::string_view kDefinitionsEnd = "$enddefinitions $end\n";

// The board's wiring: the pin of each leg's coxa, femur and tibia.
const std::vector<std::vector<std::string>> kLegPins{
    {"L3T", "L3C", "L3F"}, {"L1F", "L1C", "L1T"}, {"L4T", "L4C", "L4F"}, {"L2T", "L2C", "L2F"}};
const std::vector<std::string> kJoints{"coxa", "femur", "tibia"};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every variable of a VCD by its full name ("robot.L1C", "legs.leg0.coxa"), with its identifier.
std::map<std::string, std::string> variables(const std::string& vcd) {
    std::map<std::string, std::string> found;
    std::vector<std::string> scopes;
    for (const std::string& line : lines_of(vcd.substr(0, vcd.find(kDefinitionsEnd)))) {
        std::istringstream words(line);
        std::string keyword, kind, size, id, name;
        words >> keyword;
        if (keyword == "$scope" && words >> kind >> name) scopes.push_back(name);
        if (keyword == "$upscope" && !scopes.empty()) scopes.pop_back();
        if (keyword == "$var" && words >> kind >> size >> id >> name) {
            std::string path;
            for (const std::string& scope : scopes) path += scope + ".";
            found[path + name] = id;
        }
    }
    return found;
}

class ZySimVcd : public ZySim {
protected:
    // The pins of 50 ms of the stand pose, as this build records them.
    std::string record(const std::string& name) {
        const Finished run = zy_sim({"--fast", "--duration", "50ms", "--hci", "off", "--vcd", name}, name);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return read_file(file(name));
    }
};

// Only the header changed since the recording in tests/app/recordings was made:
// its header lines are all still there, in their order, and every line after
// the definitions is the same.
TEST_F(ZySimVcd, HeaderNamesDateAndVersionAndTheValueChangesStayAsTheyWere) {
    const std::string vcd = record("pins.vcd");
    EXPECT_TRUE(vcd.starts_with("$date 2026-01-01 00:00:00 UTC $end\n$version zy-sim " ZY_PROJECT_VERSION " $end\n"))
        << vcd.substr(0, 200);
    EXPECT_EQ(record("again.vcd"), vcd) << "no wall clock in the file: the same run gives the same bytes";

    const std::string earlier = read_file(kRecordings / "stand_50ms_earlier.vcd");
    const auto split = [](const std::string& text) {
        const std::size_t end = text.find(kDefinitionsEnd);
        return std::pair{lines_of(text.substr(0, end)), text.substr(end)};
    };
    const auto [header, changes] = split(vcd);
    const auto [earlier_header, earlier_changes] = split(earlier);
    ASSERT_FALSE(earlier_changes.empty());
    EXPECT_EQ(changes, earlier_changes);
    auto at = header.begin();
    for (const std::string& line : earlier_header) {
        at = std::find(at, header.end(), line);
        ASSERT_NE(at, header.end()) << "the earlier header line '" << line << "' is gone or out of order";
    }
}

// Each servo pin also appears as legs.legN.JOINT with the pin's own identifier,
// so viewers show the same signal under both names and no change is written
// twice; GTKWave's reader (to FST and back) keeps them so.
TEST_F(ZySimVcd, LegScopesNameEachServoPinByItsJoint) {
    const std::string vcd = record("pins.vcd");
    ASSERT_EQ(testing::run({"vcd2fst", "pins.vcd", "pins.fst"}, dir_, "vcd2fst").exit_code, 0);
    const Finished back = testing::run({"fst2vcd", "pins.fst"}, dir_, "fst2vcd");
    ASSERT_EQ(back.exit_code, 0);
    for (const std::string& text : {vcd, back.out}) {
        const auto vars = variables(text);
        EXPECT_EQ(vars.size(), 13u + 12u);
        for (std::size_t leg = 0; leg < kLegPins.size(); ++leg)
            for (std::size_t joint = 0; joint < kJoints.size(); ++joint) {
                const std::string alias = "legs.leg" + std::to_string(leg) + "." + kJoints[joint];
                ASSERT_TRUE(vars.contains(alias)) << alias;
                EXPECT_EQ(vars.at(alias), vars.at("robot." + kLegPins[leg][joint])) << alias;
            }
    }
    // sigrok-cli (libsigrok 0.5) lists the leg names as channels of their own but
    // keeps each identifier's values for its first name, the pin: every pin
    // decodes as in the earlier recording.
    std::vector<std::string> pins;
    for (const auto& leg : kLegPins) pins.insert(pins.end(), leg.begin(), leg.end());
    const auto now = testing::sigrok_timing(file("pins.vcd"), pins);
    const auto earlier = testing::sigrok_timing(kRecordings / "stand_50ms_earlier.vcd", pins);
    ASSERT_EQ(now.size(), 12u) << "sigrok-cli could not read pins.vcd";
    for (const std::string& pin : pins) {
        SCOPED_TRACE(pin);
        ASSERT_EQ(now.at(pin).size(), earlier.at(pin).size());
        ASSERT_FALSE(now.at(pin).empty());
        for (std::size_t i = 0; i < now.at(pin).size(); ++i) {
            EXPECT_EQ(now.at(pin)[i].start, earlier.at(pin)[i].start);
            EXPECT_EQ(now.at(pin)[i].end, earlier.at(pin)[i].end);
            EXPECT_EQ(now.at(pin)[i].text, earlier.at(pin)[i].text);
        }
    }
}

// GTKWave itself, on a virtual display, opens a recording with the save file and
// lists the traces it shows: a group for each leg with its three joints, then the LED.
TEST_F(ZySimVcd, GtkwaveSaveFileShowsTheJointsGroupedByLeg) {
    record("pins.vcd");
    std::ofstream(file("traces.tcl")) << "set n [gtkwave::getTotalNumTraces]\n"
                                         "for {set i 0} {$i < $n} {incr i} {\n"
                                         "  puts \"trace: [gtkwave::getTraceNameFromIndex $i]\"\n"
                                         "}\n"
                                         "gtkwave::/File/Quit\n";
    const Finished gtkwave = testing::run(
        {"xvfb-run", "-a", "gtkwave", "-S", "traces.tcl", "pins.vcd", kGtkwaveSave.string()}, dir_, "gtkwave");
    ASSERT_EQ(gtkwave.exit_code, 0) << gtkwave.err;
    std::vector<std::string> traces;
    for (const std::string& line : lines_of(gtkwave.out))
        if (line.starts_with("trace: ")) traces.push_back(line.substr(7));
    std::vector<std::string> expected;
    for (std::size_t leg = 0; leg < kLegPins.size(); ++leg) {
        const std::string group = "leg" + std::to_string(leg);
        expected.push_back(group);
        expected.insert(expected.end(), kJoints.begin(), kJoints.end());
        expected.push_back(group);  // the group's end
    }
    expected.emplace_back("LED_B");
    EXPECT_EQ(traces, expected) << gtkwave.out;
}

}  // namespace
}  // namespace zy::app
