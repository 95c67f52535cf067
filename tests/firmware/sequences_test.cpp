// The motion sequences Demo1 to Demo7: pacing, step tables, what carries over
// from one sequence to the next.
#include <climits>
#include <vector>

#include "firmware_test.h"
#include "main.h"

namespace zy::unit {
namespace {

// Passes from one step to the next. A sequence that starts with Control_Timer at 0 steps on pass
// 10,001 and leaves the timer at 0 again, so a test that presets it to 10,000 gets a step on the
// very next pass.
constexpr long kStepPeriod = 10'001;
// The same scheme for Servo_Timer: a preset of 100 makes the next pass slew. Since 10,001 is 99 *
// 101 + 2, steps and slews drift against each other and seldom fall on the same pass.
constexpr long kSlewPeriod = 101;

// ---- The step tables, as the robot's motion design gives them ----

constexpr int kKeep = INT_MIN;

// One step's effect on the leg table. Cells hold absolute values, so writing them twice changes
// nothing more, while push is relative and builds up from step to step and from cycle to cycle.
struct TableStep {
    std::vector<int> legs;
    std::array<int, 5> cells;  // Foot_X, Foot_Y, Foot_Lift, Body_ShiftX, Body_ShiftY; kKeep: not written
    std::array<int, LEG_COUNT> push = {0, 0, 0, 0};  // added to each leg's Body_ShiftX
};

// Replays a step on the expected table. The position of a value in cells is its column number, so
// the order of the five must match the column constants; height and tilt are beyond them and stay
// as they were.
void apply(const TableStep& step, LegTable& table) {
    for (int leg : step.legs)
        for (std::size_t column = 0; column < step.cells.size(); ++column)
            if (step.cells[column] != kKeep) table[leg][column] = step.cells[column];
    // Runs for all four legs whatever step.legs holds, so a step with an empty leg list can still
    // move the body. The default push of zeros makes this loop harmless for the other steps.
    for (int leg = 0; leg < LEG_COUNT; ++leg) table[leg][Body_ShiftX] += step.push[leg];
}

const std::vector<int> kAllLegs = {0, 1, 2, 3};
constexpr int K = kKeep;

// Entry i of steps is step number i + 1, and the length of the list is the cycle length: the step
// that completes it returns Demo_Counter to 0.
struct SequenceTable {
    const char* name;
    Routine routine;
    std::vector<TableStep> steps;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes, so it has to stay in the same namespace as the type.
void PrintTo(const SequenceTable& table, std::ostream* os) { *os << table.name; }

// Each step writes one shift column on all legs, and each axis ends at 0. From the rest table a
// full cycle therefore leads back to it, but foot columns left by another sequence are kept.
const SequenceTable kDemo1 = {"Demo1",
                              Demo1,
                              {
                                  {kAllLegs, {K, K, K, K, -3}},
                                  {kAllLegs, {K, K, K, K, 0}},
                                  {kAllLegs, {K, K, K, K, 3}},
                                  {kAllLegs, {K, K, K, K, 0}},
                                  {kAllLegs, {K, K, K, 3, K}},
                                  {kAllLegs, {K, K, K, 0, K}},
                                  {kAllLegs, {K, K, K, -3, K}},
                                  {kAllLegs, {K, K, K, 0, K}},
                              }};
// No step writes a body shift, so shifts left by an earlier sequence survive. The cycle does not
// end at rest either: legs 0 and 3 finish at 8, 5, 0 and legs 1 and 2 still lifted at 8, 8, 5.
const SequenceTable kDemo2 = {"Demo2",
                              Demo2,
                              {
                                  {{0, 3}, {5, 8, 0, K, K}},
                                  {{1, 2}, {5, 8, 0, K, K}},
                                  {{0, 3}, {8, 8, 5, K, K}},
                                  {{1, 2}, {8, 5, 0, K, K}},
                                  {{0, 3}, {8, 5, 0, K, K}},
                                  {{1, 2}, {8, 8, 5, K, K}},
                              }};
// Lifting a leg also sets its own Body_ShiftX to 0, which cancels the pushes it has collected.
// Between two lifts a leg takes both pushes of a cycle, so in continued walking its shift goes no
// further than 6 either way.
const SequenceTable kDemo4 = {"Demo4",
                              Demo4,
                              {
                                  {{1}, {8, 8, 5, 0, K}},
                                  {{1}, {8, 5, 0, K, K}},
                                  {{}, {K, K, K, K, K}, {-3, 3, 3, -3}},
                                  {{0}, {8, 8, 5, 0, K}},
                                  {{0}, {5, 8, 0, K, K}},
                                  {{3}, {8, 8, 5, 0, K}},
                                  {{3}, {8, 5, 0, K, K}},
                                  {{}, {K, K, K, K, K}, {-3, 3, 3, -3}},
                                  {{2}, {8, 8, 5, 0, K}},
                                  {{2}, {5, 8, 0, K, K}},
                              }};
// Same leg order as Demo4, with the signs of the pushes reversed and the set-down points 5, 8 and
// 8, 5 exchanged. A change to one table usually calls for its counterpart here.
const SequenceTable kDemo5 = {"Demo5",
                              Demo5,
                              {
                                  {{1}, {8, 8, 5, 0, K}},
                                  {{1}, {5, 8, 0, K, K}},
                                  {{}, {K, K, K, K, K}, {3, -3, -3, 3}},
                                  {{0}, {8, 8, 5, 0, K}},
                                  {{0}, {8, 5, 0, K, K}},
                                  {{3}, {8, 8, 5, 0, K}},
                                  {{3}, {5, 8, 0, K, K}},
                                  {{}, {K, K, K, K, K}, {3, -3, -3, 3}},
                                  {{2}, {8, 8, 5, 0, K}},
                                  {{2}, {8, 5, 0, K, K}},
                              }};

// ---- The roll poses ----

constexpr std::array<int, 3> kLowPose = {30, 20, 20};
// Differs from the low pose by five ticks in the second and third joints, while the first stays at
// 30. That difference is what makes a change of raised leg take five slew steps.
constexpr std::array<int, 3> kRaisedPose = {30, 25, 25};
// Negative, so it cannot be mistaken for a leg index; roll_targets tests for it before indexing
// the table.
constexpr int kNoLegRaised = -1;

// Starts with all legs low and overwrites at most one row, so two legs can never be raised
// together in an expected table.
JointTable roll_targets(int raised_leg) {
    JointTable table = pose(kLowPose);
    if (raised_leg != kNoLegRaised) table[raised_leg] = kRaisedPose;
    return table;
}

// Legs raised by the roll steps 1 to 4.
constexpr std::array<int, 4> kRollOrder = {3, 1, 0, 2};

// Targets as the roll sequence stores them; no kinematics result looks like this.
const JointTable kStoredTargets = roll_targets(0);

class SequenceTest : public FirmwareTest {};

// ---- Pacing ----

struct Sequence {
    const char* name;
    Routine routine;
};
void PrintTo(const Sequence& sequence, std::ostream* os) { *os << sequence.name; }

// Demo3 takes its period from RollTimer, but the value that timer starts with gives the same
// 10,001 passes, so it can share these pacing checks. Demo6 and Demo7 are left out because they
// neither step nor slew.
const Sequence kMovingSequences[] = {
    {"Demo1", Demo1}, {"Demo2", Demo2}, {"Demo3", Demo3}, {"Demo4", Demo4}, {"Demo5", Demo5}};

class PacingTest : public SequenceTest, public ::testing::WithParamInterface<Sequence> {};

// Checks the timers after each single pass, so a step or slew that comes one pass early or late is
// caught. Three steps stay below the shortest cycle, Demo3's four, so Demo_Counter has not yet
// wrapped and equals the plain quotient.
TEST_P(PacingTest, StepsEveryTenThousandAndOnePassesAndSlewsEveryHundredAndOne) {
    const Routine routine = GetParam().routine;
    // The full width of the servo window lies between positions and targets, so each of the first
    // twenty slews has something to move. They end at pass 2,020, well before the first step
    // replaces the targets.
    set_positions(pose({20, 20, 20}));
    set_targets(pose({40, 40, 40}));
    for (long pass = 1; pass <= 3 * kStepPeriod; ++pass) {
        const JointTable before = positions();
        routine();
        ASSERT_EQ(Control_Timer, pass % kStepPeriod) << "pass " << pass;
        ASSERT_EQ(Demo_Counter, pass / kStepPeriod) << "pass " << pass;
        ASSERT_EQ(Servo_Timer, pass % kSlewPeriod) << "pass " << pass;
        // Twenty slew steps carry every servo from 20 to 40, one tick each.
        if (pass <= 20 * kSlewPeriod) {
            // Works in both directions: positions must change on a multiple of 101 and must not
            // change on the passes between.
            ASSERT_EQ(positions() != before, pass % kSlewPeriod == 0) << "pass " << pass;
        }
    }
}

TEST_P(PacingTest, AStepTimerAboveTheThresholdStepsOnTheFirstPass) {
    // Past the threshold instead of on it, as a longer roll period can leave it. A test for
    // equality in the sequence would miss this value; the expected result is a step at once and a
    // timer set to 0, not reduced by 10,001.
    Control_Timer = 12'000;
    GetParam().routine();
    EXPECT_EQ(Demo_Counter, 1);
    EXPECT_EQ(Control_Timer, 0);
}

INSTANTIATE_TEST_SUITE_P(Sequences, PacingTest, ::testing::ValuesIn(kMovingSequences), CaseName{});

// Both timers are one pass short, which fixes the order inside a pass: step first, then slew. Leg
// 1's coxa goes from 30 to 31 towards its new 34 and leg 2's from 30 to 29 towards 27; a slew
// before the step would have followed the old targets.
TEST_F(SequenceTest, AStepAndASlewOnOnePassSlewTowardsTheNewTargets) {
    Control_Timer = 10'000;
    Servo_Timer = 100;
    Demo1();  // step 1: Body_ShiftY -3, whose targets are {32,39,40} {34,40,39} {27,39,40} {25,40,39}
    EXPECT_EQ(targets(), (JointTable{{{32, 39, 40}, {34, 40, 39}, {27, 39, 40}, {25, 40, 39}}}));
    EXPECT_EQ(positions(), (JointTable{{{31, 39, 40}, {31, 40, 39}, {29, 39, 40}, {29, 40, 39}}}));
}

// The two runs add up to 20,001 passes, one short of two step periods. Demo2 goes on with the
// timers and the counter it finds, so its own step 1 is skipped and legs 0 and 3 keep their feet
// at 8, 8.
TEST_F(SequenceTest, CountersCarryAcrossAChangeOfSequence) {
    run(Demo1, kStepPeriod + 5'000);  // step 1 of the sway
    run(Demo2, 5'000);
    EXPECT_EQ(Demo_Counter, 1);
    EXPECT_EQ(Control_Timer, 10'000);
    EXPECT_EQ(Servo_Timer, (2 * kStepPeriod - 1) % kSlewPeriod);
    Demo2();  // step 2 of the leg lifts
    EXPECT_EQ(Demo_Counter, 2);
    LegTable expected = all_legs(LegRow{8, 8, 0, 0, -3, 44, 0});  // the sway's shift stays
    expected[1] = expected[2] = LegRow{5, 8, 0, 0, -3, 44, 0};
    EXPECT_EQ(leg_parameters(), expected);
}

// ---- Step tables of the kinematic sequences ----

class StepTableTest : public SequenceTest, public ::testing::WithParamInterface<SequenceTable> {};

// The expected table is carried along, not reset, between the cycles. The second cycle thus starts
// from what the first one left, which matters for Demo4 and Demo5, whose pushes add to existing
// shifts.
TEST_P(StepTableTest, TwoCyclesFollowTheTableStepByStep) {
    const SequenceTable& table = GetParam();
    LegTable expected = all_legs(kRestRow);
    for (int cycle = 0; cycle < 2; ++cycle) {
        for (std::size_t index = 0; index < table.steps.size(); ++index) {
            const int step = static_cast<int>(index) + 1;
            SCOPED_TRACE(::testing::Message() << "cycle " << cycle << ", step " << step);
            const int counter_before = Demo_Counter;
            // Stops one pass before the step is due, so the two assertions after it show that
            // nothing is written early.
            run(table.routine, kStepPeriod - 1);
            ASSERT_EQ(Demo_Counter, counter_before);
            ASSERT_EQ(leg_parameters(), expected);

            // Plants targets that the kinematics cannot produce just before the step. If the step
            // changed the leg table without recomputing the targets, these would remain and the
            // comparison below would fail.
            set_targets(kStoredTargets);
            table.routine();
            apply(table.steps[index], expected);
            EXPECT_EQ(leg_parameters(), expected);
            EXPECT_EQ(targets(), kinematics_targets()) << "the step ends with the kinematics";
            // The last step shows 0, not its own number: Demo1's step 8 leaves 0, while step 7
            // leaves 7.
            EXPECT_EQ(Demo_Counter, step == static_cast<int>(table.steps.size()) ? 0 : step);
        }
    }
}

// Demo_Counter holds the number of steps done, so it is also the index of the next entry. With 2
// in Demo4, the pass performs step 3, a bare push that takes leg 0 from shift 0 to -3.
TEST_P(StepTableTest, EnteredAfterAnyStepItPerformsTheNextOne) {
    const SequenceTable& table = GetParam();
    for (std::size_t done = 0; done < table.steps.size(); ++done) {
        SCOPED_TRACE(::testing::Message() << "entered with Demo_Counter " << done);
        // Without this, the cells and pushes of earlier rounds would stay in the table and the
        // expectation built from the rest row would not hold.
        sim::restore_firmware_state();
        Demo_Counter = static_cast<std::uint8_t>(done);
        Control_Timer = 10'000;
        table.routine();
        LegTable expected = all_legs(kRestRow);
        apply(table.steps[done], expected);
        EXPECT_EQ(leg_parameters(), expected);
        EXPECT_EQ(Demo_Counter, done + 1 == table.steps.size() ? 0 : done + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, StepTableTest, ::testing::Values(kDemo1, kDemo2, kDemo4, kDemo5), CaseName{});

// Whole tables written out as literals, so they check the sequences without going through apply.
// The steps count runs on through cycles: 13 in a sequence of ten means step 3 of the second
// cycle.
struct ReachedTable {
    const char* name;
    Routine routine;
    int steps;
    LegTable expected;
};
void PrintTo(const ReachedTable& c, std::ostream* os) { *os << c.name; }

// The Demo4 shifts can be traced by hand. Leg 1 is zeroed at step 1 and pushed by 3 twice, giving
// 6; legs 0 and 3 are zeroed between the pushes and end at -3; leg 2 is zeroed after both and ends
// at 0. In the second cycle step 1 zeroes leg 1 again, and step 3 brings it to 3 and leg 0 to -6.
const ReachedTable kReachedTables[] = {
    {"Demo1AfterStep1", Demo1, 1, all_legs(LegRow{8, 8, 0, 0, -3, 44, 0})},
    {"Demo1AfterStep5", Demo1, 5, all_legs(LegRow{8, 8, 0, 3, 0, 44, 0})},
    {"Demo1AfterItsCycle", Demo1, 8, all_legs(kRestRow)},
    {"Demo2AfterStep2", Demo2, 2, all_legs(LegRow{5, 8, 0, 0, 0, 44, 0})},
    {"Demo2AfterStep3",
     Demo2,
     3,
     {{{8, 8, 5, 0, 0, 44, 0}, {5, 8, 0, 0, 0, 44, 0}, {5, 8, 0, 0, 0, 44, 0}, {8, 8, 5, 0, 0, 44, 0}}}},
    {"Demo2AfterStep5", Demo2, 5, all_legs(LegRow{8, 5, 0, 0, 0, 44, 0})},
    {"Demo2AfterItsCycle",
     Demo2,
     6,
     {{{8, 5, 0, 0, 0, 44, 0}, {8, 8, 5, 0, 0, 44, 0}, {8, 8, 5, 0, 0, 44, 0}, {8, 5, 0, 0, 0, 44, 0}}}},
    {"Demo4AfterItsCycle",
     Demo4,
     10,
     {{{5, 8, 0, -3, 0, 44, 0}, {8, 5, 0, 6, 0, 44, 0}, {5, 8, 0, 0, 0, 44, 0}, {8, 5, 0, -3, 0, 44, 0}}}},
    {"Demo4AfterStep3OfItsSecondCycle",
     Demo4,
     13,
     {{{5, 8, 0, -6, 0, 44, 0}, {8, 5, 0, 3, 0, 44, 0}, {5, 8, 0, 3, 0, 44, 0}, {8, 5, 0, -6, 0, 44, 0}}}},
    {"Demo5AfterItsCycle",
     Demo5,
     10,
     {{{8, 5, 0, 3, 0, 44, 0}, {5, 8, 0, -6, 0, 44, 0}, {8, 5, 0, 0, 0, 44, 0}, {5, 8, 0, 3, 0, 44, 0}}}},
};

class ReachedTableTest : public SequenceTest, public ::testing::WithParamInterface<ReachedTable> {};

TEST_P(ReachedTableTest, FromTheRestTable) {
    run(GetParam().routine, GetParam().steps * kStepPeriod);
    EXPECT_EQ(leg_parameters(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sequences, ReachedTableTest, ::testing::ValuesIn(kReachedTables), CaseName{});

// After Demo4's step 4, leg 0 is lifted with its shift at 0. Demo4 would have set it down at 5, 8;
// the shared counter makes Demo5 finish the movement with its own step 5 instead of starting at
// step 1.
TEST_F(SequenceTest, WalkingSwitchedToTheOtherDirectionContinuesAtTheNextStepNumber) {
    run(Demo4, 4 * kStepPeriod);
    run(Demo5, kStepPeriod);  // Demo5's step 5 sets leg 0 down at 8, 5
    EXPECT_EQ(Demo_Counter, 5);
    EXPECT_EQ(
        leg_parameters(),
        (LegTable{{{8, 5, 0, 0, 0, 44, 0}, {8, 5, 0, 3, 0, 44, 0}, {8, 8, 0, 3, 0, 44, 0}, {8, 8, 0, -3, 0, 44, 0}}}));
}

// ---- Idle steps: a step number the sequence has no entry for ----

enum class IdleStep { RunsTheKinematics, KeepsTheTargets, SetsTheLowPose };

// The steps needed to bring the 8-bit counter round to 0 are 256 less the entry value, so 9 needs
// 247 and 200 needs 56. The two fields must be changed together.
struct IdleCase {
    const char* name;
    Routine routine;
    int entry_counter;
    int idle_steps;
    IdleStep idle;
};
void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

// Some entry values can arise from a change of sequence: Demo4 and Demo5 count up to 9 and Demo1
// up to 7, both beyond the last step of Demo2 and Demo3. No entry matches there, so the reset at
// the end of a cycle is never reached and the counter runs on to its wrap.
const IdleCase kIdleCases[] = {
    {"Demo1From9", Demo1, 9, 247, IdleStep::RunsTheKinematics},
    {"Demo2From9", Demo2, 9, 247, IdleStep::KeepsTheTargets},
    {"Demo2From7", Demo2, 7, 249, IdleStep::KeepsTheTargets},
    {"Demo4From11", Demo4, 11, 245, IdleStep::KeepsTheTargets},
    {"Demo5From200", Demo5, 200, 56, IdleStep::KeepsTheTargets},
    {"Demo3From9", Demo3, 9, 247, IdleStep::SetsTheLowPose},
    {"Demo3From4", Demo3, 4, 252, IdleStep::SetsTheLowPose},
};

class IdleStepTest : public SequenceTest, public ::testing::WithParamInterface<IdleCase> {};

// Targets stored directly (as by the roll sequence) before every step show
// whether an idle step replaces them.
TEST_P(IdleStepTest, CountsUpThroughTheWrapToStepOne) {
    const IdleCase& c = GetParam();
    Leg_Parameter[2][Body_ShiftY] = 3;  // a table whose kinematics targets differ from the rest pose
    const LegTable parameters = leg_parameters();
    Demo_Counter = static_cast<std::uint8_t>(c.entry_counter);
    for (int idle = 1; idle <= c.idle_steps; ++idle) {
        SCOPED_TRACE(::testing::Message() << "idle step " << idle);
        run(c.routine, kStepPeriod - 1);
        set_targets(kStoredTargets);
        c.routine();
        ASSERT_EQ(Demo_Counter, (c.entry_counter + idle) % 256);
        ASSERT_EQ(leg_parameters(), parameters);
        switch (c.idle) {
        case IdleStep::RunsTheKinematics: ASSERT_EQ(targets(), kinematics_targets()); break;
        case IdleStep::KeepsTheTargets: ASSERT_EQ(targets(), kStoredTargets); break;
        case IdleStep::SetsTheLowPose: ASSERT_EQ(targets(), roll_targets(kNoLegRaised)); break;
        }
    }
    // The wrap from 255 to 0 counts as an idle step as well; the next step is number 1 again.
    ASSERT_EQ(Demo_Counter, 0);
    // Any 2,020 consecutive passes contain twenty slews, whatever Servo_Timer holds, and that
    // covers the longest travel from 20 to 40. No step falls due in between, so the targets stand
    // still.
    run(c.routine, kSlewPeriod * 20);
    EXPECT_EQ(positions(), targets()) << "the slew steps went on";

    // Completes the step period begun after the last idle step, so its final pass performs step 1.
    run(c.routine, kStepPeriod - kSlewPeriod * 20);
    EXPECT_EQ(Demo_Counter, 1);
    // The roll writes targets directly and leaves the leg table alone, so its step 1 shows in the
    // raised leg 3 and not in the parameters.
    if (c.routine == Demo3) {
        EXPECT_EQ(targets(), roll_targets(3));
    } else {
        EXPECT_NE(leg_parameters(), parameters) << "step 1 writes its table entry";
        EXPECT_EQ(targets(), kinematics_targets());
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, IdleStepTest, ::testing::ValuesIn(kIdleCases), CaseName{});

// ---- Joint roll ----

class RollPeriodTest : public SequenceTest, public ::testing::WithParamInterface<int> {};

TEST_P(RollPeriodTest, StepsEveryRollTimerPlusOnePassesAndRipplesTheRaisedLeg) {
    // The largest case, 65,000, still fits in 16 bits; the next joint byte, 27, would give 67,500
    // and be cut down by the cast.
    RollTimer = static_cast<std::uint16_t>(GetParam());
    Leg_Parameter[0][Foot_X] = 5;  // not read by the roll
    const LegTable parameters = leg_parameters();
    // A RollTimer of 0 gives a period of one pass, so the roll steps on each call and the
    // remainders below stay defined.
    const long period = GetParam() + 1L;
    // One step more than the cycle of four: step 5 has index (5 - 1) % 4 = 0 and must raise leg 3
    // again.
    for (long pass = 1; pass <= 5 * period; ++pass) {
        Demo3();
        const long steps = pass / period;
        ASSERT_EQ(Control_Timer, pass % period) << "pass " << pass;
        ASSERT_EQ(Demo_Counter, steps % 4) << "pass " << pass;
        if (pass % period == 0) {
            ASSERT_EQ(targets(), roll_targets(kRollOrder[static_cast<std::size_t>((steps - 1) % 4)]))
                << "pass " << pass;
        }
    }
    EXPECT_EQ(leg_parameters(), parameters);
}

// Joint bytes 0, 1, 4 and 26.
INSTANTIATE_TEST_SUITE_P(JointBytes, RollPeriodTest, ::testing::Values(0, 2'500, 10'000, 65'000));

TEST_F(SequenceTest, RollStepLowersOneLegAndRaisesTheNextInFiveSlewSteps) {
    // Two steps raise leg 3 and then leg 1; the extra 2,020 passes hold twenty slews, more than
    // enough to reach the pose.
    run(Demo3, 2 * kStepPeriod + 2'020);  // leg 1 raised and reached
    ASSERT_EQ(positions(), roll_targets(1));
    run(Demo3, kStepPeriod - 2'020);
    ASSERT_EQ(targets(), roll_targets(0));
    // A step does not restart Servo_Timer, so the first slew after it comes sooner than a full
    // period. Here 30,003 passes leave the timer at 6 and the first slew is 95 passes away.
    const long first_slew = kSlewPeriod - Servo_Timer;
    // Ends one pass before the fifth slew. Leg 1 going from 25 to 20 and leg 0 from 20 to 25 move
    // together, so both are still one tick short.
    run(Demo3, first_slew + 4 * kSlewPeriod - 1);
    EXPECT_NE(positions(), roll_targets(0)) << "after four slew steps";
    run(Demo3, 1);
    EXPECT_EQ(positions(), roll_targets(0)) << "after five";
}

TEST_F(SequenceTest, RollEnteredAfterAnyStepRaisesTheNextLeg) {
    for (int done = 0; done < 4; ++done) {
        sim::restore_firmware_state();
        Demo_Counter = static_cast<std::uint8_t>(done);
        // Makes the roll step on the next call whatever period is set.
        Control_Timer = RollTimer;
        Demo3();
        EXPECT_EQ(targets(), roll_targets(kRollOrder[static_cast<std::size_t>(done)])) << "entered with " << done;
        EXPECT_EQ(Demo_Counter, (done + 1) % 4);
    }
}

TEST_F(SequenceTest, AShorterRollPeriodWrittenMidwayStepsOnTheNextPass) {
    // Short of the starting period of 10,001, so no step has been taken and Control_Timer stands
    // at 9,000.
    run(Demo3, 9'000);
    std::uint8_t joint = 3;
    CYBLE_GATTS_WRITE_REQ_PARAM_T write{};
    write.handleValPair = {{&joint, 1, 1}, ROBOT_JOINT_HANDLE};
    // Goes through the BLE handler instead of setting RollTimer directly. The handler turns byte 3
    // into 3 * 2,500 = 7,500 and leaves Control_Timer alone, so 9,000 is already past the new
    // threshold.
    Stack_Handler(CYBLE_EVT_GATTS_WRITE_REQ, &write);
    ASSERT_EQ(RollTimer, 7'500);
    Demo3();
    EXPECT_EQ(Demo_Counter, 1);
    EXPECT_EQ(targets(), roll_targets(3));
}

TEST_F(SequenceTest, ALongRollPeriodLeavesTheNextSequenceAStepOnItsFirstPass) {
    RollTimer = 65'000;
    // Fewer passes than the roll period, so Control_Timer reaches 30,000 with Demo_Counter still
    // 0. Demo1 compares that with its own 10,000 and performs step 1 at once.
    run(Demo3, 30'000);
    Demo1();
    EXPECT_EQ(Demo_Counter, 1);
    EXPECT_EQ(Leg_Parameter[0][Body_ShiftY], -3);
}

// ---- The empty sequences ----

TEST_F(SequenceTest, Demo6AndDemo7ChangeNothingHoweverOftenTheyRun) {
    for (const Routine routine : {Demo6, Demo7}) {
        sim::restore_firmware_state();
        set_positions(pose({20, 20, 20}));
        Control_Timer = 10'000;  // a step and a slew step would be due
        Servo_Timer = 100;
        // Taken after the presets, so that these do not count as changes. The comparison also
        // covers the timers, so the empty sequences must not even count passes.
        const FirmwareSnapshot before;
        run(routine, 2 * kStepPeriod);
        EXPECT_EQ(before.changed(), Names{});
    }
    EXPECT_TRUE(fake_platform().pin_writes.empty());
    EXPECT_TRUE(fake_platform().ble_untouched());
}

}  // namespace
}  // namespace zy::unit
