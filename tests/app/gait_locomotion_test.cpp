// The gait report's locomotion figures as zy-sim writes them: duty factor and
// footfall phases per leg, speed against the stance stroke's aim, cost of
// transport, falls with their moment; and the floor's slope and friction,
// the masses and the servos' figures that --physics takes.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/app/zy_sim_fixture.h"

namespace zy::app::testing {
namespace {

using nlohmann::json;

class GaitLocomotion : public ZySim {
protected:
    // The walk's stretch after `args` on the body.
    json walk(const std::vector<std::string>& args, const std::string& name) {
        std::ofstream(file("walk.zy")) << "connect\nwrite 23 08\nexpect ok\nwait 11s\n";
        std::vector<std::string> argv{"--fast",
                                      "--quiet",
                                      "--physics",
                                      "--script",
                                      file("walk.zy").string(),
                                      "--log",
                                      file(name + ".log").string(),
                                      "--gait-report",
                                      file(name + ".json").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const Finished done = zy_sim(argv, name);
        EXPECT_EQ(done.exit_code, 0) << done.err;
        const json report = json::parse(read_file(file(name + ".json")));
        EXPECT_EQ(report["commands"].size(), 1u);
        return report["commands"][0];
    }
};

TEST_F(GaitLocomotion, AWalkOnTheFlatHasDutyFactorsFootfallPhasesAndACostOfTransportButNoFall) {
    const json stretch = walk({}, "flat");
    ASSERT_EQ(stretch["cycles_complete"], 2);
    ASSERT_EQ(stretch["duty_factor"].size(), 4u);
    for (int leg = 0; leg < 4; ++leg) {
        SCOPED_TRACE(leg);
        // One foot of four lifts at a time, for a quarter of the cycle at most.
        const double duty = stretch["duty_factor"][leg].get<double>();
        EXPECT_GT(duty, 0.7);
        EXPECT_LE(duty, 1.0);
        const json& phase = stretch["footfall_phase"][leg];
        EXPECT_EQ(phase["leg"], leg);
        EXPECT_EQ(phase["footfalls"], 2);
        EXPECT_GE(phase["phase"].get<double>(), 0.0);
        EXPECT_LT(phase["phase"].get<double>(), 1.0);
        EXPECT_GE(phase["after_leg0"].get<double>(), 0.0);
    }
    EXPECT_EQ(stretch["footfall_phase"][0]["after_leg0"], 0.0);
    const json& cost = stretch["cost_of_transport"];
    EXPECT_GT(cost["energy_j"].get<double>(), 0.0);
    EXPECT_NEAR(cost["mean_power_w"].get<double>() * 11.0, cost["energy_j"].get<double>(),
                0.05 * cost["energy_j"].get<double>());
    // The tables barely move this body (docs/physics.md): a millimetre or so, at a high cost.
    EXPECT_LT(std::abs(stretch["speed"]["forward_m_s"].get<double>()), 0.001);
    EXPECT_EQ(stretch["falls"]["count"], 0);
    EXPECT_TRUE(stretch["falls"]["first_s"].is_null());
    EXPECT_FALSE(stretch["fell"]);
}

TEST_F(GaitLocomotion, ASteepSlopeTipsTheBodyOverAndTheReportSaysWhen) {
    const json stretch = walk({"--floor-slope", "40", "--floor-friction", "2"}, "steep");
    EXPECT_TRUE(stretch["fell"]);
    EXPECT_GE(stretch["falls"]["count"].get<int>(), 1);
    const double first = stretch["falls"]["first_s"].get<double>();
    EXPECT_GT(first, stretch["start_s"].get<double>());
    EXPECT_LT(first, stretch["end_s"].get<double>());
}

TEST_F(GaitLocomotion, TheBodysFiguresChangeHowItMoves) {
    const json flat = walk({}, "flat");
    // The floor rises along +x: the body slides back down it.
    const json slope = walk({"--floor-slope", "10"}, "slope");
    EXPECT_LT(slope["speed"]["forward_m_s"].get<double>(), -0.002);
    // A heavier body costs the servos more work, and lower friction lets the feet slip further.
    const json heavy = walk({"--body-mass", "0.3"}, "heavy");
    EXPECT_GT(heavy["cost_of_transport"]["energy_j"].get<double>(),
              flat["cost_of_transport"]["energy_j"].get<double>());
    const json slippery = walk({"--floor-friction", "0.2"}, "slippery");
    EXPECT_NE(slippery["per_cycle"], flat["per_cycle"]);
    const json weak = walk({"--servo-stall-torque", "0.03", "--servo-speed", "0.5", "--servo-deadband", "20"}, "weak");
    EXPECT_LT(weak["per_cycle"]["height_m"].get<double>(), flat["per_cycle"]["height_m"].get<double>());
}

TEST_F(GaitLocomotion, BodyFiguresNeedPhysicsAndARange) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--floor-slope", "5"},
                                                 {"--physics", "--floor-friction", "0"},
                                                 {"--physics", "--body-mass", "-1"},
                                                 {"--physics", "--floor-slope", "60"}}) {
        std::vector<std::string> argv = args;
        argv.insert(argv.end(), {"--fast", "--duration", "1ms", "--hci", "off"});
        const Finished done = zy_sim(argv, "refused");
        EXPECT_EQ(done.exit_code, 2) << args[args.size() - 2];
    }
}

}  // namespace
}  // namespace zy::app::testing
