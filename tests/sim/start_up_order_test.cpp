// The order of the firmware's platform calls on the board: start-up, the
// initialisation's writes, the main loop's three steps and the tick handler's
// clear before its work. The calls are recorded on their way from the
// firmware to the board: this test links with the linker's --wrap for each of
// them (tests/sim/CMakeLists.txt lists the symbols), so every call the
// firmware makes goes through a recorder below and then on to the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "functions.h"
#include "main.h"
#include "robot.h"
#include "tests/support/board_testing.h"

namespace zy::sim::testing {

// One platform or firmware call as the firmware made it.
struct Call {
    std::string name;
    std::uintptr_t argument;  // the pin level, the mask, the function's address; 0 for none
    std::uint8_t command;     // RobotCMD at the call
    std::uint64_t ticks;      // tick handler runs before the call

    friend std::ostream& operator<<(std::ostream& out, const Call& c) {
        return out << c.name << "(" << c.argument << ") command " << int{c.command} << " after " << c.ticks << " ticks";
    }
};

std::vector<Call>& calls() {
    static std::vector<Call> recorded;
    return recorded;
}

void record(const char* name, std::uintptr_t argument = 0) {
    calls().push_back({name, argument, RobotCMD, Board::current().ticks_taken()});
}

}  // namespace zy::sim::testing

// The recorders, under the names the linker gives the wrapped symbols (their
// C++ manglings): __wrap_X is called instead of X, __real_X is X itself.
using zy::sim::testing::record;

#define RECORDED(mangled, name, params, argument, args) \
    void real_##name params asm("__real_" mangled);     \
    void recorded_##name params asm("__wrap_" mangled); \
    void recorded_##name params {                       \
        record(#name, argument);                        \
        real_##name args;                               \
    }
#define RECORDED_PIN(mangled, name) RECORDED(mangled, name, (uint8_t value), value, (value))
#define RECORDED_VOID(mangled, name) RECORDED(mangled, name, (), 0, ())

RECORDED_PIN("_Z9L1C_Writeh", L1C_Write)
RECORDED_PIN("_Z9L1F_Writeh", L1F_Write)
RECORDED_PIN("_Z9L1T_Writeh", L1T_Write)
RECORDED_PIN("_Z9L2C_Writeh", L2C_Write)
RECORDED_PIN("_Z9L2F_Writeh", L2F_Write)
RECORDED_PIN("_Z9L2T_Writeh", L2T_Write)
RECORDED_PIN("_Z9L3C_Writeh", L3C_Write)
RECORDED_PIN("_Z9L3F_Writeh", L3F_Write)
RECORDED_PIN("_Z9L3T_Writeh", L3T_Write)
RECORDED_PIN("_Z9L4C_Writeh", L4C_Write)
RECORDED_PIN("_Z9L4F_Writeh", L4F_Write)
RECORDED_PIN("_Z9L4T_Writeh", L4T_Write)
RECORDED_PIN("_Z11LED_B_Writeh", LED_B_Write)
RECORDED_VOID("_Z17CyGlobalIntEnablev", CyGlobalIntEnable)
RECORDED_VOID("_Z12Timer1_Startv", Timer1_Start)
RECORDED("_Z21Timer1_ClearInterruptj", Timer1_ClearInterrupt, (uint32_t mask), mask, (mask))
RECORDED("_Z18Timer1_Int_StartExPFvvE", Timer1_Int_StartEx, (cyisraddress handler),
         reinterpret_cast<std::uintptr_t>(handler), (handler))
RECORDED_VOID("_Z19CyBle_ProcessEventsv", CyBle_ProcessEvents)
RECORDED_VOID("_Z10INITHandlev", INITHandle)
RECORDED_VOID("_Z11ServoHandlev", ServoHandle)
RECORDED_VOID("_Z9BATHandlev", BATHandle)
RECORDED_VOID("_Z9CMDHandlev", CMDHandle)

CYBLE_API_RESULT_T real_CyBle_Start(CYBLE_CALLBACK_T callback) asm("__real__Z11CyBle_StartPFvjPvE");
CYBLE_API_RESULT_T recorded_CyBle_Start(CYBLE_CALLBACK_T callback) asm("__wrap__Z11CyBle_StartPFvjPvE");
CYBLE_API_RESULT_T recorded_CyBle_Start(CYBLE_CALLBACK_T callback) {
    record("CyBle_Start", reinterpret_cast<std::uintptr_t>(callback));
    return real_CyBle_Start(callback);
}

