// The instruction pricer against the timing table itself (bench/m0/m0_timing.tsv,
// read here as the cycle bench reads it): each row's instructions cost what the
// row says, at zero and one flash wait state, where an instruction fetched
// from flash waits once per 32-bit word of a straight run and anew after
// anything that writes PC. Every row is priced here, or named as priced
// elsewhere.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/core/instruction_pricer.h"
#include "sim/core/memory_map.h"

namespace zy::sim::core {
namespace {

std::map<std::string, std::uint32_t> timing_table() {
    std::map<std::string, std::uint32_t> rows;
    std::ifstream file(ZY_M0_TIMING_TABLE);
    EXPECT_TRUE(file) << ZY_M0_TIMING_TABLE;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        std::uint32_t cycles = 0;
        fields >> name >> cycles;
        rows[name] = cycles;
    }
    return rows;
}

struct PricedCase {
    const char* instruction;
    std::uint16_t first, second;  // the encoding; `second` only for 32-bit ones
    const char* row;              // the table's row that prices it
    std::uint32_t per_row_extra;  // registers moved, beyond the row's figure
    bool ends_run;                // it writes PC or stops the core: the next instruction is fetched anew
};

void PrintTo(const PricedCase& c, std::ostream* out) { *out << c.instruction << " (" << c.row << ")"; }

// Conditional branches: the row when not taken, `branch` when taken.
constexpr std::uint16_t kBeq = 0xD000;

constexpr std::array kCases{
    PricedCase{"adds r0, r1, r2", 0x1888, 0, "alu", 0, false},
    PricedCase{"lsls r0, r1, #2", 0x0088, 0, "alu", 0, false},
    PricedCase{"cmp r0, #1", 0x2801, 0, "alu", 0, false},
    PricedCase{"ands r0, r1", 0x4008, 0, "alu", 0, false},
    PricedCase{"mov r8, r0", 0x4680, 0, "alu", 0, false},
    PricedCase{"add r0, pc, #4 (ADR)", 0xA001, 0, "alu", 0, false},
    PricedCase{"sub sp, #8", 0xB082, 0, "alu", 0, false},
    PricedCase{"uxtb r0, r0", 0xB2C0, 0, "alu", 0, false},
    PricedCase{"rev r0, r0", 0xBA00, 0, "alu", 0, false},
    PricedCase{"cpsie i", 0xB662, 0, "alu", 0, false},
    PricedCase{"nop", 0xBF00, 0, "alu", 0, false},
    PricedCase{"muls r0, r1", 0x4348, 0, "multiply", 0, false},
    PricedCase{"ldr r0, [pc, #4] (literal)", 0x4801, 0, "load_store", 0, false},
    PricedCase{"ldr r0, [r1, #4]", 0x6848, 0, "load_store", 0, false},
    PricedCase{"str r0, [r1, r2]", 0x5088, 0, "load_store", 0, false},
    PricedCase{"ldrb r0, [r1]", 0x7808, 0, "load_store", 0, false},
    PricedCase{"strh r0, [r1]", 0x8008, 0, "load_store", 0, false},
    PricedCase{"ldr r0, [sp, #4]", 0x9801, 0, "load_store", 0, false},
    PricedCase{"push {r4}", 0xB410, 0, "multiple", 1, false},
    PricedCase{"push {r4, lr}", 0xB510, 0, "multiple", 2, false},
    PricedCase{"push {r4-r7, lr}", 0xB5F0, 0, "multiple", 5, false},
    PricedCase{"pop {r4, r5}", 0xBC30, 0, "multiple", 2, false},
    PricedCase{"ldm r0!, {r1, r2}", 0xC806, 0, "multiple", 2, false},
    PricedCase{"stm r1!, {r1, r2}", 0xC106, 0, "multiple", 2, false},
    PricedCase{"pop {pc}", 0xBD00, 0, "pop_pc", 1, true},
    PricedCase{"pop {r4-r7, pc}", 0xBDF0, 0, "pop_pc", 5, true},
    PricedCase{"b .", 0xE7FE, 0, "branch", 0, true},
    PricedCase{"beq (not taken)", kBeq, 0, "branch_not_taken", 0, true},
    PricedCase{"bl", 0xF000, 0xF800, "branch_link", 0, true},
    PricedCase{"bx lr", 0x4770, 0, "branch_exchange", 0, true},
    PricedCase{"blx r3", 0x4798, 0, "branch_exchange", 0, true},
    PricedCase{"mov pc, lr", 0x46F7, 0, "branch_exchange", 0, true},
    PricedCase{"add pc, r0", 0x4487, 0, "branch_exchange", 0, true},
    PricedCase{"msr primask, r0", 0xF380, 0x8810, "system", 0, false},
    PricedCase{"mrs r0, primask", 0xF3EF, 0x8010, "system", 0, false},
    PricedCase{"dsb", 0xF3BF, 0x8F4F, "system", 0, false},
    PricedCase{"dmb", 0xF3BF, 0x8F5F, "system", 0, false},
    PricedCase{"isb", 0xF3BF, 0x8F6F, "system", 0, false},
    PricedCase{"svc #1", 0xDF01, 0, "call_gate", 0, true},
};

// Rows that price no single instruction, with where their figure is held.
const std::set<std::string> kPricedElsewhere{
    "small_multiplier_extra",  // the core has the fast multiplier: MULS is `multiply` above
    "exception_entry",         // tick probe: cortex_m0_test.cpp
    "exception_return",        // tick probe: cortex_m0_test.cpp
};

bool wide(const PricedCase& c) { return (c.first >> 11) >= 0x1D; }

TEST(InstructionPricer, EveryRowOfTheTimingTableIsPricedOrHeldElsewhere) {
    std::set<std::string> priced;
    for (const PricedCase& c : kCases) priced.insert(c.row);
    priced.insert("branch");  // a conditional branch taken, below
    for (const auto& [row, cycles] : timing_table())
        EXPECT_TRUE(priced.contains(row) || kPricedElsewhere.contains(row)) << "row " << row << " is priced by no case";
}

// Code at `at` in a flash of its own: the case, then NOPs.
class PricedFlash {
public:
    PricedFlash(const PricedCase& c, std::uint32_t at, std::uint32_t wait_states)
        : flash_(kFlashSize, 0),
          ram_(kRamSize, 0),
          pricer_(flash_, ram_, wait_states, [](std::uint32_t) { return std::array<std::uint8_t, 4>{}; }) {
        put(at, c.first);
        put(at + 2, wide(c) ? c.second : kNop);
        for (std::uint32_t next = at + (wide(c) ? 4 : 2); next < at + 16; next += 2) put(next, kNop);
        pricer_.jump();
    }
    // The instruction at `pc` runs straight on from whatever ran before.
    std::uint64_t run(std::uint32_t pc) {
        const InstructionCost cost = pricer_.cost_at(pc);
        return pricer_.branch_outcome(pc) + pricer_.charge(pc, cost);
    }
    const InstructionCost& cost(std::uint32_t pc) { return pricer_.cost_at(pc); }
    void serve(std::uint32_t entry) { pricer_.serve(entry); }

private:
    static constexpr std::uint16_t kNop = 0xBF00;
    void put(std::uint32_t at, std::uint16_t halfword) {
        flash_[at] = static_cast<std::uint8_t>(halfword);
        flash_[at + 1] = static_cast<std::uint8_t>(halfword >> 8);
    }
    std::vector<std::uint8_t> flash_, ram_;
    InstructionPricer pricer_;
};

class PricedRows : public ::testing::TestWithParam<PricedCase> {
protected:
    std::map<std::string, std::uint32_t> table_ = timing_table();
};

TEST_P(PricedRows, CostWhatTheTableSaysWithTheirFetches) {
    const PricedCase& c = GetParam();
    ASSERT_TRUE(table_.contains(c.row)) << c.row;
    const std::uint32_t cycles = table_.at(c.row) + c.per_row_extra;
    const std::uint32_t size = wide(c) ? 4 : 2;
    constexpr std::uint32_t kWord = 0x100;  // word-aligned
    for (const std::uint32_t wait_states : {0u, 1u}) {
        SCOPED_TRACE(wait_states);
        {
            // Word-aligned after a branch: one word fetched; a NOP that shares
            // the word fetches nothing more unless this one wrote PC.
            PricedFlash flash(c, kWord, wait_states);
            EXPECT_EQ(flash.cost(kWord).size, size);
            EXPECT_EQ(flash.run(kWord), cycles + wait_states);
            const std::uint32_t after = kWord + size;
            const std::uint32_t next_word_waits = (after % 4 == 0 || c.ends_run) ? wait_states : 0;
            EXPECT_EQ(flash.run(after), table_.at("alu") + next_word_waits) << "the instruction after it";
        }
        {
            // Halfway into a word: a 32-bit instruction spans two.
            PricedFlash flash(c, kWord + 2, wait_states);
            EXPECT_EQ(flash.run(kWord + 2), cycles + wait_states * (size == 4 ? 2 : 1));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PricedRows, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PricedCase>& param) {
                             std::string name;
                             for (const char* at = param.param.instruction; *at != '\0'; ++at)
                                 if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
                             return name + "_" + std::to_string(param.index);
                         });

// A conditional branch costs its row when it falls through and `branch` when
// taken, charged as the next instruction shows which; taken, the target is
// fetched anew.
TEST(InstructionPricer, AConditionalBranchCostsTheTakenRowOnlyWhenTaken) {
    const auto table = timing_table();
    const PricedCase beq{"beq", kBeq, 0, "branch_not_taken", 0, true};
    constexpr std::uint32_t kAt = 0x100;
    for (const std::uint32_t wait_states : {0u, 1u}) {
        SCOPED_TRACE(wait_states);
        PricedFlash fell(beq, kAt, wait_states);
        EXPECT_EQ(fell.run(kAt), table.at("branch_not_taken") + wait_states);
        EXPECT_EQ(fell.run(kAt + 2), table.at("alu") + wait_states);
        PricedFlash taken(beq, kAt, wait_states);
        EXPECT_EQ(taken.run(kAt), table.at("branch_not_taken") + wait_states);
        EXPECT_EQ(taken.run(kAt + 8),
                  table.at("branch") - table.at("branch_not_taken") + table.at("alu") + wait_states);
    }
}

// A straight run of 16-bit instructions waits once per word, not per instruction.
TEST(InstructionPricer, AStraightRunWaitsOncePerWordOfCode) {
    const auto table = timing_table();
    const PricedCase nop{"nop", 0xBF00, 0, "alu", 0, false};
    PricedFlash flash(nop, 0x100, 1);
    std::uint64_t cycles = 0;
    for (std::uint32_t pc = 0x100; pc < 0x110; pc += 2) cycles += flash.run(pc);
    EXPECT_EQ(cycles, 8 * table.at("alu") + 4 /* words */);
}

// An entry point the board serves costs what its call gate would: the SVC and
// the BX LR after it, fetched as the two halfwords of a straight run.
TEST(InstructionPricer, AServedEntryCostsItsCallGatesSvcAndReturn) {
    const auto table = timing_table();
    const PricedCase push{"push {r4, lr}", 0xB510, 0, "multiple", 2, false};
    for (const std::uint32_t at : {0x100u, 0x102u}) {
        SCOPED_TRACE(at);
        PricedFlash flash(push, at, 1);
        flash.serve(at);
        EXPECT_EQ(flash.cost(at).kind, InstructionKind::ServedEntry);
        EXPECT_EQ(flash.run(at), table.at("call_gate") + table.at("branch_exchange") + (at % 4 == 0 ? 1 : 2));
    }
}

}  // namespace
}  // namespace zy::sim::core
