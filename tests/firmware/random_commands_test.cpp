// Thousands of random commands, angles and joints, as a central might send
// them, at random moments: every servo stays inside its window and nothing is
// written outside the robot's arrays.
#include <algorithm>
#include <random>

#include "firmware_test.h"

namespace zy::unit {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPaddingIsPoisoned = true;  // AddressSanitizer's red zones guard the arrays instead
#else
constexpr bool kPaddingIsPoisoned = false;
#endif

// The variables this test lets change: the three bytes and the roll period as
// the BLE handler sets them, and what the dispatcher, the sequences and the
// pulse generator own.
const Names kMayChange = {"RobotCMD",       "ANGLE_CMD",         "JOINT_CMD",     "RollTimer",
                          "Servo_Position", "Servo_NewPosition", "Leg_Parameter", "Demo_Counter",
                          "Control_Timer",  "Servo_Timer",       "ServoTimer"};

// Every other firmware variable, and the padding between firmware variables,
// recorded once: a write past the end of an array lands in one of them.
class GuardBytes {
public:
    GuardBytes() {
        std::vector<sim::FirmwareRegion> regions(sim::firmware_regions().begin(), sim::firmware_regions().end());
        std::sort(regions.begin(), regions.end(), [](const auto& a, const auto& b) { return a.data < b.data; });
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const sim::FirmwareRegion& region = regions[i];
            if (!kMayChange.contains(region.name)) guard(region.data, region.size, region.name);
            if (kPaddingIsPoisoned || i + 1 == regions.size()) continue;
            std::byte* end = region.data + region.size;
            const std::ptrdiff_t gap = regions[i + 1].data - end;
            // Alignment padding between neighbours; a larger gap is not the firmware's.
            if (gap > 0 && gap <= 64)
                guard(end, static_cast<std::size_t>(gap), std::string("padding after ") + region.name);
        }
    }

    std::size_t size() const { return guards_.size(); }

    // The guard bytes that no longer hold their first value.
    std::vector<std::string> disturbed() const {
        std::vector<std::string> places;
        for (const Guard& g : guards_)
            if (*g.at != g.value) places.push_back(g.where);
        return places;
    }

private:
    struct Guard {
        const volatile std::byte* at;
        std::byte value;
        std::string where;
    };

    void guard(const volatile std::byte* data, std::size_t size, const std::string& name) {
        for (std::size_t i = 0; i < size; ++i) guards_.push_back({data + i, data[i], name + "+" + std::to_string(i)});
    }

    std::vector<Guard> guards_;
};

bool positions_in_window() {
    for (const auto& leg : Servo_Position)
        for (const volatile std::uint8_t& position : leg)
            if (position < 20 || position > 40) return false;
    return true;
}

class RandomCommandTest : public FirmwareTest {};

TEST_F(RandomCommandTest, ServosStayInTheirWindowAndWritesStayInTheArrays) {
    constexpr std::uint32_t kSeed = 0x2B0D'5EEDu;
    constexpr int kChanges = 4'000;
    SCOPED_TRACE(::testing::Message() << "seed " << kSeed);
    std::mt19937 random(kSeed);
    auto below = [&](int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random); };
    auto byte = [&](int usual_bound) {
        // Mostly values that mean something, now and then any byte at all.
        return static_cast<std::uint8_t>(below(4) == 0 ? below(256) : below(usual_bound));
    };

    const GuardBytes guards;
    long passes = 0;
    long steps = 0;  // passes on which a sequence took a step
    for (int change = 0; change < kChanges; ++change) {
        switch (below(3)) {
        case 0: RobotCMD = byte(12); break;
        case 1: ANGLE_CMD = static_cast<std::uint8_t>(byte(26) + (below(4) == 0 ? 0 : 17)); break;
        default:
            JOINT_CMD = byte(6);
            RollTimer = static_cast<std::uint16_t>(JOINT_CMD * 2500u);
            break;
        }
        // Mostly short spells, some long enough for several sequence steps.
        const int spell = below(20) == 0 ? 10'000 + below(25'000) : below(4) == 0 ? below(3'000) : below(200);
        const int tick_every = 1 + below(64);
        for (int pass = 0; pass < spell; ++pass, ++passes) {
            const std::uint8_t counter = Demo_Counter;
            CMDHandle();
            steps += Demo_Counter != counter;
            if (pass % tick_every == 0) ServoHandle();
            ASSERT_LT(ServoTimer, 400);
            ASSERT_TRUE(positions_in_window()) << "change " << change << ", pass " << pass << ", command "
                                               << int{RobotCMD} << ": " << ::testing::PrintToString(positions());
        }
        ASSERT_EQ(guards.disturbed(), std::vector<std::string>{}) << "after change " << change;
        for (const auto& leg : Leg_Parameter) {
            ASSERT_EQ(leg[Body_Height], 44) << "after change " << change;
            ASSERT_EQ(leg[Leg_Tilt], 0) << "after change " << change;
        }
        fake_platform().pin_writes.clear();
    }
    EXPECT_GT(guards.size(), 0u);
    EXPECT_GT(steps, 1'000) << "the sequences must have stepped often for the run to mean something";
    RecordProperty("passes", std::to_string(passes));
    RecordProperty("steps", std::to_string(steps));
}

}  // namespace
}  // namespace zy::unit