namespace zy::sim::testing {
namespace {

const char* const kServoPins[] = {"L1C_Write", "L1F_Write", "L1T_Write", "L2C_Write", "L2F_Write", "L2T_Write",
                                  "L3C_Write", "L3F_Write", "L3T_Write", "L4C_Write", "L4F_Write", "L4T_Write"};

std::uintptr_t address_of(auto* function) { return reinterpret_cast<std::uintptr_t>(function); }

class CallOrder : public ::testing::Test {
protected:
    CallOrder() { calls().clear(); }
};

// Up to the first event processing: the initialisation (LED high, command 6,
// the twelve servo pins low in their order), then interrupts, the timer, its
// handler and the BLE stack, then the first pass's battery update.
TEST_F(CallOrder, StartUpInitialisesOutputsBeforeTheTickTimerAndItsHandler) {
    const Board board(without_stack());
    std::vector<std::pair<std::string, std::uintptr_t>> expected{{"INITHandle", 0}, {"LED_B_Write", 1}};
    for (const char* pin : kServoPins) expected.emplace_back(pin, 0);
    expected.insert(expected.end(), {{"CyGlobalIntEnable", 0},
                                     {"Timer1_Start", 0},
                                     {"Timer1_Int_StartEx", address_of(&Timer1_Int_Handler)},
                                     {"CyBle_Start", address_of(&Stack_Handler)},
                                     {"BATHandle", 0},
                                     {"CyBle_ProcessEvents", 0}});
    std::vector<std::pair<std::string, std::uintptr_t>> made;
    for (const Call& call : calls()) made.emplace_back(call.name, call.argument);
    EXPECT_EQ(made, expected);

    for (const Call& call : calls()) EXPECT_EQ(call.ticks, 0u) << call;
    // RobotCMD holds its static 0 until the initialisation sets 6, between the
    // LED and the pins; no stack event has come to change it.
    ASSERT_GE(calls().size(), 3u);
    EXPECT_EQ(calls()[1].command, 0) << calls()[1];
    for (std::size_t i = 2; i < calls().size(); ++i) EXPECT_EQ(calls()[i].command, CMD_DEMO2) << calls()[i];
}

// Every tick handler run clears the interrupt first and then does its work,
// and the main loop's steps come in their order on every pass.
TEST_F(CallOrder, TickHandlerClearsBeforeItsWorkAndTheLoopKeepsItsSteps) {
    Board board(without_stack());
    board.run_until(at_tick(kFrameTicks + 30));
    ASSERT_GT(board.ticks_taken(), std::uint64_t{kFrameTicks});

    std::uint64_t handler_runs = 0;
    const auto& made = calls();
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (made[i].name == "Timer1_ClearInterrupt") {
            EXPECT_EQ(made[i].argument, Timer1_INTR_MASK_TC) << made[i];
            ASSERT_LT(i + 1, made.size());
            ASSERT_EQ(made[i + 1].name, "ServoHandle") << "after " << made[i];
        }
        if (made[i].name == "ServoHandle") {
            ++handler_runs;
            ASSERT_GT(i, 0u);
            ASSERT_EQ(made[i - 1].name, "Timer1_ClearInterrupt") << "before " << made[i];
        }
    }
    EXPECT_EQ(handler_runs, board.ticks_taken());

    // The frame start: the pins rise in their order inside that tick's handler run.
    const auto frame_start = std::find_if(made.begin(), made.end(), [](const Call& c) {
        return c.name == "ServoHandle" && c.ticks == std::uint64_t{kFrameTicks - 1};
    });
    ASSERT_NE(frame_start, made.end());
    for (std::size_t pin = 0; pin < std::size(kServoPins); ++pin) {
        const Call& write = *(frame_start + 1 + static_cast<std::ptrdiff_t>(pin));
        EXPECT_EQ(write.name, kServoPins[pin]);
        EXPECT_EQ(write.argument, 1u);
    }

    std::vector<std::string> loop;
    for (const Call& call : made)
        if (call.name == "BATHandle" || call.name == "CyBle_ProcessEvents" || call.name == "CMDHandle")
            loop.push_back(call.name);
    ASSERT_GT(loop.size(), 30u);
    for (std::size_t i = 0; i < loop.size(); ++i)
        EXPECT_EQ(loop[i], (std::array<std::string, 3>{"BATHandle", "CyBle_ProcessEvents", "CMDHandle"}[i % 3]));
}

}  // namespace
}  // namespace zy::sim::testing
